/*
 * Computes the samples of the feedback tones and of the wake noise, and the gain at which a buffer
 * can be played. Both makers size their buffers through framesFor(), which refuses unusable rates
 * and durations before any memory is taken.
 */
#include "voice/output/tone_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

namespace zelvio {

namespace {

// Part frames are cut off: 44100 Hz for 0.0001 s is 4.41, so 4 frames. A duration of 0 is valid
// and gives an empty buffer.
std::optional<std::size_t> framesFor(double sampleRate, double duration)
{
    if (!std::isfinite(sampleRate) || !std::isfinite(duration) || sampleRate <= 0 || duration < 0)
        return std::nullopt;
    const double frames = std::trunc(sampleRate * duration);
    if (frames > double(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::size_t(frames);
}

} // namespace

std::optional<MonoBuffer> makeToneBuffer(std::span<const double> frequencies, double sampleRate, double duration,
                                         float amplitude)
{
    const std::optional<std::size_t> perSegment = framesFor(sampleRate, duration);
    if (!perSegment)
        return std::nullopt;
    const std::size_t n = *perSegment;
    // Dividing instead of multiplying keeps the test itself from overflowing; n > 0 keeps it from
    // dividing by zero.
    if (n > 0 && frequencies.size() > std::numeric_limits<std::uint32_t>::max() / n)
        return std::nullopt;

    MonoBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.samples.resize(n * frequencies.size());
    for (std::size_t segment = 0; segment < frequencies.size(); ++segment) {
        const double frequency = frequencies[segment];
        float* out = buffer.samples.data() + segment * n;
        for (std::size_t frame = 0; frame < n; ++frame) {
            const double tone = std::sin(2.0 * std::numbers::pi * frequency * (double(frame) / sampleRate));
            // For n = 4 the envelope is 0, 0.71, 1, 0.71: the next segment's 0 closes the curve.
            const double envelope = std::sin(std::numbers::pi * double(frame) / double(n));
            out[frame] = float(tone * envelope) * amplitude;
        }
    }
    return buffer;
}

std::optional<MonoBuffer> makeWakeBuffer(double sampleRate, double duration, float amplitude)
{
    const std::optional<std::size_t> frames = framesFor(sampleRate, duration);
    if (!frames)
        return std::nullopt;
    MonoBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.samples.resize(*frames);
    std::random_device seed;
    std::mt19937 generator(seed());
    // The closed range: nextafter lets the upper bound itself be drawn.
    std::uniform_real_distribution<float> noise(-amplitude, std::nextafter(amplitude, std::numeric_limits<float>::max()));
    for (float& sample : buffer.samples)
        sample = std::clamp(noise(generator), -amplitude, amplitude);
    return buffer;
}

float limitedGain(std::span<const float> samples, float volume)
{
    // An unusable volume falls back to full volume.
    if (!std::isfinite(volume) || volume < 0)
        return 1.0f;
    if (volume <= 1.0f)
        return volume;
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    if (peak <= 0 || peak * volume <= 1.0f)
        return volume;
    // Volume 1.5 with a peak of 0.8 would reach 1.2, so the gain becomes 1 / 0.8 = 1.25; with a
    // peak of 0.5 it reaches only 0.75 and 1.5 is kept. A peak above 1 still gets a gain of 1.
    return std::max(1.0f, 1.0f / peak);
}

} // namespace zelvio
