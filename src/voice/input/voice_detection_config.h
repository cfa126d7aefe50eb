#pragma once

namespace zelvio {

// How long to wait and how much audio to keep around one utterance, in seconds.
struct VoiceDetectionConfig {
    double postSpeechSilenceDuration = 1.5; // silence after the detector's end of speech
    double minSpeechDuration = 0.3;         // shortest utterance that counts, silence wait included
    double preSpeechPadding = 0.4;          // audio before the speech start handed to the recogniser
    double postSpeechPadding = 0.3;         // carried along; nothing reads it

    bool operator==(const VoiceDetectionConfig&) const = default;

    static const VoiceDetectionConfig defaultPreset;
    static const VoiceDetectionConfig fast;
    static const VoiceDetectionConfig dictation;
    static const VoiceDetectionConfig relaxed;
    // A spoken "yes" or "no" ends quickly.
    static const VoiceDetectionConfig permission;
};

} // namespace zelvio
