// What the OpenCode agent's events mean for the application: the agent session this provider
// drives, its readiness, its child sessions (subagents) and its session-level reports. The
// messages of the own session and its children go on to OpenCodeMessageTracker.

#include "agents/opencode/opencode_provider.h"

#include "core/json_reader.h"
#include "agents/opencode/opencode_sse_event.h"
#include "core/log_categories.h"
#include "core/raw_event_logger.h"
#include "l10n/l10n.h"

#include <QHash>
#include <algorithm>

namespace zelvio {

namespace {


bool isMessageEvent(const QString& type)
{
    return type == QLatin1StringView("message.updated") || type == QLatin1StringView("message.part.updated");
}

QString orNil(const std::optional<QString>& value)
{
    return value.value_or(QStringLiteral("nil"));
}

} // namespace

void OpenCodeProvider::handleEvent(const OpenCodeSSEEvent& event)
{
    if (m_isStopped)
        return;
    RawEventLogger& rawLog = RawEventLogger::shared();
    if (rawLog.isActive())
        rawLog.log(RawEvent::EventSource::openCode, event.type, rawEventText(event));

    const std::optional<QString> eventSession = eventSessionId(event);
    const bool wasReady = isReady();
    if (!m_providerSessionId && eventSession)
        captureOwnSessionId(event, *eventSession);
    // The callback told of a captured id may have stopped us.
    if (m_isStopped)
        return;
    handleSessionStage(event, eventSession);
    followScreenSession(event, eventSession);
    notifyReadiness(wasReady);

    if (!eventSession || !passesSessionFilter(event, *eventSession))
        return;
    if (!isMessageEvent(event.type))
        return;
    const QUuid session = eventSessionUUID();
    QList<AppEvent> reports = m_messages.handle(event, session, onGetPendingMessageId);
    // The record being read holds these already; the tracker still learns them, so that
    // nothing of them is reported twice later.
    if (m_reloadingSessionId && *m_reloadingSessionId == *eventSession)
        return;
    for (AppEvent& report : reports)
        emitEvent(std::move(report));
}

// The agent's screen is where the user works with the agent directly, and it makes sessions of
// its own: its first prompt after "/new" (or "/clear") starts one, its session list opens
// another. The chat follows whichever conversation the screen shows, as far as the stream
// tells: a session the screen is told to select, and a user's new prompt in another top-level
// session. A session that another client merely makes is not followed: the screen makes one
// only together with its first prompt.
void OpenCodeProvider::followScreenSession(const OpenCodeSSEEvent& event, const std::optional<QString>& eventSession)
{
    if (m_isStopped || !m_providerSessionId || !eventSession || *eventSession == *m_providerSessionId)
        return;
    if (m_childSessionIds.contains(*eventSession) || m_anyChildSessionIds.contains(*eventSession))
        return;
    const QString& type = event.type;
    if (type == QLatin1StringView("session.created")) {
        if (const auto info = event.sessionInfo(); info && !info->parentID)
            m_newSessionIds.insert(*eventSession);
        return;
    }
    if (type == QLatin1StringView("tui.session.select")) {
        qCInfo(lcOpenCode).noquote() << "The agent's screen was told to show another conversation:" << *eventSession;
        adoptSession(*eventSession, QStringLiteral("resume"), ChatStart::reload, false);
        return;
    }
    if (type != QLatin1StringView("message.updated") || m_isCreatingSession)
        return;
    const auto info = event.messageInfo();
    if (!info || info->role != QLatin1StringView("user"))
        return;
    // The agent updates a prompt again when its turn ends: a conversation left on the screen
    // still finishing its turn is no prompt there.
    if (m_messages.messageRoles().contains(info->id))
        return;
    if (m_newSessionIds.remove(*eventSession)) {
        qCInfo(lcOpenCode).noquote() << "The agent's screen started a new conversation:" << *eventSession;
        adoptSession(*eventSession, QStringLiteral("clear"), ChatStart::empty, false);
        return;
    }
    qCInfo(lcOpenCode).noquote() << "A prompt came from the agent's screen in another conversation:" << *eventSession;
    adoptSession(*eventSession, QStringLiteral("resume"), ChatStart::reload, false);
}

std::optional<QString> OpenCodeProvider::eventSessionId(const OpenCodeSSEEvent& event)
{
    if (auto id = event.sessionID())
        return id;
    if (auto info = event.sessionInfo())
        return info->id;
    return std::nullopt;
}

void OpenCodeProvider::captureOwnSessionId(const OpenCodeSSEEvent& event, const QString& eventSession)
{
    if (const auto info = event.sessionInfo(); info && info->parentID) {
        qCDebug(lcOpenCode).noquote() << "Ignoring the sessionId of a child session:" << eventSession;
        return;
    }
    // The id is put into URL paths when prompts are posted.
    if (!OpenCodeHTTPClient::isValidSessionId(eventSession)) {
        qCWarning(lcOpenCode) << "Ignoring a malformed agent session id from the event stream:" << eventSession.left(64);
        return;
    }
    // The session being made here is announced on the stream before its creation answers:
    // the answer adopts it (and shows it on the agent's screen) whichever comes first. Should
    // the creation fail, the session announced meanwhile is taken then.
    if (m_isCreatingSession) {
        qCDebug(lcOpenCode).noquote() << "Session announced while one is being made:" << eventSession;
        m_announcedWhileCreating = eventSession;
        return;
    }
    takeSessionId(eventSession);
}

void OpenCodeProvider::takeSessionId(const QString& eventSession)
{
    m_providerSessionId = eventSession;
    if (onProviderSessionIdUpdated)
        onProviderSessionIdUpdated(eventSession);
    qCInfo(lcOpenCode).noquote() << "SessionID taken from the event stream:" << eventSession;
    if (m_isSessionReady)
        return;
    m_isSessionReady = true;
    emitStartReport(eventSession);
    qCInfo(lcOpenCode).noquote() << "Session ready with ID:" << eventSession;
}

// Readiness, processing, compaction and errors describe one agent session: a child session
// (a subagent) being busy or idle says nothing about whether the main one can take a prompt.
// An event that names no session at all can only be about the one the agent shows.
bool OpenCodeProvider::concernsOwnSession(const std::optional<QString>& eventSession) const
{
    if (!eventSession)
        return true;
    return m_providerSessionId && *eventSession == *m_providerSessionId;
}

void OpenCodeProvider::handleSessionStage(const OpenCodeSSEEvent& event, const std::optional<QString>& eventSession)
{
    const QString& type = event.type;
    const QUuid session = eventSessionUUID();
    if (type == QLatin1StringView("server.connected")) {
        // The stream runs: a session made now misses none of its own events.
        createOwnSession();
    } else if (type == QLatin1StringView("session.created")) {
        handleSessionCreated(event);
    } else if (type == QLatin1StringView("session.idle")) {
        if (!m_isSessionReady && concernsOwnSession(eventSession))
            becomeReadyByIdle("Session ready through session.idle");
    } else if (type == QLatin1StringView("session.status")) {
        const std::optional<QString> status = event.statusType();
        if (!status || !concernsOwnSession(eventSession))
            return;
        if (*status == QLatin1StringView("idle")) {
            if (!m_isSessionReady)
                becomeReadyByIdle("Session ready through session.status idle");
            emitEvent(AppEvent::processingFinished(session));
            qCDebug(lcOpenCode) << "Session idle";
        } else if (*status == QLatin1StringView("busy")) {
            emitEvent(AppEvent::processingStarted(session));
            qCDebug(lcOpenCode) << "Session busy";
        }
    } else if (type == QLatin1StringView("permission.asked")) {
        handlePermissionAsked(event);
    } else if (type == QLatin1StringView("permission.replied")) {
        handlePermissionReplied(event);
    } else if (type == QLatin1StringView("session.error")) {
        if (concernsOwnSession(eventSession))
            handleSessionError(event);
    } else if (type == QLatin1StringView("file.edited")) {
        if (const auto file = jsonStringMember(event.properties, QLatin1StringView("file")))
            qCDebug(lcOpenCode).noquote() << "File edited:" << *file;
    } else if (type == QLatin1StringView("session.compacted")) {
        if (!concernsOwnSession(eventSession))
            return;
        qCDebug(lcOpenCode) << "Session compacted";
        emitEvent(AppEvent::compactingFinished(session));
    } else if (type == QLatin1StringView("session.deleted")) {
        handleSessionDeleted(event);
    }
}

void OpenCodeProvider::becomeReadyByIdle(const char* logText)
{
    m_isSessionReady = true;
    if (m_providerSessionId)
        emitStartReport(*m_providerSessionId);
    qCInfo(lcOpenCode) << logText;
}

void OpenCodeProvider::emitStartReport(const QString& agentSessionId)
{
    emitEvent(AppEvent::agentSessionStarted(
        eventSessionUUID(), AgentStartInfo { agentSessionId, QStringLiteral("user"), std::nullopt, std::nullopt }));
}

void OpenCodeProvider::handleSessionCreated(const OpenCodeSSEEvent& event)
{
    const auto info = event.sessionInfo();
    if (info && info->parentID) {
        m_anyChildSessionIds.insert(info->id);
        if (m_providerSessionId && *m_providerSessionId == *info->parentID) {
            m_childSessionIds.insert(info->id);
            qCDebug(lcOpenCode).noquote() << QStringLiteral("Child session created: %1 (parent: %2)").arg(info->id, *info->parentID);
            emitEvent(AppEvent::subagentStarted(eventSessionUUID(), SubagentInfo { info->id, QStringLiteral("task") }));
        } else {
            qCDebug(lcOpenCode).noquote() << "Ignored a child of another session:" << info->id;
        }
    }
    qCDebug(lcOpenCode) << "session.created received";
}

void OpenCodeProvider::handleSessionDeleted(const OpenCodeSSEEvent& event)
{
    const auto info = event.sessionInfo();
    if (!info || !m_childSessionIds.remove(info->id))
        return;
    qCDebug(lcOpenCode).noquote() << "Child session removed:" << info->id;
    emitEvent(AppEvent::subagentFinished(eventSessionUUID(), info->id));
}

namespace {

// The tool names the rest of the application knows the agents' tools by.
QString permissionToolName(const QString& permission)
{
    static const QHash<QString, QString> names {
        { QStringLiteral("bash"), QStringLiteral("Bash") },       { QStringLiteral("edit"), QStringLiteral("Edit") },
        { QStringLiteral("write"), QStringLiteral("Write") },     { QStringLiteral("read"), QStringLiteral("Read") },
        { QStringLiteral("webfetch"), QStringLiteral("WebFetch") }, { QStringLiteral("task"), QStringLiteral("Task") },
        { QStringLiteral("external_directory"), QStringLiteral("ExternalDirectory") },
    };
    return names.value(permission, permission);
}

// What the request is about, as the card shows it: the command, the file, else the patterns.
QString permissionSubject(const OpenCodePermission& request)
{
    if (const auto command = jsonStringMember(request.metadata, QLatin1StringView("command")))
        return *command;
    if (const auto file = jsonStringMember(request.metadata, QLatin1StringView("filepath")))
        return *file;
    return request.patterns.join(QStringLiteral(", "));
}

} // namespace

void OpenCodeProvider::handlePermissionAsked(const OpenCodeSSEEvent& event)
{
    const auto request = event.permission();
    if (!request)
        return;
    // A subagent waiting for an answer holds up the whole session: its requests are shown too.
    const bool isOwn = m_providerSessionId && *m_providerSessionId == request->sessionID;
    if (!isOwn && !m_childSessionIds.contains(request->sessionID))
        return;
    if (std::any_of(m_pendingPermissions.cbegin(), m_pendingPermissions.cend(),
                    [&](const OpenCodePermission& open) { return open.id == request->id; }))
        return;
    m_pendingPermissions.append(*request);
    qCDebug(lcOpenCode).noquote() << QStringLiteral("Permission requested: %1 (%2)").arg(request->permission, request->id);
    emitEvent(AppEvent::permissionRequested(eventSessionUUID(), PermissionInfo { permissionToolName(request->permission), request->callID,
                                                                                  permissionSubject(*request), std::nullopt,
                                                                                  !request->always.isEmpty(), request->id }));
}

void OpenCodeProvider::handlePermissionReplied(const OpenCodeSSEEvent& event)
{
    const auto requestId = jsonStringMember(event.properties, QLatin1StringView("requestID"));
    if (!requestId)
        return;
    if (m_answeredPermissions.remove(*requestId)) {
        qCDebug(lcOpenCode).noquote() << "Permission answer taken:" << *requestId;
        return;
    }
    const auto open = std::find_if(m_pendingPermissions.cbegin(), m_pendingPermissions.cend(),
                                   [&](const OpenCodePermission& request) { return request.id == *requestId; });
    if (open == m_pendingPermissions.cend())
        return;
    const QString identity = open->callID.value_or(open->id);
    m_pendingPermissions.erase(open);
    // Answered on the agent's own screen: that request's card goes with it.
    const QString reply = jsonStringMember(event.properties, QLatin1StringView("reply")).value_or(QString());
    qCInfo(lcOpenCode).noquote() << "Permission answered on the agent's screen:" << reply;
    emitEvent(AppEvent::permissionResponded(eventSessionUUID(), reply != QLatin1StringView("reject"),
                                            reply == QLatin1StringView("always"), identity));
}

void OpenCodeProvider::handleSessionError(const OpenCodeSSEEvent& event)
{
    const auto error = jsonObjectMember(event.properties, QLatin1StringView("error"));
    if (!error)
        return;
    // The agent names its errors {"name", "data": {"message"}}; {"type", "message"} is read
    // first for agents that use that shape.
    const QJsonObject data = jsonObjectMember(*error, QLatin1StringView("data")).value_or(QJsonObject());
    const QString kind = jsonStringMember(*error, QLatin1StringView("type"))
                             .value_or(jsonStringMember(*error, QLatin1StringView("name")).value_or(QStringLiteral("unknown")));
    const QString message = jsonStringMember(*error, QLatin1StringView("message"))
                                .value_or(jsonStringMember(data, QLatin1StringView("message")).value_or(L10n::lookup(QStringLiteral("opencode_unknown_error"))));
    qCCritical(lcOpenCode).noquote() << QStringLiteral("Session error: %1 - %2").arg(kind, message);
    emitEvent(AppEvent::error(kind + QStringLiteral(": ") + message));
}

bool OpenCodeProvider::passesSessionFilter(const OpenCodeSSEEvent& event, const QString& eventSession) const
{
    if (m_providerSessionId && *m_providerSessionId == eventSession)
        return true;
    if (m_childSessionIds.contains(eventSession)) {
        qCDebug(lcOpenCode).noquote() << "Event of a child session:" << event.type;
        return true;
    }
    qCDebug(lcOpenCode).noquote() << QStringLiteral("Event filtered out: %1 - eventSession=%2 vs provider=%3")
                                         .arg(event.type, eventSession, orNil(m_providerSessionId));
    return false;
}

} // namespace zelvio
