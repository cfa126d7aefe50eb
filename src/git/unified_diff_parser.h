#pragma once

#include "git/diff_model.h"

#include <QStringList>

namespace zelvio {

// git's unified diff (with its "diff --git" extended headers) into files, hunks and numbered
// lines. Pure: nothing it cannot read raises, it is skipped.
namespace UnifiedDiffParser {

template<typename T>
struct Step {
    qsizetype next = 0;   // the first line not consumed
    std::optional<T> value;
};

// The whole output of a diff command.
QList<DiffFile> parseDiffOutput(const QString& text);

// One file section, from its "diff --git" line up to the next one. Nothing when the section
// names no path.
Step<DiffFile> parseFileDiff(const QStringList& lines, qsizetype start);

// One hunk, from its "@@" header up to the next header or file. Nothing when the header
// cannot be read.
Step<DiffHunk> parseHunk(const QStringList& lines, qsizetype start);

// A path as git prints it: C-style quoted ("\"a\\303\\251\"") when it holds special bytes,
// else as is.
QString unquotePath(const QString& text);

} // namespace UnifiedDiffParser

} // namespace zelvio
