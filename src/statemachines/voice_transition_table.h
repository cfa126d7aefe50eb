#pragma once

#include "state/voice_conversation_state.h"
#include "statemachines/transition_result.h"
#include "statemachines/voice_conversation_event.h"

#include <QList>
#include <optional>

namespace zelvio {

struct SessionSnapshot;
struct VoiceContext;

// The rule book of the voice-conversation machine. No I/O, no clock, no settings: the result
// depends only on the four inputs (the update stamps its own time when applied).
class VoiceTransitionTable {
public:
    // Nothing when the state does not take the event. `session` is the snapshot of the
    // machine's session, absent when the application state does not hold one.
    static std::optional<TransitionResult> transition(VoiceConversationState from, const VoiceConversationEvent& event,
                                                      const VoiceContext& context, const SessionSnapshot* session);

    // A representative sample of the events each state accepts (not consulted by transition).
    static QList<VoiceConversationEvent> validEvents(VoiceConversationState state);
};

} // namespace zelvio
