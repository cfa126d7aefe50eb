/*
 * Converts the summary of a tool call to and from JSON under one key per field. Three texts are
 * required, while secondaryInfo may be absent in both directions.
 */
#include "core/tool_detail_data.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject ToolDetailData::toJson() const
{
    QJsonObject object {
        { QLatin1String("toolName"), toolName },
        { QLatin1String("primaryInfo"), primaryInfo },
        { QLatin1String("resultInfo"), resultInfo },
    };
    insertIfPresent(object, QLatin1String("secondaryInfo"), secondaryInfo);
    return object;
}

std::optional<ToolDetailData> ToolDetailData::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    ToolDetailData detail;
    detail.toolName = reader.string(QLatin1String("toolName"));
    detail.primaryInfo = reader.string(QLatin1String("primaryInfo"));
    detail.secondaryInfo = reader.optionalString(QLatin1String("secondaryInfo"));
    detail.resultInfo = reader.string(QLatin1String("resultInfo"));
    // Checked only after the last read, so a failure at one of the keys discards the whole record
    // and no half-filled summary gets out.
    if (!reader.ok())
        return std::nullopt;
    return detail;
}

} // namespace zelvio
