/*
 * Produces diff hunks for an edit in two ways: by comparing two texts index by index, or by
 * parsing a unified diff that already has hunks. For two texts, positionalOperations lists the
 * rows in display order, includedOperations marks those near a change, and buildOpenCodeDiff
 * copies the marked rows, opening a new hunk after each gap. For a patch, hunkHeader supplies the
 * line counts that openCodeDiffFromPatch counts down to tell content from headers.
 */
#include "agents/opencode/opencode_diff_builder.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <vector>

namespace zelvio {

namespace {

using LineType = AgentDiffLine::LineType;

// How many operations of context each change brings into its hunk on either side.
constexpr qsizetype contextOperations = 3;

// One row of the diff, with 0-based indexes into the line lists. Context carries both indexes, a
// deletion only the old one and an addition only the new one; the switch in buildOpenCodeDiff
// dereferences them on that basis.
struct Operation {
    std::optional<qsizetype> oldIndex;
    std::optional<qsizetype> newIndex;
    LineType type = LineType::Context;
};

// Split at every line feed only: a trailing line feed gives an empty last line and carriage
// returns stay part of their line, so the diff shows exactly what changed.
QStringList linesOf(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}

AgentDiffData newFileDiff(const QString& filePath, const QStringList& newLines)
{
    AgentDiffHunk hunk;
    // The absent old side is numbered 0 with a count of 0, as "-0,0" in a unified diff. New text
    // "a\nb" gives new start 1 and count 2; an empty new text still gives one empty addition,
    // since split returns one element.
    hunk.oldStart = 0;
    hunk.oldLines = 0;
    hunk.newStart = 1;
    hunk.newLines = newLines.size();
    hunk.lines.reserve(newLines.size());
    for (const QString& line : newLines)
        hunk.lines.append(AgentDiffLine { LineType::Addition, line });
    return AgentDiffData { filePath, true, { hunk } };
}

std::vector<Operation> positionalOperations(const QStringList& oldLines, const QStringList& newLines)
{
    std::vector<Operation> operations;
    operations.reserve(size_t(oldLines.size() + newLines.size()));
    const qsizetype shared = std::min(oldLines.size(), newLines.size());
    // A changed line puts its deletion directly before its addition, so a run of changes
    // alternates instead of grouping. Old A, B, C against new A, X gives context A, delete B, add
    // X, delete C.
    for (qsizetype i = 0; i < shared; ++i) {
        if (oldLines[i] == newLines[i]) {
            operations.push_back({ i, i, LineType::Context });
            continue;
        }
        operations.push_back({ i, std::nullopt, LineType::Deletion });
        operations.push_back({ std::nullopt, i, LineType::Addition });
    }
    // At most one of these two loops runs, because shared is the length of the shorter list.
    for (qsizetype i = shared; i < oldLines.size(); ++i)
        operations.push_back({ i, std::nullopt, LineType::Deletion });
    for (qsizetype j = shared; j < newLines.size(); ++j)
        operations.push_back({ std::nullopt, j, LineType::Addition });
    return operations;
}

std::vector<bool> includedOperations(const std::vector<Operation>& operations)
{
    const qsizetype count = qsizetype(operations.size());
    std::vector<bool> included(operations.size(), false);
    // The window counts operations, not lines, and a replaced line is two operations. With 20
    // operations and one change at index 10, indexes 7 to 13 are marked; near either end the
    // window is cut to the list.
    for (qsizetype k = 0; k < count; ++k) {
        if (operations[size_t(k)].type == LineType::Context)
            continue;
        const qsizetype first = std::max<qsizetype>(k - contextOperations, 0);
        const qsizetype last = std::min<qsizetype>(k + contextOperations, count - 1);
        for (qsizetype index = first; index <= last; ++index)
            included[size_t(index)] = true;
    }
    return included;
}

} // namespace

AgentDiffData buildOpenCodeDiff(const QString& filePath, const QString& oldText, const QString& newText, bool isNewFile)
{
    const QStringList newLines = linesOf(newText);
    // This also keeps an empty old text from being compared as one empty line, which would show up
    // as a deleted or unchanged blank line.
    if (isNewFile || oldText.isEmpty())
        return newFileDiff(filePath, newLines);

    const QStringList oldLines = linesOf(oldText);
    const std::vector<Operation> operations = positionalOperations(oldLines, newLines);
    const std::vector<bool> included = includedOperations(operations);

    AgentDiffData diff { filePath, false, {} };
    AgentDiffHunk hunk;
    bool needsStart = true;
    std::optional<qsizetype> lastIncluded;

    const auto closeHunk = [&] {
        diff.hunks.append(hunk);
        hunk = AgentDiffHunk {};
        needsStart = true;
    };

    for (qsizetype k = 0; k < qsizetype(operations.size()); ++k) {
        if (!included[size_t(k)])
            continue;
        const Operation& operation = operations[size_t(k)];
        // An unmarked operation in between splits the hunk. Changes at 5 and 12 mark 2-8 and 9-15,
        // which touch and share a hunk; changes at 5 and 13 mark 2-8 and 10-16, so reaching 10
        // with 8 as the last one closes the first hunk.
        if (lastIncluded && *lastIncluded + 1 < k && !hunk.lines.isEmpty())
            closeHunk();
        if (needsStart) {
            // A deletion has no new index and an addition no old one: the other side's index
            // stands in, which is where the change sits in that file.
            hunk.oldStart = operation.oldIndex.value_or(operation.newIndex.value_or(0)) + 1;
            hunk.newStart = operation.newIndex.value_or(operation.oldIndex.value_or(0)) + 1;
            needsStart = false;
        }
        switch (operation.type) {
        case LineType::Deletion:
            hunk.lines.append(AgentDiffLine { LineType::Deletion, oldLines[*operation.oldIndex] });
            ++hunk.oldLines;
            break;
        case LineType::Context:
            hunk.lines.append(AgentDiffLine { LineType::Context, oldLines[*operation.oldIndex] });
            ++hunk.oldLines;
            ++hunk.newLines;
            break;
        case LineType::Addition:
            hunk.lines.append(AgentDiffLine { LineType::Addition, newLines[*operation.newIndex] });
            ++hunk.newLines;
            break;
        }
        lastIncluded = k;
    }
    // The last hunk has no gap after it to close it. Identical texts mark nothing, so they give a
    // diff without hunks.
    if (!hunk.lines.isEmpty())
        diff.hunks.append(hunk);
    return diff;
}

namespace {

// "@@ -a[,b] +c[,d] @@ ...": the four numbers, a missing count meaning one line.
std::optional<AgentDiffHunk> hunkHeader(QStringView line)
{
    static const QRegularExpression pattern(QStringLiteral("^@@ -(\\d+)(?:,(\\d+))? \\+(\\d+)(?:,(\\d+))? @@"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = true;
    // Notes a failed conversion in ok instead of returning early, so a number too large for qint64
    // rejects the whole header. "@@ -12 +14,3 @@" reads as old start 12, count 1, new start 14,
    // count 3.
    const auto number = [&](int group, qint64 absent) -> qint64 {
        if (!match.hasCaptured(group))
            return absent;
        bool converted = false;
        const qint64 value = match.capturedView(group).toLongLong(&converted);
        ok = ok && converted;
        return value;
    };
    AgentDiffHunk hunk;
    hunk.oldStart = number(1, 0);
    hunk.oldLines = number(2, 1);
    hunk.newStart = number(3, 0);
    hunk.newLines = number(4, 1);
    if (!ok)
        return std::nullopt;
    return hunk;
}

} // namespace

std::optional<AgentDiffData> openCodeDiffFromPatch(const QString& filePath, const QString& patch)
{
    AgentDiffData diff { filePath, false, {} };
    bool oldSideIsEmpty = false;
    std::optional<AgentDiffHunk> hunk;
    // Lines still owed to the open hunk by its header: a hunk line that starts with "---" or
    // "+++" is content, not the next file's header.
    qint64 oldLeft = 0;
    qint64 newLeft = 0;
    const auto closeHunk = [&] {
        if (hunk)
            diff.hunks.append(*std::exchange(hunk, std::nullopt));
    };

    const QStringList lines = patch.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QStringView line = lines[index];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // While either side still owes lines, prefixes such as "---" and "@@" have no header
        // meaning. After "@@ -1,2 +1,2 @@", a line "--- x" is the deletion of "-- x".
        const bool owed = hunk && (oldLeft > 0 || newLeft > 0);
        if (!owed && line.startsWith(QLatin1StringView("@@"))) {
            closeHunk();
            // An unreadable header leaves hunk empty, so after the break the earlier hunks are
            // kept and the final closeHunk adds nothing.
            hunk = hunkHeader(line);
            if (!hunk)
                break;
            oldLeft = hunk->oldLines;
            newLeft = hunk->newLines;
            continue;
        }
        if (!owed) {
            if (line.startsWith(QLatin1StringView("--- ")))
                oldSideIsEmpty = line.mid(4).startsWith(QLatin1StringView("/dev/null"));
            // Headers, "Index:" lines, the separator, and anything after the last hunk.
            continue;
        }
        // The no-newline marker belongs to neither side, so it must not reduce the counts.
        if (line.startsWith(QLatin1Char('\\')))
            continue;
        // A wholly empty line is taken as an empty context line without its leading space, and
        // uses up one line on both sides.
        const QChar marker = line.isEmpty() ? QLatin1Char(' ') : line.front();
        const QString content = line.isEmpty() ? QString() : line.mid(1).toString();
        if (marker == QLatin1Char('+')) {
            hunk->lines.append(AgentDiffLine { AgentDiffLine::LineType::Addition, content });
            --newLeft;
        } else if (marker == QLatin1Char('-')) {
            hunk->lines.append(AgentDiffLine { AgentDiffLine::LineType::Deletion, content });
            --oldLeft;
        } else if (marker == QLatin1Char(' ')) {
            hunk->lines.append(AgentDiffLine { AgentDiffLine::LineType::Context, content });
            --oldLeft;
            --newLeft;
        } else {
            // Not a hunk line: the hunk ends short of its header's count.
            closeHunk();
        }
    }
    closeHunk();
    if (diff.hunks.isEmpty())
        return std::nullopt;
    // all_of is true for an empty list; the return above ensures that there is at least one hunk
    // to judge by.
    diff.isNewFile = oldSideIsEmpty
        || std::all_of(diff.hunks.cbegin(), diff.hunks.cend(),
                       [](const AgentDiffHunk& each) { return each.oldStart == 0 && each.oldLines == 0; });
    return diff;
}

} // namespace zelvio
