/*
 * Converts a subagent record to and from a JSON object; reading asks the reader for its verdict
 * once, after both keys, and returns nothing on failure.
 */
#include "core/subagent_info.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject SubagentInfo::toJson() const
{
    return QJsonObject { { QLatin1String("id"), id }, { QLatin1String("type"), type } };
}

std::optional<SubagentInfo> SubagentInfo::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    SubagentInfo info;
    info.id = reader.string(QLatin1String("id"));
    info.type = reader.string(QLatin1String("type"));
    if (!reader.ok())
        return std::nullopt;
    return info;
}

} // namespace zelvio
