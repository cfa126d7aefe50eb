#pragma once

#include "core/result.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zelvio::audioprocessing {

// Removes what the speaker played from 16 kHz mono microphone audio, so the application does
// not hear its own voice and tones while the user's speech stays (WebRTC's echo canceller).
//
// The caller hands over, sample for sample, the microphone and what the speaker played at the
// same moments (the device's reported latency already counted). The sound reaches the
// microphone later still, by a delay no device reports (sound servers, converters, the air):
// it is found by matching the loudness of the played audio against the microphone's, up to
// `maxDelaySeconds`, and the played audio is held back by it before it reaches the canceller.
//
// The processing runs on whole 10 ms frames; the output lags the input by 20 ms, the
// canceller's own 7 ms and the samples still waiting for their frame (under one). A second
// after the last played sound's echo the microphone passes unchanged but for that lag; the
// canceller keeps running meanwhile (under 1 % of a core), so it is ready when something
// plays and the stream never skips when it starts or stops. One thread at a time.
class EchoCanceller {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kFrameSamples = 160; // 10 ms

    struct Config {
        double maxDelaySeconds = 1.5;
        // How long after the last played sound's echo (the room's decay) cancelling goes on.
        double holdSeconds = 1.0;
    };

    static Result<std::unique_ptr<EchoCanceller>, QString> create();
    static Result<std::unique_ptr<EchoCanceller>, QString> create(Config config);
    ~EchoCanceller();

    // Appends the cleaned microphone audio of every whole frame completed to `into`. The two
    // spans have the same length.
    void process(std::span<const float> microphone, std::span<const float> played, std::vector<float>& into);
    std::vector<float> process(std::span<const float> microphone, std::span<const float> played);
    // The delay found between the played audio and its echo, in seconds; none before one is.
    std::optional<double> echoDelaySeconds() const;
    // Goes on cancelling past the hold while the caller still hears the room sounding with
    // what was played (a long reverberation): the residual, not the microphone, is passed.
    void setKeepsCancelling(bool keeps);

private:
    struct Impl;
    explicit EchoCanceller(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvio::audioprocessing
