/*
 * Classifies the voice-conversation states for the detector and the speech output and gives them
 * labels. Each predicate depends on the state alone, and debugDescription() combines the
 * predicates into one line.
 */
#include "statemachines/voice_conversation_state_traits.h"

namespace zelvio {

using State = VoiceConversationState;

bool isActive(State state)
{
    // Written as an exclusion, so a newly added state counts as active by default, while the
    // predicates below leave it out until it is listed.
    return state != State::Inactive && state != State::Error;
}

bool isProcessing(State state)
{
    return state == State::Initializing || state == State::Transcribing || state == State::WaitingForAgent;
}

bool isVADActive(State state)
{
    return state == State::ListeningReady || state == State::Capturing || state == State::AwaitingPermission;
}

bool isVADPaused(State state)
{
    // The processing states plus Speaking. No state is both here and in isVADActive(); Inactive
    // and Error are in neither.
    return state == State::Initializing || state == State::Transcribing || state == State::WaitingForAgent
        || state == State::Speaking;
}

bool canTTSSpeak(State state)
{
    // Error is included although it isn't an active state. AwaitingPermission allows speech while
    // the detector also listens.
    return state == State::Speaking || state == State::AwaitingPermission || state == State::Error;
}

QString displayName(State state)
{
    switch (state) {
    case State::Inactive:
        return QStringLiteral("Inactivo");
    case State::Initializing:
        return QStringLiteral("Inicializando");
    case State::ListeningReady:
        return QStringLiteral("Escuchando");
    case State::Capturing:
        return QStringLiteral("Capturando");
    case State::Transcribing:
        return QStringLiteral("Transcribiendo");
    case State::WaitingForAgent:
        return QStringLiteral("Esperando Claude");
    case State::Speaking:
        return QStringLiteral("Hablando");
    case State::AwaitingPermission:
        return QStringLiteral("Esperando Permiso");
    case State::Error:
        return QStringLiteral("Error");
    }
    return QString();
}

QString debugDescription(State state)
{
    // Neither active nor paused means off: Error gives "[VAD: off, TTS: can speak]" and
    // Transcribing gives "[VAD: paused, TTS: idle]".
    const QString vad = isVADActive(state) ? QStringLiteral("active")
        : isVADPaused(state)               ? QStringLiteral("paused")
                                           : QStringLiteral("off");
    const QString tts = canTTSSpeak(state) ? QStringLiteral("can speak") : QStringLiteral("idle");
    return QStringLiteral("VoiceConversationState.%1 [VAD: %2, TTS: %3]").arg(toString(state), vad, tts);
}

} // namespace zelvio
