/*
 * Converts an agent's file edit to and from JSON, counts its added and deleted lines, and renders
 * it as a list of hunk maps. An edit holds hunks and a hunk holds lines, and both JSON directions
 * descend through these levels, each type handling its own fields. Each fromJson() reads all its
 * fields first and asks the reader once at the end, so a partly filled object is dropped rather
 * than returned. The structured patch is output only, with no reader for it here.
 */
#include "core/agent_diff_data.h"

#include "core/json_reader.h"
#include "core/path_text.h"

#include <QVariantMap>

namespace zelvio {

namespace {

// Serves both directions, so writing and reading cannot drift apart. Changing a text makes JSON
// written with the old one unreadable.
constexpr detail::EnumTextTable<AgentDiffLine::LineType, 3> lineTypeTexts {{
    { AgentDiffLine::LineType::Addition, "addition" },
    { AgentDiffLine::LineType::Deletion, "deletion" },
    { AgentDiffLine::LineType::Context, "context" },
}};

QChar marker(AgentDiffLine::LineType type)
{
    // There is no default case, so a compiler that checks enum switches can point here when a kind
    // is added. Until it gets its own case, a new kind is marked like context, with a space.
    switch (type) {
    case AgentDiffLine::LineType::Addition:
        return u'+';
    case AgentDiffLine::LineType::Deletion:
        return u'-';
    case AgentDiffLine::LineType::Context:
        break;
    }
    return u' ';
}

// Counts the stored lines and ignores the header numbers, which may disagree with them. Two hunks
// with 2 and 1 added lines give 3 additions. Nothing is cached, so the result follows changes to
// the hunks, at the cost of a full pass per call.
qint64 countLines(const QList<AgentDiffHunk>& hunks, AgentDiffLine::LineType type)
{
    qint64 count = 0;
    for (const AgentDiffHunk& hunk : hunks) {
        for (const AgentDiffLine& line : hunk.lines)
            count += line.type == type ? 1 : 0;
    }
    return count;
}

} // namespace

QString toString(AgentDiffLine::LineType type)
{
    return detail::enumText(lineTypeTexts, type);
}

template<>
std::optional<AgentDiffLine::LineType> fromString<AgentDiffLine::LineType>(QStringView text)
{
    return detail::enumFromText(lineTypeTexts, text);
}

QJsonObject AgentDiffLine::toJson() const
{
    return QJsonObject { { QLatin1String("type"), toString(type) }, { QLatin1String("content"), content } };
}

std::optional<AgentDiffLine> AgentDiffLine::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    const std::optional<LineType> type = fromString<LineType>(reader.string(QLatin1String("type")));
    const QString content = reader.string(QLatin1String("content"));
    // ok() alone is not enough: a readable text such as "moved" matches none of the three kinds
    // and leaves type empty, which must be caught before the dereference below.
    if (!reader.ok() || !type)
        return std::nullopt;
    return AgentDiffLine { *type, content };
}

QJsonObject AgentDiffHunk::toJson() const
{
    return QJsonObject {
        { QLatin1String("oldStart"), oldStart },
        { QLatin1String("oldLines"), oldLines },
        { QLatin1String("newStart"), newStart },
        { QLatin1String("newLines"), newLines },
        { QLatin1String("lines"), jsonArrayOf(lines, [](const AgentDiffLine& line) { return line.toJson(); }) },
    };
}

std::optional<AgentDiffHunk> AgentDiffHunk::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentDiffHunk hunk;
    hunk.oldStart = reader.integer(QLatin1String("oldStart"));
    hunk.oldLines = reader.integer(QLatin1String("oldLines"));
    hunk.newStart = reader.integer(QLatin1String("newStart"));
    hunk.newLines = reader.integer(QLatin1String("newLines"));
    hunk.lines = reader.records<AgentDiffLine>(QLatin1String("lines"), &AgentDiffLine::fromJson);
    if (!reader.ok())
        return std::nullopt;
    return hunk;
}

QString AgentDiffData::fileName() const
{
    return lastPathComponent(filePath);
}

qint64 AgentDiffData::additions() const
{
    return countLines(hunks, AgentDiffLine::LineType::Addition);
}

qint64 AgentDiffData::deletions() const
{
    return countLines(hunks, AgentDiffLine::LineType::Deletion);
}

QVariantList AgentDiffData::structuredPatch() const
{
    QVariantList patch;
    patch.reserve(hunks.size());
    for (const AgentDiffHunk& hunk : hunks) {
        QVariantList lines;
        lines.reserve(hunk.lines.size());
        // Kind and content merge into one text here: a deletion of "a", an addition of "b" and a
        // context line "c" become "-a", "+b" and " c", in stored order. An empty line still yields
        // its marker.
        for (const AgentDiffLine& line : hunk.lines)
            lines.append(marker(line.type) + line.content);
        patch.append(QVariantMap {
            { QStringLiteral("oldStart"), hunk.oldStart },
            { QStringLiteral("oldLines"), hunk.oldLines },
            { QStringLiteral("newStart"), hunk.newStart },
            { QStringLiteral("newLines"), hunk.newLines },
            { QStringLiteral("lines"), lines },
        });
    }
    return patch;
}

QJsonObject AgentDiffData::toJson() const
{
    return QJsonObject {
        { QLatin1String("filePath"), filePath },
        { QLatin1String("isNewFile"), isNewFile },
        { QLatin1String("hunks"), jsonArrayOf(hunks, [](const AgentDiffHunk& hunk) { return hunk.toJson(); }) },
    };
}

std::optional<AgentDiffData> AgentDiffData::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentDiffData diff;
    diff.filePath = reader.string(QLatin1String("filePath"));
    diff.isNewFile = reader.boolean(QLatin1String("isNewFile"));
    diff.hunks = reader.records<AgentDiffHunk>(QLatin1String("hunks"), &AgentDiffHunk::fromJson);
    if (!reader.ok())
        return std::nullopt;
    return diff;
}

} // namespace zelvio
