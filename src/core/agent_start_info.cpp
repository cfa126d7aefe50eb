/*
 * Writes and reads the report of an agent's own session start as JSON, where only the session id
 * is required and the other fields appear when they are set.
 */
#include "core/agent_start_info.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject AgentStartInfo::toJson() const
{
    QJsonObject object { { QLatin1String("agentSessionId"), agentSessionId } };
    insertIfPresent(object, QLatin1String("source"), source);
    insertIfPresent(object, QLatin1String("model"), model);
    insertIfPresent(object, QLatin1String("transcriptPath"), transcriptPath);
    return object;
}

std::optional<AgentStartInfo> AgentStartInfo::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentStartInfo info;
    info.agentSessionId = reader.string(QLatin1String("agentSessionId"));
    info.source = reader.optionalString(QLatin1String("source"));
    info.model = reader.optionalString(QLatin1String("model"));
    info.transcriptPath = reader.optionalString(QLatin1String("transcriptPath"));
    // One check after all the reads covers every field, so a half-filled record is never returned.
    if (!reader.ok())
        return std::nullopt;
    return info;
}

} // namespace zelvio
