/*
 * Converts audio to mono at another rate with soxr, either as a stream or as one whole signal. For
 * a stream, create() checks the rates and sets up the converter, process() takes channel 0 and
 * feeds it through run(), and flush() uses run() again to draw out the tail. The converter keeps
 * filter state between calls, so the pieces must arrive in order. convertMono() uses none of that
 * state.
 */
#include "platform/audio/resampler.h"

#include <soxr.h>

#include <cmath>

namespace zelvio::audio {

namespace {

// A null detail is allowed: fromUtf8() makes an empty string of it.
AudioError conversionError(const char* detail)
{
    return AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("sample-rate conversion failed: %1").arg(QString::fromUtf8(detail)) };
}

} // namespace

// Takes over the handle, which the destructor deletes.
Resampler::Resampler(AudioFormat source, double targetRate, soxr* handle)
    : m_source(source)
    , m_targetRate(targetRate)
    , m_handle(handle)
{
}

Resampler::~Resampler()
{
    if (m_handle)
        soxr_delete(m_handle);
}

Result<std::unique_ptr<Resampler>, AudioError> Resampler::create(AudioFormat source, double targetRate)
{
    // Written as !(rate > 0) so that NaN is refused too; infinity needs the separate check.
    if (!source.isValid() || !(targetRate > 0) || !std::isfinite(targetRate) || !std::isfinite(source.sampleRate))
        return Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("cannot convert from %1 to %2 Hz").arg(source.description()).arg(targetRate) } };
    soxr* handle = nullptr;
    if (source.sampleRate != targetRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One channel, because process() has already reduced the input to mono.
        handle = soxr_create(source.sampleRate, targetRate, 1, &error, &io, &quality, nullptr);
        if (error || !handle)
            return Failure { conversionError(error) };
    }
    return std::unique_ptr<Resampler>(new Resampler(source, targetRate, handle));
}

std::vector<float> Resampler::process(std::span<const float> interleaved)
{
    const std::size_t channels = std::size_t(m_source.channels);
    // Samples short of a whole frame at the end are left out. In stereo, 960 samples make 480
    // frames, and frame 3 comes from sample 6.
    const std::size_t frames = interleaved.size() / channels;
    m_mono.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame)
        m_mono[frame] = interleaved[frame * channels];
    if (!m_handle)
        return m_mono;
    return run(m_mono.data(), frames);
}

std::vector<float> Resampler::flush()
{
    if (!m_handle)
        return {};
    std::vector<float> out = run(nullptr, 0);
    // The converter has been told that its input ended; clearing it makes it ready for a new
    // signal with the same settings.
    soxr_clear(m_handle);
    return out;
}

std::vector<float> Resampler::run(const float* mono, std::size_t frames)
{
    const double ratio = m_targetRate / m_source.sampleRate;
    std::vector<float> out;
    std::size_t consumed = 0;
    // At the end of the stream (mono null) soxr hands the filter's tail out in pieces.
    for (;;) {
        // Expected output for the input left, plus a margin for frames the filter held back. From
        // 48 to 24 kHz, 480 frames give 240 + 256 = 496; at the end of the stream the room is 256
        // per round.
        const std::size_t room = std::size_t(std::ceil(double(frames - consumed) * ratio)) + 256;
        const std::size_t start = out.size();
        out.resize(start + room);
        std::size_t used = 0, made = 0;
        const soxr_error_t error = soxr_process(m_handle, mono ? mono + consumed : nullptr, frames - consumed, &used,
                                                out.data() + start, room, &made);
        // Cuts the vector back to what was really made, so that the next round appends without a
        // gap.
        out.resize(start + made);
        consumed += used;
        if (error)
            break;
        // The second condition stops a round that neither took nor made anything, which would
        // otherwise repeat for ever.
        if (mono && (consumed >= frames || (used == 0 && made == 0)))
            break;
        if (!mono && made == 0)
            break;
    }
    return out;
}

Result<std::vector<float>, AudioError> Resampler::convertMono(std::span<const float> mono, double fromRate, double toRate)
{
    if (!(fromRate > 0) || !(toRate > 0) || !std::isfinite(fromRate) || !std::isfinite(toRate))
        return Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("cannot convert from %1 to %2 Hz").arg(fromRate).arg(toRate) } };
    if (fromRate == toRate)
        return std::vector<float>(mono.begin(), mono.end());
    // Rounded to the nearest frame: 1000 samples from 44100 to 16000 Hz give 362.8, so 363. The
    // vector is trimmed afterwards if soxr makes fewer.
    std::vector<float> out(std::size_t(std::llround(double(mono.size()) * toRate / fromRate)));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t made = 0;
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(), &made,
                                            &io, &quality, nullptr);
    if (error)
        return Failure { conversionError(error) };
    out.resize(made);
    return out;
}

} // namespace zelvio::audio
