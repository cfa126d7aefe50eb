/*
 * Maps each voice language to its code and its own name through one table indexed by the
 * enumerator's value, and finds a language again by scanning that table for the code.
 */
#include "statemachines/voice_language.h"

namespace zelvio {

namespace {

struct LanguageName {
    const char* code;
    const char* name;
};

// In declaration order.
constexpr std::array<LanguageName, 29> names {{
    { "bg", "Български" },  { "hr", "Hrvatski" },  { "cs", "Čeština" },    { "da", "Dansk" },
    { "nl", "Nederlands" }, { "en", "English" },   { "et", "Eesti" },      { "fi", "Suomi" },
    { "fr", "Français" },   { "de", "Deutsch" },   { "el", "Ελληνικά" },   { "hu", "Magyar" },
    { "it", "Italiano" },   { "lv", "Latviešu" },  { "lt", "Lietuvių" },   { "mt", "Malti" },
    { "pl", "Polski" },     { "pt", "Português" }, { "ro", "Română" },     { "ru", "Русский" },
    { "sk", "Slovenčina" }, { "sl", "Slovenščina" }, { "es", "Español" },  { "sv", "Svenska" },
    { "uk", "Українська" }, { "ca", "Català" },    { "ja", "日本語" },      { "ko", "한국어" },
    { "zh", "中文" },
}};

} // namespace

QString toString(VoiceLanguage language)
{
    // The cast relies on the table having the enumeration's order: English has the value 5 and
    // names[5] holds "en". A language inserted in only one of the two shifts all later ones.
    return QString::fromLatin1(names[static_cast<std::size_t>(language)].code);
}

std::optional<VoiceLanguage> voiceLanguageFromCode(const QString& code)
{
    for (VoiceLanguage language : allVoiceLanguages) {
        if (code == QLatin1String(names[static_cast<std::size_t>(language)].code))
            return language;
    }
    return std::nullopt;
}

QString displayName(VoiceLanguage language)
{
    // The names hold non-ASCII letters, so they are decoded as UTF-8, unlike the codes.
    return QString::fromUtf8(names[static_cast<std::size_t>(language)].name);
}

} // namespace zelvio
