/*
 * Decides which permission request a session waits for, and which answers and finished tools
 * belong to it. A request enters through takeOrQueue, and the identity stored there is what
 * answerFindsItsRequest later compares an answer with. takeNext only hands out a queued request
 * without filling the slot, so a caller has to empty the slot with clearSlot before passing that
 * request to takeOrQueue; otherwise it lands at the end of the queue again. Nothing is kept
 * between calls outside AppState.
 */
#include "dispatch/permission_queue.h"

#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "state/app_state.h"

namespace zelvio {

namespace {

// The result points into the state's own container, so it must not be used after updateSession;
// null means an unknown session.
const SessionSnapshot* findSnapshot(const AppState& state, const QUuid& sessionId)
{
    const auto& sessions = state.sessions();
    const auto it = sessions.constFind(sessionId);
    return it == sessions.constEnd() ? nullptr : &*it;
}

} // namespace

PermissionQueue::Outcome PermissionQueue::takeOrQueue(AppState& state, const QUuid& sessionId,
                                                      const PermissionInfo& permission)
{
    const SessionSnapshot* snapshot = findSnapshot(state, sessionId);
    if (!snapshot)
        return Outcome::NoSession;
    if (snapshot->isWaitingPermission) {
        qCDebug(lcActionDispatcher).noquote()
            << QStringLiteral("permissionRequested enqueued: %1 (already waiting)").arg(permission.tool);
        state.updateSession(sessionId, [&](SessionSnapshot& s) { s.queuedPermissions.append(permission); });
        return Outcome::Queued;
    }
    state.updateSession(sessionId, [&](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionTool = permission.tool;
        s.pendingPermissionToolUseId = permission.toolUseId;
        // A request that the agent names in no way still gets an identity of its own, so an
        // answer given to it never lands on the one after it.
        s.pendingPermissionRequestId = permission.identity().value_or(upperUuidText(QUuid::createUuid()));
        s.pendingPermissionMessage = permission.message;
        s.pendingPermissionAllowAlways = permission.allowAlways;
        s.pendingAskUserQuestion = permission.askUserQuestion;
    });
    return Outcome::Taken;
}

void PermissionQueue::clearSlot(AppState& state, const QUuid& sessionId)
{
    state.updateSession(sessionId, [](SessionSnapshot& s) {
        s.isWaitingPermission = false;
        s.pendingPermissionTool.reset();
        s.pendingPermissionToolUseId.reset();
        s.pendingPermissionRequestId.reset();
        s.pendingPermissionMessage.reset();
        s.pendingPermissionAllowAlways = true;
        s.pendingAskUserQuestion.reset();
        s.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
    });
}

std::optional<PermissionInfo> PermissionQueue::takeNext(AppState& state, const QUuid& sessionId)
{
    const SessionSnapshot* snapshot = findSnapshot(state, sessionId);
    // Tested before the write, since takeFirst needs a non-empty list and an empty queue should
    // cause no observed change.
    if (!snapshot || snapshot->queuedPermissions.isEmpty())
        return std::nullopt;
    std::optional<PermissionInfo> next;
    state.updateSession(sessionId, [&](SessionSnapshot& s) { next = s.queuedPermissions.takeFirst(); });
    return next;
}

std::optional<QString> PermissionQueue::pendingRequestId(const AppState& state, const QUuid& sessionId)
{
    const SessionSnapshot* snapshot = findSnapshot(state, sessionId);
    // The flag decides, not the stored id, so an id left in the snapshot does not count once
    // nothing waits.
    if (!snapshot || !snapshot->isWaitingPermission)
        return std::nullopt;
    return snapshot->pendingPermissionRequestId;
}

bool PermissionQueue::answerFindsItsRequest(const AppState& state, const QUuid& sessionId,
                                            const std::optional<QString>& requestId)
{
    // An empty optional never equals a filled one, so a named answer fails when nothing waits.
    // With "r2" waiting, "r1" gives false, while "r2" or no id gives true.
    return !requestId || pendingRequestId(state, sessionId) == requestId;
}

bool PermissionQueue::toolFinishedMatchesPending(const AppState& state, const QUuid& sessionId,
                                                 const QString& toolName, const std::optional<QString>& toolUseId)
{
    const SessionSnapshot* snapshot = findSnapshot(state, sessionId);
    if (!snapshot)
        return false;
    // Two runs of the same tool are told apart here: pending "t1" against finished "t2" is false
    // even if the names match.
    if (snapshot->pendingPermissionToolUseId && toolUseId)
        return *snapshot->pendingPermissionToolUseId == *toolUseId;
    if (snapshot->pendingPermissionTool)
        return *snapshot->pendingPermissionTool == toolName;
    return false;
}

void PermissionQueue::resetQueueAndQuestion(AppState& state, const QUuid& sessionId)
{
    state.updateSession(sessionId, [](SessionSnapshot& s) {
        s.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
        s.pendingAskUserQuestion.reset();
        s.queuedPermissions.clear();
    });
}

} // namespace zelvio
