/*
 * Moves whole audio files between disk and an AudioBuffer through libsndfile. Reading and writing
 * both check the format, hold the open file in a handle that closes itself on every return path,
 * and count in frames rather than single samples. Failures come back as AudioError values, with
 * libsndfile's own text where the library reported them.
 */
#include "platform/audio/audio_file.h"

#include <QFile>

#include <sndfile.h>

#include <memory>

namespace zelvio::audio {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// A null `file` makes libsndfile describe the last failed open, since there is no handle to ask in
// that case.
AudioError fileError(const QString& what, const QString& path, SNDFILE* file)
{
    return AudioError { AudioError::Kind::FileFailed, QStringLiteral("%1 %2: %3").arg(what, path, QString::fromUtf8(sf_strerror(file))) };
}

} // namespace

Result<AudioBuffer, AudioError> AudioFile::read(const QString& path)
{
    // libsndfile expects a zeroed format field when opening for reading and fills in the rest
    // itself.
    SF_INFO info {};
    SndfileHandle file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file)
        return Failure { fileError(QStringLiteral("cannot read"), path, nullptr) };
    AudioBuffer buffer;
    buffer.format = AudioFormat { double(info.samplerate), info.channels };
    if (!buffer.format.isValid())
        return Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("%1 has no sample rate or no channel").arg(path) } };
    // One float per channel and frame: 1000 stereo frames take 2000 samples.
    buffer.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), buffer.samples.data(), info.frames);
    if (read < 0)
        return Failure { fileError(QStringLiteral("cannot read"), path, file.get()) };
    // Fewer frames may arrive than the header announced; this cuts off the zeros that the first
    // resize left behind them.
    buffer.samples.resize(std::size_t(read) * std::size_t(info.channels));
    return buffer;
}

Result<Ok, AudioError> AudioFile::writeWav(const QString& path, const AudioBuffer& buffer, Encoding encoding)
{
    if (!buffer.format.isValid())
        return Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("no format to write %1 in").arg(path) } };
    SF_INFO info {};
    info.samplerate = int(buffer.format.sampleRate);
    info.channels = buffer.format.channels;
    info.format = SF_FORMAT_WAV | (encoding == Encoding::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SndfileHandle file(sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info));
    if (!file)
        return Failure { fileError(QStringLiteral("cannot write"), path, nullptr) };
    // Clip instead of wrapping around when float samples beyond +-1 are stored as integers.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = sf_count_t(buffer.frameCount());
    // A short count, as on a full disk, is a failure too; what was written until then stays on
    // disk.
    if (sf_writef_float(file.get(), buffer.samples.data(), frames) != frames)
        return Failure { fileError(QStringLiteral("cannot write"), path, file.get()) };
    return Ok {};
}

} // namespace zelvio::audio
