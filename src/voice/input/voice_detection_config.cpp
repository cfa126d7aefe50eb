/*
 * Fills the named presets; the four numbers follow the field order, so fast waits 0.8 s of silence
 * and counts utterances from 0.2 s.
 */
#include "voice/input/voice_detection_config.h"

namespace zelvio {

const VoiceDetectionConfig VoiceDetectionConfig::defaultPreset { 1.5, 0.3, 0.4, 0.3 };
const VoiceDetectionConfig VoiceDetectionConfig::fast { 0.8, 0.2, 0.3, 0.2 };
const VoiceDetectionConfig VoiceDetectionConfig::dictation { 1.8, 0.5, 0.6, 0.5 };
const VoiceDetectionConfig VoiceDetectionConfig::relaxed { 2.5, 0.4, 0.4, 0.5 };
const VoiceDetectionConfig VoiceDetectionConfig::permission { 0.5, 0.1, 0.1, 0.1 };

} // namespace zelvio
