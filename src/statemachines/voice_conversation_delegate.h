#pragma once

#include "state/voice_conversation_state.h"
#include "statemachines/voice_conversation_event.h"
#include "statemachines/voice_side_effect.h"

#include <QList>
#include <QObject>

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

// A delegate that only logs, for watching a machine while developing.
class DebugVoiceConversationDelegate : public QObject, public VoiceConversationDelegate {
    Q_OBJECT
public:
    using QObject::QObject;

    void voiceControllerDidTransition(VoiceConversationController* controller, VoiceConversationState from,
                                      VoiceConversationState to, const VoiceConversationEvent& event) override;
    void voiceControllerDidEncounterError(VoiceConversationController* controller, const QString& error) override;
    void voiceControllerExecute(VoiceConversationController* controller, const VoiceSideEffect& effect) override;
};

} // namespace zelvio
