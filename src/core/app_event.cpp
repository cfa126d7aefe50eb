/*
 * Builds events by pairing a payload with the session it concerns, or with no session when it
 * concerns the whole application. The payload's type alone selects the variant alternative, so no
 * separate kind tag has to be kept in step. Payloads are filled by position, which ties the
 * argument order in each braced list to the field order of the struct in the header. The factories
 * only assemble values: they check nothing, send nothing and keep no state.
 */
#include "core/app_event.h"

namespace zelvio {

AppEvent AppEvent::userPromptSubmitted(const QUuid& sessionId, const QString& prompt)
{
    return { sessionId, event::UserPromptSubmitted { prompt } };
}

AppEvent AppEvent::toolStarted(const QUuid& sessionId, const ToolInfo& tool)
{
    return { sessionId, event::ToolStarted { tool } };
}

AppEvent AppEvent::toolFinished(const QUuid& sessionId, const ToolInfo& tool, bool success)
{
    // The tool description is passed whole, just as at the start, and the outcome travels beside
    // it rather than inside it.
    return { sessionId, event::ToolFinished { tool, success } };
}

AppEvent AppEvent::filesModified(const QUuid& sessionId, const QList<AgentFileDiff>& files)
{
    // QList is implicitly shared, so storing the list here does not copy the diffs until one side
    // modifies it.
    return { sessionId, event::FilesModified { files } };
}

AppEvent AppEvent::permissionRequested(const QUuid& sessionId, const PermissionInfo& permission)
{
    return { sessionId, event::PermissionRequested { permission } };
}

AppEvent AppEvent::permissionResponded(const QUuid& sessionId, bool granted, bool always,
                                       const std::optional<QString>& requestId)
{
    // Both flags are bool, so swapping them would still compile and would turn a one-time grant
    // into a refusal marked as always. An absent requestId is passed on as absent, which leaves
    // the answer open to whichever request waits.
    return { sessionId, event::PermissionResponded { granted, always, requestId } };
}

AppEvent AppEvent::agentSessionStarted(const QUuid& sessionId, const AgentStartInfo& info)
{
    return { sessionId, event::AgentSessionStarted { info } };
}

AppEvent AppEvent::agentSessionEnded(const QUuid& sessionId, const std::optional<QString>& reason)
{
    // A missing reason stays missing in the payload, so receivers can tell it from an empty text.
    return { sessionId, event::AgentSessionEnded { reason } };
}

AppEvent AppEvent::subagentStarted(const QUuid& sessionId, const SubagentInfo& subagent)
{
    return { sessionId, event::SubagentStarted { subagent } };
}

AppEvent AppEvent::subagentFinished(const QUuid& sessionId, const QString& subagentId)
{
    return { sessionId, event::SubagentFinished { subagentId } };
}

AppEvent AppEvent::agentResponse(const QString& text, const QUuid& sessionId,
                                 const std::optional<QString>& beforeToolUseId)
{
    // The text comes first in the parameters, but the session still goes first in the event.
    return { sessionId, event::AgentResponse { text, beforeToolUseId } };
}

AppEvent AppEvent::userMessage(const QString& text, const QUuid& sessionId, const QString& messageId,
                               MessageSource source, bool isVoice)
{
    // Text and messageId are both QString, so their order must match the struct's fields; the
    // compiler would not notice a swap.
    return { sessionId, event::UserMessage { text, messageId, source, isVoice } };
}

AppEvent AppEvent::userMessageAck(const QUuid& sessionId, const QString& messageId, MessageAckStatus status)
{
    return { sessionId, event::UserMessageAck { messageId, status } };
}

AppEvent AppEvent::status(const QString& message)
{
    // With no session id, the message belongs to the application as a whole.
    return { std::nullopt, event::Status { message } };
}

AppEvent AppEvent::error(const QString& message)
{
    return { std::nullopt, event::Error { message } };
}

AppEvent AppEvent::sessionChanged(const QUuid& sessionId, const std::optional<QUuid>& previousSessionId)
{
    // The new session goes in the event itself and the earlier one in the payload; reversing them
    // would report the switch backwards.
    return { sessionId, event::SessionChanged { previousSessionId } };
}

AppEvent AppEvent::ttsSpeakingChanged(const QUuid& sessionId, bool isSpeaking)
{
    return { sessionId, event::TtsSpeakingChanged { isSpeaking } };
}

AppEvent AppEvent::remoteClientConnected(qint64 clientCount)
{
    // The connect and disconnect payloads have the same shape, so the struct named here is what
    // tells the two events apart.
    return { std::nullopt, event::RemoteClientConnected { clientCount } };
}

AppEvent AppEvent::remoteClientDisconnected(qint64 clientCount)
{
    return { std::nullopt, event::RemoteClientDisconnected { clientCount } };
}

AppEvent AppEvent::sessionHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries)
{
    return { sessionId, event::SessionHistory { entries } };
}

AppEvent AppEvent::processingStarted(const QUuid& sessionId)
{
    // The empty braces still matter: the payload holds no data, but its type is what marks the
    // event as a start.
    return { sessionId, event::ProcessingStarted {} };
}

AppEvent AppEvent::processingFinished(const QUuid& sessionId)
{
    return { sessionId, event::ProcessingFinished {} };
}

AppEvent AppEvent::userCancelled(const QUuid& sessionId)
{
    return { sessionId, event::UserCancelled {} };
}

AppEvent AppEvent::compactingStarted(const QUuid& sessionId)
{
    return { sessionId, event::CompactingStarted {} };
}

AppEvent AppEvent::compactingFinished(const QUuid& sessionId)
{
    return { sessionId, event::CompactingFinished {} };
}

AppEvent AppEvent::sessionsUpdated()
{
    // No session is named, so a receiver cannot learn from the event which entry changed.
    return { std::nullopt, event::SessionsUpdated {} };
}

AppEvent AppEvent::sessionClosed(const QUuid& sessionId)
{
    return { sessionId, event::SessionClosed {} };
}

AppEvent AppEvent::sessionStarting(const QUuid& sessionId)
{
    return { sessionId, event::SessionStarting {} };
}

AppEvent AppEvent::terminalUserInput(const QUuid& sessionId)
{
    return { sessionId, event::TerminalUserInput {} };
}

AppEvent AppEvent::remoteSessionSelected(const QUuid& sessionId)
{
    return { sessionId, event::RemoteSessionSelected {} };
}

AppEvent AppEvent::remotePing()
{
    return { std::nullopt, event::RemotePing {} };
}

} // namespace zelvio
