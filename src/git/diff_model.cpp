/*
 * Turns the parts of a diff into display text and counts, and maps file statuses to letters and
 * back; the functions work from their arguments or the file's own fields and change neither.
 */
#include "git/diff_model.h"

namespace zelvio {

QString DiffLine::prefix(LineType type)
{
    switch (type) {
    case LineType::addition:
        return QStringLiteral("+");
    case LineType::deletion:
        return QStringLiteral("-");
    // An empty line shares the blank marker, so both leave the switch for the common return.
    case LineType::context:
    case LineType::empty:
        break;
    }
    return QStringLiteral(" ");
}

QString DiffFile::fileName() const
{
    QString trimmed = path;
    // Without this, a path ending in a slash would yield an empty name: "src/lib/" becomes
    // "src/lib" and then "lib".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

QString DiffFile::displayPath() const
{
    if (oldPath && *oldPath != path)
        return *oldPath + QStringLiteral(" \u2192 ") + path;
    return path;
}

DiffFile::Stats DiffFile::stats() const
{
    Stats stats;
    for (const DiffHunk& hunk : hunks) {
        for (const DiffLine& line : hunk.lines) {
            if (line.type == DiffLine::LineType::addition)
                ++stats.additions;
            else if (line.type == DiffLine::LineType::deletion)
                ++stats.deletions;
        }
    }
    return stats;
}

QString DiffFile::toString(FileStatus status)
{
    switch (status) {
    case FileStatus::added:
        return QStringLiteral("A");
    case FileStatus::modified:
        return QStringLiteral("M");
    case FileStatus::deleted:
        return QStringLiteral("D");
    case FileStatus::renamed:
        return QStringLiteral("R");
    case FileStatus::copied:
        return QStringLiteral("C");
    case FileStatus::unmerged:
        return QStringLiteral("U");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("M");
}

std::optional<DiffFile::FileStatus> DiffFile::statusFromString(const QString& text)
{
    // Searches through toString, so the letters are defined in one place. "R" gives renamed; "r"
    // or "" gives none.
    for (FileStatus status : { FileStatus::added, FileStatus::modified, FileStatus::deleted, FileStatus::renamed,
                               FileStatus::copied, FileStatus::unmerged }) {
        if (toString(status) == text)
            return status;
    }
    return std::nullopt;
}

} // namespace zelvio
