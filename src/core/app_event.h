#pragma once

#include "core/agent_file_diff.h"
#include "core/agent_history_entry.h"
#include "core/agent_start_info.h"
#include "core/message_source.h"
#include "core/payload_kind.h"
#include "core/permission_info.h"
#include "core/subagent_info.h"
#include "core/tool_info.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

namespace zelvio {

// What can happen, one payload struct per kind.
namespace event {

struct UserPromptSubmitted {
    QString prompt {};
    bool operator==(const UserPromptSubmitted&) const = default;
};

struct ToolStarted {
    ToolInfo tool {};
    bool operator==(const ToolStarted&) const = default;
};

struct ToolFinished {
    ToolInfo tool {};
    bool success = false;
    bool operator==(const ToolFinished&) const = default;
};

// One entry per changed file, in the order the agent reported them.
struct FilesModified {
    QList<AgentFileDiff> files {};
    bool operator==(const FilesModified&) const = default;
};

// Also carries an agent's multiple-choice question (permission.askUserQuestion present).
struct PermissionRequested {
    PermissionInfo permission {};
    bool operator==(const PermissionRequested&) const = default;
};

// `requestId` names the request answered (its tool-use id, else the identity the session's
// pending request was given); without it the answer is for whichever request waits.
struct PermissionResponded {
    bool granted = false;
    bool always = false;
    std::optional<QString> requestId {};
    bool operator==(const PermissionResponded&) const = default;
};

struct AgentSessionStarted {
    AgentStartInfo info {};
    bool operator==(const AgentSessionStarted&) const = default;
};

struct AgentSessionEnded {
    std::optional<QString> reason {};
    bool operator==(const AgentSessionEnded&) const = default;
};

struct SubagentStarted {
    SubagentInfo subagent {};
    bool operator==(const SubagentStarted&) const = default;
};

struct SubagentFinished {
    QString subagentId {};
    bool operator==(const SubagentFinished&) const = default;
};

struct AgentResponse {
    QString text {};
    // The tool call the agent recorded right after this text, when its card is already in
    // the chat: the text goes above that card, where the agent wrote it.
    std::optional<QString> beforeToolUseId {};
    bool operator==(const AgentResponse&) const = default;
};

struct UserMessage {
    QString text {};
    QString messageId {};
    MessageSource source = MessageSource::Desktop;
    bool isVoice = false;
    bool operator==(const UserMessage&) const = default;
};

struct UserMessageAck {
    QString messageId {};
    MessageAckStatus status = MessageAckStatus::Received;
    bool operator==(const UserMessageAck&) const = default;
};

struct Status {
    QString message {};
    bool operator==(const Status&) const = default;
};

struct Error {
    QString message {};
    bool operator==(const Error&) const = default;
};

// The event's sessionId is the new active session; this is the one before, if any.
struct SessionChanged {
    std::optional<QUuid> previousSessionId {};
    bool operator==(const SessionChanged&) const = default;
};

struct TtsSpeakingChanged {
    bool isSpeaking = false;
    bool operator==(const TtsSpeakingChanged&) const = default;
};

struct RemoteClientConnected {
    qint64 clientCount = 0;
    bool operator==(const RemoteClientConnected&) const = default;
};

struct RemoteClientDisconnected {
    qint64 clientCount = 0;
    bool operator==(const RemoteClientDisconnected&) const = default;
};

// The conversation so far of a resumed agent session, oldest first, as the agent recorded it.
struct SessionHistory {
    QList<AgentHistoryEntry> entries {};
    bool operator==(const SessionHistory&) const = default;
};

struct ProcessingStarted : NoPayload<ProcessingStarted> {};
struct ProcessingFinished : NoPayload<ProcessingFinished> {};
struct UserCancelled : NoPayload<UserCancelled> {};
struct CompactingStarted : NoPayload<CompactingStarted> {};
struct CompactingFinished : NoPayload<CompactingFinished> {};
struct SessionsUpdated : NoPayload<SessionsUpdated> {};
struct SessionClosed : NoPayload<SessionClosed> {};
struct SessionStarting : NoPayload<SessionStarting> {};
struct TerminalUserInput : NoPayload<TerminalUserInput> {};
struct RemoteSessionSelected : NoPayload<RemoteSessionSelected> {};
struct RemotePing : NoPayload<RemotePing> {};

} // namespace event

using AppEventType = std::variant<
    event::UserPromptSubmitted, event::ToolStarted, event::ToolFinished, event::FilesModified,
    event::PermissionRequested, event::PermissionResponded, event::AgentSessionStarted, event::AgentSessionEnded,
    event::SubagentStarted, event::SubagentFinished, event::AgentResponse, event::UserMessage, event::UserMessageAck,
    event::Status, event::Error, event::SessionChanged, event::TtsSpeakingChanged, event::RemoteClientConnected,
    event::RemoteClientDisconnected, event::SessionHistory, event::ProcessingStarted, event::ProcessingFinished,
    event::UserCancelled, event::CompactingStarted, event::CompactingFinished, event::SessionsUpdated,
    event::SessionClosed, event::SessionStarting, event::TerminalUserInput, event::RemoteSessionSelected,
    event::RemotePing>;

// A report that something happened, in one session or (without sessionId) in the whole
// application. The factories below are shorthands for the common pairings.
struct AppEvent {
    std::optional<QUuid> sessionId {};
    AppEventType type {};

    bool operator==(const AppEvent&) const = default;

    static AppEvent userPromptSubmitted(const QUuid& sessionId, const QString& prompt);
    static AppEvent toolStarted(const QUuid& sessionId, const ToolInfo& tool);
    static AppEvent toolFinished(const QUuid& sessionId, const ToolInfo& tool, bool success);
    static AppEvent filesModified(const QUuid& sessionId, const QList<AgentFileDiff>& files);
    static AppEvent permissionRequested(const QUuid& sessionId, const PermissionInfo& permission);
    static AppEvent permissionResponded(const QUuid& sessionId, bool granted, bool always,
                                        const std::optional<QString>& requestId = std::nullopt);
    static AppEvent agentSessionStarted(const QUuid& sessionId, const AgentStartInfo& info);
    static AppEvent agentSessionEnded(const QUuid& sessionId, const std::optional<QString>& reason);
    static AppEvent subagentStarted(const QUuid& sessionId, const SubagentInfo& subagent);
    static AppEvent subagentFinished(const QUuid& sessionId, const QString& subagentId);
    // These two take the text first.
    static AppEvent agentResponse(const QString& text, const QUuid& sessionId,
                                  const std::optional<QString>& beforeToolUseId = std::nullopt);
    static AppEvent userMessage(const QString& text, const QUuid& sessionId, const QString& messageId,
                                MessageSource source, bool isVoice);
    static AppEvent userMessageAck(const QUuid& sessionId, const QString& messageId, MessageAckStatus status);
    static AppEvent status(const QString& message);
    static AppEvent error(const QString& message);
    static AppEvent sessionChanged(const QUuid& sessionId, const std::optional<QUuid>& previousSessionId);
    static AppEvent ttsSpeakingChanged(const QUuid& sessionId, bool isSpeaking);
    static AppEvent remoteClientConnected(qint64 clientCount);
    static AppEvent remoteClientDisconnected(qint64 clientCount);
    static AppEvent sessionHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries);
    static AppEvent processingStarted(const QUuid& sessionId);
    static AppEvent processingFinished(const QUuid& sessionId);
    static AppEvent userCancelled(const QUuid& sessionId);
    static AppEvent compactingStarted(const QUuid& sessionId);
    static AppEvent compactingFinished(const QUuid& sessionId);
    static AppEvent sessionsUpdated();
    static AppEvent sessionClosed(const QUuid& sessionId);
    static AppEvent sessionStarting(const QUuid& sessionId);
    static AppEvent terminalUserInput(const QUuid& sessionId);
    static AppEvent remoteSessionSelected(const QUuid& sessionId);
    static AppEvent remotePing();
};

// An event with the moment it was recorded.
struct TimestampedEvent {
    AppEvent event {};
    QDateTime timestamp {};

    explicit TimestampedEvent(AppEvent recorded)
        : event(std::move(recorded))
        , timestamp(QDateTime::currentDateTimeUtc())
    {
    }
    TimestampedEvent(AppEvent recorded, QDateTime at)
        : event(std::move(recorded))
        , timestamp(std::move(at))
    {
    }
};

} // namespace zelvio
