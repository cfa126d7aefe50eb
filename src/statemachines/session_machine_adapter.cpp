/*
 * Connects application events to the session machines and copies their results back into the app
 * state. An incoming event is translated to a SessionEvent and sent to the session's controller,
 * which is created on first use and aligned with the existing snapshot. Each accepted transition
 * comes back through the delegate call, which rewrites the snapshot's session fields. Next to the
 * controllers, a second map remembers the permission request last mirrored per session, so that
 * the snapshot's permission slot is cleared only when it still holds that request.
 */
#include "statemachines/session_machine_adapter.h"

#include "core/log_categories.h"
#include "core/overloaded.h"
#include "core/uuid_text.h"
#include "state/app_state.h"

namespace zelvio {

SessionMachineAdapter::SessionMachineAdapter(AppState* appState, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
{
}

SessionMachineAdapter::~SessionMachineAdapter() = default;

SessionController* SessionMachineAdapter::existingController(const QUuid& sessionId) const
{
    const auto it = m_controllers.constFind(sessionId);
    return it == m_controllers.constEnd() ? nullptr : it->get();
}

// Looks the session up first, then creates, registers and synchronises a new controller. The
// signal comes last, so a listener that calls back in finds the controller already in the map and
// in its snapshot state.
SessionController* SessionMachineAdapter::controller(const QUuid& sessionId)
{
    if (SessionController* existing = existingController(sessionId))
        return existing;

    // Made without a QObject parent: the shared pointer in the map owns it, and a parent would be
    // a second owner.
    auto created = std::make_shared<SessionController>(sessionId);
    created->setDelegate(this);
    created->setDebugMode(m_debugMode);
    m_controllers.insert(sessionId, created);

    // Stays null when the app state is gone or does not know the session; the new controller then
    // keeps its initial Disconnected state.
    const SessionSnapshot* snapshot = nullptr;
    if (m_appState) {
        const auto it = m_appState->sessions().constFind(sessionId);
        if (it != m_appState->sessions().constEnd())
            snapshot = &*it;
    }
    if (snapshot) {
        created->syncFromSnapshot(*snapshot);
        // A request the snapshot already shows is the one this machine now waits for, so
        // the mirror may clear it when the machine moves on.
        if (created->state() == SessionState::AwaitingPermission)
            m_mirroredPermissions.insert(sessionId, PermissionSlot { snapshot->pendingPermissionTool,
                                                                     snapshot->pendingPermissionToolUseId,
                                                                     snapshot->pendingPermissionMessage });
        if (m_debugMode)
            qCInfo(lcSessionFSM, "Created controller for session %s with state %s",
                   qUtf8Printable(upperUuidText(sessionId)), qUtf8Printable(toString(created->state())));
    } else if (m_debugMode) {
        qCInfo(lcSessionFSM, "Created controller for session %s", qUtf8Printable(upperUuidText(sessionId)));
    }
    emit controllerCreated(sessionId);
    return created.get();
}

// Drops the permission record together with the controller, so a later controller for the same id
// does not inherit it. Calling it for an unknown session is harmless and emits nothing.
void SessionMachineAdapter::removeController(const QUuid& sessionId)
{
    const bool had = m_controllers.remove(sessionId);
    m_mirroredPermissions.remove(sessionId);
    if (had)
        emit controllerRemoved(sessionId);
    if (m_debugMode)
        qCInfo(lcSessionFSM, "Removed controller for session %s", qUtf8Printable(upperUuidText(sessionId)));
}

SessionState SessionMachineAdapter::state(const QUuid& sessionId) const
{
    const SessionController* existing = existingController(sessionId);
    return existing ? existing->state() : SessionState::Disconnected;
}

void SessionMachineAdapter::send(const QUuid& sessionId, const SessionEvent& event)
{
    controller(sessionId)->send(event);
}

// Used for ending events: a session that never had a controller should not get one just to be told
// that it is over.
void SessionMachineAdapter::sendIfControlled(const QUuid& sessionId, const SessionEvent& event)
{
    if (SessionController* existing = existingController(sessionId))
        existing->send(event);
}

// Events without a session id belong to no machine and are dropped. The rest are translated by
// type, and the machine itself decides whether the result is valid in its current state.
void SessionMachineAdapter::processAppEvent(const AppEvent& appEvent)
{
    if (!appEvent.sessionId)
        return;
    const QUuid id = *appEvent.sessionId;
    using SE = SessionEvent;

    // UserPromptSubmitted and UserMessage map to the same input. If both arrive for one prompt,
    // the first moves Ready to Processing and the second is ignored there. The generic lambda at
    // the end takes the event types that do not concern the machine.
    std::visit(Overloaded {
                   [&](const event::UserPromptSubmitted&) { send(id, SE::UserPromptSubmitted {}); },
                   [&](const event::UserMessage&) { send(id, SE::UserPromptSubmitted {}); },
                   [&](const event::ToolStarted& e) { send(id, SE::ToolStarted { e.tool.name }); },
                   [&](const event::ToolFinished& e) { send(id, SE::ToolFinished { e.tool.name, e.tool.toolUseId }); },
                   [&](const event::PermissionRequested& e) {
                       send(id, SE::PermissionRequested { e.permission.tool, e.permission.toolUseId,
                                                          e.permission.message });
                   },
                   [&](const event::PermissionResponded& e) { send(id, SE::PermissionResponded { e.granted, e.always }); },
                   [&](const event::AgentSessionStarted& e) { send(id, SE::SessionConnected { e.info.agentSessionId }); },
                   [&](const event::AgentSessionEnded&) { sendIfControlled(id, SE::SessionEnded {}); },
                   [&](const event::AgentResponse& e) { send(id, SE::ResponseReceived { e.text }); },
                   [&](const event::ProcessingStarted&) { send(id, SE::ProcessingStarted {}); },
                   [&](const event::ProcessingFinished&) { send(id, SE::ProcessingFinished {}); },
                   [&](const event::UserCancelled&) { send(id, SE::UserCancelled {}); },
                   [&](const event::CompactingStarted&) { send(id, SE::CompactingStarted {}); },
                   [&](const event::CompactingFinished&) { send(id, SE::CompactingFinished {}); },
                   [&](const event::SessionStarting&) { send(id, SE::StartSession {}); },
                   [&](const event::SessionClosed&) {
                       // The end must be sent before the removal: its transition updates the
                       // snapshot through the delegate call, which needs the controller to be
                       // alive.
                       sendIfControlled(id, SE::SessionEnded {});
                       removeController(id);
                   },
                   [](const auto&) {},
               },
               appEvent.type);
}

// The flags are all derived from the new state rather than toggled, so they cannot drift apart.
// Compacting, for example, sets ready, processing and compacting together, while
// AwaitingPermission leaves ready true and processing false.
void SessionMachineAdapter::sessionControllerDidTransition(SessionController* controller, SessionState from,
                                                           SessionState to, const SessionEvent& event)
{
    const QUuid id = controller->sessionId();
    if (m_appState) {
        const SessionContext& context = controller->context();
        m_appState->updateSession(id, [&](SessionSnapshot& snapshot) {
            snapshot.agentSessionId = context.agentSessionId;
            snapshot.isSessionStarting = to == SessionState::Starting;
            snapshot.isSessionReady = isActive(to);
            snapshot.isProcessing = to == SessionState::Processing || to == SessionState::Compacting;
            snapshot.isCompacting = to == SessionState::Compacting;
            snapshot.currentToolName = context.currentToolName;
            mirrorPermission(snapshot, *controller, to);
        });
    }
    if (m_debugMode)
        qCDebug(lcSessionFSM, "Session %s: %s -> %s on %s", qUtf8Printable(upperUuidText(id)),
                qUtf8Printable(toString(from)), qUtf8Printable(toString(to)), qUtf8Printable(event.shortName()));
}

// The permission slot of a snapshot also belongs to the dispatcher's permission queue, which
// may hold a request this machine never saw, or has already moved on to the next one. The
// mirror writes the slot only while it is free or holds this machine's own request, and
// clears only what it wrote itself.
void SessionMachineAdapter::mirrorPermission(SessionSnapshot& snapshot, const SessionController& controller,
                                             SessionState to)
{
    const QUuid id = controller.sessionId();
    // Slots are compared by tool, tool use id and message. The request id is left out because it
    // may be generated here and is unknown to the machine.
    const PermissionSlot inSnapshot { snapshot.pendingPermissionTool, snapshot.pendingPermissionToolUseId,
                                      snapshot.pendingPermissionMessage };
    // An empty optional means nothing was mirrored, which differs from a recorded slot whose
    // fields are all empty.
    const std::optional<PermissionSlot> written = m_mirroredPermissions.contains(id)
        ? std::optional<PermissionSlot>(m_mirroredPermissions.value(id))
        : std::nullopt;

    if (to == SessionState::AwaitingPermission) {
        const SessionContext& context = controller.context();
        const PermissionSlot mine { context.pendingPermissionTool, context.pendingPermissionToolUseId,
                                    context.pendingPermissionMessage };
        const bool isFree = !snapshot.isWaitingPermission && !snapshot.pendingPermissionTool;
        // If the machine waits on a Bash request but the snapshot already shows an Edit request
        // from the queue, none of the three conditions holds and the snapshot is left alone.
        if (isFree || inSnapshot == mine || (written && inSnapshot == *written)) {
            // An unchanged request keeps its id, so repeated transitions within AwaitingPermission
            // do not give the same request a new identity. A new one takes the tool use id, or a
            // fresh UUID when there is none.
            if (!(inSnapshot == mine) || !snapshot.pendingPermissionRequestId)
                snapshot.pendingPermissionRequestId = mine.toolUseId.value_or(upperUuidText(QUuid::createUuid()));
            snapshot.isWaitingPermission = true;
            snapshot.pendingPermissionTool = mine.tool;
            snapshot.pendingPermissionToolUseId = mine.toolUseId;
            snapshot.pendingPermissionMessage = mine.message;
            m_mirroredPermissions.insert(id, mine);
            return;
        }
        // Forgetting the old record gives up the claim on the slot, so leaving AwaitingPermission
        // later will not clear somebody else's request.
        m_mirroredPermissions.remove(id);
        return;
    }

    // The comparison is repeated on leaving, since the queue may have replaced the slot after it
    // was written.
    if (written && inSnapshot == *written) {
        snapshot.isWaitingPermission = false;
        snapshot.pendingPermissionTool.reset();
        snapshot.pendingPermissionToolUseId.reset();
        snapshot.pendingPermissionRequestId.reset();
        snapshot.pendingPermissionMessage.reset();
    }
    // The record goes even if the slot was not cleared; the machine has no request open any more.
    m_mirroredPermissions.remove(id);
}

} // namespace zelvio
