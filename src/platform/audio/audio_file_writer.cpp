/*
 * Writes a float WAV file piece by piece through one libsndfile handle that stays open as long as
 * the writer lives. create() is the way in, so a writer exists only with a valid format and an
 * open file, which write() relies on and the destructor closes.
 */
#include "platform/audio/audio_file_writer.h"

#include <QFile>

#include <sndfile.h>

namespace zelvio::audio {

AudioFileWriter::AudioFileWriter(QString path, AudioFormat format, SNDFILE* file)
    : m_path(std::move(path))
    , m_format(format)
    , m_file(file)
{
}

AudioFileWriter::~AudioFileWriter()
{
    sf_close(m_file);
}

Result<std::unique_ptr<AudioFileWriter>, AudioError> AudioFileWriter::create(const QString& path, AudioFormat format)
{
    if (!format.isValid())
        return Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("no format to write %1 in").arg(path) } };
    SF_INFO info {};
    info.samplerate = int(format.sampleRate);
    info.channels = format.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return Failure { AudioError { AudioError::Kind::FileFailed, QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr))) } };
    // The constructor is private, out of reach for std::make_unique.
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(path, format, file));
}

Result<Ok, AudioError> AudioFileWriter::write(std::span<const float> interleaved)
{
    // Whole frames only: 7 stereo samples make 3 frames, and the seventh is not written. The
    // divisor is above zero because create() refused other formats.
    const auto frames = sf_count_t(interleaved.size() / std::size_t(m_format.channels));
    if (sf_writef_float(m_file, interleaved.data(), frames) != frames)
        return Failure { AudioError { AudioError::Kind::FileFailed, QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromUtf8(sf_strerror(m_file))) } };
    return Ok {};
}

} // namespace zelvio::audio
