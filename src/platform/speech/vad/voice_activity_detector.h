#pragma once

#include "core/result.h"
#include "platform/speech/vad/silero_vad_model.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zelvio::vad {

// When a run of windows counts as the start or the end of speech.
struct VadSegmentationConfig {
    float threshold = 0.85f;        // a window at or above it is speech
    float negativeThreshold = 0.70f; // speech continues until windows fall below this
    double minSpeechSeconds = 0.15;
    double minSilenceSeconds = 0.75;
    double maxSpeechSeconds = 14.0;  // longer speech is ended, and may start again at once
};

enum class VadEvent { SpeechStart, SpeechEnd };

// Everything a detector stream carries from one chunk to the next. A default-constructed
// state is a fresh stream.
struct VadStreamState {
    SileroVadState model;
    bool isSpeech = false;
    std::int64_t candidateWindows = 0; // speech windows in a row while not yet in speech
    std::int64_t silenceWindows = 0;   // quiet windows in a row while in speech
    std::int64_t speechWindows = 0;    // windows since the start of the current speech
};

struct VadChunkResult {
    VadStreamState state;
    std::optional<VadEvent> event; // the last change of the chunk, if any
    float probability = 0;         // the highest speech probability of the chunk's windows
    // Every change of the chunk in order: an end and a new start can fall into one chunk.
    std::vector<VadEvent> events;
};

// Speech start and end events over 16 kHz mono chunks (4096 samples: 8 model windows), with
// the model's state and the segmentation carried between chunks as a value.
class VoiceActivityDetector {
public:
    static constexpr int kChunkSamples = 4096;

    explicit VoiceActivityDetector(std::shared_ptr<const SileroVadModel> model, VadSegmentationConfig config = {});

    // Fails when the chunk is not a whole number of 512-sample windows.
    Result<VadChunkResult, QString> process(std::span<const float> chunk, const VadStreamState& state) const;

private:
    std::shared_ptr<const SileroVadModel> m_model;
    VadSegmentationConfig m_config;
    std::int64_t m_minSpeechWindows;
    std::int64_t m_minSilenceWindows;
    std::int64_t m_maxSpeechWindows;
};

} // namespace zelvio::vad
