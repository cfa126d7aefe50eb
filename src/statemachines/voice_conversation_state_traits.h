#pragma once

#include "state/voice_conversation_state.h"

#include <QString>

namespace zelvio {

// What each voice-conversation state means for the detector and the speech output. The
// enumeration itself lives with the application state, which mirrors it.

// Every state but inactive and error.
bool isActive(VoiceConversationState state);
// The machine is busy on its own: loading services, transcribing or waiting for the agent.
bool isProcessing(VoiceConversationState state);
// The voice-activity detector listens: the user may speak.
bool isVADActive(VoiceConversationState state);
inline bool canReceiveUserInput(VoiceConversationState state) { return isVADActive(state); }
bool isVADPaused(VoiceConversationState state);
bool canTTSSpeak(VoiceConversationState state);
// The state's label as the debug views show it.
QString displayName(VoiceConversationState state);
// "VoiceConversationState.<raw> [VAD: active|paused|off, TTS: can speak|idle]"
QString debugDescription(VoiceConversationState state);

} // namespace zelvio
