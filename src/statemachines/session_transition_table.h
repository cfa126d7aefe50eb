#pragma once

#include "statemachines/session_context.h"
#include "statemachines/session_event.h"
#include "statemachines/session_state.h"

#include <QList>
#include <functional>
#include <optional>

namespace zelvio {

// The outcome of one session-table row: the next state and, optionally, how the context
// changes (built from the event's payload only). Equal when the states are equal.
struct SessionTransitionResult {
    using ContextUpdate = std::function<SessionContext(const SessionContext&)>;

    SessionState newState = SessionState::Disconnected;
    ContextUpdate contextUpdate;

    bool operator==(const SessionTransitionResult& other) const { return newState == other.newState; }
};

// The rule book of the agent-session machine. It asks for no side effects.
class SessionTransitionTable {
public:
    // Nothing when the state ignores the event.
    static std::optional<SessionTransitionResult> transition(SessionState from, const SessionEvent& event,
                                                             const SessionContext& context);
    // Sample events with a row in the state (empty strings, absent optionals).
    static QList<SessionEvent> validEvents(SessionState state);
};

} // namespace zelvio
