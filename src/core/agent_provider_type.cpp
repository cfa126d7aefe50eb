/*
 * Maps agent providers to their stored text and back through one table; session records are
 * written with these texts, so renaming one affects records already saved.
 */
#include "core/agent_provider_type.h"

namespace zelvio {

namespace {

constexpr detail::EnumTextTable<AgentProviderType, 2> texts {{
    { AgentProviderType::ClaudeCode, "claude_code" },
    { AgentProviderType::OpenCode, "open_code" },
}};

} // namespace

QString toString(AgentProviderType type)
{
    return detail::enumText(texts, type);
}

template<>
std::optional<AgentProviderType> fromString<AgentProviderType>(QStringView text)
{
    return detail::enumFromText(texts, text);
}

} // namespace zelvio
