/*
 * Converts voice conversation states to and from text through a single table, so both directions
 * use the same spellings.
 */
#include "state/voice_conversation_state.h"

namespace zelvio {

namespace {

// Each text is the case name with a small first letter, so ListeningReady becomes
// "listeningReady". A new state needs a row here and a higher count in the type.
constexpr detail::EnumTextTable<VoiceConversationState, 9> texts {{
    { VoiceConversationState::Inactive, "inactive" },
    { VoiceConversationState::Initializing, "initializing" },
    { VoiceConversationState::ListeningReady, "listeningReady" },
    { VoiceConversationState::Capturing, "capturing" },
    { VoiceConversationState::Transcribing, "transcribing" },
    { VoiceConversationState::WaitingForAgent, "waitingForAgent" },
    { VoiceConversationState::Speaking, "speaking" },
    { VoiceConversationState::AwaitingPermission, "awaitingPermission" },
    { VoiceConversationState::Error, "error" },
}};

} // namespace

QString toString(VoiceConversationState state)
{
    return detail::enumText(texts, state);
}

template<>
std::optional<VoiceConversationState> fromString<VoiceConversationState>(QStringView text)
{
    return detail::enumFromText(texts, text);
}

} // namespace zelvio
