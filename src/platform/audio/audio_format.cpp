#include "platform/audio/audio_format.h"

namespace zelvio::audio {

QString AudioFormat::description() const
{
    // QString::number always formats in the C locale.
    return QString::number(sampleRate, 'g', 10) + QStringLiteral(" Hz, ") + QString::number(channels) + QStringLiteral(" ch");
}

} // namespace zelvio::audio
