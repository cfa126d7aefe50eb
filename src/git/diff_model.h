#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelvio {

// One body line of a hunk.
struct DiffLine {
    enum class LineType { context, addition, deletion, empty };

    QUuid id = QUuid::createUuid();
    LineType type = LineType::context;
    QString content;   // without the leading marker
    std::optional<qint64> oldLineNumber;
    std::optional<qint64> newLineNumber;

    // " ", "+", "-", " "
    static QString prefix(LineType type);

    bool operator==(const DiffLine&) const = default;
};

// One hunk: its header as written and the numbers it announces, and its lines.
struct DiffHunk {
    QUuid id = QUuid::createUuid();
    QString header;
    qint64 oldStart = 0;
    qint64 oldCount = 1;
    qint64 newStart = 0;
    qint64 newCount = 1;
    QList<DiffLine> lines;

    bool operator==(const DiffHunk&) const = default;
};

// One changed file of a diff. Every value gets a new id, so two loads of the same diff never
// compare equal: recognise a file across loads by its path.
struct DiffFile {
    enum class FileStatus { added, modified, deleted, renamed, copied, unmerged };

    struct Stats {
        qint64 additions = 0;
        qint64 deletions = 0;
        bool operator==(const Stats&) const = default;
    };

    QUuid id = QUuid::createUuid();
    QString path;                    // after the change, relative to the repository's top
    std::optional<QString> oldPath;  // before the change, when it differs
    FileStatus status = FileStatus::modified;
    QList<DiffHunk> hunks;

    QString fileName() const;
    // "old.txt → new.txt" for a rename, else the path.
    QString displayPath() const;
    Stats stats() const;

    // "A", "M", "D", "R", "C", "U"
    static QString toString(FileStatus status);
    static std::optional<FileStatus> statusFromString(const QString& text);

    bool operator==(const DiffFile&) const = default;
};

} // namespace zelvio
