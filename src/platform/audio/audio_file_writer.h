#pragma once

#include "core/result.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/audio_format.h"

#include <QString>

#include <memory>
#include <span>

struct sf_private_tag;

namespace zelvio::audio {

// A 32-bit float WAV file written block by block, complete once the writer is destroyed.
class AudioFileWriter {
public:
    static Result<std::unique_ptr<AudioFileWriter>, AudioError> create(const QString& path, AudioFormat format);
    ~AudioFileWriter();

    // Appends interleaved frames in the writer's format.
    Result<Ok, AudioError> write(std::span<const float> interleaved);

private:
    AudioFileWriter(QString path, AudioFormat format, sf_private_tag* file);

    QString m_path;
    AudioFormat m_format;
    sf_private_tag* m_file;
};

} // namespace zelvio::audio
