/*
 * Checks how the hook payload helpers turn loosely shaped JSON into prompts, question sets and
 * diffs. Each test feeds JSON literals, mostly through a small parsing helper, to static functions
 * and compares the returned value, so the tests share no state and can run in any order. Much of
 * the input is deliberately incomplete or wrongly typed, because the expectations fix which
 * defects fall back to a default, which drop a single entry and which make the whole result
 * absent.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "agents/claude/claude_hook_payload.h"

using zelvio::AgentDiffData;
using zelvio::AgentDiffLine;
using zelvio::ClaudeHookPayload;

namespace {

// Keeps two kinds of missing data apart: a null pointer gives nullopt, while "{}" gives a present
// but empty object. Text that fails to parse also ends up as an empty object, so a typo in a test
// literal shows up as missing keys rather than as a parse error.
std::optional<QJsonObject> json(const char* text)
{
    if (!text)
        return std::nullopt;
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(ClaudeHookPayload, PermissionPromptSpeaksOfTheToolAndItsInput)
{
    // Longer than the limit of 100, so the expected prompt proves the cut: 120 characters go in
    // and "Run: " plus the first 100 come out. The prefix does not count towards the limit.
    const QString longCommand = QString(120, u'x');
    struct Case {
        const char* tool;
        std::optional<QJsonObject> input;
        std::optional<QString> message;
        QString expected;
    };
    // The rows follow the order of precedence. A non-empty message wins over the tool input, and
    // an empty one counts as absent. Bash, Write and Edit then use their own input key, or a
    // generic phrase when the key is missing or not a string. Without any input, Bash falls to the
    // "Permission required for" form. For mcp names only the last part is shown, so
    // "mcp__my_server__create_issue" becomes "Create issue", while a bare "mcp__" stays as it is.
    const Case cases[] = {
        { "Bash", json(R"({"command":"ls -la"})"), QString("Claude needs your permission"), "Claude needs your permission" },
        { "Bash", json(R"({"command":"ls -la"})"), QString(""), "Run: ls -la" },
        { "Bash", QJsonObject { { "command", longCommand } }, std::nullopt, "Run: " + longCommand.left(100) },
        { "Bash", json("{}"), std::nullopt, "Run a bash command" },
        { "Bash", json(R"({"command":42})"), std::nullopt, "Run a bash command" },
        { "Bash", std::nullopt, std::nullopt, "Permission required for Bash" },
        { "Write", json(R"({"file_path":"/src/app/main.cpp"})"), std::nullopt, "Write: main.cpp" },
        { "Write", json(R"({"content":"x"})"), std::nullopt, "Write a file" },
        { "Edit", json(R"({"file_path":"notes.md"})"), std::nullopt, "Edit: notes.md" },
        { "Edit", json("{}"), std::nullopt, "Edit a file" },
        { "WebFetch", json(R"({"url":"https://example.org"})"), std::nullopt, "Permission required for WebFetch" },
        { "mcp__zelvio__create_task", json(R"({"title":"x"})"), std::nullopt, "Permission required for Create task" },
        { "mcp__my_server__create_issue", json("{}"), std::nullopt, "Permission required for Create issue" },
        { "mcp__", std::nullopt, std::nullopt, "Permission required for mcp__" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeHookPayload::permissionPrompt(c.tool, c.input, c.message), c.expected) << c.tool;
}

TEST(ClaudeHookPayload, PermissionPromptNeverCutsACharacterInHalf)
{
    // 99 ASCII characters and then an emoji (two UTF-16 units) straddling the limit.
    const QString command = QString(99, u'a') + QStringLiteral("😀tail");
    // The emoji's first unit is number 100 and its second is number 101, so a plain cut at 100
    // would leave a lone surrogate. The prompt therefore ends one unit early, at 99.
    const QString prompt = ClaudeHookPayload::permissionPrompt("Bash", QJsonObject { { "command", command } }, {});
    EXPECT_EQ(prompt, "Run: " + QString(99, u'a'));
}

TEST(ClaudeHookPayload, QuestionSetKeepsQuestionsWithLabelledOptions)
{
    const auto data = ClaudeHookPayload::questionSet(json(R"({"questions":[
        {"question":"Which database?","header":"DB","options":[{"label":"Postgres","description":"relational"},{"description":"no label"},{"label":"SQLite"}]},
        {"header":"no question","options":[{"label":"A"}]},
        {"question":"Empty options?","options":[]},
        {"question":"Options not objects?","options":["A","B"]},
        {"question":"Proceed?","options":[{"label":"Yes"}]}
    ]})"));
    ASSERT_TRUE(data);
    // Five questions go in and two remain. The others lack question text, have an empty option
    // list, or have options that are not objects. Stopping here on a wrong size keeps the indexing
    // below within bounds.
    ASSERT_EQ(data->questions.size(), 2);
    EXPECT_EQ(data->questions[0].question, "Which database?");
    EXPECT_EQ(data->questions[0].header, QString("DB"));
    // The option without a label is dropped and the rest close up, so "SQLite" moves from position
    // 2 to position 1.
    ASSERT_EQ(data->questions[0].options.size(), 2);
    EXPECT_EQ(data->questions[0].options[0].label, "Postgres");
    EXPECT_EQ(data->questions[0].options[0].description, QString("relational"));
    EXPECT_EQ(data->questions[0].options[1].description, std::nullopt);
    EXPECT_EQ(data->questions[1].header, std::nullopt);
    // A newly parsed set starts at its first question with nothing answered.
    EXPECT_EQ(data->currentIndex, 0);
    EXPECT_TRUE(data->answers.isEmpty());
}

TEST(ClaudeHookPayload, QuestionSetIsAbsentWhenNothingUsableRemains)
{
    // The last row differs from a merely unusable question: the stray 3 is not an object, and it
    // makes the whole set absent although the question before it is valid.
    const char* inputs[] = {
        nullptr,
        "{}",
        R"({"questions":"Which?"})",
        R"({"questions":[{"question":"Which?","options":[]}]})",
        R"({"questions":[{"question":"Which?","options":[{"label":"A"}]}, 3]})",
    };
    for (const char* input : inputs)
        EXPECT_EQ(ClaudeHookPayload::questionSet(json(input)), std::nullopt) << (input ? input : "none");
}

TEST(ClaudeHookPayload, EditDiffReadsStructuredPatchHunks)
{
    const auto diff = ClaudeHookPayload::editDiff("Edit", json(R"({"file_path":"/repo/src/a.cpp"})"), json(R"({
        "structuredPatch":[
            {"oldStart":10,"oldLines":3,"newStart":10,"newLines":4,
             "lines":[" keep","-old","+new","+-dash","","\\ No newline at end of file","+"]},
            {"lines":["+only"]},
            {"oldStart":1,"lines":[1,2]},
            {"oldStart":2.5,"newStart":"7","lines":[]}
        ]})"));
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->filePath, "/repo/src/a.cpp");
    EXPECT_FALSE(diff->isNewFile);
    // Four hunks go in and three remain, because the one whose lines are numbers is dropped. The
    // last input hunk therefore sits at index 2.
    ASSERT_EQ(diff->hunks.size(), 3);

    using T = AgentDiffLine::LineType;
    // Only the first character is taken as the marker, so "+-dash" is an addition of "-dash" and a
    // lone "+" adds an empty line. The entirely empty string has no marker and is skipped, which
    // turns seven entries into six. The backslash line keeps its full text as context.
    const QList<AgentDiffLine> expectedLines {
        { T::Context, "keep" }, { T::Deletion, "old" }, { T::Addition, "new" }, { T::Addition, "-dash" },
        { T::Context, "\\ No newline at end of file" }, { T::Addition, "" },
    };
    EXPECT_EQ(diff->hunks[0].lines, expectedLines);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array { diff->hunks[0].oldStart, diff->hunks[0].oldLines, diff->hunks[0].newStart, diff->hunks[0].newLines }),
              (std::array<qint64, 4> { 10, 3, 10, 4 }));
    // Missing or non-integer numbers take their defaults; a hunk without lines stays.
    EXPECT_EQ((std::array { diff->hunks[1].oldStart, diff->hunks[1].oldLines, diff->hunks[1].newStart, diff->hunks[1].newLines }),
              (std::array<qint64, 4> { 1, 0, 1, 0 }));
    // 2.5 is not truncated to 2 and the string "7" is not converted; both starts become 1.
    EXPECT_EQ(diff->hunks[2].oldStart, 1);
    EXPECT_EQ(diff->hunks[2].newStart, 1);
    EXPECT_TRUE(diff->hunks[2].lines.isEmpty());
}

TEST(ClaudeHookPayload, EditDiffOnlyForEditAndWriteWithAUsablePatch)
{
    const char* patch = R"({"structuredPatch":[{"lines":["+x"]}]})";
    struct Case {
        const char* tool;
        const char* input;
        const char* response;
        std::optional<QString> path;   // nothing: no diff
        // Rows that expect no diff can leave this out, since the loop never compares it for them.
        bool isNewFile = false;
    };
    // Tool names match exactly, so "edit" and "MultiEdit" give nothing. A missing path becomes
    // "file" instead of suppressing the diff, and a Write whose response has no type counts as a
    // new file.
    const Case cases[] = {
        { "Write", R"({"content":"x"})", patch, QString("file"), true },
        { "Write", nullptr, patch, QString("file"), true },
        { "Edit", R"({"file_path":"b.txt"})", patch, QString("b.txt"), false },
        { "edit", R"({"file_path":"b.txt"})", patch, std::nullopt },
        { "MultiEdit", R"({"file_path":"b.txt"})", patch, std::nullopt },
        { "Bash", R"({"command":"x"})", patch, std::nullopt },
        { "Edit", R"({"file_path":"b.txt"})", nullptr, std::nullopt },
        { "Edit", R"({"file_path":"b.txt"})", "{}", std::nullopt },
        { "Edit", R"({"file_path":"b.txt"})", R"({"structuredPatch":[]})", std::nullopt },
        { "Edit", R"({"file_path":"b.txt"})", R"({"structuredPatch":{"lines":["+x"]}})", std::nullopt },
        { "Edit", R"({"file_path":"b.txt"})", R"({"structuredPatch":[{"lines":"+x"}]})", std::nullopt },
    };
    for (const Case& c : cases) {
        const auto diff = ClaudeHookPayload::editDiff(c.tool, json(c.input), json(c.response));
        SCOPED_TRACE(std::string(c.tool) + " " + (c.response ? c.response : "no response"));
        ASSERT_EQ(diff.has_value(), c.path.has_value());
        // Both sides being absent passes the assertion above, so this must come before diff and
        // path are dereferenced.
        if (!diff)
            continue;
        EXPECT_EQ(diff->filePath, *c.path);
        EXPECT_EQ(diff->isNewFile, c.isNewFile);
    }
}

TEST(ClaudeHookPayload, AFileTheAgentCreatedIsAllAddedLines)
{
    // What Claude Code sends for a Write that makes a new file: an empty patch and the content.
    const auto created = ClaudeHookPayload::editDiff(
        "Write", json(R"({"file_path":"/p/new.txt","content":"one\ntwo\n"})"),
        json(R"({"type":"create","filePath":"/p/new.txt","content":"one\ntwo\n","structuredPatch":[],"originalFile":null})"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isNewFile);
    ASSERT_EQ(created->hunks.size(), 1);
    EXPECT_EQ(created->hunks[0].newStart, 1);
    // The newline at the end of "one\ntwo\n" closes the second line and does not start a third, so
    // the count is 2.
    EXPECT_EQ(created->hunks[0].newLines, 2);
    ASSERT_EQ(created->hunks[0].lines.size(), 2);
    EXPECT_EQ(created->hunks[0].lines[1], (AgentDiffLine { AgentDiffLine::LineType::Addition, "two" }));

    // A Write over an existing file is an edit of it; an empty created file has nothing to show.
    const auto replaced = ClaudeHookPayload::editDiff(
        "Write", json(R"({"file_path":"/p/a.txt"})"), json(R"({"type":"update","structuredPatch":[{"lines":["-a","+b"]}]})"));
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->isNewFile);
    EXPECT_FALSE(ClaudeHookPayload::editDiff("Write", json(R"({"file_path":"/p/e.txt"})"),
                                             json(R"({"type":"create","content":"","structuredPatch":[]})")));
}

TEST(ClaudeHookPayload, ToolInputTextIsCompactJson)
{
    EXPECT_EQ(ClaudeHookPayload::toolInputText(std::nullopt), std::nullopt);
    // Only the spacing between tokens goes; the escaped quotes inside the value must survive so
    // that the text remains valid JSON.
    EXPECT_EQ(ClaudeHookPayload::toolInputText(json(R"({ "command" : "echo \"hi\"" })")), QString(R"({"command":"echo \"hi\""})"));
}
