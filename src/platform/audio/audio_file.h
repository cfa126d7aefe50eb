#pragma once

#include "core/result.h"
#include "platform/audio/audio_buffer.h"
#include "platform/audio/audio_error.h"

#include <QString>

namespace zelvio::audio {

// Whole-file reading and writing of audio files through libsndfile.
class AudioFile {
public:
    enum class Encoding { Float32, Pcm16 };

    // Any format libsndfile reads (WAV, FLAC, AIFF, ...), as float samples in the file's own
    // rate and channel count.
    static Result<AudioBuffer, AudioError> read(const QString& path);

    // A WAV file in the buffer's format.
    static Result<Ok, AudioError> writeWav(const QString& path, const AudioBuffer& buffer, Encoding encoding = Encoding::Float32);
};

} // namespace zelvio::audio
