#pragma once

#include <QString>
#include <array>
#include <optional>

namespace zelvio {

// The languages in which the voice prompts and answer words exist. The declaration order is
// also the order in which other languages are tried when an answer is recognised.
enum class VoiceLanguage {
    Bulgarian,
    Croatian,
    Czech,
    Danish,
    Dutch,
    English,
    Estonian,
    Finnish,
    French,
    German,
    Greek,
    Hungarian,
    Italian,
    Latvian,
    Lithuanian,
    Maltese,
    Polish,
    Portuguese,
    Romanian,
    Russian,
    Slovak,
    Slovenian,
    Spanish,
    Swedish,
    Ukrainian,
    Catalan,
    Japanese,
    Korean,
    Chinese,
};

inline constexpr std::array<VoiceLanguage, 29> allVoiceLanguages {
    VoiceLanguage::Bulgarian, VoiceLanguage::Croatian, VoiceLanguage::Czech,    VoiceLanguage::Danish,
    VoiceLanguage::Dutch,     VoiceLanguage::English,  VoiceLanguage::Estonian, VoiceLanguage::Finnish,
    VoiceLanguage::French,    VoiceLanguage::German,   VoiceLanguage::Greek,    VoiceLanguage::Hungarian,
    VoiceLanguage::Italian,   VoiceLanguage::Latvian,  VoiceLanguage::Lithuanian, VoiceLanguage::Maltese,
    VoiceLanguage::Polish,    VoiceLanguage::Portuguese, VoiceLanguage::Romanian, VoiceLanguage::Russian,
    VoiceLanguage::Slovak,    VoiceLanguage::Slovenian, VoiceLanguage::Spanish, VoiceLanguage::Swedish,
    VoiceLanguage::Ukrainian, VoiceLanguage::Catalan,  VoiceLanguage::Japanese, VoiceLanguage::Korean,
    VoiceLanguage::Chinese,
};

// The ISO 639-1 code ("bg", ..., "zh").
QString toString(VoiceLanguage language);
// Exactly one of the 29 codes; "EN", "en-US" or "" give nothing.
std::optional<VoiceLanguage> voiceLanguageFromCode(const QString& code);
// The language's name in its own language.
QString displayName(VoiceLanguage language);

} // namespace zelvio
