/*
 * Turns session snapshots and application events into messages with snake_case keys and broadcasts
 * them to the connected phones through the server given to configure(). The senders pass through
 * gate() first, so without a server or a client a message is dropped, not queued. Session states
 * are compared with the last one sent for that session, and repeats are skipped. Changes to the
 * session list are gathered by a restarting timer and end in one push. Events with no message form
 * yield an empty map, which is not sent.
 */
#include "companion/remote_sync_service.h"

#include "companion/websocket_server_protocol.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/overloaded.h"
#include "core/uuid_text.h"
#include "state/app_state.h"
#include "state/chat_message.h"
#include "state/companion_dictionaries.h"
#include "state/session_snapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace zelvio {

namespace {

// Puts an underscore before each capital and lowers it: "toolUseId" becomes "tool_use_id".
// Capitals are treated one by one, so "toolUseID" becomes "tool_use_i_d" and a leading capital
// gives a leading underscore.
QString snakeCase(const QString& key)
{
    QString result;
    for (const QChar c : key) {
        if (c.isUpper()) {
            result.append(u'_');
            result.append(c.toLower());
        } else {
            result.append(c);
        }
    }
    return result;
}

// Renames object keys at every depth, including those inside arrays, and leaves string values as
// they are. Null members of an object are left out, so a reader sees a missing key instead of a
// null. Nulls inside an array stay, which keeps the positions of the other elements.
QJsonValue snakeKeys(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject result;
        // Held in a local because toObject() returns a new object on each call, and begin() and
        // end() must come from the same one.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isNull())
                result.insert(snakeCase(it.key()), snakeKeys(it.value()));
        }
        return result;
    }
    if (value.isArray()) {
        QJsonArray result;
        for (const QJsonValue& element : value.toArray())
            result.append(snakeKeys(element));
        return result;
    }
    return value;
}

// Builds the nested question form used by sessionStateMessage(). An absent description or header
// leaves its key out, while "options" and "answers" are present even when empty.
QVariantMap askUserQuestionMap(const AskUserQuestionData& data)
{
    QVariantList questions;
    for (const AskUserQuestionItem& item : data.questions) {
        QVariantList options;
        for (const AskUserQuestionOption& option : item.options) {
            QVariantMap entry { { QStringLiteral("label"), option.label } };
            if (option.description)
                entry.insert(QStringLiteral("description"), *option.description);
            options.append(entry);
        }
        QVariantMap question { { QStringLiteral("question"), item.question }, { QStringLiteral("options"), options } };
        if (item.header)
            question.insert(QStringLiteral("header"), *item.header);
        questions.append(question);
    }
    QVariantList answers;
    for (qint64 answer : data.answers)
        answers.append(answer);
    return QVariantMap {
        { QStringLiteral("questions"), questions },
        { QStringLiteral("current_index"), data.currentIndex },
        { QStringLiteral("answers"), answers },
    };
}

} // namespace

// Copies the values that decide whether sendSessionState() has something new to send. A message
// field that should trigger a send by its own change must be copied here too, since the comparison
// sees nothing else of the session.
RemoteSyncService::StateSnapshot::StateSnapshot(const SessionSnapshot& session, bool speaking)
    : isProcessing(session.isProcessing)
    , isSpeakingTTS(speaking)
    , isWaitingPermission(session.isWaitingPermission)
    , isCompacting(session.isCompacting)
    , currentTool(session.currentToolName)
    , isSessionReady(session.isSessionReady)
    , isSessionStarting(session.isSessionStarting)
    , isSessionActive(session.isSessionActive)
    , pendingPermissionTool(session.pendingPermissionTool)
    , pendingPermissionToolUseId(session.pendingPermissionToolUseId)
{
    // The question is reduced to its position and number of answers. Going from question 0 with no
    // answers to question 1 with one answer changes both numbers, so the new state is sent.
    if (session.pendingAskUserQuestion) {
        askQuestionIndex = session.pendingAskUserQuestion->currentIndex;
        askQuestionAnswerCount = session.pendingAskUserQuestion->answers.size();
    }
}

RemoteSyncService::RemoteSyncService(QObject* parent)
    : QObject(parent)
{
}

// The server is kept both as its interface and as a QObject, and webSocket() checks the second
// before handing out the first. An implementation that is not a QObject counts as no server, as
// does null.
void RemoteSyncService::configure(WebSocketServerProtocol* webSocket)
{
    m_webSocketObject = dynamic_cast<QObject*>(webSocket);
    m_webSocket = m_webSocketObject ? webSocket : nullptr;
}

WebSocketServerProtocol* RemoteSyncService::webSocket() const
{
    return m_webSocketObject ? m_webSocket : nullptr;
}

// Gives the server only while at least one client is connected, so callers can skip building
// messages nobody would receive. The count is read on each call; the result is meant for immediate
// use, not for keeping.
WebSocketServerProtocol* RemoteSyncService::gate() const
{
    WebSocketServerProtocol* server = webSocket();
    if (!server || server->connectedClients() < 1)
        return nullptr;
    return server;
}

// Only logs: the session's entry in m_lastSentStates is made by the first state sent.
void RemoteSyncService::registerSession(const QUuid& sessionId)
{
    qCInfo(lcRemoteSync).noquote() << "Session registered:" << upperUuidText(sessionId);
}

void RemoteSyncService::unregisterSession(const QUuid& sessionId)
{
    // Forgetting the last state keeps the map from holding closed sessions, and lets a session
    // that returns under the same id send its first state even if it equals the old one.
    m_lastSentStates.remove(sessionId);
    qCInfo(lcRemoteSync).noquote() << "Session unregistered:" << upperUuidText(sessionId);
}

// Builds the full message without checking for repeats or clients. Absent optional texts become
// empty strings, so those keys are present in every message; only "ask_user_question" is left out
// when no question is pending. "can_speak" needs a ready session with nothing in the way: ready
// but compacting gives false.
QVariantMap RemoteSyncService::sessionStateMessage(const QUuid& sessionId, const SessionSnapshot& s, bool isSpeakingTTS)
{
    QVariantMap message {
        { QStringLiteral("type"), QStringLiteral("session_state") },
        { QStringLiteral("session_id"), upperUuidText(sessionId) },
        { QStringLiteral("is_processing"), s.isProcessing },
        { QStringLiteral("is_speaking_tts"), isSpeakingTTS },
        { QStringLiteral("is_waiting_permission"), s.isWaitingPermission },
        { QStringLiteral("is_compacting"), s.isCompacting },
        { QStringLiteral("can_speak"), s.isSessionReady && !s.isProcessing && !s.isCompacting && !s.isWaitingPermission },
        { QStringLiteral("current_tool"), s.currentToolName.value_or(QString()) },
        { QStringLiteral("is_session_ready"), s.isSessionReady },
        { QStringLiteral("is_session_starting"), s.isSessionStarting },
        { QStringLiteral("is_session_active"), s.isSessionActive },
        { QStringLiteral("pending_permission_tool"), s.pendingPermissionTool.value_or(QString()) },
        { QStringLiteral("pending_permission_message"), s.pendingPermissionMessage.value_or(QString()) },
        { QStringLiteral("pending_permission_tool_use_id"), s.pendingPermissionToolUseId.value_or(QString()) },
        { QStringLiteral("pending_permission_allow_always"), s.pendingPermissionAllowAlways },
    };
    if (s.pendingAskUserQuestion)
        message.insert(QStringLiteral("ask_user_question"), askUserQuestionMap(*s.pendingAskUserQuestion));
    return message;
}

void RemoteSyncService::sendSessionState(const QUuid& sessionId, const SessionSnapshot& snapshot, bool isSpeakingTTS)
{
    // Checked before the state is recorded. Were the order reversed, a state dropped for lack of
    // clients would count as sent, and the same state would be skipped once a phone connects.
    WebSocketServerProtocol* server = gate();
    if (!server)
        return;
    const StateSnapshot state(snapshot, isSpeakingTTS);
    const auto it = m_lastSentStates.constFind(sessionId);
    if (it != m_lastSentStates.constEnd() && *it == state)
        return;
    m_lastSentStates.insert(sessionId, state);
    qCDebug(lcRemoteSync).noquote() << "Sending session_state: sessionId=" + upperUuidText(sessionId)
                                    << "isProcessing=" << snapshot.isProcessing;
    server->broadcast(sessionStateMessage(sessionId, snapshot, isSpeakingTTS));
}

// Sends the state of the active session only. Nothing is sent when no session is active or when
// the active id has no entry in the session map. The early gate() check merely saves the lookups,
// as the other overload checks again.
void RemoteSyncService::sendSessionState(const AppState& state)
{
    if (!gate())
        return;
    const std::optional<QUuid> active = state.activeSessionId();
    if (!active)
        return;
    const auto it = state.sessions().constFind(*active);
    if (it == state.sessions().constEnd())
        return;
    sendSessionState(*active, *it, state.isVoiceSpeaking());
}

void RemoteSyncService::sendEvent(const AppEvent& event)
{
    WebSocketServerProtocol* server = gate();
    if (!server)
        return;
    // A changed list is not a message of its own: it starts the delayed push, so a burst of
    // updates costs the phones one list.
    if (std::holds_alternative<event::SessionsUpdated>(event.type)) {
        scheduleSessionListPush();
        return;
    }
    const QVariantMap message = messageDictionary(event);
    if (!message.isEmpty())
        server->broadcast(message);
}

// Maps an event to its message, or to an empty map when the event has no message form or lacks the
// session id it needs. sendEvent() relies on that empty map to send nothing.
QVariantMap RemoteSyncService::messageDictionary(const AppEvent& event)
{
    const auto type = [](const char* text) { return QVariantMap { { QStringLiteral("type"), QString::fromLatin1(text) } }; };
    // Events that need no session.
    if (const auto* status = std::get_if<event::Status>(&event.type)) {
        QVariantMap message = type("status");
        message.insert(QStringLiteral("message"), status->message);
        return message;
    }
    if (const auto* error = std::get_if<event::Error>(&event.type)) {
        QVariantMap message = type("error");
        message.insert(QStringLiteral("message"), error->message);
        return message;
    }
    // Status and error messages are built above this test because they may come without a session.
    // Everything below puts the id in its message, so it must be present before it is read.
    if (!event.sessionId)
        return {};
    const QString sessionText = upperUuidText(*event.sessionId);
    const auto withSession = [&](const char* text) {
        QVariantMap message = type(text);
        message.insert(QStringLiteral("session_id"), sessionText);
        return message;
    };
    // The handlers must all return QVariantMap, as std::visit needs one result type. The last,
    // generic handler catches every event type without a handler of its own and returns an empty
    // map, so a newly added event compiles but stays unsent until it gets one here.
    return std::visit(Overloaded {
        [&](const event::ToolStarted& e) {
            QVariantMap m = withSession("tool_started");
            m.insert(QStringLiteral("tool_name"), e.tool.name);
            if (e.tool.input) m.insert(QStringLiteral("tool_input"), *e.tool.input);
            if (e.tool.toolUseId) m.insert(QStringLiteral("tool_use_id"), *e.tool.toolUseId);
            return m;
        },
        [&](const event::ToolFinished& e) {
            QVariantMap m = withSession("tool_finished");
            m.insert(QStringLiteral("tool_name"), e.tool.name);
            m.insert(QStringLiteral("success"), e.success);
            if (e.tool.toolUseId) m.insert(QStringLiteral("tool_use_id"), *e.tool.toolUseId);
            if (e.tool.input) m.insert(QStringLiteral("tool_input"), *e.tool.input);
            // The diff and the detail block are separate optional parts: either, both or neither
            // may be present, and an absent one leaves its key out.
            if (e.tool.diffData) {
                m.insert(QStringLiteral("diff_data"), QVariantMap {
                    { QStringLiteral("file_path"), e.tool.diffData->filePath },
                    { QStringLiteral("is_new_file"), e.tool.diffData->isNewFile },
                    { QStringLiteral("structured_patch"), e.tool.diffData->structuredPatch() },
                });
            }
            if (e.tool.toolDetailData) {
                QVariantMap detail {
                    { QStringLiteral("tool_name"), e.tool.toolDetailData->toolName },
                    { QStringLiteral("primary_info"), e.tool.toolDetailData->primaryInfo },
                    { QStringLiteral("result_info"), e.tool.toolDetailData->resultInfo },
                };
                if (e.tool.toolDetailData->secondaryInfo)
                    detail.insert(QStringLiteral("secondary_info"), *e.tool.toolDetailData->secondaryInfo);
                m.insert(QStringLiteral("tool_detail_data"), detail);
            }
            return m;
        },
        [&](const event::FilesModified& e) {
            QVariantMap m = withSession("files_modified");
            QVariantList files;
            for (const AgentFileDiff& file : e.files) {
                files.append(QVariantMap {
                    { QStringLiteral("path"), file.path },
                    { QStringLiteral("status"), file.status },
                    { QStringLiteral("additions"), file.additions },
                    { QStringLiteral("deletions"), file.deletions },
                });
            }
            m.insert(QStringLiteral("files"), files);
            return m;
        },
        [&](const event::PermissionRequested& e) {
            QVariantMap m = withSession("permission_prompt");
            // Reuses the permission's own JSON form and renames its keys to match the other
            // messages. The renaming reaches nested objects too, and null members disappear on the
            // way.
            const QJsonValue converted = snakeKeys(e.permission.toJson());
            if (converted.isObject())
                m.insert(QStringLiteral("permission"), converted.toObject().toVariantMap());
            return m;
        },
        [&](const event::PermissionResponded& e) {
            QVariantMap m = withSession("permission_result");
            m.insert(QStringLiteral("granted"), e.granted);
            m.insert(QStringLiteral("always"), e.always);
            return m;
        },
        [&](const event::AgentSessionStarted& e) {
            QVariantMap m = withSession("session_started");
            m.insert(QStringLiteral("agent_session_id"), e.info.agentSessionId);
            if (e.info.source) m.insert(QStringLiteral("source"), *e.info.source);
            if (e.info.model) m.insert(QStringLiteral("model"), *e.info.model);
            return m;
        },
        [&](const event::AgentSessionEnded& e) {
            QVariantMap m = withSession("session_ended");
            if (e.reason) m.insert(QStringLiteral("reason"), *e.reason);
            return m;
        },
        [&](const event::SubagentStarted& e) {
            QVariantMap m = withSession("subagent_started");
            m.insert(QStringLiteral("subagent_id"), e.subagent.id);
            m.insert(QStringLiteral("subagent_type"), e.subagent.type);
            return m;
        },
        [&](const event::SubagentFinished& e) {
            QVariantMap m = withSession("subagent_finished");
            m.insert(QStringLiteral("subagent_id"), e.subagentId);
            return m;
        },
        [&](const event::AgentResponse& e) {
            QVariantMap m = withSession("response");
            m.insert(QStringLiteral("text"), e.text);
            return m;
        },
        [&](const event::UserMessage& e) {
            QVariantMap m = withSession("user_message");
            m.insert(QStringLiteral("text"), e.text);
            m.insert(QStringLiteral("message_id"), e.messageId);
            m.insert(QStringLiteral("source"), toString(e.source));
            m.insert(QStringLiteral("is_voice"), e.isVoice);
            return m;
        },
        [&](const event::UserMessageAck& e) {
            QVariantMap m = withSession("user_message_ack");
            m.insert(QStringLiteral("message_id"), e.messageId);
            m.insert(QStringLiteral("status"), toString(e.status));
            return m;
        },
        [&](const event::SessionChanged&) { return withSession("session_changed"); },
        [&](const event::TtsSpeakingChanged& e) {
            QVariantMap m = withSession("tts_speaking_changed");
            m.insert(QStringLiteral("is_speaking"), e.isSpeaking);
            return m;
        },
        [&](const event::SessionHistory& e) {
            // Each entry is turned into a chat message first, then into the dictionary form of the
            // history. The result has the same outer shape as the message from
            // sendSessionHistory(), whose caller supplies the dictionaries ready made.
            QVariantList events;
            events.reserve(e.entries.size());
            for (const AgentHistoryEntry& entry : e.entries)
                events.append(historyDictionary(ChatMessage::fromAgentHistory(entry)));
            QVariantMap m = withSession("session_history");
            m.insert(QStringLiteral("events"), events);
            return m;
        },
        [&](const event::ProcessingStarted&) { return withSession("processing_started"); },
        [&](const event::ProcessingFinished&) { return withSession("processing_finished"); },
        [&](const event::UserCancelled&) { return withSession("user_cancelled"); },
        [&](const event::CompactingStarted&) { return withSession("compacting_started"); },
        [&](const event::CompactingFinished&) { return withSession("compacting_finished"); },
        [&](const event::SessionClosed&) { return withSession("session_closed"); },
        [&](const event::SessionStarting&) { return withSession("session_starting"); },
        [&](const event::TerminalUserInput&) { return withSession("terminal_user_input"); },
        [&](const auto&) { return QVariantMap {}; },
    }, event.type);
}

// Each call replaces the running timer with a fresh one, so the push comes one full delay after
// the last call. With a delay of D, calls at 0 and D/2 give a single push at 1.5 D, and calls that
// keep coming closer together than D hold it back.
void RemoteSyncService::scheduleSessionListPush()
{
    if (m_sessionListDebounce) {
        // Stopped at once because deleteLater() only takes effect in a later pass of the event
        // loop, and the old timer could otherwise still fire.
        m_sessionListDebounce->stop();
        m_sessionListDebounce->deleteLater();
    }
    m_sessionListDebounce = new QTimer(this);
    m_sessionListDebounce->setSingleShot(true);
    QTimer* timer = m_sessionListDebounce;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // The member is cleared only if it still points to this timer, so that a newer one is not
        // forgotten. Clearing it also keeps the next call from touching a timer that is about to
        // be deleted.
        if (m_sessionListDebounce == timer)
            m_sessionListDebounce = nullptr;
        // Deleted later rather than directly, since this code runs inside the timer's own signal.
        timer->deleteLater();
        // The server is looked up when the timer fires, not when it was started, because it may
        // have gone or been replaced during the delay.
        if (WebSocketServerProtocol* server = webSocket())
            server->sendSessionList();
    });
    timer->start(m_sessionListDelay);
}

// Passes the bytes to the server's own terminal call instead of wrapping them in a broadcast map.
// Output that arrives while no client is connected is not kept for later.
void RemoteSyncService::sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data)
{
    if (WebSocketServerProtocol* server = gate())
        server->sendTerminalOutput(sessionId, slot, data);
}

void RemoteSyncService::sendVoiceActive()
{
    if (WebSocketServerProtocol* server = gate())
        server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("voice_state") }, { QStringLiteral("active"), true } });
}

// Returns false when no phone is connected, so the caller knows that nobody was asked. True means
// only that the request was broadcast, not that a phone has agreed.
bool RemoteSyncService::sendVoiceHandoffRequest()
{
    WebSocketServerProtocol* server = gate();
    if (!server)
        return false;
    server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("voice_state") }, { QStringLiteral("handoff"), QStringLiteral("request") } });
    return true;
}

// Shares the "voice_state" type with the request and with sendVoiceActive(); a receiver tells them
// apart by the "handoff" value or the "active" key.
void RemoteSyncService::sendVoiceHandoffResponse()
{
    if (WebSocketServerProtocol* server = gate())
        server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("voice_state") }, { QStringLiteral("handoff"), QStringLiteral("response") } });
}

// Sends dictionaries that are already in message form. The list is copied into a QVariantList so
// that each map becomes a QVariant element, the same list type messageDictionary() uses for
// "events". An empty history is still sent, with an empty list.
void RemoteSyncService::sendSessionHistory(const QUuid& sessionId, const QList<QVariantMap>& history)
{
    if (WebSocketServerProtocol* server = gate()) {
        server->broadcast(QVariantMap {
            { QStringLiteral("type"), QStringLiteral("session_history") },
            { QStringLiteral("session_id"), upperUuidText(sessionId) },
            { QStringLiteral("events"), QVariantList(history.begin(), history.end()) },
        });
    }
}

} // namespace zelvio
