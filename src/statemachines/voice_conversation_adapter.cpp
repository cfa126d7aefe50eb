/*
 * Runs one voice machine per session and connects them all to one set of voice services. App
 * events go to the machine of the session they name, created on demand; service callbacks and user
 * actions go to the active session's machine. Effects and transitions come back through the
 * delegate methods, which let only the active machine reach the executor and the app state.
 * handleSessionChanged passes voice from one machine to the next. Speech events arrive only after
 * configure has installed the callbacks.
 */
#include "statemachines/voice_conversation_adapter.h"

#include "core/log_categories.h"
#include "core/overloaded.h"
#include "core/uuid_text.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "statemachines/conversation_clock.h"
#include "statemachines/voice_side_effect_executor.h"
#include "core/protocols/voice_service_ports.h"

namespace zelvio {

namespace {

using State = VoiceConversationState;
using E = VoiceConversationEvent;

} // namespace

VoiceConversationAdapter::VoiceConversationAdapter(AppState* appState, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_clock(&ConversationClock::system())
    , m_executor(std::make_unique<VoiceSideEffectExecutor>(*this, appState))
{
    if (!appState)
        return;
    // Requests already waiting now are recorded as waiting, so that their later answer is seen as
    // a change by forgetStalePermission.
    for (auto it = appState->sessions().cbegin(); it != appState->sessions().cend(); ++it)
        m_snapshotWaiting.insert(it.key(), it->isWaitingPermission);
    connect(appState, &AppState::sessionChanged, this, &VoiceConversationAdapter::forgetStalePermission);
    // This signal names no session, so each one in the snapshot is checked.
    connect(appState, &AppState::sessionsChanged, this, [this] {
        if (!m_appState)
            return;
        for (auto it = m_appState->sessions().cbegin(); it != m_appState->sessions().cend(); ++it)
            forgetStalePermission(it.key());
    });
}

VoiceConversationAdapter::~VoiceConversationAdapter()
{
    // Done before the members are destroyed: the QPointer in the callback is cleared only when the
    // QObject part goes, too late to guard them.
    QObject::disconnect(m_ttsObservation);
}

// A null clock brings back the system clock. The executor's sound time is reset because a time
// from one clock cannot be compared with a time from another.
void VoiceConversationAdapter::setClock(ConversationClock* clock)
{
    m_clock = clock ? clock : &ConversationClock::system();
    m_executor->resetSoundTime();
}

bool VoiceConversationAdapter::isProcessingFeedbackOn() const
{
    return m_executor->isProcessingFeedbackOn();
}

// The active machine is looked up for each effect, so whatever a machine asks for after its
// session stopped being the active one is dropped.
void VoiceConversationAdapter::voiceControllerExecute(VoiceConversationController* controller,
                                                      const VoiceSideEffect& effect)
{
    // Only the active session's machine may act; the others only keep their state.
    if (!controller || controller != activeController())
        return;
    m_executor->execute(controller, effect);
}

void VoiceConversationAdapter::speakAskUserQuestion(const QUuid& sessionId)
{
    m_executor->speakAskUserQuestion(sessionId);
}

void VoiceConversationAdapter::setCloudSettings(CloudSettingsService* settings)
{
    m_cloudSettings = settings;
}

// Without settings of its own the adapter uses the shared service, so callers get a usable
// reference either way.
CloudSettingsService& VoiceConversationAdapter::cloudSettings() const
{
    return m_cloudSettings ? *m_cloudSettings : CloudSettingsService::shared();
}

// Null both when no manager is configured and when the configured one lacks this interface, so
// each caller has to check. The same holds for tones below.
VoiceCaptureServices* VoiceConversationAdapter::capture() const
{
    return dynamic_cast<VoiceCaptureServices*>(m_voiceManager.get());
}

FeedbackTones* VoiceConversationAdapter::tones() const
{
    return dynamic_cast<FeedbackTones*>(m_feedbackSounds.get());
}

// Never creates a machine. The pointer is borrowed from the map and must not be kept past
// removeController.
VoiceConversationController* VoiceConversationAdapter::existingController(const QUuid& sessionId) const
{
    const auto it = m_controllers.constFind(sessionId);
    return it == m_controllers.constEnd() ? nullptr : it->get();
}

// Returns the session's machine, creating it on first use. Callers that must not bring one into
// being use existingController instead.
VoiceConversationController* VoiceConversationAdapter::controller(const QUuid& sessionId)
{
    if (VoiceConversationController* existing = existingController(sessionId))
        return existing;

    auto created = std::make_shared<VoiceConversationController>();
    created->setDelegate(this);
    created->setDebugMode(m_debugMode);
    created->setAppState(m_appState);
    created->setSessionId(sessionId);
    // Stored before it is enabled, so that a callback made while enabling would find it through
    // activeController.
    m_controllers.insert(sessionId, created);
    // A machine for a background session is not enabled here; handleSessionChanged does that when
    // its session becomes active.
    if (m_appState && m_appState->activeSessionId() == sessionId)
        created->setEnabled(m_isEnabled);
    qCInfo(lcVoiceFSM, "Created controller for session %s", qUtf8Printable(upperUuidText(sessionId)));
    return created.get();
}

void VoiceConversationAdapter::removeController(const QUuid& sessionId)
{
    // An unknown session sends nothing, and the removal below then has no effect.
    if (VoiceConversationController* removed = existingController(sessionId)) {
        if (removed->isEnabled() && removed->state() != State::Inactive) {
            bool anotherActive = false;
            for (auto it = m_controllers.cbegin(); it != m_controllers.cend(); ++it) {
                // The machine being removed must be left out, or it would always count as another
                // user of the services.
                if (it->get() != removed && (*it)->isEnabled() && (*it)->state() != State::Inactive)
                    anotherActive = true;
            }
            // The voice services are shared: stop them only when no other machine uses them.
            if (!anotherActive)
                removed->send(E::UserDeactivatedVoice {});
        }
    }
    // Comes after the message above, because `removed` is a plain pointer that relies on the map's
    // reference to stay alive.
    m_controllers.remove(sessionId);
    qCInfo(lcVoiceFSM, "Removed controller for session %s", qUtf8Printable(upperUuidText(sessionId)));
}

// Null without app state, without an active session, or when that session has no machine yet; it
// does not create one.
VoiceConversationController* VoiceConversationAdapter::activeController() const
{
    if (!m_appState || !m_appState->activeSessionId())
        return nullptr;
    return existingController(*m_appState->activeSessionId());
}

std::optional<VoiceConversationState> VoiceConversationAdapter::activeControllerState() const
{
    if (VoiceConversationController* active = activeController())
        return active->state();
    return std::nullopt;
}

// Reverse lookup by pointer through the whole map. A machine already removed gives nothing.
std::optional<QUuid> VoiceConversationAdapter::sessionIdOf(const VoiceConversationController* controller) const
{
    for (auto it = m_controllers.cbegin(); it != m_controllers.cend(); ++it) {
        if (it->get() == controller)
            return it.key();
    }
    return std::nullopt;
}

// Only the active machine follows at once. The flag is remembered, and other machines receive it
// when their session becomes active.
void VoiceConversationAdapter::setEnabled(bool enabled)
{
    m_isEnabled = enabled;
    if (VoiceConversationController* active = activeController())
        active->setEnabled(enabled);
    qCInfo(lcVoiceFSM, "FSM %s", enabled ? "enabled" : "disabled");
}

// May be called again with other services: the callbacks are then installed anew, which has to
// come after the three assignments since it reads them.
void VoiceConversationAdapter::configure(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                                         FeedbackSoundsProtocol* feedbackSounds)
{
    m_voiceManager.reset(voiceManager);
    m_ttsService.reset(ttsService);
    m_feedbackSounds.reset(feedbackSounds);
    installServiceCallbacks();
}

// The target is chosen when the event arrives and not when the callback was installed, so a
// session switch needs no new callbacks. Without an active machine the event is dropped.
void VoiceConversationAdapter::sendToActive(const VoiceConversationEvent& event)
{
    if (VoiceConversationController* active = activeController())
        active->send(event);
}

void VoiceConversationAdapter::installServiceCallbacks()
{
    if (!m_voiceManager)
        return;
    // The services may call back after the adapter is gone, so the callbacks hold a guarded
    // pointer and test it first.
    QPointer<VoiceConversationAdapter> self(this);
    if (VoiceCaptureServices* services = capture()) {
        VoiceCaptureHandlers handlers;
        handlers.onSpeechStart = [self] {
            if (self)
                self->sendToActive(E::SpeechStarted {});
        };
        handlers.onAudioReady = [self](const QList<float>& samples) {
            if (self)
                self->sendToActive(E::SpeechEnded { samples });
        };
        handlers.onAudioInterrupted = [self] {
            if (self)
                self->sendToActive(E::AudioInterrupted {});
        };
        handlers.onAudioRecovered = [self] {
            if (self)
                self->sendToActive(E::AudioRecovered {});
        };
        services->setCaptureHandlers(std::move(handlers));
    } else {
        qCCritical(lcVoiceFSM, "Voice services lack the capture interface: speech events are not followed");
    }

    // The former subscription ends first, or a second configure would report each change twice.
    // With the flag cleared, the first value reported counts as a change even when it is false.
    QObject::disconnect(m_ttsObservation);
    m_ttsObservation = {};
    m_lastSpeakingFlag.reset();
    if (TTSServiceProtocol* tts = m_ttsService.get()) {
        // Repeated values are dropped: only a change of the speaking flag is an event.
        m_ttsObservation = tts->subscribeIsSpeaking(this, [self](bool speaking) {
            // The values true, true, false give one start and one finish.
            if (!self || self->m_lastSpeakingFlag == speaking)
                return;
            // Stored before the event goes out: the machine may start or stop speech in response,
            // and a nested call has to compare with the new value.
            self->m_lastSpeakingFlag = speaking;
            if (speaking)
                self->sendToActive(E::TtsStartedSpeaking {});
            else
                self->sendToActive(E::TtsFinishedSpeaking {});
        });
    }
}

void VoiceConversationAdapter::voiceControllerDidTransition(VoiceConversationController* controller,
                                                            VoiceConversationState from, VoiceConversationState to,
                                                            const VoiceConversationEvent& event)
{
    if (!controller || controller != activeController())
        return;
    // Mirrored before the callbacks run, so a listener that reads the app state sees the new
    // state.
    mirror(*controller);
    qCDebug(lcVoiceFSM, "Transition: %s -> %s on %s", qUtf8Printable(toString(from)), qUtf8Printable(toString(to)),
            qUtf8Printable(event.shortName()));
    if (onFSMStateChanged)
        onFSMStateChanged();
    // Fires only when voice leaves Inactive, not on later steps of the same conversation.
    if (from == State::Inactive && to != State::Inactive && cloudSettings().voiceHandoff() && onVoiceActivated)
        onVoiceActivated();
}

void VoiceConversationAdapter::voiceControllerDidEncounterError(VoiceConversationController*, const QString& error)
{
    qCCritical(lcVoiceFSM, "Error: %s", qUtf8Printable(error));
}

// Copies one way, from machine to app state. The app state has a single set of voice fields, so
// callers pass the active machine, or the one about to take over.
void VoiceConversationAdapter::mirror(const VoiceConversationController& controller)
{
    if (!m_appState)
        return;
    m_appState->setVoiceFSMState(controller.state());
    m_appState->setIsMicMuted(controller.context().isMicMuted);
    m_appState->setIsSpeakerMuted(controller.context().isSpeakerMuted);
}

// A permission the snapshot no longer waits for (answered on screen, on the phone or in the
// terminal) must not stay pending in the voice machine, or the next utterance would be read
// as an answer instead of reaching the agent.
void VoiceConversationAdapter::forgetStalePermission(const QUuid& sessionId)
{
    if (!m_appState)
        return;
    const auto it = m_appState->sessions().constFind(sessionId);
    // A session that has left the snapshot counts as not waiting.
    const bool waiting = it != m_appState->sessions().constEnd() && it->isWaitingPermission;
    const bool wasWaiting = m_snapshotWaiting.value(sessionId, false);
    // Recorded before the early return, so that the next call compares with this value. Only the
    // step from waiting to not waiting goes on: a snapshot that was not waiting before says
    // nothing about a request the machine already holds.
    m_snapshotWaiting.insert(sessionId, waiting);
    if (waiting || !wasWaiting)
        return;
    VoiceConversationController* owner = existingController(sessionId);
    if (!owner || !owner->context().isWaitingPermission)
        return;
    owner->updateContext([](const VoiceContext& context) {
        return context.withPermission(false, std::nullopt, std::nullopt, false);
    });
}

void VoiceConversationAdapter::cancelHandoff()
{
    // Dropping the handle calls off the timeout, so the handoff ends without starting voice.
    m_handoffTimeoutTask.reset();
}

// Moves voice mode from one session to another: stop what belongs to the old one, note whether
// voice was on, suspend its machine, then start, resume or stop the new one. The absence of `to`
// means that no session is active any more.
void VoiceConversationAdapter::handleSessionChanged(const std::optional<QUuid>& from, const std::optional<QUuid>& to)
{
    cancelHandoff();
    m_executor->stopProcessingFeedbackTimer();

    VoiceConversationController* previous = from ? existingController(*from) : nullptr;
    bool voiceWasOn = false;
    if (previous) {
        // Read before the suspend event below, which may change this state. Without a previous
        // machine, any enabled running machine counts as voice being on.
        voiceWasOn = previous->state() != State::Inactive;
    } else {
        for (auto it = m_controllers.cbegin(); it != m_controllers.cend(); ++it) {
            if ((*it)->isEnabled() && (*it)->state() != State::Inactive)
                voiceWasOn = true;
        }
    }

    if (previous) {
        // Speech and capture are stopped directly, because voiceControllerExecute drops the
        // previous machine's effects once another session is the active one.
        if (previous->state() == State::Speaking) {
            if (TTSServiceProtocol* tts = m_ttsService.get())
                tts->stop();
        }
        if (VoiceCaptureServices* services = capture())
            services->pauseProcessing();
        if (previous->state() != State::Inactive)
            previous->send(E::SessionSuspended {});
    }

    if (!to) {
        if (m_appState)
            m_appState->setVoiceFSMState(State::Inactive);
        return;
    }

    VoiceConversationController* next = controller(*to);
    // Has to precede the events below, so that the machine receives them with the current setting.
    next->setEnabled(m_isEnabled);
    if (voiceWasOn && m_isEnabled) {
        // A machine never used starts from the beginning; one suspended earlier picks up its own
        // conversation.
        if (next->state() == State::Inactive)
            next->send(E::UserActivatedVoice {});
        else
            next->send(E::SessionResumed {});
        // Loading is only needed once: a machine that starts (or resumes) initialising while
        // the services are already loaded goes on at once.
        if (next->state() == State::Initializing) {
            VoiceCaptureServices* services = capture();
            if (services && services->servicesLoaded()) {
                // The pending initialisation is called off first, so that it does not report
                // readiness a second time after the event below.
                m_executor->cancelInitialization();
                next->send(E::ServicesReady {});
            }
        }
    } else if (next->state() != State::Inactive) {
        // Voice was off before the switch, or is disabled, so a machine left running from an
        // earlier visit is turned off as well.
        next->send(E::UserDeactivatedVoice {});
    }
    // Needed even when no event was sent above: no transition then reports the new machine's state
    // and mute flags.
    mirror(*next);
}

void VoiceConversationAdapter::processAppEvent(const AppEvent& appEvent, bool)
{
    if (!appEvent.sessionId)
        return;
    const QUuid id = *appEvent.sessionId;
    // Creates the machine if needed, so that background sessions keep their state up to date
    // before the user turns to them.
    VoiceConversationController* target = controller(id);
    // Must come before the dispatch: a request already answered elsewhere would still look
    // pending, and a new PermissionRequested would be dropped as a repeat.
    forgetStalePermission(id);

    std::visit(Overloaded {
                   [&](const event::UserPromptSubmitted&) { target->send(E::UserPromptSubmitted {}); },
                   [&](const event::UserMessage&) { target->send(E::UserPromptSubmitted {}); },
                   [&](const event::ToolStarted& e) { target->send(E::ToolStarted { e.tool.name }); },
                   [&](const event::ToolFinished& e) {
                       target->send(E::ToolFinished { e.tool.name, e.tool.toolUseId });
                   },
                   [&](const event::PermissionRequested& e) {
                       // A request arriving while one is pending is not announced again.
                       if (target->context().isWaitingPermission)
                           return;
                       target->send(E::AgentRequestedPermission { e.permission.tool, e.permission.message,
                                                                  e.permission.allowAlways });
                   },
                   [&](const event::PermissionResponded& e) {
                       // An answer reported while the machine awaits one becomes "agent works on"
                       // or "agent is done". Either flag is enough for a grant: granted false with
                       // always true still counts as one.
                       if (target->state() == State::AwaitingPermission) {
                           if (e.granted || e.always)
                               target->send(E::AgentProcessingStarted {});
                           else
                               target->send(E::AgentProcessingFinished {});
                       } else if (target->state() == State::Speaking) {
                           // While the prompt is still being spoken the machine gets the answer
                           // itself, with both flags. In other states the answer is ignored here.
                           target->send(E::UserRespondedPermission { e.granted, e.always });
                       }
                   },
                   [&](const event::AgentSessionStarted&) { target->send(E::SessionReady {}); },
                   [&](const event::AgentSessionEnded&) { target->send(E::SessionEnded {}); },
                   [&](const event::AgentResponse& e) { target->send(E::AgentResponseReceived { e.text }); },
                   [&](const event::ProcessingStarted&) { target->send(E::AgentProcessingStarted {}); },
                   [&](const event::ProcessingFinished&) { target->send(E::AgentProcessingFinished {}); },
                   [&](const event::UserCancelled&) { target->send(E::UserCancelled {}); },
                   [&](const event::CompactingStarted&) { target->send(E::AgentCompactingStarted {}); },
                   [&](const event::CompactingFinished&) { target->send(E::AgentCompactingFinished {}); },
                   [&](const event::SessionClosed&) { removeController(id); },
                   [](const auto&) {},
               },
               appEvent.type);
}

// An answer goes through the voice machine only when that machine is the one asking: the
// active session's, speaking or awaiting this permission. Any other answer (a session in the
// background, a machine that is listening, voice off) is handed on directly, never dropped.
void VoiceConversationAdapter::respondPermission(const action::RespondPermission& answer)
{
    VoiceConversationController* active = activeController();
    // The answer must be for the active session, whose machine must be enabled, hold a pending
    // request and be in one of the two asking states. If one condition fails, the callback below
    // delivers the answer.
    const bool machineAsks = active && active->isEnabled() && m_appState
        && m_appState->activeSessionId() == answer.sessionId && active->context().isWaitingPermission
        && (active->state() == State::Speaking || active->state() == State::AwaitingPermission);
    if (machineAsks) {
        active->send(E::UserRespondedPermission { answer.granted, answer.always });
        return;
    }
    qCInfo(lcVoiceFSM, "Permission answer for session %s delivered directly",
           qUtf8Printable(upperUuidText(answer.sessionId)));
    if (onRespondPermission)
        onRespondPermission(answer.sessionId, answer.granted, answer.always);
}

void VoiceConversationAdapter::processAppAction(const AppAction& action)
{
    // Handled before the checks below, since a permission may be answered for a background session
    // or with voice off, where the other actions are ignored.
    if (const auto* answer = std::get_if<action::RespondPermission>(&action)) {
        respondPermission(*answer);
        return;
    }
    if (!m_appState || !m_appState->activeSessionId())
        return;
    VoiceConversationController* active = existingController(*m_appState->activeSessionId());
    if (!active || !active->isEnabled())
        return;

    std::visit(Overloaded {
                   [&](const action::StartVoiceMode&) { activateWithHandoff(active); },
                   [&](const action::StopVoiceMode&) {
                       // While a handoff is pending the machine has not been started, so stopping
                       // means only giving up the wait.
                       if (isHandoffPending()) {
                           cancelHandoff();
                           return;
                       }
                       active->send(E::UserDeactivatedVoice {});
                   },
                   [&](const action::ToggleVoiceMode&) {
                       // A second press during the wait cancels the start instead of requesting it
                       // again.
                       if (isHandoffPending()) {
                           cancelHandoff();
                           return;
                       }
                       if (active->state() == State::Inactive)
                           activateWithHandoff(active);
                       else
                           active->send(E::UserDeactivatedVoice {});
                   },
                   [&](const action::ToggleMicrophone&) {
                       // Machine and capture each flip their own flag instead of being given a
                       // value, so they agree only as long as each press reaches both.
                       active->send(E::UserToggledMute {});
                       if (VoiceCaptureServices* services = capture())
                           services->toggleMute();
                   },
                   [&](const action::ToggleSpeaker&) {
                       // The app state holds the flag last mirrored from the machine, so the
                       // wanted value is its opposite: muted now sends false.
                       const bool muted = m_appState ? !m_appState->isSpeakerMuted() : true;
                       active->send(E::UserToggledSpeakerMute { muted });
                   },
                   [&](const action::SkipTTS&) { active->send(E::UserSkippedTTS {}); },
                   [](const auto&) {},
               },
               action);
}

void VoiceConversationAdapter::activateWithHandoff(VoiceConversationController* controller)
{
    // A repeated start keeps the first request and its timeout.
    if (isHandoffPending())
        return;
    // The request is made by calling onHandoffRequest, last in the chain, so it is not sent when
    // the setting is off. If it returns false there is nothing to wait for and voice starts at
    // once.
    if (cloudSettings().voiceHandoff() && onHandoffRequest && onHandoffRequest()) {
        qCDebug(lcVoiceFSM, "Handoff request sent, waiting for response...");
        // Adapter and machine can both disappear before the timeout fires, for instance when the
        // session is closed.
        QPointer<VoiceConversationAdapter> self(this);
        QPointer<VoiceConversationController> requested(controller);
        m_handoffTimeoutTask = m_clock->schedule(m_timings.handoffTimeout, this, [self, requested] {
            if (!self || !requested)
                return;
            qCDebug(lcVoiceFSM, "Handoff timeout - activating voice anyway");
            // Dropping the handle from inside its own timeout is safe: the timer is deleted later.
            self->m_handoffTimeoutTask.reset();
            requested->send(E::UserActivatedVoice {});
        });
        return;
    }
    controller->send(E::UserActivatedVoice {});
}

// Starts voice as soon as the response comes instead of at the timeout. A response after the
// timeout, a cancel or a session switch finds no pending handoff and is ignored, so voice is not
// started twice or against the user's wish.
void VoiceConversationAdapter::handoffResponseReceived()
{
    if (!isHandoffPending())
        return;
    // Called off before the event is sent, or the timeout would later activate voice again.
    cancelHandoff();
    qCDebug(lcVoiceFSM, "Handoff response received - activating voice");
    if (VoiceConversationController* active = activeController())
        active->send(E::UserActivatedVoice {});
}

} // namespace zelvio
