#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace zelvio {

// A voice as the voice pickers list it. Identifiers are either "system-default-" followed
// by a language code (that language's default voice) or one installed voice's identifier.
struct TTSVoice {
    static constexpr const char* defaultVoicePrefix = "system-default-";

    QString id;
    QString name;
    QString language; // the language code, such as "en"
    QString provider;

    // The same voice of the same provider, whatever it is called.
    bool operator==(const TTSVoice& other) const { return id == other.id && provider == other.provider; }

    // "system-default-en" for "en".
    static QString defaultVoiceId(const QString& language);
    // The language named by a default-voice identifier; nothing for any other identifier.
    static std::optional<QString> defaultVoiceLanguage(const QString& id);
};

inline size_t qHash(const TTSVoice& voice, size_t seed = 0)
{
    return qHashMulti(seed, voice.id, voice.provider);
}

} // namespace zelvio
