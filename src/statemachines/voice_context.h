#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace zelvio {

// What one voice machine remembers beside its state. Updaters return a changed copy; each
// one also stamps the moment and counts one step, so a chain of two counts two.
struct VoiceContext {
    std::optional<QString> agentSessionId;
    bool isSessionReady = false;
    bool isAgentProcessing = false;
    bool isWaitingPermission = false;
    std::optional<QString> pendingPermissionTool;
    std::optional<QString> pendingPermissionToolUseId;
    // The pending request needs no (further) spoken prompt.
    bool hasSpokenPermissionPrompt = false;
    bool isCompacting = false;
    bool isSuspended = false;
    bool isAudioInterrupted = false;
    bool isMicMuted = false;
    bool isSpeakerMuted = false;
    std::optional<QString> lastError;
    std::optional<QString> lastTranscription;
    std::optional<QString> lastAgentResponse;
    // The agent's turn ended before the reply that closes it arrived (its Stop hook can
    // beat the transcript): that reply is still to be spoken when it comes.
    bool awaitsFinalReply = false;
    // The user began the next utterance while the last one was still being transcribed: it
    // is heard as soon as the last one has gone to the agent.
    bool hasNextUtterance = false;
    QDateTime lastTransitionTimestamp = QDateTime::currentDateTimeUtc();
    qint64 transitionCount = 0;

    // Every optional absent, every flag false, count 0, stamped now.
    static VoiceContext initial() { return VoiceContext {}; }

    VoiceContext withSession(const std::optional<QString>& agentId, bool isReady) const;
    VoiceContext withSuspended(bool suspended) const;
    VoiceContext withProcessing(bool processing) const;
    VoiceContext withPermission(bool isWaiting, const std::optional<QString>& tool,
                                const std::optional<QString>& toolUseId, bool hasSpoken) const;
    VoiceContext withCompacting(bool compacting) const;
    // An absent argument keeps its flag.
    VoiceContext withMute(std::optional<bool> mic, std::optional<bool> speaker) const;
    VoiceContext withError(const std::optional<QString>& error) const;
    // Also clears the last error.
    VoiceContext withTranscription(const std::optional<QString>& text) const;
    // Also clears the last error and settles an awaited final reply.
    VoiceContext withAgentResponse(const std::optional<QString>& text) const;
    VoiceContext withFinalReplyAwaited() const;
    VoiceContext withAudioInterrupted(bool interrupted) const;
    VoiceContext withNextUtterance(bool hasNext) const;
    VoiceContext incrementTransition() const;

    // "Context[session:abcdefgh, ready, permission:Bash]"
    QString description() const;
    // A seven-line dump for the debug views.
    QString debugDescription() const;

    bool operator==(const VoiceContext&) const = default;
};

} // namespace zelvio
