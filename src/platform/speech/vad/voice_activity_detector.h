#pragma once

#include "core/result.h"
#include "platform/speech/vad/silero_vad_model.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zelvio::vad {

// Start and end thresholds of the speech probability. With 0.85/0.70 the model's peak on short
// answers ("stop", "no": 0.93-0.99) often does not stay above the start for the 0.15 s of
// minimum speech, and 7 of 48 clean answers went unheard; 0.60/0.45 hears 48 of 48 clean and
// 47 of 48 in pink noise at 20 dB, with no start in fourteen minutes of non-speech (silence,
// room tone, pink and white noise, typing, two tone melodies) at this or any pair down to 0.50.
inline constexpr float kStartThreshold = 0.60f;
inline constexpr float kEndThreshold = 0.45f;

// When a run of windows counts as the start or the end of speech.
//
// The thresholds are chosen on our model by bench/vad/vad_thresholds_bench over short answers
// in four flite voices at two speeds, clean and in pink noise, against minutes of silence,
// room tone, pink and white noise, typing and a tone melody.
struct VadSegmentationConfig {
    float threshold = kStartThreshold;         // a window at or above it is speech
    float negativeThreshold = kEndThreshold;   // speech continues until windows fall below this
    double minSpeechSeconds = 0.15;
    double minSilenceSeconds = 0.75;
    double maxSpeechSeconds = 14.0;  // longer speech is ended, and may start again at once
    // A window whose energy lies at least this much in one spectral line (pureToneShare) is a
    // tone; speech does not start while more than half of the windows of the minimum speech
    // are tones. The model takes pure tones at a voice's pitch (100-450 Hz) for speech: a
    // melody of sine notes there started speech every few seconds. Over flite's short
    // answers (five voices, two speeds, clean and in pink noise) and sine melodies (three
    // registers, three note lengths, two levels, with vibrato or pink noise), any share from
    // 0.90 to 0.98 starts on no melody and misses no answer that starts without the check;
    // at 0.85 a fast "no" is missed.
    float pureToneShare = 0.90f;
};

enum class VadEvent { SpeechStart, SpeechEnd };

// A change and where it happened, in samples from the first sample of the chunk that reported
// it (or, once a caller has placed it in its stream, from the stream's first sample). A start
// is placed at the first window of the run that made it, which may lie in an earlier chunk (a
// negative offset); an end at the window that made it.
struct VadChange {
    VadEvent event;
    std::int64_t sampleOffset = 0;
};

// Everything a detector stream carries from one chunk to the next. A default-constructed
// state is a fresh stream.
struct VadStreamState {
    SileroVadState model;
    bool isSpeech = false;
    std::int64_t candidateWindows = 0; // speech windows in a row while not yet in speech
    std::int64_t silenceWindows = 0;   // quiet windows in a row while in speech
    std::int64_t speechWindows = 0;    // windows since the start of the current speech
    std::uint32_t recentTones = 0;     // one bit per window of the candidate run, newest lowest: a tone
    std::array<float, 512> lastWindow {}; // the previous window's samples, for the tone check
};

struct VadChunkResult {
    VadStreamState state;
    std::optional<VadEvent> event; // the last change of the chunk, if any
    float probability = 0;         // the highest speech probability of the chunk's windows
    // Every change of the chunk in order: an end and a new start can fall into one chunk.
    std::vector<VadEvent> events;
    std::vector<VadChange> changes; // the same changes with where they happened
};

// Speech start and end events over 16 kHz mono chunks (4096 samples: 8 model windows), with
// the model's state and the segmentation carried between chunks as a value.
class VoiceActivityDetector {
public:
    static constexpr int kChunkSamples = 4096;

    explicit VoiceActivityDetector(std::shared_ptr<const SileroVadModel> model, VadSegmentationConfig config = {});

    // Fails when the chunk is not a whole number of 512-sample windows.
    Result<VadChunkResult, QString> process(std::span<const float> chunk, const VadStreamState& state) const;

    // The segmentation alone: one window's speech probability (and whether the window is a
    // pure tone), and the change it makes.
    std::optional<VadEvent> step(float probability, VadStreamState& state) const;
    std::optional<VadEvent> step(float probability, bool isTone, VadStreamState& state) const;

private:
    std::shared_ptr<const SileroVadModel> m_model;
    VadSegmentationConfig m_config;
    std::int64_t m_minSpeechWindows;
    std::int64_t m_minSilenceWindows;
    std::int64_t m_maxSpeechWindows;
};

} // namespace zelvio::vad
