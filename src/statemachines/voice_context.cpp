/*
 * Derives each new context from an old one that stays untouched, so a copy held elsewhere keeps
 * its values. The updaters start from incrementTransition, overwrite their own fields and carry
 * the rest over. They can be chained in any order when they write different fields. The two
 * description methods only read: one lists just what is set, the other prints a fixed set of
 * lines.
 */
#include "statemachines/voice_context.h"

#include "statemachines/text_prefix.h"

#include <QStringList>

namespace zelvio {

namespace {

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The count takes part in operator==, so the result differs from the original even when an updater
// writes the value that was already there.
VoiceContext VoiceContext::incrementTransition() const
{
    VoiceContext next = *this;
    next.lastTransitionTimestamp = QDateTime::currentDateTimeUtc();
    next.transitionCount += 1;
    return next;
}

// Both fields are replaced: an absent id erases the stored one.
VoiceContext VoiceContext::withSession(const std::optional<QString>& agentId, bool isReady) const
{
    VoiceContext next = incrementTransition();
    next.agentSessionId = agentId;
    next.isSessionReady = isReady;
    return next;
}

VoiceContext VoiceContext::withSuspended(bool suspended) const
{
    VoiceContext next = incrementTransition();
    next.isSuspended = suspended;
    return next;
}

VoiceContext VoiceContext::withProcessing(bool processing) const
{
    VoiceContext next = incrementTransition();
    next.isAgentProcessing = processing;
    return next;
}

// The four fields are written together, so a caller that changes one must pass the others again.
// False, two absent values and false wipe the request completely.
VoiceContext VoiceContext::withPermission(bool isWaiting, const std::optional<QString>& tool,
                                          const std::optional<QString>& toolUseId, bool hasSpoken) const
{
    VoiceContext next = incrementTransition();
    next.isWaitingPermission = isWaiting;
    next.pendingPermissionTool = tool;
    next.pendingPermissionToolUseId = toolUseId;
    next.hasSpokenPermissionPrompt = hasSpoken;
    return next;
}

VoiceContext VoiceContext::withCompacting(bool compacting) const
{
    VoiceContext next = incrementTransition();
    next.isCompacting = compacting;
    return next;
}

// With both arguments absent no flag changes, yet the step is still counted.
VoiceContext VoiceContext::withMute(std::optional<bool> mic, std::optional<bool> speaker) const
{
    VoiceContext next = incrementTransition();
    if (mic)
        next.isMicMuted = *mic;
    if (speaker)
        next.isSpeakerMuted = *speaker;
    return next;
}

// An absent error clears the last one.
VoiceContext VoiceContext::withError(const std::optional<QString>& error) const
{
    VoiceContext next = incrementTransition();
    next.lastError = error;
    return next;
}

VoiceContext VoiceContext::withTranscription(const std::optional<QString>& text) const
{
    VoiceContext next = incrementTransition();
    next.lastTranscription = text;
    next.lastError.reset();
    return next;
}

VoiceContext VoiceContext::withAgentResponse(const std::optional<QString>& text) const
{
    VoiceContext next = incrementTransition();
    next.lastAgentResponse = text;
    next.lastError.reset();
    // No other updater lowers this flag; withFinalReplyAwaited only raises it.
    next.awaitsFinalReply = false;
    return next;
}

VoiceContext VoiceContext::withFinalReplyAwaited() const
{
    VoiceContext next = incrementTransition();
    next.awaitsFinalReply = true;
    return next;
}

VoiceContext VoiceContext::withAudioInterrupted(bool interrupted) const
{
    VoiceContext next = incrementTransition();
    next.isAudioInterrupted = interrupted;
    return next;
}

VoiceContext VoiceContext::withNextUtterance(bool hasNext) const
{
    VoiceContext next = incrementTransition();
    next.hasNextUtterance = hasNext;
    return next;
}

// Parts appear in a fixed order and unset ones are left out, so a fresh context gives "Context[]".
// The session id is cut to 8 characters and the error to 20, to keep log lines short.
QString VoiceContext::description() const
{
    QStringList parts;
    if (agentSessionId)
        parts.append(QStringLiteral("session:") + firstCharacters(*agentSessionId, 8));
    if (isSessionReady)
        parts.append(QStringLiteral("ready"));
    if (isAgentProcessing)
        parts.append(QStringLiteral("processing"));
    // The tool is optional even while waiting; "?" marks a request without one.
    if (isWaitingPermission)
        parts.append(QStringLiteral("permission:") + pendingPermissionTool.value_or(QStringLiteral("?")));
    if (isCompacting)
        parts.append(QStringLiteral("compacting"));
    if (isAudioInterrupted)
        parts.append(QStringLiteral("audioInterrupted"));
    if (hasNextUtterance)
        parts.append(QStringLiteral("nextUtterance"));
    if (isMicMuted)
        parts.append(QStringLiteral("micMuted"));
    if (isSpeakerMuted)
        parts.append(QStringLiteral("spkMuted"));
    if (lastError)
        parts.append(QStringLiteral("error:") + firstCharacters(*lastError, 20));
    return QStringLiteral("Context[") + parts.join(QStringLiteral(", ")) + u']';
}

QString VoiceContext::debugDescription() const
{
    const QString indent = QStringLiteral("    ");
    QStringList lines;
    lines << QStringLiteral("VoiceContext {");
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls a "%2" inside the session text would itself be replaced.
    lines << indent + QStringLiteral("session: %1 (ready: %2)")
                          .arg(agentSessionId.value_or(QStringLiteral("nil")), flagText(isSessionReady));
    lines << indent + QStringLiteral("processing: %1, permission: %2, compacting: %3")
                          .arg(flagText(isAgentProcessing), flagText(isWaitingPermission), flagText(isCompacting));
    lines << indent + QStringLiteral("mute: mic=%1, speaker=%2").arg(flagText(isMicMuted), flagText(isSpeakerMuted));
    lines << indent + QStringLiteral("error: %1").arg(lastError.value_or(QStringLiteral("nil")));
    lines << indent + QStringLiteral("transitions: %1, last: %2")
                          .arg(QString::number(transitionCount), utcDateDescription(lastTransitionTimestamp));
    lines << QStringLiteral("}");
    return lines.join(u'\n');
}

} // namespace zelvio
