/*
 * Converts permission modes to and from text through one table, so both directions use the same
 * spellings; a new mode needs a row here and a larger table size.
 */
#include "core/agent_permission_mode.h"

namespace zelvio {

namespace {

constexpr detail::EnumTextTable<AgentPermissionMode, 3> texts {{
    { AgentPermissionMode::Default, "default" },
    { AgentPermissionMode::AcceptEdits, "acceptEdits" },
    { AgentPermissionMode::BypassPermissions, "bypassPermissions" },
}};

} // namespace

QString toString(AgentPermissionMode mode)
{
    return detail::enumText(texts, mode);
}

template<>
std::optional<AgentPermissionMode> fromString<AgentPermissionMode>(QStringView text)
{
    return detail::enumFromText(texts, text);
}

} // namespace zelvio
