/*
 * Decides what a session machine does with an event, without changing anything itself. The current
 * state selects a set of rules, and the matching rule returns the next state plus a function that
 * derives the new context from the old one; nullopt means the event is not accepted. The small
 * helpers at the top build those context functions. The caller has to store the state and apply
 * the update. A separate list names the accepted events per state and has to be kept in step with
 * the rules by hand.
 */
#include "statemachines/session_transition_table.h"

namespace zelvio {

namespace {

using S = SessionState;
using E = SessionEvent;
using Update = SessionTransitionResult::ContextUpdate;
using Result = std::optional<SessionTransitionResult>;

// Rules that change only the state, or accept an event without any change, leave out the update.
Result go(S state, Update update = {})
{
    return SessionTransitionResult { state, std::move(update) };
}

// The id is captured by value because the function is returned and may run after the event is
// gone. The other helpers with arguments copy theirs for the same reason.
Update agentSession(const QString& id)
{
    return [id](const SessionContext& c) { return c.withAgentSession(id); };
}

Update currentTool(const std::optional<QString>& name)
{
    return [name](const SessionContext& c) { return c.withCurrentTool(name); };
}

Update clearTool()
{
    return currentTool(std::nullopt);
}

Update pendingPermission(const E::PermissionRequested& e)
{
    return [e](const SessionContext& c) { return c.withPendingPermission(e.tool, e.toolUseId, e.message); };
}

Update clearPermission()
{
    return [](const SessionContext& c) { return c.clearingPermission(); };
}

Update clearPermissionAndTool()
{
    return [](const SessionContext& c) { return c.clearingPermission().withCurrentTool(std::nullopt); };
}

Update reset()
{
    return [](const SessionContext& c) { return c.reset(); };
}

// Tells whether a finished tool is the one the open request was about. A recorded tool use id is
// decisive: if the request has id "a", a finish without an id does not match, even under the same
// tool name. Only a request without an id falls back to comparing names.
bool isPendingTool(const SessionContext& context, const E::ToolFinished& event)
{
    if (context.pendingPermissionToolUseId)
        return event.toolUseId && *event.toolUseId == *context.pendingPermissionToolUseId;
    if (context.pendingPermissionTool)
        return event.name == *context.pendingPermissionTool;
    return false;
}

Result fromReady(const E& event)
{
    if (event.is<E::UserPromptSubmitted>() || event.is<E::ProcessingStarted>())
        return go(S::Processing);
    if (event.is<E::SessionEnded>())
        return go(S::Ended, reset());
    // A tool start also proves that work has begun, so no prompt or processing event is needed
    // first.
    if (const auto* e = event.as<E::ToolStarted>())
        return go(S::Processing, currentTool(e->name));
    if (const auto* e = event.as<E::PermissionRequested>())
        return go(S::AwaitingPermission, pendingPermission(*e));
    // Text arriving after the work is done is accepted but must not make the session look busy
    // again. Returning Ready differs from nullopt, which would count the event as ignored.
    if (event.is<E::ResponseReceived>())
        return go(S::Ready);
    return std::nullopt;
}

Result fromProcessing(const E& event)
{
    if (event.is<E::ProcessingFinished>())
        return go(S::Ready, clearTool());
    if (const auto* e = event.as<E::PermissionRequested>())
        return go(S::AwaitingPermission, pendingPermission(*e));
    // No context update, so the current tool name survives into Compacting.
    if (event.is<E::CompactingStarted>())
        return go(S::Compacting);
    if (const auto* e = event.as<E::ToolStarted>())
        return go(S::Processing, currentTool(e->name));
    if (event.is<E::ToolFinished>())
        return go(S::Processing, clearTool());
    if (event.is<E::ResponseReceived>())
        return go(S::Processing);
    if (event.is<E::UserCancelled>())
        return go(S::Ready, clearTool());
    if (event.is<E::SessionEnded>())
        return go(S::Ended, reset());
    return std::nullopt;
}

Result fromAwaitingPermission(const E& event, const SessionContext& context)
{
    // The pending fields keep the first request.
    if (event.is<E::PermissionRequested>())
        return go(S::AwaitingPermission);
    if (const auto* e = event.as<E::PermissionResponded>()) {
        // A granted request keeps the current tool, since the work goes on; a refusal clears it
        // along with the request and returns to Ready.
        if (e->granted)
            return go(S::Processing, clearPermission());
        return go(S::Ready, clearPermissionAndTool());
    }
    if (event.is<E::UserCancelled>())
        return go(S::Ready, clearPermissionAndTool());
    // Processing that resumes without an explicit answer overtakes the request, so the pending
    // fields are cleared as if it had been granted.
    if (event.is<E::ProcessingStarted>())
        return go(S::Processing, clearPermission());
    if (event.is<E::ProcessingFinished>())
        return go(S::Ready, clearPermissionAndTool());
    // Another tool may start while the request is open. It becomes the current tool, but the state
    // and the pending fields stay.
    if (const auto* e = event.as<E::ToolStarted>())
        return go(S::AwaitingPermission, currentTool(e->name));
    if (const auto* e = event.as<E::ToolFinished>()) {
        // The asking tool can only have finished if its request is settled, so waiting ends here.
        // With a pending Bash request without an id, a finished Read merely clears the current
        // tool, while a finished Bash moves on to Processing.
        if (isPendingTool(context, *e))
            return go(S::Processing, clearPermissionAndTool());
        return go(S::AwaitingPermission, clearTool());
    }
    // The agent's text often arrives from its transcript while its permission request is
    // still open; the request stays pending until it is answered or overtaken.
    if (event.is<E::ResponseReceived>())
        return go(S::AwaitingPermission);
    if (event.is<E::SessionEnded>())
        return go(S::Ended, reset());
    return std::nullopt;
}

// Tool activity or agent text counts as a sign that compacting is over, so a missed
// CompactingFinished does not leave the session stuck. Prompts, cancellations and permission
// requests are not accepted in this state.
Result fromCompacting(const E& event)
{
    if (event.is<E::CompactingFinished>())
        return go(S::Processing);
    if (event.is<E::ProcessingFinished>())
        return go(S::Ready);
    if (const auto* e = event.as<E::ToolStarted>())
        return go(S::Processing, currentTool(e->name));
    if (event.is<E::ToolFinished>())
        return go(S::Processing, clearTool());
    if (event.is<E::ResponseReceived>())
        return go(S::Processing);
    if (event.is<E::SessionEnded>())
        return go(S::Ended, reset());
    return std::nullopt;
}

} // namespace

// Pure lookup: the same arguments give the same result. The context is read only in
// AwaitingPermission, to match a finished tool with the open request.
std::optional<SessionTransitionResult> SessionTransitionTable::transition(SessionState from, const SessionEvent& event,
                                                                         const SessionContext& context)
{
    switch (from) {
    case S::Disconnected:
        if (event.is<E::StartSession>())
            return go(S::Starting);
        return std::nullopt;
    case S::Starting:
        if (const auto* e = event.as<E::SessionConnected>())
            return go(S::Ready, agentSession(e->agentSessionId));
        // A failed start falls back to Disconnected with the error recorded, from where
        // StartSession is accepted again.
        if (const auto* e = event.as<E::SessionFailed>()) {
            const QString error = e->error;
            return go(S::Disconnected, [error](const SessionContext& c) { return c.withError(error); });
        }
        // A session that ends before it ever connected returns to Disconnected, not Ended.
        if (event.is<E::SessionEnded>())
            return go(S::Disconnected, reset());
        return std::nullopt;
    case S::Ready:
        return fromReady(event);
    case S::Processing:
        return fromProcessing(event);
    case S::AwaitingPermission:
        return fromAwaitingPermission(event, context);
    case S::Compacting:
        return fromCompacting(event);
    case S::Ended:
        if (event.is<E::StartSession>())
            return go(S::Starting, reset());
        // An ended session can be picked up again by a connection alone, skipping Starting.
        if (const auto* e = event.as<E::SessionConnected>())
            return go(S::Ready, agentSession(e->agentSessionId));
        return std::nullopt;
    }
    return std::nullopt;
}

// Payloads here are placeholders; only the kinds matter. PermissionResponded is listed once as
// granted, although a refusal is accepted too. For ToolFinished the resulting state still depends
// on the context, which this list cannot show.
QList<SessionEvent> SessionTransitionTable::validEvents(SessionState state)
{
    switch (state) {
    case S::Disconnected:
        return { E::StartSession {} };
    case S::Starting:
        return { E::SessionConnected {}, E::SessionFailed {}, E::SessionEnded {} };
    case S::Ready:
        return { E::UserPromptSubmitted {}, E::ProcessingStarted {}, E::SessionEnded {}, E::ToolStarted {},
                 E::PermissionRequested {}, E::ResponseReceived {} };
    case S::Processing:
        return { E::ProcessingFinished {}, E::PermissionRequested {}, E::CompactingStarted {}, E::ToolStarted {},
                 E::ToolFinished {}, E::ResponseReceived {}, E::UserCancelled {}, E::SessionEnded {} };
    case S::AwaitingPermission:
        return { E::PermissionRequested {}, E::PermissionResponded { true, false }, E::UserCancelled {},
                 E::ProcessingStarted {}, E::ProcessingFinished {}, E::ToolStarted {}, E::ToolFinished {},
                 E::ResponseReceived {}, E::SessionEnded {} };
    case S::Compacting:
        return { E::CompactingFinished {}, E::ProcessingFinished {}, E::ToolStarted {}, E::ToolFinished {},
                 E::ResponseReceived {}, E::SessionEnded {} };
    case S::Ended:
        return { E::StartSession {}, E::SessionConnected {} };
    }
    return {};
}

} // namespace zelvio
