/*
 * Covers the small value types and the path helper: how they are read from loose data, what they
 * compute, and what they do at the edges. Most tests run a table of inputs against expected
 * results, so a new edge case usually means one more row. Reading a remote project is lenient key
 * by key, in contrast to computed values such as the current question, where an index out of range
 * gives no result.
 */
#include "qt_printers.h"
#include "core/agent_diff_data.h"
#include "core/agent_file_diff.h"
#include "core/ask_user_question_data.h"
#include "core/path_text.h"
#include "core/remote_project.h"

#include <gtest/gtest.h>

using namespace zelvio;

TEST(RemoteProject, ReadsEachKeyOnItsOwn)
{
    const RemoteProject empty = RemoteProject::fromDictionary({});
    EXPECT_FALSE(empty.id.isNull());
    EXPECT_EQ(empty.name, QString());
    EXPECT_EQ(empty.color, QStringLiteral("blue"));
    EXPECT_EQ(empty.icon, QStringLiteral("folder.fill"));
    EXPECT_EQ(empty.customIconData, std::nullopt);
    // A missing id is replaced by a new random one, so two reads of the same empty map give
    // different projects.
    EXPECT_NE(RemoteProject::fromDictionary({}).id, empty.id);

    const QVariantMap full {
        { QStringLiteral("id"), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") },
        { QStringLiteral("name"), QStringLiteral("Zelvio") },
        { QStringLiteral("color"), QStringLiteral("green") },
        { QStringLiteral("icon"), QStringLiteral("hammer") },
        { QStringLiteral("custom_icon"), QStringLiteral("iVBORw==") },
    };
    const RemoteProject project = RemoteProject::fromDictionary(full);
    // The id was given in capitals and is compared with its lower-case form, since a QUuid holds
    // the value and not the text. The icon's eight Base64 characters with two padding signs give 6
    // - 2 = 4 bytes, matching the length passed here.
    EXPECT_EQ(project, (RemoteProject { QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
                                        QStringLiteral("Zelvio"), QStringLiteral("green"), QStringLiteral("hammer"),
                                        QByteArray("\x89PNG", 4) }));

    // Each row spoils one key of the full map. The icon rows show that decoding is strict: a space
    // inside, a missing padding sign, a trailing newline, or a byte array in place of a string
    // each leave the project without a custom icon.
    const struct {
        const char* key;
        QVariant value;
    } spoilers[] = {
        { "id", 42 },
        { "id", QStringLiteral("not-a-uuid") },
        { "color", 3 },
        { "custom_icon", QStringLiteral("iVBO Rw==") },
        { "custom_icon", QStringLiteral("iVBORw=") },
        { "custom_icon", QStringLiteral("iVBORw==\n") },
        { "custom_icon", QByteArray("iVBORw==") },
    };
    for (const auto& s : spoilers) {
        QVariantMap spoiled = full;
        spoiled.insert(QLatin1String(s.key), s.value);
        const RemoteProject read = RemoteProject::fromDictionary(spoiled);
        // The other keys must be read as before, whichever one is spoiled.
        EXPECT_EQ(read.name, QStringLiteral("Zelvio")) << s.key;
        const QLatin1String key(s.key);
        if (key == QLatin1String("id")) {
            // An unusable id is replaced as if it were missing, so it cannot equal the one from
            // the full map.
            EXPECT_NE(read.id, project.id);
        } else if (key == QLatin1String("color")) {
            EXPECT_EQ(read.color, QStringLiteral("blue"));
        } else {
            EXPECT_EQ(read.customIconData, std::nullopt) << s.value.toString().toStdString();
        }
    }
}

TEST(AskUserQuestionData, CurrentQuestionAndCompletion)
{
    AskUserQuestionData data { { AskUserQuestionItem { QStringLiteral("one") }, AskUserQuestionItem { QStringLiteral("two") } } };
    EXPECT_FALSE(data.isComplete());
    EXPECT_EQ(data.currentQuestion()->question, QStringLiteral("one"));
    data.currentIndex = 1;
    EXPECT_EQ(data.currentQuestion()->question, QStringLiteral("two"));
    // Two is the first index past the two questions, and -1 checks the lower end; neither may
    // reach into the list.
    for (qint64 outOfRange : { qint64(2), qint64(-1) }) {
        data.currentIndex = outOfRange;
        EXPECT_EQ(data.currentQuestion(), std::nullopt) << outOfRange;
    }
    data.answers = { 0, 1 };
    EXPECT_TRUE(data.isComplete());
    // More answers than questions still count as complete, so the comparison is "at least as many"
    // and not "equal".
    data.answers = { 0, 1, 2 };
    EXPECT_TRUE(data.isComplete());

    const AskUserQuestionData none;
    // Zero answers suffice for zero questions, so an empty set is complete from the start.
    EXPECT_TRUE(none.isComplete());
    EXPECT_EQ(none.currentQuestion(), std::nullopt);
}

TEST(PathText, LastPathComponent)
{
    // Trailing slashes are ignored, so "a/b//" gives "b". A path of slashes alone gives one slash,
    // and an empty path stays empty.
    const std::pair<const char*, const char*> cases[] = {
        { "", "" }, { "/", "/" }, { "///", "/" }, { "a.txt", "a.txt" }, { "/p/a.txt", "a.txt" },
        { "/w/src/", "src" }, { "a/b//", "b" }, { "/p", "p" },
    };
    for (const auto& [path, component] : cases)
        EXPECT_EQ(lastPathComponent(QString::fromLatin1(path)), QLatin1String(component)) << path;
}

TEST(AgentFileDiff, DisplayDescriptionLeavesOutCountsBelowOne)
{
    // A count appears from 1 upwards, and the brackets go away when neither count does. Negative
    // numbers are treated like zero, so -2 and -5 leave the bare path.
    const struct {
        qint64 additions;
        qint64 deletions;
        const char* description;
    } cases[] = {
        { 0, 0, "a/b/c.txt" }, { 12, 0, "a/b/c.txt (+12)" }, { 0, 4, "a/b/c.txt (-4)" },
        { 3, 1, "a/b/c.txt (+3, -1)" }, { -2, -5, "a/b/c.txt" },
    };
    for (const auto& c : cases) {
        const AgentFileDiff diff { QStringLiteral("a/b/c.txt"), QStringLiteral("modified"), c.additions, c.deletions };
        EXPECT_EQ(diff.displayDescription(), QLatin1String(c.description));
        EXPECT_EQ(diff.fileName(), QStringLiteral("c.txt"));
    }
}

TEST(AgentDiffData, CountsAndStructuredPatch)
{
    using LineType = AgentDiffLine::LineType;
    // The deleted text itself begins with dashes and two lines are empty, to show that line types,
    // not line contents, decide the counts and prefixes. The second hunk has no lines at all.
    const AgentDiffData diff { QStringLiteral("/w/a.txt"), false,
                               { AgentDiffHunk { 1, 3, 1, 4,
                                                 { { LineType::Context, QStringLiteral("keep") },
                                                   { LineType::Deletion, QStringLiteral("-- old") },
                                                   { LineType::Addition, QString() },
                                                   { LineType::Addition, QStringLiteral("new") },
                                                   { LineType::Context, QString() } } },
                                 AgentDiffHunk { 9, 0, 10, 0, {} } } };
    EXPECT_EQ(diff.additions(), 2);
    EXPECT_EQ(diff.deletions(), 1);
    EXPECT_EQ(diff.fileName(), QStringLiteral("a.txt"));

    const QVariantList patch = diff.structuredPatch();
    ASSERT_EQ(patch.size(), 2);
    const QVariantMap hunk = patch.at(0).toMap();
    // A QVariantMap returns its keys in sorted order, hence the alphabetical list.
    EXPECT_EQ(hunk.keys(), (QStringList { "lines", "newLines", "newStart", "oldLines", "oldStart" }));
    EXPECT_EQ(hunk.value(QStringLiteral("oldLines")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(hunk.value(QStringLiteral("newLines")).toLongLong(), 4);
    // Each line gets one character in front: a space, a minus or a plus. So "-- old" becomes "---
    // old", and an empty line still yields its prefix.
    EXPECT_EQ(hunk.value(QStringLiteral("lines")).toStringList(),
              (QStringList { " keep", "--- old", "+", "+new", " " }));
    EXPECT_EQ(patch.at(1).toMap().value(QStringLiteral("lines")).toList(), QVariantList());

    const AgentDiffData empty { QStringLiteral("n.txt"), true, {} };
    EXPECT_EQ(empty.additions(), 0);
    EXPECT_TRUE(empty.structuredPatch().isEmpty());
    // Path and hunks are equal here, so the difference must come from the new-file flag.
    EXPECT_NE(empty, (AgentDiffData { QStringLiteral("n.txt"), false, {} }));
}
