#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The permission mode an agent session starts with. Its text is also its identity in
// lists and pickers, and what the agent's command line receives.
enum class AgentPermissionMode { Default, AcceptEdits, BypassPermissions };

inline constexpr std::array<AgentPermissionMode, 3> allAgentPermissionModes {
    AgentPermissionMode::Default,
    AgentPermissionMode::AcceptEdits,
    AgentPermissionMode::BypassPermissions,
};

QString toString(AgentPermissionMode mode);
template<>
std::optional<AgentPermissionMode> fromString<AgentPermissionMode>(QStringView text);

} // namespace zelvio
