#pragma once

#include <QString>

namespace zelvio::audio {

// Why audio could not be captured, played or read.
struct AudioError {
    enum class Kind {
        NoMicrophone,   // no input device at all, or the default one cannot be opened
        NoOutputDevice, // nothing to play on
        InvalidFormat,  // the device reports no sample rate or no channel
        DeviceFailed,   // the audio system refused or broke off a stream
        FileFailed,     // an audio file could not be read or written
        Cancelled,      // a stop came before the start it cancels had finished
    };
    Kind kind;
    QString message; // for logs and for the detail under a localised headline

    bool operator==(const AudioError&) const = default;
};

} // namespace zelvio::audio
