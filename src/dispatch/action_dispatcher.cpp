/*
 * Carries out requests given to the dispatcher and wires the voice and session adapters, the
 * services and the callback slots to one another. A request passes a stale-answer check, updates
 * the voice suppression flag, goes to the voice adapter, which may take it over, then does its own
 * work and is mirrored to a connected phone. Work that changes a permission feeds back into the
 * event chain through processEvent(), and follow-ups that must wait for the current step are
 * queued on the event loop. The session snapshots in the application state are the shared ground:
 * slot, queue and question progress are read from there on each step.
 */
#include "dispatch/action_dispatcher.h"

#include "core/overloaded.h"

#include "dispatch/permission_queue.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "state/app_state.h"
#include "state/audio_level_state.h"
#include "state/voice_conversation_state.h"

#include <QPointer>
#include <utility>

namespace zelvio {

namespace {

// Picks out the actions that belong to the voice conversation alone; dispatch() hands these to the
// voice adapter and stops there.
bool isVoiceAction(const AppAction& action)
{
    return std::holds_alternative<action::StartVoiceMode>(action) || std::holds_alternative<action::StopVoiceMode>(action)
        || std::holds_alternative<action::ToggleVoiceMode>(action)
        || std::holds_alternative<action::ToggleMicrophone>(action)
        || std::holds_alternative<action::ToggleSpeaker>(action) || std::holds_alternative<action::SkipTTS>(action);
}

} // namespace

// m_state has to be bound before the body runs, since the factories are called with it. The
// factory struct itself is used only during construction.
ActionDispatcher::ActionDispatcher(AppState& state, const AdapterFactory& adapters, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
    setupFSMAdapters(adapters);
}

ActionDispatcher::~ActionDispatcher() = default;

void ActionDispatcher::setupFSMAdapters(const AdapterFactory& adapters)
{
    if (adapters.makeVoiceAdapter)
        m_voiceFSMAdapter = adapters.makeVoiceAdapter(m_state);
    if (VoiceServicesAdapter* voice = m_voiceFSMAdapter.get()) {
        voice->setDebugMode(true);
        // The adapter lives inside the dispatcher, but its callbacks may be copied out or run
        // late; each checks that the dispatcher is still there.
        const QPointer<ActionDispatcher> self(this);
        // The second half of the check matters as much as the first: calling an empty
        // std::function throws, and the container may not have filled the slot. The flag is fixed
        // to true because text arriving here was spoken.
        voice->onTranscriptionReady = [self](const QString& text) {
            if (self && self->onTranscriptionReady)
                self->onTranscriptionReady(text, true);
        };
        voice->onRespondPermission = [self](const QUuid& sessionId, bool granted, bool always) {
            if (self && self->onRespondPermission)
                self->onRespondPermission(sessionId, granted, always);
        };
        // An answer taken over by the voice machine makes dispatch() return before
        // respondPermission(), so the event which that method would raise comes in through this
        // callback instead.
        voice->onPermissionResponseCompleted = [self](const QUuid& sessionId, bool granted, bool always) {
            if (self)
                self->processEvent(AppEvent::permissionResponded(sessionId, granted, always));
        };
        // The adapter's last argument is ignored, as answerAskUserQuestion() works out from the
        // stored answers whether this is the first one.
        voice->onAnswerAskUserQuestion = [self](const QUuid& sessionId, qint64 optionIndex, bool) {
            if (self)
                self->dispatch(action::AnswerAskUserQuestion { sessionId, optionIndex });
        };
        voice->onCancelAgentOperation = [self](const QUuid& sessionId) {
            // A cancel request has already stopped this agent; a second Escape would open
            // its rewind menu.
            if (self && self->m_cancellingSession == sessionId)
                return;
            if (self && self->onCancelExecution)
                self->onCancelExecution(sessionId);
        };
        voice->onLiveActivityUpdate = [self](const QString& status, const std::optional<QString>& detail) {
            if (self && self->onLiveActivityUpdate)
                self->onLiveActivityUpdate(status, detail);
        };
        voice->onFSMStateChanged = [self] {
            if (self)
                self->updateLiveActivity();
        };

        // Set only when there is a voice adapter; otherwise the slot stays as it was and
        // answerAskUserQuestion() skips it if empty. The state is read at call time, so a
        // conversation that has meanwhile moved on to listening or gone inactive is not made to
        // speak.
        onSpeakNextAskUserQuestion = [self](const QUuid& sessionId) {
            if (!self || !self->m_voiceFSMAdapter)
                return;
            const auto state = self->m_voiceFSMAdapter->activeControllerState();
            if (state == VoiceConversationState::AwaitingPermission || state == VoiceConversationState::Speaking)
                self->m_voiceFSMAdapter->speakAskUserQuestion(sessionId);
        };
        // Comes after the callbacks are set, so that whatever the adapter reports once enabled
        // finds them in place.
        voice->setEnabled(true);
    }

    if (adapters.makeSessionAdapter)
        m_sessionFSMAdapter = adapters.makeSessionAdapter(m_state);
    if (m_sessionFSMAdapter)
        m_sessionFSMAdapter->setDebugMode(true);
}

void ActionDispatcher::setTtsService(TTSServiceProtocol* service)
{
    m_ttsService.reset(service);
}

void ActionDispatcher::setVoiceManager(VoiceManagerProtocol* manager)
{
    // The reference must be stored first, because the subscription step reads the manager back
    // from it.
    m_voiceManager.reset(manager);
    setupVoiceManagerSubscriptions();
}

void ActionDispatcher::setRemoteSync(RemoteSyncProtocol* sync)
{
    m_remoteSync.reset(sync);
}

void ActionDispatcher::setFeedbackSounds(FeedbackSoundsProtocol* sounds)
{
    m_feedbackSounds.reset(sounds);
}

void ActionDispatcher::setChatEventHandler(ChatEventHandlerProtocol* handler)
{
    m_chatEventHandler.reset(handler);
}

void ActionDispatcher::setupVoiceManagerSubscriptions()
{
    VoiceManagerProtocol* manager = m_voiceManager.get();
    if (!manager)
        return;
    // The level arrives with every audio buffer; the shared level state passes on at most
    // one per 100 ms (the latest) and stores an equal level without a signal.
    manager->subscribeAudioLevel(this, [](float level) { AudioLevelState::shared().offerLevel(level); });
    // Repeated values are dropped per subscription, as each keeps its own last value.
    auto last = std::make_shared<std::optional<bool>>();
    const QPointer<ActionDispatcher> self(this);
    // The last value sits behind a shared pointer because the callback is const and may be copied;
    // all copies then compare against the same value.
    manager->subscribeIsSpeechDetected(this, [self, last](bool detected) {
        // The stored value starts empty, which equals neither true nor false, so the first report
        // passes even when it is false. The sequence false, false, true reaches the state as
        // false, true.
        if (*last == detected)
            return;
        *last = detected;
        if (self)
            self->m_state.setIsSpeechDetected(detected);
    });
}

void ActionDispatcher::setAutoVoiceSuppressed(bool suppressed)
{
    m_autoVoiceSuppressed = suppressed;
}

void ActionDispatcher::configureFSMServices(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                                            FeedbackSoundsProtocol* feedbackSounds)
{
    // These services go to the voice adapter only. The dispatcher's own weak references are set by
    // the separate setters, so calling this does not replace those calls.
    if (m_voiceFSMAdapter)
        m_voiceFSMAdapter->configure(voiceManager, ttsService, feedbackSounds);
    qCInfo(lcActionDispatcher) << "FSM services configured";
}

void ActionDispatcher::updateLiveActivity()
{
    if (!m_state.isVoiceModeActive())
        return;
    const std::optional<SessionSnapshot> active = m_state.activeSession();
    if (!active)
        return;
    QString status;
    std::optional<QString> detail;
    // The order of the branches is the priority, and the first match wins. With the microphone
    // muted while a permission waits, the status is "paused" with no detail; the tool name appears
    // only once neither muting nor speech hides the permission.
    if (m_state.isMicMuted()) {
        status = QStringLiteral("paused");
    } else if (m_state.isVoiceSpeaking()) {
        status = QStringLiteral("speaking");
    } else if (active->isWaitingPermission) {
        status = QStringLiteral("permission");
        detail = active->pendingPermissionTool;
    } else if (active->isProcessing || active->isCompacting) {
        status = QStringLiteral("waitingForAgent");
        detail = active->currentToolName;
    } else {
        status = QStringLiteral("listening");
    }
    if (onLiveActivityUpdate)
        onLiveActivityUpdate(status, detail);
}

bool ActionDispatcher::isActiveSession(const std::optional<QUuid>& sessionId) const
{
    const auto active = m_state.activeSessionId();
    // A missing id never matches, not even when no session is active either: two absent values
    // give false here.
    return sessionId && active && *active == *sessionId;
}

// Dispatch ---------------------------------------------------------------------------------

void ActionDispatcher::dispatch(const AppAction& action)
{
    // An answer given to a request that has gone (answered elsewhere, or replaced by the next
    // one) must not land on the request that waits now.
    if (const auto* answer = std::get_if<action::RespondPermission>(&action);
        answer && !PermissionQueue::answerFindsItsRequest(m_state, answer->sessionId, answer->requestId)) {
        // Reading the request id is valid at this point, since an answer bound to no request
        // passes the check above and never gets here.
        qCInfo(lcActionDispatcher).noquote()
            << QStringLiteral("respondPermission: request %1 of session %2 no longer waits; the answer is dropped")
                   .arg(*answer->requestId, upperUuidText(answer->sessionId));
        // Leaves before the suppression flag, the adapter, the slots and the phone are touched, so
        // a dropped answer has no effect beyond the log line.
        return;
    }
    // Step 1: remember whether the user wants voice mode off, so that an agent session that
    // starts does not switch it back on by itself.
    if (std::holds_alternative<action::StartVoiceMode>(action))
        setAutoVoiceSuppressed(false);
    else if (std::holds_alternative<action::StopVoiceMode>(action))
        setAutoVoiceSuppressed(true);
    else if (std::holds_alternative<action::ToggleVoiceMode>(action))
        setAutoVoiceSuppressed(m_state.voiceFSMState() != VoiceConversationState::Inactive);

    // Step 2: the voice conversation's share.
    if (m_voiceFSMAdapter) {
        if (isVoiceAction(action)) {
            m_voiceFSMAdapter->processAppAction(action);
            // Skips steps 3 and 4, so a voice action causes no sync to the phone from this call.
            return;
        }
        if (const auto* answer = std::get_if<action::RespondPermission>(&action)) {
            // Only the voice machine that is asking for this very permission may take the
            // answer; any other answer (another session, or a machine not yet or no longer
            // asking) is carried out directly so it is neither lost nor applied elsewhere.
            if (voiceOwnsPermissionAnswer(answer->sessionId)) {
                m_voiceFSMAdapter->processAppAction(action);
                // Returning here keeps respondPermission() from answering the same request a
                // second time and from advancing the queue twice.
                return;
            }
        } else {
            // Other actions are shown to the voice adapter first and still go on to their own work
            // below.
            m_voiceFSMAdapter->processAppAction(action);
        }
    }

    // Step 3: the action's own work.
    std::visit(Overloaded {
                   [this](const action::RespondPermission& a) { respondPermission(a); },
                   [this](const action::AnswerAskUserQuestion& a) { answerAskUserQuestion(a); },
                   [this](const action::SendPrompt& a) {
                       if (onSendPrompt)
                           onSendPrompt(a.sessionId, a.text, a.isVoice);
                   },
                   [this](const action::CancelExecution& a) {
                       if (onCancelExecution)
                           onCancelExecution(a.sessionId);
                       // The marker is set while the cancel event runs through the chain, so a
                       // cancel that the voice adapter asks for in response is recognised as the
                       // same one. The previous value is kept for nesting: if a cancel of B is
                       // dispatched during that of A, the marker goes from A to B and back to A.
                       const std::optional<QUuid> outer = std::exchange(m_cancellingSession, a.sessionId);
                       processEvent(AppEvent::userCancelled(a.sessionId));
                       m_cancellingSession = outer;
                   },
                   [this](const action::SelectSession& a) {
                       if (onSelectSession)
                           onSelectSession(a.sessionId);
                   },
                   [this](const action::CloseSession& a) {
                       if (onCloseSession)
                           onCloseSession(a.sessionId);
                   },
                   [this](const action::DeleteSession& a) {
                       // The session leaves the state before the slot is called, so a handler can
                       // no longer look up its snapshot there. Closing, by contrast, changes no
                       // state here.
                       m_state.removeSession(a.sessionId);
                       if (onDeleteSession)
                           onDeleteSession(a.sessionId);
                   },
                   [this](const action::CreateSession& a) {
                       if (onCreateSession)
                           onCreateSession(a.name, a.path, a.type);
                   },
                   [this](const action::RemoteClientConnected& a) {
                       // The count is stored before step 4 reads it, so the first phone to
                       // connect, with a count of 1, gets the session state within this same
                       // dispatch. A disconnect that brings the count to 0 likewise ends the
                       // syncing at once.
                       m_state.setConnectedClientCount(a.clientCount);
                       qCInfo(lcActionDispatcher).noquote()
                           << QStringLiteral("remoteClientConnected: count=%1, state.connectedClientCount=%2")
                                  .arg(a.clientCount)
                                  .arg(m_state.connectedClientCount());
                   },
                   [this](const action::RemoteClientDisconnected& a) {
                       m_state.setConnectedClientCount(a.clientCount);
                       qCInfo(lcActionDispatcher).noquote()
                           << QStringLiteral("remoteClientDisconnected: count=%1").arg(a.clientCount);
                   },
                   [this](const action::ProcessRemotePrompt& a) { processRemotePrompt(a); },
                   [](const auto&) { },   // the voice actions, reached only without a voice adapter
               },
               action);

    // Step 4: mirror the session state to a connected phone.
    syncSessionStateToCompanion();
}

bool ActionDispatcher::voiceOwnsPermissionAnswer(const QUuid& sessionId) const
{
    // The controller state read below is that of the active conversation, so it says nothing about
    // an answer for another session; such answers are ruled out first.
    if (!m_voiceFSMAdapter || !m_state.isVoiceModeActive() || !isActiveSession(sessionId))
        return false;
    const auto voiceState = m_voiceFSMAdapter->activeControllerState();
    if (voiceState == VoiceConversationState::AwaitingPermission)
        return true;
    if (voiceState != VoiceConversationState::Speaking)
        return false;
    // Speaking counts only while it is this permission being read out.
    const auto& sessions = m_state.sessions();
    const auto it = sessions.constFind(sessionId);
    // Speech alone is not enough: if an ordinary reply is being read out and nothing waits, the
    // answer is carried out directly. A session without a snapshot counts as not waiting.
    return it != sessions.constEnd() && it->isWaitingPermission;
}

void ActionDispatcher::respondPermission(const action::RespondPermission& answer)
{
    if (onRespondPermission)
        onRespondPermission(answer.sessionId, answer.granted, answer.always);
    // The slot is emptied before the next request is taken from the queue. That request is not
    // written into the slot here but comes back as a fresh permissionRequested event, so the
    // consumers of the chain see it like any new one.
    PermissionQueue::clearSlot(m_state, answer.sessionId);
    if (auto next = PermissionQueue::takeNext(m_state, answer.sessionId)) {
        qCDebug(lcActionDispatcher).noquote()
            << QStringLiteral("respondPermission: dequeuing next permission: %1").arg(next->tool);
        scheduleReRequest(answer.sessionId, *next);
    }
    // Runs before the re-request scheduled above, which is a queued call. Consumers therefore see
    // the old permission answered first and the next one requested afterwards.
    processEvent(AppEvent::permissionResponded(answer.sessionId, answer.granted, answer.always));
}

void ActionDispatcher::answerAskUserQuestion(const action::AnswerAskUserQuestion& answer)
{
    const QUuid& sessionId = answer.sessionId;
    bool isFirst = false;
    const auto& sessions = m_state.sessions();
    if (const auto it = sessions.constFind(sessionId); it != sessions.constEnd()) {
        // Has to be read before the update below appends the answer, after which the list would no
        // longer be empty.
        isFirst = it->pendingAskUserQuestion && it->pendingAskUserQuestion->answers.isEmpty();
        m_state.updateSession(sessionId, [&](SessionSnapshot& snapshot) {
            if (!snapshot.pendingAskUserQuestion)
                return;
            // Answers and index advance together. For the first of two questions the list grows
            // from 0 to 1 entries and an index of 0 becomes 1; the second answer finds a non-empty
            // list, so it is not reported as first.
            snapshot.pendingAskUserQuestion->answers.append(answer.optionIndex);
            snapshot.pendingAskUserQuestion->currentIndex += 1;
        });
    }

    if (onAnswerAskUserQuestion)
        onAnswerAskUserQuestion(sessionId, answer.optionIndex, isFirst);

    // Looked up again because the update and the slot above may have changed the sessions, which
    // would leave the earlier iterator stale.
    const auto& after = m_state.sessions();
    const auto it = after.constFind(sessionId);
    const bool complete = it != after.constEnd() && it->pendingAskUserQuestion && it->pendingAskUserQuestion->isComplete();
    if (!complete) {
        if (onSpeakNextAskUserQuestion)
            onSpeakNextAskUserQuestion(sessionId);
        return;
    }
    // The set is answered: approve the question's permission once this dispatch is done, and
    // only that question's.
    const std::optional<QString> requestId = PermissionQueue::pendingRequestId(m_state, sessionId);
    // The captures are copies, including the id behind the reference, so the queued call does not
    // depend on the action still existing. Going through dispatch() again lets the stale-answer
    // check drop the approval if another request has taken the slot by then.
    QMetaObject::invokeMethod(
        this, [this, sessionId, requestId] { dispatch(action::RespondPermission { sessionId, true, false, requestId }); },
        Qt::QueuedConnection);
}

void ActionDispatcher::processRemotePrompt(const action::ProcessRemotePrompt& prompt)
{
    // An id given with the prompt wins over the active session; with neither, the prompt is
    // dropped.
    const std::optional<QUuid> target = prompt.sessionId ? prompt.sessionId : m_state.activeSessionId();
    if (!target)
        return;
    // Dispatched as an ordinary prompt instead of calling the slot directly, so the voice adapter
    // also sees it as one.
    dispatch(action::SendPrompt { *target, prompt.text, prompt.isVoice });
}

void ActionDispatcher::syncSessionStateToCompanion()
{
    const qint64 connected = m_state.connectedClientCount();
    if (connected < 1)
        return;
    const auto active = m_state.activeSessionId();
    qCDebug(lcActionDispatcher).noquote() << QStringLiteral("Syncing to iOS: activeSessionId=%1, connectedClients=%2")
                                                 .arg(active ? upperUuidText(*active) : QStringLiteral("nil"))
                                                 .arg(connected);
    // The count can be above zero while the sync service is already gone, hence the separate null
    // check.
    if (RemoteSyncProtocol* sync = m_remoteSync.get())
        sync->sendSessionState(m_state);
}

// Does the queue half of respondPermission() without reporting an answer or raising an event for
// it. With an empty queue the slot simply stays empty; the cause serves only the log line.
void ActionDispatcher::advancePermissionQueue(const QUuid& sessionId, const char* cause)
{
    PermissionQueue::clearSlot(m_state, sessionId);
    auto next = PermissionQueue::takeNext(m_state, sessionId);
    if (!next)
        return;
    qCDebug(lcActionDispatcher).noquote()
        << QStringLiteral("%1: dequeuing next permission: %2").arg(QLatin1StringView(cause), next->tool);
    scheduleReRequest(sessionId, *next);
}

// Expects the request to have been taken off the queue already. Until the queued call runs, it is
// held only by that call's captured copy, and the slot stays empty unless something else fills it.
void ActionDispatcher::scheduleReRequest(const QUuid& sessionId, const PermissionInfo& next)
{
    // One main-loop turn later, after the current event has gone through every consumer;
    // `this` as context drops the request when the dispatcher is gone.
    QMetaObject::invokeMethod(
        this, [this, sessionId, next] { processEvent(AppEvent::permissionRequested(sessionId, next)); },
        Qt::QueuedConnection);
}

} // namespace zelvio
