/*
 * Updates the session context by value: an updater copies the context, changes the copy and
 * returns it, leaving the original as it was. The caller must store the result for the change to
 * take effect. The field updaters build on incrementTransition(), so chaining two of them counts
 * two steps.
 */
#include "statemachines/session_context.h"

namespace zelvio {

SessionContext SessionContext::incrementTransition() const
{
    SessionContext next = *this;
    next.lastTransitionTimestamp = QDateTime::currentDateTimeUtc();
    next.transitionCount += 1;
    return next;
}

SessionContext SessionContext::withAgentSession(const std::optional<QString>& id) const
{
    SessionContext next = incrementTransition();
    next.agentSessionId = id;
    return next;
}

SessionContext SessionContext::withCurrentTool(const std::optional<QString>& name) const
{
    SessionContext next = incrementTransition();
    next.currentToolName = name;
    return next;
}

// The three fields are replaced together, so an absent id or message also wipes the one left by an
// earlier request.
SessionContext SessionContext::withPendingPermission(const QString& tool, const std::optional<QString>& toolUseId,
                                                     const std::optional<QString>& message) const
{
    SessionContext next = incrementTransition();
    next.pendingPermissionTool = tool;
    next.pendingPermissionToolUseId = toolUseId;
    next.pendingPermissionMessage = message;
    return next;
}

SessionContext SessionContext::clearingPermission() const
{
    SessionContext next = incrementTransition();
    next.pendingPermissionTool.reset();
    next.pendingPermissionToolUseId.reset();
    next.pendingPermissionMessage.reset();
    return next;
}

SessionContext SessionContext::withError(const std::optional<QString>& error) const
{
    SessionContext next = incrementTransition();
    next.lastError = error;
    return next;
}

SessionContext SessionContext::addingSubagent(const QString& id) const
{
    SessionContext next = incrementTransition();
    if (!next.activeSubagentIds.contains(id))
        next.activeSubagentIds.append(id);
    return next;
}

// An unknown id leaves the list as it is, yet the step is still stamped and counted.
SessionContext SessionContext::removingSubagent(const QString& id) const
{
    SessionContext next = incrementTransition();
    next.activeSubagentIds.removeAll(id);
    return next;
}

// Starts from a fresh context instead of a copy, so a field added later is reset without a change
// here. A count of 7 becomes 8.
SessionContext SessionContext::reset() const
{
    SessionContext next(sessionId);
    next.transitionCount = transitionCount + 1;
    next.lastTransitionTimestamp = QDateTime::currentDateTimeUtc();
    return next;
}

} // namespace zelvio
