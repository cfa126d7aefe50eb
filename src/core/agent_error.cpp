/*
 * Writes an agent error to JSON and reads it back. Only the details go through the helpers for
 * optional values; a reader that is not ok after the three fields yields no error.
 */
#include "core/agent_error.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject AgentError::toJson() const
{
    QJsonObject object { { QLatin1String("code"), code }, { QLatin1String("message"), message } };
    insertIfPresent(object, QLatin1String("details"), details);
    return object;
}

std::optional<AgentError> AgentError::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentError error;
    error.code = reader.string(QLatin1String("code"));
    error.message = reader.string(QLatin1String("message"));
    error.details = reader.optionalString(QLatin1String("details"));
    if (!reader.ok())
        return std::nullopt;
    return error;
}

} // namespace zelvio
