/*
 * Compares the hunks made for OpenCode edits with tables of expected ones. One table feeds old and
 * new texts to buildOpenCodeDiff, which pairs lines by position; the other feeds unified patches
 * to openCodeDiffFromPatch, which keeps the hunks it is given. Both flatten a hunk's lines to
 * marked text through printed() and check its four position numbers separately. Single tests add
 * the merging of nearby changes and the patches that give no diff.
 */
#include "agents/opencode/opencode_diff_builder.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using LineType = AgentDiffLine::LineType;

// "+a", "-b", " c": one text per line, the way a diff view would print it.
QStringList printed(const AgentDiffHunk& hunk)
{
    QStringList lines;
    for (const AgentDiffLine& line : hunk.lines) {
        // A line that is neither an addition nor a deletion counts as context and gets a space.
        const QChar marker = line.type == LineType::Addition ? u'+' : line.type == LineType::Deletion ? u'-' : u' ';
        lines << marker + line.content;
    }
    return lines;
}

// Starts count from 1. A side without lines, such as the old side of a new file, is 0, 0.
struct ExpectedHunk {
    qint64 oldStart, oldLines, newStart, newLines;
    QStringList lines;
};

struct DiffCase {
    const char* name;
    QString oldText;
    QString newText;
    bool isNewFile;
    // Kept apart from isNewFile, which is the input flag: an empty old text makes a new file even
    // when the flag is false.
    bool expectNewFile;
    QList<ExpectedHunk> hunks;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const DiffCase& c, std::ostream* out) { *out << c.name; }
};

QString numbered(int count, const QString& first = {}, const QString& last = {})
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    if (!first.isEmpty())
        lines.first() = first;
    if (!last.isEmpty())
        lines.last() = last;
    return lines.join(u'\n');
}

class OpenCodeDiffBuilderTable : public ::testing::TestWithParam<DiffCase> { };

} // namespace

TEST_P(OpenCodeDiffBuilderTable, BuildsPositionalHunks)
{
    const DiffCase& c = GetParam();
    const AgentDiffData diff = buildOpenCodeDiff(QStringLiteral("/work/src/a.txt"), c.oldText, c.newText, c.isNewFile);
    EXPECT_EQ(diff.filePath, QStringLiteral("/work/src/a.txt"));
    EXPECT_EQ(diff.isNewFile, c.expectNewFile);
    // Must stop the test on a mismatch, because the loop indexes diff.hunks by the expected count.
    ASSERT_EQ(diff.hunks.size(), c.hunks.size());
    for (qsizetype i = 0; i < c.hunks.size(); ++i) {
        const AgentDiffHunk& hunk = diff.hunks[i];
        const ExpectedHunk& expected = c.hunks[i];
        EXPECT_EQ(hunk.oldStart, expected.oldStart) << "hunk " << i;
        EXPECT_EQ(hunk.oldLines, expected.oldLines) << "hunk " << i;
        EXPECT_EQ(hunk.newStart, expected.newStart) << "hunk " << i;
        EXPECT_EQ(hunk.newLines, expected.newLines) << "hunk " << i;
        EXPECT_EQ(printed(hunk), expected.lines) << "hunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCodeDiffBuilderTable,
    ::testing::Values(
        DiffCase { "ChangedMiddleLine", "a\nb\nc", "a\nX\nc", false, false, { { 1, 3, 1, 3, { " a", "-b", "+X", " c" } } } },
        // Positional, not a longest common subsequence: an inserted first line shifts the rest.
        DiffCase { "InsertedFirstLineShiftsTheRest", "b\nc", "a\nb\nc", false, false,
                   { { 1, 2, 1, 3, { "-b", "+a", "-c", "+b", "+c" } } } },
        DiffCase { "FarApartChangesGiveTwoHunks", numbered(20), numbered(20, "first", "last"), false, false,
                   { { 1, 4, 1, 4, { "-line 1", "+first", " line 2", " line 3", " line 4" } },
                     { 17, 4, 17, 4, { " line 17", " line 18", " line 19", "-line 20", "+last" } } } },
        DiffCase { "EqualTextsGiveNoHunks", "a\nb\n", "a\nb\n", false, false, {} },
        DiffCase { "TrailingLineFeedAddsAnEmptyLine", "a", "a\n", false, false, { { 1, 1, 1, 2, { " a", "+" } } } },
        DiffCase { "CarriageReturnsStayInTheLine", "a\r\nb", "a\nb", false, false,
                   { { 1, 2, 1, 2, { "-a\r", "+a", " b" } } } },
        DiffCase { "RemovedTailLines", "a\nb\nc\nd", "a\nb", false, false, { { 1, 4, 1, 2, { " a", " b", "-c", "-d" } } } },
        DiffCase { "EmptyOldTextIsANewFile", "", "x\ny", false, true, { { 0, 0, 1, 2, { "+x", "+y" } } } },
        DiffCase { "NewFileFlagIgnoresTheOldText", "old\ntext", "x", true, true, { { 0, 0, 1, 1, { "+x" } } } },
        DiffCase { "NewEmptyFileIsOneEmptyAddedLine", "", "", true, true, { { 0, 0, 1, 1, { "+" } } } }),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

TEST(OpenCodeDiffBuilder, ChangesWhoseContextTouchesShareOneHunk)
{
    // Changes on lines 1 and 5: their context windows (three operations each side) meet.
    const AgentDiffData diff = buildOpenCodeDiff("f", numbered(10), numbered(10).replace("line 1\n", "one\n").replace("line 5", "five"), false);
    ASSERT_EQ(diff.hunks.size(), 1);
    EXPECT_EQ(diff.additions(), 2);
    EXPECT_EQ(diff.deletions(), 2);
    EXPECT_EQ(diff.hunks[0].oldStart, 1);
    EXPECT_EQ(diff.hunks[0].oldLines, 8);
    EXPECT_EQ(diff.hunks[0].newLines, 8);
}

// The unified diffs OpenCode 1.18 and 1.19 send as "patch" with an edit.
struct PatchCase {
    const char* name;
    QString patch;
    // An expected result here, not an input as in DiffCase: the function gets only a path and the
    // patch.
    bool isNewFile;
    QList<ExpectedHunk> hunks;
    friend void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }
};

class OpenCodePatchDiff : public ::testing::TestWithParam<PatchCase> { };

TEST_P(OpenCodePatchDiff, KeepsTheAgentsHunks)
{
    const PatchCase& c = GetParam();
    const std::optional<AgentDiffData> diff = openCodeDiffFromPatch(QStringLiteral("/p/notes.txt"), c.patch);
    // The optional must hold a value before the checks below dereference it.
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->filePath, QStringLiteral("/p/notes.txt"));
    EXPECT_EQ(diff->isNewFile, c.isNewFile);
    ASSERT_EQ(diff->hunks.size(), c.hunks.size());
    for (qsizetype i = 0; i < c.hunks.size(); ++i) {
        const AgentDiffHunk& hunk = diff->hunks[i];
        const ExpectedHunk& expected = c.hunks[i];
        // Compared as one list, so a failure shows all four numbers together.
        EXPECT_EQ(QList<qint64>({ hunk.oldStart, hunk.oldLines, hunk.newStart, hunk.newLines }),
                  QList<qint64>({ expected.oldStart, expected.oldLines, expected.newStart, expected.newLines }));
        EXPECT_EQ(printed(hunk), expected.lines);
    }
}

// A count missing from a hunk header means 1, so "-10 +10,2" is expected as { 10, 1, 10, 2 }. The
// "No newline at end of file" marker is not a line of the hunk. Carriage returns at line ends are
// dropped here, while buildOpenCodeDiff keeps them, and a wholly empty line inside a hunk is an
// empty context line. The last case shows that file headers are optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCodePatchDiff,
    ::testing::Values(
        // Exactly what the agent sent for an edit of one line.
        PatchCase { "OneLineEdited",
                    "Index: /p/notes.txt\n===================================================================\n"
                    "--- /p/notes.txt\n+++ /p/notes.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n",
                    false, { { 1, 3, 1, 3, { " one", "-two", "+TWO", " three" } } } },
        PatchCase { "NewFileFromLineZero", "--- /p/notes.txt\n+++ /p/notes.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n", true,
                    { { 0, 0, 1, 2, { "+a", "+b" } } } },
        PatchCase { "NewFileFromDevNull", "--- /dev/null\n+++ /p/notes.txt\n@@ -0,0 +1 @@\n+a\n\\ No newline at end of file\n", true,
                    { { 0, 0, 1, 1, { "+a" } } } },
        PatchCase { "TwoHunks", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n@@ -10 +10,2 @@\n x\n+y\n", false,
                    { { 1, 2, 1, 2, { "-a", "+A", " b" } }, { 10, 1, 10, 2, { " x", "+y" } } } },
        // A removed line "-- x" and an added "++ y" look like file headers but are hunk lines.
        PatchCase { "LinesThatLookLikeHeaders", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n--- x\n+++ y\n keep\n", false,
                    { { 1, 2, 1, 2, { "--- x", "+++ y", " keep" } } } },
        PatchCase { "EmptyContextLineAndCarriageReturns", "@@ -1,3 +1,3 @@\r\n a\r\n\r\n-b\r\n+c\r\n", false,
                    { { 1, 3, 1, 3, { " a", " ", "-b", "+c" } } } }),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Expects no value at all, not a diff with zero hunks, for an empty patch, headers without a hunk,
// a start that is not a number, and a start of twenty digits, which exceeds the 64-bit range.
TEST(OpenCodePatchDiff, GivesNothingWithoutAReadableHunk)
{
    for (const QString& patch : { QString(), QStringLiteral("Index: a\n--- a\n+++ a\n"), QStringLiteral("@@ -x +1 @@\n+a\n"),
                                  QStringLiteral("@@ -99999999999999999999,1 +1 @@\n+a\n") }) {
        SCOPED_TRACE(patch.toStdString());
        EXPECT_FALSE(openCodeDiffFromPatch(QStringLiteral("a"), patch));
    }
}
