#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <optional>

namespace zelvio {

// One line of a diff as the chat draws it, numbered in the file it belongs to: the new file
// for additions and context, the old file for deletions.
struct ChatDiffLine {
    enum class LineType { Addition, Deletion, Context };

    QUuid id = QUuid::createUuid();
    LineType type = LineType::Context;
    // Without the leading marker character.
    QString content {};
    // None for a line that had no marker (such as "\ No newline at end of file").
    std::optional<qint64> lineNumber {};
};

// One hunk of a file edit with numbered lines. The header is kept as the patch gave it.
struct ChatDiffHunk {
    QUuid id = QUuid::createUuid();
    qint64 oldStart = 1;
    qint64 oldLines = 0;
    qint64 newStart = 1;
    qint64 newLines = 0;
    QList<ChatDiffLine> lines {};

    // Reads the structured-patch form (one map per hunk with "oldStart", "oldLines",
    // "newStart", "newLines" and "lines"). A map without a list of texts under "lines" is
    // skipped; missing header numbers read as 1, 0, 1, 0. Never fails.
    static QList<ChatDiffHunk> hunks(const QVariantList& structuredPatch);
};

namespace detail {

// The header numbers and line texts of one structured-patch map, or nothing when "lines"
// is not a list of texts. Shared by the chat's diff model and the agent diff reader.
struct PatchHunkFields {
    qint64 oldStart = 1;
    qint64 oldLines = 0;
    qint64 newStart = 1;
    qint64 newLines = 0;
    QStringList lines;
};
std::optional<PatchHunkFields> readPatchHunk(const QVariant& hunk);

} // namespace detail

} // namespace zelvio
