#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The states of a session's voice conversation. The application state mirrors the active
// session's state in AppState::voiceFSMState; the text form is the case name.
enum class VoiceConversationState {
    Inactive,
    Initializing,
    ListeningReady,
    Capturing,
    Transcribing,
    WaitingForAgent,
    Speaking,
    AwaitingPermission,
    Error,
};

inline constexpr std::array<VoiceConversationState, 9> allVoiceConversationStates {
    VoiceConversationState::Inactive,
    VoiceConversationState::Initializing,
    VoiceConversationState::ListeningReady,
    VoiceConversationState::Capturing,
    VoiceConversationState::Transcribing,
    VoiceConversationState::WaitingForAgent,
    VoiceConversationState::Speaking,
    VoiceConversationState::AwaitingPermission,
    VoiceConversationState::Error,
};

QString toString(VoiceConversationState state);
template<>
std::optional<VoiceConversationState> fromString<VoiceConversationState>(QStringView text);

} // namespace zelvio
