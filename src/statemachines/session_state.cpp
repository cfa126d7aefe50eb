/*
 * Supplies the texts, the badge colours and the active test for session states. The string
 * functions share one constant table: going from state to text indexes it directly, while parsing
 * searches its raw names.
 */
#include "statemachines/session_state.h"

namespace zelvio {

namespace {

struct StateText {
    SessionState state;
    const char* raw;
    const char* displayName;
    const char* color;
};

// Rows must stay in enum order, because textOf() uses the state's numeric value as the index and
// never checks the state column.
constexpr std::array<StateText, 7> texts {{
    { SessionState::Disconnected, "disconnected", "Disconnected", "gray" },
    { SessionState::Starting, "starting", "Starting", "orange" },
    { SessionState::Ready, "ready", "Ready", "green" },
    { SessionState::Processing, "processing", "Processing", "blue" },
    { SessionState::AwaitingPermission, "awaitingPermission", "Permission", "orange" },
    { SessionState::Compacting, "compacting", "Compacting", "purple" },
    { SessionState::Ended, "ended", "Ended", "gray" },
}};

const StateText& textOf(SessionState state)
{
    return texts[static_cast<std::size_t>(state)];
}

} // namespace

QString toString(SessionState state)
{
    return QString::fromLatin1(textOf(state).raw);
}

template<>
std::optional<SessionState> fromString<SessionState>(QStringView text)
{
    // Matching is exact and case-sensitive: "ready" gives Ready, while "Ready" gives nullopt.
    for (const StateText& entry : texts) {
        if (text == QLatin1String(entry.raw))
            return entry.state;
    }
    return std::nullopt;
}

// Starting does not count yet, as the agent has not connected.
bool isActive(SessionState state)
{
    return state == SessionState::Ready || state == SessionState::Processing
        || state == SessionState::AwaitingPermission || state == SessionState::Compacting;
}

QString displayName(SessionState state)
{
    return QString::fromLatin1(textOf(state).displayName);
}

QString statusColorName(SessionState state)
{
    return QString::fromLatin1(textOf(state).color);
}

} // namespace zelvio
