#pragma once

#include "core/result.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace zelvio::audioprocessing {

// Cleans 16 kHz mono microphone audio for the recogniser: a high-pass filter (rumble, DC),
// stationary noise suppression (fans, hum, hiss) and, when asked for, an adaptive digital
// gain that brings quiet speakers up. No echo cancellation.
//
// The processing runs on whole 10 ms frames; samples short of a frame wait inside for the
// next call, so any buffer size may be handed in. One thread at a time.
class SpeechEnhancer {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kFrameSamples = 160; // 10 ms

    enum class Suppression { Moderate, High, VeryHigh };
    struct Config {
        // Very high suppression recognises more words in pink noise 10 dB below speech and
        // fewer at 20 dB and in white noise; moderate fewer everywhere.
        Suppression suppression = Suppression::High;
        // Adaptive digital gain: it changes the level the recogniser and any level check
        // sees and costs clean speech a few more word errors than suppression alone.
        bool gainControl = false;
        bool highPass = true;
    };

    static Result<std::unique_ptr<SpeechEnhancer>, QString> create();
    static Result<std::unique_ptr<SpeechEnhancer>, QString> create(Config config);
    ~SpeechEnhancer();

    // Appends the processed audio of every whole frame that `samples` completes to `into`.
    // The output lags the input by the samples still waiting (under one frame).
    void process(std::span<const float> samples, std::vector<float>& into);
    std::vector<float> process(std::span<const float> samples);
    // A new recording: the noise estimate, the gain and the waiting samples start afresh.
    void reset();
    // Samples waiting for their frame to fill.
    std::size_t pendingSamples() const;

private:
    struct Impl;
    explicit SpeechEnhancer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvio::audioprocessing
