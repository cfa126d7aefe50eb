/*
 * Checks the short texts and icons shown for a tool call. The parameterised cases pass raw JSON
 * text to ToolHelper::extractDetail with a length limit and compare the suffix it returns. A
 * separate test passes a parsed object with a project folder, which decides between a bare file
 * name and a whole path. The last test maps tool names to symbol names, with "wrench" for names
 * that have no entry.
 */
#include "core/tool_helper.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace zelvio;

namespace {

// One input and the suffix expected for it. An empty expected text means that nothing is appended
// to the tool name; otherwise the suffix begins with ": ".
struct DetailCase {
    const char* name;
    const char* inputJson;   // nullptr: no input at all
    // Limits the characters taken from the value; ": " and the ellipsis do not count. With a limit
    // of 5, "abcde" stays whole and "abcdef" becomes "abcde...".
    qsizetype maxLength;
    const char* expected;
};

class ToolHelperDetail : public testing::TestWithParam<DetailCase> { };

TEST_P(ToolHelperDetail, SummarisesTheInput)
{
    const DetailCase& c = GetParam();
    // A null pointer must become an empty optional and not an empty string, so that the case
    // without any input is tested as such.
    const std::optional<QString> input = c.inputJson ? std::optional<QString>(QString::fromUtf8(c.inputJson)) : std::nullopt;
    EXPECT_EQ(ToolHelper::extractDetail(input, QStringLiteral("AnyTool"), c.maxLength), QString::fromUtf8(c.expected));
}

// The lambda at the end turns each name into a part of the test name, so names must be unique and
// consist of letters and digits only. Limits count what a reader sees as one character: the family
// emoji is several code points joined together, yet it fits a limit of 1. File names and hosts
// ignore the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHelperDetail,
    testing::Values(
        DetailCase { "FilePathGivesFileNameWhateverTheLimit", R"({"file_path":"/a/very/long/folder/name/main.cpp"})", 3, ": main.cpp" },
        DetailCase { "FilePathWithoutSlashIsWhole", R"({"file_path":"README.md"})", 40, ": README.md" },
        DetailCase { "FilePathTrailingSlashIgnored", R"({"file_path":"/src/chat/"})", 40, ": chat" },
        DetailCase { "FilePathWinsOverCommand", R"({"command":"ls","file_path":"/x/y.txt"})", 40, ": y.txt" },
        DetailCase { "NonTextCommandIsPassedOver", R"({"command":42,"pattern":"TODO"})", 40, ": TODO" },
        DetailCase { "QueryAfterPattern", R"({"query":"qt signals"})", 40, ": qt signals" },
        DetailCase { "CommandOfExactlyTheLimitIsWhole", R"({"command":"abcde"})", 5, ": abcde" },
        DetailCase { "OneCharacterMoreIsCut", R"({"command":"abcdef"})", 5, ": abcde..." },
        DetailCase { "ZeroLimitGivesOnlyTheEllipsis", R"({"command":"ls"})", 0, ": ..." },
        DetailCase { "CutNeverSplitsACharacter", R"({"command":"👨‍👩‍👧ab"})", 1, ": 👨‍👩‍👧..." },
        DetailCase { "EmojiCountsAsOneCharacter", R"({"command":"é👍"})", 2, ": é👍" },
        DetailCase { "UrlGivesItsHost", R"({"url":"https://doc.qt.io/qt-6/qobject.html?x=1"})", 3, ": doc.qt.io" },
        DetailCase { "UrlWithoutHostIsCutWithoutEllipsis", R"({"url":"not a url at all"})", 5, ": not a" },
        DetailCase { "EmptyObject", R"({})", 40, "" },
        DetailCase { "NoKnownKey", R"({"description":"x","old_string":"y"})", 40, "" },
        DetailCase { "NoInput", nullptr, 40, "" },
        DetailCase { "TopLevelArray", R"([{"command":"ls"}])", 40, "" },
        DetailCase { "InvalidJson", R"({"command":)", 40, "" }),
    [](const testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.name); });

TEST(ToolHelperDetail, AFileOutsideTheProjectShowsItsWholePath)
{
    // The limit of 40 and the project folder are the same for each path, so only the path decides
    // the result.
    const auto detail = [](const char* path) {
        return ToolHelper::extractDetail(std::optional(QJsonObject { { "file_path", path } }), "Write", 40, "/home/u/app");
    };
    // Inside the project the name alone is enough. The next path shares the project's leading
    // characters but lies in a sibling folder, so a plain prefix comparison would get it wrong.
    // The one with ".." leaves the project once it is resolved, and it is shown in resolved form.
    EXPECT_EQ(detail("/home/u/app/src/main.cpp"), ": main.cpp");
    EXPECT_EQ(detail("/home/u/app-other/main.cpp"), ": /home/u/app-other/main.cpp");
    EXPECT_EQ(detail("/home/u/app/../notes.txt"), ": /home/u/notes.txt");
    EXPECT_EQ(detail("/etc/hosts"), ": /etc/hosts");
    EXPECT_EQ(detail("relative.txt"), ": relative.txt");
}

TEST(ToolHelperIcon, LooksUpTheLowerCasedName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Edit", "pencil" }, { "edit", "pencil" }, { "Write", "doc.badge.plus" }, { "Read", "doc.text" },
        { "Bash", "terminal" }, { "Grep", "text.magnifyingglass" }, { "WebFetch", "globe" },
        { "TodoWrite", "checklist" }, { "todoread", "checklist" }, { "NotebookEdit", "book" },
        { "LSP", "chevron.left.forwardslash.chevron.right" }, { "", "wrench" }, { "mcp__zelvio__list_tasks", "wrench" },
    };
    for (const auto& [tool, symbol] : cases)
        EXPECT_EQ(ToolHelper::iconForTool(QString::fromUtf8(tool)), QString::fromUtf8(symbol)) << tool;
}

} // namespace
