/*
 * Checks how a patch, given as a list of variant maps, is read into diff hunks by two readers.
 * ChatDiffHunk::hunks() gives each line its number in the old or new file, while
 * ChatEventHandler::diffData() keeps type and content only. Both drop entries they cannot read as
 * a hunk and skip empty lines.
 */
#include "chat/chat_diff_hunk.h"
#include "chat/chat_event_handler.h"
#include "chat_printers.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using namespace zelvio;

namespace {

// The lines are a plain QVariant rather than a list, so that a test can also pass a value of the
// wrong type, such as 42.
QVariantMap hunk(QVariantMap header, QVariant lines)
{
    header.insert(QStringLiteral("lines"), lines);
    return header;
}

using Line = ChatDiffLine::LineType;

TEST(ChatDiffHunk, NumbersLinesInTheFileTheyBelongTo)
{
    const QVariantList patch { hunk({ { "oldStart", 10 }, { "oldLines", 2 }, { "newStart", 10 }, { "newLines", 3 } },
                                    QStringList { " a", "-b", "+c", "+d", "\\ No newline at end of file", "", " e" }) };
    const QList<ChatDiffHunk> hunks = ChatDiffHunk::hunks(patch);
    ASSERT_EQ(hunks.size(), 1);
    const auto& lines = hunks[0].lines;
    struct Expected {
        Line type;
        const char* content;
        std::optional<qint64> number;
    };
    const Expected expected[] = {
        { Line::Context, "a", 10 }, { Line::Deletion, "b", 11 }, { Line::Addition, "c", 11 },
        { Line::Addition, "d", 12 }, { Line::Context, "\\ No newline at end of file", std::nullopt },
        { Line::Context, "e", 13 },
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].type, expected[i].type) << i;
        EXPECT_EQ(lines[i].content, QString::fromUtf8(expected[i].content)) << i;
        EXPECT_EQ(lines[i].lineNumber, expected[i].number) << i;
    }
    // The header is kept as given, not recomputed from the lines.
    EXPECT_EQ(hunks[0].oldLines, 2);
    EXPECT_EQ(hunks[0].newLines, 3);
}

TEST(ChatDiffHunk, SkipsMalformedHunksAndDefaultsMissingHeaders)
{
    // Only the last entry is kept. The others have no lines, lines that are no list, a line that
    // is no text, and no map at all; one bad line is enough to drop its whole hunk.
    const QVariantList patch {
        QVariantMap {},
        hunk({ { "oldStart", 1 } }, 42),
        hunk({ { "oldStart", 1 } }, QVariantList { "+x", 7 }),
        QStringLiteral("not a map"),
        hunk({ { "oldStart", "3" }, { "newStart", 2.0 } }, QVariantList { QStringLiteral("+x"), QStringLiteral("-y") }),
    };
    const QList<ChatDiffHunk> hunks = ChatDiffHunk::hunks(patch);
    ASSERT_EQ(hunks.size(), 1);
    EXPECT_EQ(hunks[0].oldStart, 1);   // a text is no integer
    EXPECT_EQ(hunks[0].newStart, 2);   // JSON numbers arrive as doubles
    EXPECT_EQ(hunks[0].oldLines, 0);
    EXPECT_EQ(hunks[0].newLines, 0);
    // The addition is numbered from newStart 2, the deletion from the default oldStart 1.
    EXPECT_EQ(hunks[0].lines[0].lineNumber, 2);
    EXPECT_EQ(hunks[0].lines[1].lineNumber, 1);
}

TEST(ChatDiffHunk, AgentDiffReaderKeepsTheSameLinesWithoutNumbers)
{
    // "plain" has none of the prefixes, so it becomes a context line with its first character
    // kept.
    const QVariantList patch { hunk({ { "oldStart", 4 }, { "oldLines", 1 }, { "newStart", 4 }, { "newLines", 2 } },
                                    QStringList { "-old", "+new", "+more", "", "plain" }),
                               QVariantMap {} };
    const AgentDiffData diff = ChatEventHandler::diffData(QStringLiteral("/src/a.cpp"), true, patch);
    EXPECT_EQ(diff.filePath, QStringLiteral("/src/a.cpp"));
    EXPECT_TRUE(diff.isNewFile);
    ASSERT_EQ(diff.hunks.size(), 1);
    const AgentDiffHunk expected { 4, 1, 4, 2,
                                   { { AgentDiffLine::LineType::Deletion, "old" },
                                     { AgentDiffLine::LineType::Addition, "new" },
                                     { AgentDiffLine::LineType::Addition, "more" },
                                     { AgentDiffLine::LineType::Context, "plain" } } };
    EXPECT_EQ(diff.hunks[0], expected);
    // What the agent diff writes back is read again to the same diff.
    EXPECT_EQ(ChatEventHandler::diffData(diff.filePath, true, diff.structuredPatch()), diff);
}

} // namespace
