#pragma once

#include "core/result.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/audio_format.h"

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace zelvio::audio {

// Turns a stream of interleaved float audio into mono float audio at another rate (libsoxr,
// high quality). Multi-channel input keeps channel 0, as a microphone's first channel is the
// one that always carries the signal. Not thread-safe: one stream, one thread at a time.
class Resampler {
public:
    static Result<std::unique_ptr<Resampler>, AudioError> create(AudioFormat source, double targetRate);
    ~Resampler();

    AudioFormat source() const { return m_source; }
    double targetRate() const { return m_targetRate; }

    // Converts the next stretch of the stream; the output grows by about frames x ratio, less
    // while the filter fills at the start.
    std::vector<float> process(std::span<const float> interleaved);
    // The samples still held in the filter, at the end of the stream. The stream starts over.
    std::vector<float> flush();

    // A whole mono signal at once, with the filter's delay removed: for buffers that are
    // played as a unit (speech, tones).
    static Result<std::vector<float>, AudioError> convertMono(std::span<const float> mono, double fromRate, double toRate);

private:
    Resampler(AudioFormat source, double targetRate, soxr* handle);
    std::vector<float> run(const float* mono, std::size_t frames);

    AudioFormat m_source;
    double m_targetRate;
    soxr* m_handle; // null when the rates are equal: only channel 0 is taken
    std::vector<float> m_mono;
};

} // namespace zelvio::audio
