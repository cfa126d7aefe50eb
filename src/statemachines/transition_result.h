#pragma once

#include "state/voice_conversation_state.h"
#include "statemachines/voice_context.h"
#include "statemachines/voice_side_effect.h"

#include <QList>
#include <functional>

namespace zelvio {

// What one voice-table row says: where to go, what to do (in order) and how the context
// changes. The update captures copies only, so it may be kept and applied later.
struct TransitionResult {
    using ContextUpdate = std::function<VoiceContext(const VoiceContext&)>;

    VoiceConversationState newState = VoiceConversationState::Inactive;
    QList<VoiceSideEffect> sideEffects;
    // Empty when the context does not change.
    ContextUpdate contextUpdate;

    TransitionResult() = default;
    TransitionResult(VoiceConversationState state, QList<VoiceSideEffect> effects = {}, ContextUpdate update = {})
        : newState(state)
        , sideEffects(std::move(effects))
        , contextUpdate(std::move(update))
    {
    }

    // Names inactive, which the controller reads as "stay where you are".
    static TransitionResult stay(QList<VoiceSideEffect> effects = {})
    {
        return TransitionResult(VoiceConversationState::Inactive, std::move(effects));
    }

    // The update takes no part.
    bool operator==(const TransitionResult& other) const
    {
        return newState == other.newState && sideEffects == other.sideEffects;
    }
};

} // namespace zelvio
