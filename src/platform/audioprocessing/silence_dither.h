#pragma once

#include <cstdint>
#include <span>

namespace zelvio::audioprocessing {

// Turns digital silence into the faintest noise a 16-bit converter makes: every sample below
// one step of 16-bit audio gets triangular dither of at most one step added; louder samples
// pass unchanged. The enhancer and the recogniser do worse on exact zeros (a muted device, a
// file's padding) than on such noise: on the development prompts (flite's awb and slt), word
// errors on clean speech fall from 30.9% to 29.7% with it. The noise lies 84 dB below full
// scale, far under any microphone's own, so audio from a live microphone passes as it came.
//
// The sequence is the same for every recording (a fixed seed), so tests and measurements are
// repeatable. One thread at a time.
class SilenceDither {
public:
    static constexpr float kStep = 1.0f / 32768.0f;

    void apply(std::span<float> samples);
    // Starts the sequence afresh.
    void reset() { m_state = kSeed; }

private:
    static constexpr std::uint32_t kSeed = 0x2545F491u;
    float uniform(); // [0, 1)

    std::uint32_t m_state = kSeed;
};

} // namespace zelvio::audioprocessing
