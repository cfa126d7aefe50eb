#pragma once

#include <QSet>
#include <QString>
#include <QVariantMap>

namespace zelvio {

// The companion protocol's message types, in registry order; each case's wire text is its
// name in lower snake case. Unknown is what any other text parses to.
enum class WSProtocolMessageType {
    AuthStatus, PairingVerify, PairingStatus, PairingStarted, PairingSuccess, PairingFailed,
    UnpairRequest, Unpaired, UserMessage, UserMessageAck, CancelExecution, UserCancelled,
    GetSessions, Sessions, SessionsUpdated, SelectSession, SessionSelected, SessionChanged,
    SessionStarting, SessionStarted, SessionEnded, SessionClosed, CloseSession, RestartSession,
    DeleteSession, SessionHistory, FsmState, VoiceState, SessionState, ProcessingStarted,
    ProcessingFinished, Response, ClaudeResponse, Status, Error, PermissionPrompt,
    PermissionResponse, PermissionResult, AskUserQuestionAnswer, ToolStarted, ToolFinished,
    FilesModified, SubagentStarted, SubagentFinished, CompactingStarted, CompactingFinished,
    TtsSpeakingChanged, TerminalUserInput, TerminalOutput, TerminalSubscribe, TerminalUnsubscribe,
    TerminalSubscribed, TerminalUnsubscribed, TerminalResize, TerminalForceUnsubscribe,
    TerminalClose, TerminalClosed, RemoteClientConnected, RemoteClientDisconnected, HookEvent,
    Ping, Pong, Resync, ResyncComplete, Ack, Hello,
    Unknown
};

inline constexpr int wsProtocolMessageTypeCount = 66;

QString toString(WSProtocolMessageType type);
// Byte-for-byte, case-sensitive; Unknown for any other text.
WSProtocolMessageType wsProtocolMessageTypeFromString(const QString& text);

namespace WSProtocol {
inline constexpr qint64 protocolVersion = 1;
inline constexpr qint64 minProtocolVersion = 1;
// The application's version text, "0.0.0" when the application has none.
QString appVersion();
// Numbered but never kept for replay.
const QSet<QString>& unbufferedTypes();
} // namespace WSProtocol

namespace WSSessionKeys {
inline constexpr auto isProcessing = "is_processing";
inline constexpr auto isWaitingPermission = "is_waiting_permission";
inline constexpr auto isCompacting = "is_compacting";
inline constexpr auto isSessionReady = "is_session_ready";
inline constexpr auto isSessionStarting = "is_session_starting";
inline constexpr auto isSessionActive = "is_session_active";
inline constexpr auto isSpeakingTTS = "is_speaking_tts";
inline constexpr auto currentTool = "current_tool";
inline constexpr auto pendingPermission = "pending_permission";
inline constexpr auto pendingPermissionTool = "pending_permission_tool";
inline constexpr auto pendingPermissionMessage = "pending_permission_message";
inline constexpr auto sessionId = "session_id";
inline constexpr auto agentSessionId = "agent_session_id";
inline constexpr auto displayName = "display_name";
inline constexpr auto canSpeak = "can_speak";
} // namespace WSSessionKeys

namespace WSCommonKeys {
inline constexpr auto type = "type";
inline constexpr auto message = "message";
inline constexpr auto text = "text";
inline constexpr auto hookName = "hook_name";
inline constexpr auto events = "events";
} // namespace WSCommonKeys

namespace WSToolKeys {
inline constexpr auto toolName = "tool_name";
inline constexpr auto toolInput = "tool_input";
inline constexpr auto toolUseId = "tool_use_id";
inline constexpr auto success = "success";
} // namespace WSToolKeys

// A message's "type" text; the empty text when it is missing or not text.
QString messageTypeText(const QVariantMap& message);

} // namespace zelvio
