#pragma once

#include "core/enum_text.h"

#include <QString>
#include <array>

namespace zelvio {

// Where a session's coding agent is: launched, connected, busy, waiting for a permission
// answer, compacting or ended. The text form is the case name.
enum class SessionState { Disconnected, Starting, Ready, Processing, AwaitingPermission, Compacting, Ended };

inline constexpr std::array<SessionState, 7> allSessionStates {
    SessionState::Disconnected, SessionState::Starting,   SessionState::Ready, SessionState::Processing,
    SessionState::AwaitingPermission, SessionState::Compacting, SessionState::Ended,
};

QString toString(SessionState state);
template<>
std::optional<SessionState> fromString<SessionState>(QStringView text);

// Connected and alive: ready, processing, awaiting permission or compacting.
bool isActive(SessionState state);
QString displayName(SessionState state);
// The badge colour: "gray", "orange", "green", "blue" or "purple".
QString statusColorName(SessionState state);

} // namespace zelvio
