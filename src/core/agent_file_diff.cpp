/*
 * Describes one changed file for display and converts it to and from JSON. The line counts are
 * stored values, not computed from a diff, and reading gives nothing unless the reader is ok after
 * all four fields.
 */
#include "core/agent_file_diff.h"

#include "core/json_reader.h"
#include "core/path_text.h"

#include <QStringList>

namespace zelvio {

QString AgentFileDiff::fileName() const
{
    return lastPathComponent(path);
}

QString AgentFileDiff::displayDescription() const
{
    QStringList parts;
    // Testing for at least 1 also keeps a negative count from showing as "+-1". For "a.txt",
    // counts of 3 and 2 give "a.txt (+3, -2)", and 3 and 0 give "a.txt (+3)".
    if (additions >= 1)
        parts.append(QLatin1Char('+') + QString::number(additions));
    if (deletions >= 1)
        parts.append(QLatin1Char('-') + QString::number(deletions));
    if (parts.isEmpty())
        return path;
    return path + QLatin1String(" (") + parts.join(QLatin1String(", ")) + QLatin1Char(')');
}

QJsonObject AgentFileDiff::toJson() const
{
    return QJsonObject {
        { QLatin1String("path"), path },
        { QLatin1String("status"), status },
        { QLatin1String("additions"), additions },
        { QLatin1String("deletions"), deletions },
    };
}

std::optional<AgentFileDiff> AgentFileDiff::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentFileDiff diff;
    diff.path = reader.string(QLatin1String("path"));
    diff.status = reader.string(QLatin1String("status"));
    diff.additions = reader.integer(QLatin1String("additions"));
    diff.deletions = reader.integer(QLatin1String("deletions"));
    if (!reader.ok())
        return std::nullopt;
    return diff;
}

} // namespace zelvio
