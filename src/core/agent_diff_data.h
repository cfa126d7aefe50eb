#pragma once

#include "core/enum_text.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

namespace zelvio {

// One line of a diff hunk: its kind and its text, without the diff marker or a line end.
struct AgentDiffLine {
    enum class LineType { Addition, Deletion, Context };

    LineType type = LineType::Context;
    QString content {};

    bool operator==(const AgentDiffLine&) const = default;

    QJsonObject toJson() const;
    static std::optional<AgentDiffLine> fromJson(const QJsonObject& object);
};

QString toString(AgentDiffLine::LineType type);
template<>
std::optional<AgentDiffLine::LineType> fromString<AgentDiffLine::LineType>(QStringView text);

// One hunk with the numbers of its unified-diff header. Nothing checks that the numbers
// agree with the lines: a hunk is stored as the agent reported it.
struct AgentDiffHunk {
    qint64 oldStart = 0;
    qint64 oldLines = 0;
    qint64 newStart = 0;
    qint64 newLines = 0;
    QList<AgentDiffLine> lines {};

    bool operator==(const AgentDiffHunk&) const = default;

    QJsonObject toJson() const;
    static std::optional<AgentDiffHunk> fromJson(const QJsonObject& object);
};

// A file edit made by an agent: the edited path, whether the edit created the file, and
// the edit as hunks.
struct AgentDiffData {
    QString filePath {};
    bool isNewFile = false;
    QList<AgentDiffHunk> hunks {};

    bool operator==(const AgentDiffData&) const = default;

    // The last path component of filePath.
    QString fileName() const;
    qint64 additions() const;
    qint64 deletions() const;

    // One map per hunk with "oldStart", "oldLines", "newStart", "newLines" (integers) and
    // "lines" (texts: "+", "-" or " " followed by the content), the form Claude Code uses
    // to report an edit and the companion history carries.
    QVariantList structuredPatch() const;

    QJsonObject toJson() const;
    static std::optional<AgentDiffData> fromJson(const QJsonObject& object);
};

} // namespace zelvio
