#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The agent program that drives a session; stored as "claude_code" or "open_code".
enum class AgentProviderType { ClaudeCode, OpenCode };

inline constexpr std::array<AgentProviderType, 2> allAgentProviderTypes {
    AgentProviderType::ClaudeCode,
    AgentProviderType::OpenCode,
};

QString toString(AgentProviderType type);
template<>
std::optional<AgentProviderType> fromString<AgentProviderType>(QStringView text);

} // namespace zelvio
