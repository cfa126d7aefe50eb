#pragma once

#include "state/voice_conversation_state.h"
#include "statemachines/voice_conversation_event.h"
#include "statemachines/voice_side_effect.h"

#include <QList>

namespace zelvio {

class VoiceConversationController;

// The receiver of a voice machine's transitions and side effects. Implemented by QObjects
// only, so the controller can hold it weakly.
class VoiceConversationDelegate {
public:
    virtual ~VoiceConversationDelegate() = default;

    // After every accepted event (state, context and history already stored) and after reset().
    virtual void voiceControllerDidTransition(VoiceConversationController* controller, VoiceConversationState from,
                                              VoiceConversationState to, const VoiceConversationEvent& event) = 0;
    virtual void voiceControllerDidEncounterError(VoiceConversationController* controller, const QString& error) = 0;
    virtual void voiceControllerExecute(VoiceConversationController* controller, const VoiceSideEffect& effect) = 0;
    // One transition's effects, one after the other, each finished before the next.
    virtual void voiceControllerExecuteEffects(VoiceConversationController* controller,
                                               const QList<VoiceSideEffect>& effects)
    {
        for (const VoiceSideEffect& effect : effects)
            voiceControllerExecute(controller, effect);
    }
};

} // namespace zelvio
