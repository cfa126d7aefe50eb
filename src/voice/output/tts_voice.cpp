/*
 * Builds default-voice identifiers and takes them apart again; the bare prefix yields an empty
 * language, not a missing one.
 */
#include "voice/output/tts_voice.h"

#include <optional>

namespace zelvio {

QString TTSVoice::defaultVoiceId(const QString& language)
{
    return QString::fromLatin1(defaultVoicePrefix) + language;
}

std::optional<QString> TTSVoice::defaultVoiceLanguage(const QString& id)
{
    const QString prefix = QString::fromLatin1(defaultVoicePrefix);
    if (!id.startsWith(prefix))
        return std::nullopt;
    return id.mid(prefix.size());
}

} // namespace zelvio
