/*
 * Converts a tool call to and from JSON, passing the nested diff and summary to their own types,
 * and derives a readable name for MCP tools. Optional members are written only when present, so an
 * absent one stays absent after a round trip.
 */
#include "core/tool_info.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject ToolInfo::toJson() const
{
    QJsonObject object { { QLatin1String("name"), name } };
    insertIfPresent(object, QLatin1String("input"), input);
    insertIfPresent(object, QLatin1String("toolUseId"), toolUseId);
    if (diffData)
        object.insert(QLatin1String("diffData"), diffData->toJson());
    if (toolDetailData)
        object.insert(QLatin1String("toolDetailData"), toolDetailData->toJson());
    return object;
}

std::optional<ToolInfo> ToolInfo::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    ToolInfo tool;
    tool.name = reader.string(QLatin1String("name"));
    tool.input = reader.optionalString(QLatin1String("input"));
    tool.toolUseId = reader.optionalString(QLatin1String("toolUseId"));
    if (const auto diff = reader.optionalObject(QLatin1String("diffData"))) {
        tool.diffData = AgentDiffData::fromJson(*diff);
        // A nested object that is present but unreadable rejects the whole tool call; only a
        // missing one is accepted as empty. The summary below follows the same rule.
        if (!tool.diffData)
            return std::nullopt;
    }
    if (const auto detail = reader.optionalObject(QLatin1String("toolDetailData"))) {
        tool.toolDetailData = ToolDetailData::fromJson(*detail);
        if (!tool.toolDetailData)
            return std::nullopt;
    }
    if (!reader.ok())
        return std::nullopt;
    return tool;
}

QString ToolInfo::readableName(const QString& name)
{
    if (!name.startsWith(QLatin1String("mcp__")))
        return name;
    // The server's name may hold single underscores; the tool's name follows the last "__".
    const qsizetype separator = name.lastIndexOf(QLatin1String("__"));
    QString words = name.mid(separator + 2).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    // In "mcp__x" the last "__" is the one of the prefix, at index 3, so there is no tool part and
    // the name stays as it is. The check for empty words also protects the access to the first
    // character below.
    if (separator < 5 || words.isEmpty())
        return name;
    words[0] = words[0].toUpper();
    return words;
}

} // namespace zelvio
