/*
 * Decides whether a hook event belongs to this application session and what a SessionStart means
 * for the agent session id known so far. Evidence is weighed from strongest to weakest: the
 * application session id that came with the event, then the agent's own id, then the working
 * folder. Nothing is stored here; the caller passes in the current identity and gets back a
 * decision with a text that explains it.
 */
#include "agents/claude/claude_session_filter.h"

#include "agents/hooks/claude_event.h"
#include "core/uuid_text.h"

#include <QRegularExpression>

namespace zelvio {

namespace {

bool sameApplicationSession(const QString& a, const QString& b)
{
    const std::optional<QUuid> left = uuidFromText(a);
    const std::optional<QUuid> right = uuidFromText(b);
    // Compared as UUIDs, so a difference in letter case does not matter. If either side is no
    // UUID, the texts must be identical.
    if (left && right)
        return *left == *right;
    return a == b;
}

} // namespace

bool ClaudeSessionFilter::isAcceptableAgentSessionId(const QString& id)
{
    // \A and \z bind the whole text; a $ at the end would also accept an id followed by a line
    // feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,128}\\z"));
    return pattern.match(id).hasMatch();
}

ClaudeSessionFilter::Verdict ClaudeSessionFilter::evaluate(const ClaudeEvent& event, const QString& zelvioSessionId,
                                                          const QString& ownSessionId,
                                                          const std::optional<QString>& claudeSessionId,
                                                          const QString& workingPath)
{
    const QString& id = event.session_id;
    // Comes before any matching, so even an event with the right application session id is turned
    // away when its agent id is empty or malformed.
    if (!isAcceptableAgentSessionId(id))
        return { false, QStringLiteral("rejected: unusable session_id") };

    // When present, this id settles the matter both ways. A mismatch does not fall through to the
    // folder check, which could not tell apart two sessions running in the same folder.
    if (!zelvioSessionId.isEmpty()) {
        if (sameApplicationSession(zelvioSessionId, ownSessionId))
            return { true, QStringLiteral("matched ZELVIO_SESSION_ID") };
        return { false, QStringLiteral("rejected: ZELVIO_SESSION_ID=") + zelvioSessionId + QStringLiteral(" is another session") };
    }

    const bool isSessionStart = event.hook_event_name == u"SessionStart";
    if (claudeSessionId && !isSessionStart) {
        if (id == *claudeSessionId)
            return { true, QStringLiteral("matched claudeSessionId") };
        return { false, QStringLiteral("rejected: event.session_id=") + id + QStringLiteral(" != claudeSessionId=") + *claudeSessionId };
    }
    if (claudeSessionId) {
        // A SessionStart may bring a new id, so the folder is enough here; other events must carry
        // the known id.
        if (id == *claudeSessionId || event.cwd == workingPath)
            return { true, QStringLiteral("matched claudeSessionId or cwd (SessionStart)") };
        return { false, QStringLiteral("rejected SessionStart: neither session_id nor cwd matched") };
    }
    if (event.cwd == workingPath)
        return { true, QStringLiteral("matched cwd (no claudeSessionId yet)") };
    return { false, QStringLiteral("rejected: event.cwd=") + event.cwd + QStringLiteral(" != workingDirectory=") + workingPath };
}

ClaudeSessionFilter::IdentityDecision
ClaudeSessionFilter::identityForSessionStart(const std::optional<QString>& claudeSessionId, bool sessionHasEnded,
                                            const QString& startId, const std::optional<QString>& source)
{
    if (!claudeSessionId) {
        return { IdentityChange::Adopt,
                 QStringLiteral("Captured claudeSessionId: %1 (source: %2)").arg(startId, source.value_or(QStringLiteral("nil"))),
                 true };
    }
    if (startId == *claudeSessionId)
        return {};
    // Checked before the source, so a "startup" after the session has ended is adopted and not
    // ignored as spurious.
    if (sessionHasEnded) {
        return { IdentityChange::Adopt,
                 QStringLiteral("Reconnecting: %1 -> %2 (new session after SessionEnd)").arg(*claudeSessionId, startId),
                 true };
    }
    // A missing source equals neither text and falls through to the default decision at the end.
    if (source == u"resume") {
        // The CLI announces a resumed session under a fresh id first and then the real one.
        return { IdentityChange::Adopt,
                 QStringLiteral("SessionStart:resume corrects claudeSessionId: %1 -> %2 (CLI bug #23932)")
                     .arg(*claudeSessionId, startId),
                 true };
    }
    if (source == u"startup") {
        return { IdentityChange::IgnoreEvent,
                 QStringLiteral("Ignoring a spurious SessionStart:startup with session_id=%1 (CLI bug #23932)").arg(startId),
                 false };
    }
    return {};
}

QString ClaudeSessionFilter::comparablePath(const QString& folder)
{
    QString path = folder;
    // The size check keeps the root folder: "/a/b//" becomes "/a/b", while "/" stays as it is and
    // an empty text stays empty.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace zelvio
