/*
 * Turns event and action variants into the short words that the recording fakes write to the call
 * log, and filters that log by prefix. Both name lookups use the variant's index as a position in
 * a fixed table, so each table has to follow the declaration order of its variant. Tests compare
 * these words literally, so renaming one changes what they must expect.
 */
#include "dispatch_fakes.h"

namespace zelvio::test {

QString eventName(const AppEvent& event)
{
    static const char* const names[] = {
        "userPromptSubmitted", "toolStarted", "toolFinished", "filesModified", "permissionRequested",
        "permissionResponded", "agentSessionStarted", "agentSessionEnded", "subagentStarted", "subagentFinished",
        "agentResponse", "userMessage", "userMessageAck", "status", "error", "sessionChanged", "ttsSpeakingChanged",
        "remoteClientConnected", "remoteClientDisconnected", "sessionHistory", "processingStarted",
        "processingFinished", "userCancelled", "compactingStarted", "compactingFinished", "sessionsUpdated",
        "sessionClosed", "sessionStarting", "terminalUserInput", "remoteSessionSelected", "remotePing",
    };
    // This catches a missing or extra name, but not two names in swapped order.
    static_assert(std::size(names) == std::variant_size_v<AppEventType>);
    return QString::fromLatin1(names[event.type.index()]);
}

QString actionName(const AppAction& action)
{
    static const char* const names[] = {
        "respondPermission", "answerAskUserQuestion", "sendPrompt", "cancelExecution", "selectSession",
        "closeSession", "deleteSession", "createSession", "remoteClientConnected", "remoteClientDisconnected",
        "processRemotePrompt", "startVoiceMode", "stopVoiceMode", "toggleVoiceMode", "toggleMicrophone",
        "toggleSpeaker", "skipTTS",
    };
    static_assert(std::size(names) == std::variant_size_v<AppAction>);
    return QString::fromLatin1(names[action.index()]);
}

// Keeps the call order; "sync:" matches both "sync:state" and "sync:event:error".
QStringList CallLog::starting(const QString& prefix) const
{
    QStringList result;
    for (const QString& call : calls)
        if (call.startsWith(prefix))
            result.append(call);
    return result;
}

} // namespace zelvio::test
