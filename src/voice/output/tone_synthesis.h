#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace zelvio {

// Mono float audio held in memory, ready to hand to an output player.
struct MonoBuffer {
    std::vector<float> samples;
    double sampleRate = 0;

    std::size_t frameCount() const { return samples.size(); }
};

// One segment per frequency, each `duration` seconds long, starting at phase 0 and shaped by
// a half-sine envelope so that no segment starts or ends with a click. Nothing when the
// rate or duration is unusable or the frame count does not fit a 32-bit count.
std::optional<MonoBuffer> makeToneBuffer(std::span<const double> frequencies, double sampleRate, double duration,
                                         float amplitude);

// Uniform noise within [-amplitude, amplitude].
std::optional<MonoBuffer> makeWakeBuffer(double sampleRate, double duration, float amplitude);

// The player volume that keeps `samples` from clipping: a volume above 1 is lowered until the
// loudest sample reaches full scale, never below 1; volumes up to 1 are kept.
float limitedGain(std::span<const float> samples, float volume);

} // namespace zelvio
