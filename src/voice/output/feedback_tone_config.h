#pragma once

#include <array>

namespace zelvio {

// The feedback tones, synthesised at every engine start. Amplitudes are baked into the
// samples; the synced volume of each tone becomes the tone player's volume.
struct FeedbackToneConfig {
    FeedbackToneConfig() = delete;

    static constexpr double toneSampleRate = 44100.0;

    static constexpr std::array<double, 2> readyToneFrequencies { 440.0, 880.0 };
    static constexpr double readyToneDuration = 0.12; // seconds per frequency
    static constexpr std::array<double, 2> sentToneFrequencies { 880.0, 440.0 };
    static constexpr double sentToneDuration = 0.12;
    static constexpr float toneVolume = 0.8f;

    static constexpr double toolToneFrequency = 1200.0;
    static constexpr double toolToneDuration = 0.05;
    static constexpr float toolToneVolume = 0.8f;

    static constexpr std::array<double, 4> processingToneFrequencies { 220.0, 200.0, 220.0, 200.0 };
    static constexpr double processingToneDuration = 0.08;
    static constexpr float processingToneVolume = 0.4f;

    // After this long without any sound the voice conversation asks for the processing tone.
    static constexpr double processingSilenceThreshold = 10.0;

    // Near-silent noise that wakes a Bluetooth output before the first tone.
    static constexpr double wakeDuration = 0.3;
    static constexpr float wakeAmplitude = 0.001f;
};

} // namespace zelvio
