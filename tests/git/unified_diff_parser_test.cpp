/*
 * Feeds git's unified diff text to the parser and checks the resulting files, hunks and lines
 * field by field. Some tests push a whole fixture through parseFixture, others hand short literals
 * to one parsing step. The single steps take a list of lines and a start index, and give back an
 * optional value together with the index at which to go on. The last test leaves the parser aside
 * and checks what the model types derive from their own fields.
 */
#include "git/unified_diff_parser.h"
#include "test_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace zelvio;
using Status = DiffFile::FileStatus;
using Type = DiffLine::LineType;

namespace {

// Decodes the fixture's bytes as UTF-8 before parsing, so expected names with accents must be
// built from UTF-8 as well.
QList<DiffFile> parseFixture(const QString& name)
{
    return UnifiedDiffParser::parseDiffOutput(QString::fromUtf8(test::readFixture(QStringLiteral("git/") + name)));
}

// Gives back a pointer into the caller's list, or null when no file has that path. The list must
// stay alive and unchanged while the pointer is used, so callers keep it in a local instead of
// passing a temporary.
const DiffFile* find(const QList<DiffFile>& files, const QString& path)
{
    for (const DiffFile& file : files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

} // namespace

TEST(UnifiedDiffParser, ReadsEveryKindOfChangeGitPrints)
{
    const QList<DiffFile> files = parseFixture(QStringLiteral("mixed_changes.diff"));
    struct Expected {
        const char* path;
        Status status;
        qsizetype hunks;
        qint64 additions;
        qint64 deletions;
    };
    // Rows stand in the order in which the parser returns the files and are compared by index, so
    // a file added to the fixture needs its row at the same place. The rename appears here as two
    // separate files, one added with 2 lines and one deleted with 2 lines.
    const Expected expected[] = {
        { "added.txt", Status::added, 1, 1, 0 },
        { "bin.dat", Status::modified, 0, 0, 0 },
        { "deleted.txt", Status::deleted, 1, 0, 1 },
        { "empty.txt", Status::added, 0, 0, 0 },
        { "mode.sh", Status::modified, 0, 0, 0 },
        { "nonl.txt", Status::modified, 1, 1, 1 },
        { "numbers.txt", Status::modified, 2, 2, 2 },
        { "quo\"te.txt", Status::modified, 1, 1, 1 },
        { "renamed_new.txt", Status::added, 1, 2, 0 },
        { "renamed_old.txt", Status::deleted, 1, 0, 2 },
        { "with space.txt", Status::modified, 1, 1, 1 },
        { "\u00fcn\u00ef.txt", Status::modified, 1, 1, 1 },
    };
    // Has to stop the test on a mismatch, because the loop below runs to files.size() and would
    // read past the end of the table if the parser returned more files than there are rows.
    ASSERT_EQ(files.size(), std::size(expected));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Expected& want = expected[i];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(files[i].path, QString::fromUtf8(want.path));
        EXPECT_FALSE(files[i].oldPath);
        EXPECT_EQ(files[i].status, want.status);
        EXPECT_EQ(files[i].hunks.size(), want.hunks);
        EXPECT_EQ(files[i].stats(), (DiffFile::Stats { want.additions, want.deletions }));
    }
}

TEST(UnifiedDiffParser, NumbersLinesOnBothSidesAndSkipsTheNoNewlineMarker)
{
    const QList<DiffFile> files = parseFixture(QStringLiteral("mixed_changes.diff"));
    const DiffFile* numbers = find(files, QStringLiteral("numbers.txt"));
    ASSERT_NE(numbers, nullptr);
    const DiffHunk& second = numbers->hunks[1];
    EXPECT_EQ(second.header, "@@ -22,7 +22,7 @@");
    EXPECT_EQ((std::array { second.oldStart, second.oldCount, second.newStart, second.newCount }),
              (std::array<qint64, 4> { 22, 7, 22, 7 }));
    // The header counts 7 lines on each side, but a replaced line is stored twice: 6 context lines
    // + 1 deletion + 1 addition = 8 entries.
    ASSERT_EQ(second.lines.size(), 8);
    EXPECT_EQ(second.lines[3].type, Type::deletion);
    EXPECT_EQ(second.lines[3].content, "25");
    EXPECT_EQ(second.lines[3].oldLineNumber, 25);
    EXPECT_FALSE(second.lines[3].newLineNumber);
    EXPECT_EQ(second.lines[4].type, Type::addition);
    EXPECT_EQ(second.lines[4].newLineNumber, 25);
    EXPECT_EQ(second.lines[7].content, "28");   // the last file's final newline adds no line
    EXPECT_EQ(second.lines[7].oldLineNumber, 28);

    const DiffFile* noNewline = find(files, QStringLiteral("nonl.txt"));
    ASSERT_NE(noNewline, nullptr);
    // Two entries are the removed and the added line; the marker about the missing newline is not
    // stored as a third.
    ASSERT_EQ(noNewline->hunks[0].lines.size(), 2);
    EXPECT_EQ(noNewline->hunks[0].lines[1].content, "now ends");
    EXPECT_EQ(noNewline->hunks[0].lines[1].newLineNumber, 1);
}

TEST(UnifiedDiffParser, RenamesTakeTheirPathsFromTheRenameLines)
{
    const QList<DiffFile> files = parseFixture(QStringLiteral("renames.diff"));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].status, Status::renamed);
    EXPECT_EQ(files[0].oldPath, "old name.txt");
    EXPECT_EQ(files[0].path, "new name.txt");
    EXPECT_EQ(files[0].displayPath(), "old name.txt \u2192 new name.txt");
    EXPECT_EQ(files[0].hunks.size(), 1);
    EXPECT_EQ(files[1].status, Status::renamed);
    // A rename without any edit has no hunks, and git prints no ---/+++ lines for it, so both
    // names can come only from the rename lines.
    EXPECT_EQ(files[1].oldPath, "pure.txt");
    EXPECT_EQ(files[1].path, "pure_moved.txt");
    EXPECT_TRUE(files[1].hunks.isEmpty());
}

TEST(UnifiedDiffParser, HunkHeadersAndOddLines)
{
    struct Case {
        const char* text;
        bool readable;
        std::array<qint64, 4> numbers;
    };
    // A count that is left out means 1, so "-1 +1" reads as 1,1,1,1, and text after the closing @@
    // changes no number. The twenty-digit start does not fit into qint64 and becomes 0, while the
    // count of 1 behind it is still read.
    const Case cases[] = {
        { "@@ -1 +1 @@", true, { 1, 1, 1, 1 } },
        { "@@ -0,0 +1,2 @@", true, { 0, 0, 1, 2 } },
        { "@@ -10,6 +10,7 @@ func main() {", true, { 10, 6, 10, 7 } },
        { "@@ malformed", false, {} },
        { "@@ -99999999999999999999,1 +1 @@", true, { 0, 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto step = UnifiedDiffParser::parseHunk(QStringList { QString::fromUtf8(c.text), QStringLiteral("+x") }, 0);
        ASSERT_EQ(step.value.has_value(), c.readable);
        if (!c.readable) {
            // An unreadable header still uses up its own line, 0 to 1, so a caller that continues
            // from next moves forward.
            EXPECT_EQ(step.next, 1);
            continue;
        }
        EXPECT_EQ(step.value->header, QString::fromUtf8(c.text));
        EXPECT_EQ((std::array { step.value->oldStart, step.value->oldCount, step.value->newStart, step.value->newCount }),
                  c.numbers);
    }

    // A body line that begins with "---" is a removed line inside a hunk.
    const auto body = UnifiedDiffParser::parseHunk({ "@@ -1,2 +1 @@", "--- x", " ", "\\ No newline at end of file" }, 0);
    ASSERT_TRUE(body.value);
    // Only the first character decides the type and is cut off: "--- x" becomes a deletion of "--
    // x", and a lone space becomes an empty context line. The backslash line adds no entry.
    ASSERT_EQ(body.value->lines.size(), 2);
    EXPECT_EQ(body.value->lines[0].type, Type::deletion);
    EXPECT_EQ(body.value->lines[0].content, "-- x");
    EXPECT_EQ(body.value->lines[1].type, Type::context);
    EXPECT_EQ(body.value->lines[1].content, "");
}

TEST(UnifiedDiffParser, QuotedPathsAreUnquotedAsGitWritesThem)
{
    // The octal escapes 303 and 251 are the two UTF-8 bytes of one letter, so they must be joined
    // as bytes before decoding. A name without quotes comes back unchanged.
    EXPECT_EQ(UnifiedDiffParser::unquotePath("\"a\\303\\251 \\\"b\\\"\\t\""), QString::fromUtf8("a\u00e9 \"b\"\t"));
    EXPECT_EQ(UnifiedDiffParser::unquotePath("plain name"), "plain name");
    const QList<DiffFile> files = UnifiedDiffParser::parseDiffOutput(
        "diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\nnew file mode 100644\n--- /dev/null\n+++ \"b/caf\\303\\251\"\n@@ -0,0 +1 @@\n+x\n");
    ASSERT_EQ(files.size(), 1);
    // The b/ prefix stands inside the quotes, so it can be recognised only once the quotes are
    // gone.
    EXPECT_EQ(files[0].path, QString::fromUtf8("caf\u00e9"));
    EXPECT_EQ(files[0].status, Status::added);
}

TEST(UnifiedDiffParser, SectionsWithoutAPathAreDropped)
{
    EXPECT_TRUE(UnifiedDiffParser::parseDiffOutput("diff --git x\nindex 1..2\n").isEmpty());
    EXPECT_TRUE(UnifiedDiffParser::parseDiffOutput("").isEmpty());
    // The second "diff --git" line ends the first section, so next is 1 and the file has no hunks.
    const auto step = UnifiedDiffParser::parseFileDiff({ "diff --git a/x b/x", "diff --git a/y b/y" }, 0);
    EXPECT_EQ(step.next, 1);
    ASSERT_TRUE(step.value);
    EXPECT_TRUE(step.value->hunks.isEmpty());
}

TEST(DiffModel, DerivedValuesAndStatusLetters)
{
    DiffFile file;
    file.path = QStringLiteral("src/app/main.c");
    EXPECT_EQ(file.fileName(), "main.c");
    EXPECT_EQ(file.displayPath(), "src/app/main.c");
    file.oldPath = file.path;
    // An old path equal to the new one is not shown as a rename: no arrow, the path just once.
    EXPECT_EQ(file.displayPath(), "src/app/main.c");
    EXPECT_EQ(file.stats(), DiffFile::Stats {});

    EXPECT_EQ(DiffFile::statusFromString("A"), Status::added);
    // The whole string must match: a lower-case letter, an empty text and a two-letter code all
    // give no status.
    for (const char* text : { "a", "", "AM" })
        EXPECT_FALSE(DiffFile::statusFromString(QString::fromUtf8(text))) << text;

    DiffLine one { QUuid::createUuid(), Type::addition, "x", std::nullopt, 1 };
    // The id takes part in the comparison, so two lines with equal text, type and numbers still
    // differ.
    DiffLine two = one;
    two.id = QUuid::createUuid();
    EXPECT_NE(one, two);
}
