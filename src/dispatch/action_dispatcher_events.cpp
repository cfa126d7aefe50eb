// ActionDispatcher's event pipeline: processEvent and its first and second stages.
#include "dispatch/action_dispatcher.h"

#include "core/overloaded.h"

#include "core/tool_helper.h"
#include "dispatch/permission_queue.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "state/app_state.h"
#include "state/chat_message.h"
#include "state/cloud_settings_service.h"
#include "state/voice_conversation_state.h"


namespace zelvio {

namespace {

// The started and the finished text of a tool entry both go through toolEntryText, so this one
// value keeps the two alike.
constexpr qsizetype toolDetailLength = 40;

// Serves the log lines only; state and chat are addressed with the QUuid itself.
QString sessionText(const QUuid& sessionId)
{
    return upperUuidText(sessionId);
}

// Both halves are joined without a separator, so a gap between the tool's name and its detail has
// to come from extractDetail.
QString toolEntryText(const ToolInfo& tool, const AppState& state, const QUuid& sessionId)
{
    // A session without a snapshot gets a fresh SessionSnapshot as the fallback, so its path is
    // used instead and no entry is added to the state.
    const QString projectDir = state.sessions().value(sessionId, SessionSnapshot(sessionId)).path;
    return tool.name + ToolHelper::extractDetail(tool.input, tool.name, toolDetailLength, projectDir);
}


} // namespace

// Takes an event through a fixed order: the first stage changes the state, then the signal, the
// phones and the two adapters learn of it, and the second stage comes last. Moving a receiver
// ahead of handleEvent would show it the state from before the event.
void ActionDispatcher::processEvent(const AppEvent& event)
{
    // An answer read from the agent (its transcript, its own events) names the request it
    // answers; once that request is gone it would end the one that waits now.
    if (const auto* answer = std::get_if<event::PermissionResponded>(&event.type); answer && event.sessionId
        && !PermissionQueue::answerFindsItsRequest(m_state, *event.sessionId, answer->requestId)) {
        // answerFindsItsRequest accepts an answer that carries no request id, so requestId holds a
        // value on this path and may be dereferenced for the log.
        qCInfo(lcActionDispatcher).noquote()
            << QStringLiteral("permissionResponded: request %1 of session %2 no longer waits; the answer is dropped")
                   .arg(*answer->requestId, sessionText(*event.sessionId));
        // Leaves before the first stage, so a dropped answer is not published, sent or shown to an
        // adapter. With the slot waiting for "r2", a late answer to "r1" ends here and "r2" goes
        // on waiting.
        return;
    }
    // Has to precede the client test below, because the connect and disconnect rows write the
    // count that it reads. The event of the first phone to connect therefore already passes with a
    // count of 1, while the one that brings the count to 0 is not sent.
    handleEvent(event);
    emit eventPublished(event);
    if (m_state.connectedClientCount() >= 1) {
        // The event goes out before the state that results from it. The pointer is fetched anew
        // for the second call, so that call does not lean on what was there before sendEvent ran.
        if (RemoteSyncProtocol* sync = m_remoteSync.get())
            sync->sendEvent(event);
        if (RemoteSyncProtocol* sync = m_remoteSync.get())
            sync->sendSessionState(m_state);
    }
    // isActiveSession is asked after the first stage, so for a SessionChanged the new active
    // session is already in the state.
    if (m_voiceFSMAdapter)
        m_voiceFSMAdapter->processAppEvent(event, isActiveSession(event.sessionId));
    if (m_sessionFSMAdapter)
        m_sessionFSMAdapter->processAppEvent(event);
    handleEventFollowUp(event);
}

// First stage ------------------------------------------------------------------------------

void ActionDispatcher::handleEvent(const AppEvent& event)
{
    // The lambda that fits the event's type runs and returns whether the live activity is
    // refreshed. Two cases return false: a permission request that was only queued, and an agent
    // start whose source is "compact".
    const std::optional<QUuid>& session = event.sessionId;
    // Rows that change a session's state do nothing without one; the refresh still runs
    // unless a row says otherwise.
    const bool refresh = std::visit(
        Overloaded {
            [&](const event::UserPromptSubmitted& e) {
                if (session) {
                    qCDebug(lcActionDispatcher).noquote() << QStringLiteral("userPromptSubmitted: sessionId=%1, prompt=%2...")
                                                                 .arg(sessionText(*session), e.prompt.left(30));
                }
                return true;
            },
            [&](const event::ToolStarted& e) {
                if (session)
                    handleToolStarted(*session, e.tool);
                return true;
            },
            [&](const event::ToolFinished& e) {
                if (session)
                    handleToolFinished(*session, e.tool, e.success);
                return true;
            },
            [&](const event::PermissionRequested& e) {
                // An event without a session changes nothing but still counts as a reason to
                // refresh.
                return session ? handlePermissionRequested(*session, e.permission) : true;
            },
            [&](const event::PermissionResponded&) {
                // processEvent has already turned away an answer that names a different request,
                // so what arrives from there belongs to the waiting request or names none.
                if (session)
                    advancePermissionQueue(*session, "permissionResponded");
                return true;
            },
            [&](const event::AgentSessionStarted& e) {
                return session ? handleAgentSessionStarted(*session, e.info) : true;
            },
            [&](const event::AgentSessionEnded&) {
                if (!session)
                    return true;
                qCInfo(lcActionDispatcher).noquote()
                    << QStringLiteral("agentSessionEnded: sessionId=%1").arg(sessionText(*session));
                // Cuts the tie to the agent but keeps the session itself: the permission slot, its
                // queue and the running and processing flags are not touched here.
                m_state.updateSession(*session, [](SessionSnapshot& s) {
                    s.agentSessionId.reset();
                    s.isSessionReady = false;
                    s.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
                });
                if (ChatEventHandlerProtocol* chat = m_chatEventHandler.get())
                    chat->clearMessages(*session);
                return true;
            },
            [&](const event::SubagentStarted& e) {
                if (session) {
                    m_state.updateSession(*session, [&](SessionSnapshot& s) {
                        // Keeps each id in the list once, however often its start is reported.
                        // Starts of a, a and b give [a, b], and the finish of a leaves [b].
                        if (!s.activeSubagentIds.contains(e.subagent.id))
                            s.activeSubagentIds.append(e.subagent.id);
                    });
                }
                return true;
            },
            [&](const event::SubagentFinished& e) {
                if (session)
                    m_state.updateSession(*session, [&](SessionSnapshot& s) { s.activeSubagentIds.removeAll(e.subagentId); });
                return true;
            },
            [&](const event::SessionChanged& e) {
                if (session)
                    handleSessionChanged(*session, e.previousSessionId);
                return true;
            },
            [&](const event::RemoteClientConnected& e) {
                // The count is taken over from the event rather than counted up here, so a
                // repeated event cannot make it drift.
                m_state.setConnectedClientCount(e.clientCount);
                qCInfo(lcActionDispatcher).noquote()
                    << QStringLiteral("remoteClientConnected (dispatch): count=%1").arg(e.clientCount);
                return true;
            },
            [&](const event::RemoteClientDisconnected& e) {
                m_state.setConnectedClientCount(e.clientCount);
                return true;
            },
            [&](const event::SessionHistory& e) {
                if (session)
                    handleSessionHistory(*session, e.entries);
                return true;
            },
            [&](const event::ProcessingStarted&) {
                if (session) {
                    qCDebug(lcActionDispatcher).noquote()
                        << QStringLiteral("processingStarted: sessionId=%1").arg(sessionText(*session));
                    // Requests still queued from before do not carry over into the new turn. The
                    // request in the slot keeps waiting, so isWaitingPermission may still be true
                    // afterwards.
                    PermissionQueue::resetQueueAndQuestion(m_state, *session);
                }
                return true;
            },
            [&](const event::ProcessingFinished&) {
                // Clears the queue only; the thinking indicator is left to the second stage, which
                // has to look at isCompacting first.
                if (session) {
                    qCDebug(lcActionDispatcher).noquote()
                        << QStringLiteral("processingFinished: sessionId=%1").arg(sessionText(*session));
                    PermissionQueue::resetQueueAndQuestion(m_state, *session);
                }
                return true;
            },
            [&](const event::UserCancelled&) {
                if (session) {
                    qCDebug(lcActionDispatcher).noquote()
                        << QStringLiteral("userCancelled: sessionId=%1").arg(sessionText(*session));
                    PermissionQueue::resetQueueAndQuestion(m_state, *session);
                }
                return true;
            },
            [&](const event::CompactingStarted&) {
                // Written in the first stage because the second one reads it: while it is true, a
                // finished or cancelled turn leaves the thinking indicator up.
                if (session)
                    m_state.updateSession(*session, [](SessionSnapshot& s) { s.isCompacting = true; });
                return true;
            },
            [&](const event::CompactingFinished&) {
                if (session)
                    m_state.updateSession(*session, [](SessionSnapshot& s) { s.isCompacting = false; });
                return true;
            },
            [&](const event::SessionClosed&) {
                if (!session)
                    return true;
                // The snapshot stays in the state and is only put to rest. With
                // isWaitingPermission false, pendingRequestId yields none, so a late answer that
                // names a request is dropped by processEvent.
                m_state.updateSession(*session, [](SessionSnapshot& s) {
                    s.isRunning = false;
                    s.isSessionReady = false;
                    s.isProcessing = false;
                    s.isWaitingPermission = false;
                    s.isCompacting = false;
                    s.isClosing = false;
                    s.currentToolName.reset();
                    s.pendingPermissionTool.reset();
                    s.pendingPermissionMessage.reset();
                    s.pendingAskUserQuestion.reset();
                });
                if (m_sessionFSMAdapter)
                    m_sessionFSMAdapter->removeController(*session);
                return true;
            },
            [&](const event::TerminalUserInput&) {
                if (!session)
                    return true;
                // constFind and constEnd are called on the same reference, so the two iterators
                // come from one container and can be compared.
                const auto& sessions = m_state.sessions();
                const auto it = sessions.constFind(*session);
                // Someone typing at the terminal while a permission waits no longer needs it read
                // aloud. Only the speech stops; the request stays in the slot until an answer or
                // the finished tool ends it.
                if (it != sessions.constEnd() && it->isWaitingPermission) {
                    qCDebug(lcActionDispatcher) << "terminalUserInput: stopping TTS (permission pending)";
                    if (TTSServiceProtocol* tts = m_ttsService.get())
                        tts->stop();
                }
                return true;
            },
            // filesModified, agentResponse, userMessage, userMessageAck, status, error,
            // ttsSpeakingChanged, sessionStarting, sessionsUpdated, remoteSessionSelected,
            // remotePing: nothing in the first stage.
            [](const auto&) { return true; },
        },
        event.type);
    // Runs after the row has changed the state and before processEvent publishes the event.
    if (refresh)
        updateLiveActivity();
}

// Adds the tool's entry to the chat. A waiting permission stays in the slot, since only the finish
// of a tool is compared with it.
void ActionDispatcher::handleToolStarted(const QUuid& sessionId, const ToolInfo& tool)
{
    qCDebug(lcActionDispatcher).noquote()
        << QStringLiteral("toolStarted: sessionId=%1, tool=%2").arg(sessionText(sessionId), tool.name);
    const auto& sessions = m_state.sessions();
    const auto it = sessions.constFind(sessionId);
    // The snapshot is written only when a permission waits, which spares observers a change on
    // every other tool start. A voice pick made before this tool began is dropped. The iterator is
    // not used after the write, which may replace the entry it points to.
    if (it != sessions.constEnd() && it->isWaitingPermission) {
        m_state.updateSession(sessionId, [](SessionSnapshot& s) {
            s.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
        });
    }
    ChatEventHandlerProtocol* chat = m_chatEventHandler.get();
    if (!chat)
        return;
    // This id is what handleToolFinished looks the entry up by. A tool without one gets a random
    // id so that its entry is still distinct, but that id is not known at the finish.
    const QString id = tool.toolUseId.value_or(upperUuidText(QUuid::createUuid()));
    chat->addToolMessage(sessionId, ChatMessage(id, toolEntryText(tool, m_state, sessionId), MessageType::tool(tool.name, true),
                                                QDateTime::currentDateTimeUtc(), false, std::nullopt, std::nullopt,
                                                MessageStatus::Delivered));
}

// Does two separate things: it brings the chat entry up to date, and it notices when the finished
// tool is the one a permission still waits for. The second does not depend on success, as a tool
// that failed was also allowed to run.
void ActionDispatcher::handleToolFinished(const QUuid& sessionId, const ToolInfo& tool, bool success)
{
    qCDebug(lcActionDispatcher).noquote() << QStringLiteral("toolFinished: sessionId=%1, tool=%2, success=%3")
                                                 .arg(sessionText(sessionId), tool.name, success ? "1" : "0");
    // Without an id there is no way to tell which entry is meant, so the chat is left as it is;
    // the permission check below still runs and can fall back on the name.
    if (tool.toolUseId) {
        if (ChatEventHandlerProtocol* chat = m_chatEventHandler.get())
            chat->updateToolMessage(sessionId, *tool.toolUseId, toolEntryText(tool, m_state, sessionId), success, tool.diffData,
                                    tool.toolDetailData);
    }
    // A tool that has finished while its request still waits was approved at the terminal, so the
    // queue moves on without a PermissionResponded.
    if (!PermissionQueue::toolFinishedMatchesPending(m_state, sessionId, tool.name, tool.toolUseId))
        return;
    qCDebug(lcActionDispatcher).noquote()
        << QStringLiteral("toolFinished matches pending permission: %1 (id: %2) \u2014 terminal approval")
               .arg(tool.name, tool.toolUseId.value_or(QStringLiteral("nil")));
    advancePermissionQueue(sessionId, "toolFinished");
}

// Returns whether to refresh: a queued request leaves the slot as it was, so there is nothing new
// to show. An unknown session counts as a refresh like a taken slot.
bool ActionDispatcher::handlePermissionRequested(const QUuid& sessionId, const PermissionInfo& permission)
{
    return PermissionQueue::takeOrQueue(m_state, sessionId, permission) != PermissionQueue::Outcome::Queued;
}

bool ActionDispatcher::handleAgentSessionStarted(const QUuid& sessionId, const AgentStartInfo& info)
{
    // A start with this source leaves the agent id, the readiness and the voice mode as they are,
    // and false also skips the refresh.
    if (info.source == QStringLiteral("compact")) {
        qCDebug(lcActionDispatcher) << "agentSessionStarted: source=compact";
        return false;
    }
    qCInfo(lcActionDispatcher).noquote() << QStringLiteral("agentSessionStarted: sessionId=%1 <-> agentSessionId=%2")
                                                .arg(sessionText(sessionId), info.agentSessionId);
    // Called before the snapshot is written, so the callback has run by the time an observer sees
    // the session become ready.
    if (onAssociateAgentSession)
        onAssociateAgentSession(sessionId, info.agentSessionId);
    // All four fields change in a single write, so no observer meets a session that is both ready
    // and still starting.
    m_state.updateSession(sessionId, [&](SessionSnapshot& s) {
        s.agentSessionId = info.agentSessionId;
        s.isSessionReady = true;
        s.isSessionStarting = false;
        s.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
    });
    // The phone's session list shows readiness; the companion link applies its own
    // connected-phone test.
    if (RemoteSyncProtocol* sync = m_remoteSync.get())
        sync->sendEvent(AppEvent::sessionsUpdated());

    // Each of the three conditions alone keeps voice off. The return value stays true because the
    // session has become ready in any case.
    if (!CloudSettingsService::shared().autoActivateVoice() || m_autoVoiceSuppressed || !isActiveSession(sessionId))
        return true;
    const auto& sessions = m_state.sessions();
    const auto it = sessions.constFind(sessionId);
    // A session launched from a remote device does not switch on voice here. One without a
    // snapshot is not held back by this test.
    if (it != sessions.constEnd() && it->launchedFromRemote)
        return true;
    // Issued only after the snapshot says that the session is ready, and while the first stage is
    // still running.
    dispatch(action::StartVoiceMode {});
    return true;
}

void ActionDispatcher::handleSessionChanged(const QUuid& sessionId, const std::optional<QUuid>& previousSessionId)
{
    // Has to be read before setActiveSessionId. With A active and a change to B that names no
    // previous session, this gives A; read later, it would give B.
    const std::optional<QUuid> from = previousSessionId ? previousSessionId : m_state.activeSessionId();
    // The adapter has not been told of the change yet, so its active controller is still that of
    // the session being left, and its speech is stopped before the switch.
    if (m_voiceFSMAdapter && m_voiceFSMAdapter->activeControllerState() == VoiceConversationState::Speaking) {
        if (TTSServiceProtocol* tts = m_ttsService.get())
            tts->stop();
    }
    m_state.setActiveSessionId(sessionId);
    // Comes after the state is written, so an adapter that asks for the active session while it
    // switches finds the new one.
    if (m_voiceFSMAdapter)
        m_voiceFSMAdapter->handleSessionChanged(from, sessionId);
}

void ActionDispatcher::handleSessionHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries)
{
    // Without a chat handler the entries are dropped; nothing here keeps them for later.
    if (ChatEventHandlerProtocol* chat = m_chatEventHandler.get())
        chat->loadAgentHistory(sessionId, entries);
}

// Second stage -----------------------------------------------------------------------------

void ActionDispatcher::handleEventFollowUp(const AppEvent& event)
{
    // Handled ahead of the session test because a user message refreshes the live activity even
    // without a session.
    if (const auto* message = std::get_if<event::UserMessage>(&event.type)) {
        handleUserMessage(event, *message);
        return;
    }
    if (!event.sessionId)
        return;
    const QUuid& sessionId = *event.sessionId;
    ChatEventHandlerProtocol* chat = m_chatEventHandler.get();
    // Reads the flag when called, thus after the first stage and both adapters have seen the
    // event. An unknown session reads as false, which lets the indicator be hidden.
    const auto snapshotFlag = [&](bool SessionSnapshot::*flag) {
        const auto& sessions = m_state.sessions();
        const auto it = sessions.constFind(sessionId);
        return it != sessions.constEnd() && (*it).*flag;
    };

    std::visit(Overloaded {
                   [&](const event::AgentResponse& e) {
                       if (chat)
                           chat->addAssistantMessage(sessionId, e.text, e.beforeToolUseId);
                   },
                   [&](const event::AgentSessionStarted& e) { addSessionNotice(sessionId, e.info); },
                   [&](const event::Status& e) {
                       if (chat)
                           chat->showAgentStatus(sessionId, e.message);
                   },
                   [&](const event::ProcessingStarted&) {
                       if (chat)
                           chat->showThinking(sessionId);
                   },
                   [&](const event::ProcessingFinished&) {
                       // A compaction keeps the indicator up until it finishes.
                       if (chat && !snapshotFlag(&SessionSnapshot::isCompacting))
                           chat->hideThinking(sessionId);
                   },
                   [&](const event::UserCancelled&) {
                       // Same rule as for a finished turn: a compaction still under way owns the
                       // indicator.
                       if (chat && !snapshotFlag(&SessionSnapshot::isCompacting))
                           chat->hideThinking(sessionId);
                   },
                   [&](const event::CompactingStarted&) {
                       if (!chat)
                           return;
                       chat->addInfoMessage(sessionId, L10n::compactingSession());
                       chat->showThinking(sessionId);
                   },
                   [&](const event::CompactingFinished&) {
                       // The counterpart of the test on isCompacting: whichever of turn and
                       // compaction ends last hides the indicator. If the turn ends first it stays
                       // up, and this row hides it once isProcessing is false; if the compaction
                       // ends first, ProcessingFinished does.
                       if (chat && !snapshotFlag(&SessionSnapshot::isProcessing))
                           chat->hideThinking(sessionId);
                   },
                   [](const auto&) { },
               },
               event.type);
}

void ActionDispatcher::handleUserMessage(const AppEvent& event, const event::UserMessage& message)
{
    if (event.sessionId) {
        const QUuid& sessionId = *event.sessionId;
        // A message id is shown once per session, whichever road reported it first.
        if (!m_state.containsMessage(message.messageId, sessionId)) {
            if (ChatEventHandlerProtocol* chat = m_chatEventHandler.get()) {
                // A repeat is stopped by the test above, so the status follows the source of the
                // report that came first.
                const MessageStatus status
                    = message.source == MessageSource::Ios ? MessageStatus::Sending : MessageStatus::Sent;
                chat->addUserMessage(sessionId, message.messageId, message.text, status);
            }
        }
        // Stands outside the test for a known id, so a repeated report marks the session as
        // processing as well.
        m_state.updateSession(sessionId, [](SessionSnapshot& s) { s.isProcessing = true; });
    }
    // The first stage refreshed before isProcessing was set; this second refresh picks up that
    // change.
    updateLiveActivity();
}

void ActionDispatcher::addSessionNotice(const QUuid& sessionId, const AgentStartInfo& info)
{
    // The same exception as in handleAgentSessionStarted; CompactingStarted adds a chat message of
    // its own.
    if (info.source == QStringLiteral("compact"))
        return;
    if (ChatEventHandlerProtocol* chat = m_chatEventHandler.get())
        chat->addInfoMessage(sessionId, L10n::sessionStartDescription(info.source, info.model));
}

} // namespace zelvio
