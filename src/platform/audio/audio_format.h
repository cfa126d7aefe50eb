#pragma once

#include <QString>

namespace zelvio::audio {

// The shape of PCM audio as a device or file delivers it: 32-bit float samples, interleaved.
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;

    // A device that reports no rate or no channel cannot be captured from.
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const AudioFormat&) const = default;

    // "48000 Hz, 2 ch", in the C locale.
    QString description() const;
};

} // namespace zelvio::audio
