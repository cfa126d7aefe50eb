#pragma once

#include "state/voice_conversation_state.h"
#include "statemachines/voice_conversation_event.h"
#include "statemachines/voice_side_effect.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

namespace zelvio {

// One accepted event of a voice machine.
struct TransitionRecord {
    QUuid id = QUuid::createUuid();
    QDateTime timestamp;
    VoiceConversationState fromState = VoiceConversationState::Inactive;
    // After the controller's inactive guard.
    VoiceConversationState toState = VoiceConversationState::Inactive;
    VoiceConversationEvent event = VoiceConversationEvent::UserActivatedVoice {};
    QList<VoiceSideEffect> sideEffects;

    // "listeningReady --[svc.speechStart]--> capturing"
    QString description() const;
};

// One event a voice machine refused.
struct IgnoredEventRecord {
    QUuid id = QUuid::createUuid();
    QDateTime timestamp;
    VoiceConversationState state = VoiceConversationState::Inactive;
    VoiceConversationEvent event = VoiceConversationEvent::UserActivatedVoice {};

    // "[speaking] svc.speechStart"
    QString description() const;
};

} // namespace zelvio
