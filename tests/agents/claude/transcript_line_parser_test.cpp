/*
 * Checks how TranscriptLineParser turns one JSONL line into a list of reports: usage, assistant
 * text, tool use, tool result or rejection. parse() here passes a fixed watch start, and the
 * line's stamp is held against it before anything is reported. describe() then writes each report
 * as a short string, so a whole line compares at once. Lines that are malformed or of no interest
 * give an empty list, not an error. formatAPIError() is tested directly on plain text.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "agents/claude/transcript_line_parser.h"
#include "test_support.h"

using namespace zelvio;

namespace {

// Set one second past the hour so that stamps just before, equal to and just after it can be
// tried.
const QDateTime watchStart = QDateTime::fromString("2030-01-01T10:00:01.000Z", Qt::ISODateWithMs);

// One compact text per report, so a whole line's outcome compares in one expectation.
QStringList describe(const QList<TranscriptReport>& reports)
{
    QStringList texts;
    for (const TranscriptReport& report : reports) {
        // A report holds one alternative at a time and get_if gives null for the rest, so one
        // branch at most runs. A new alternative needs a branch here, or it would vanish from the
        // expectations unseen.
        if (auto* text = std::get_if<TranscriptAssistantText>(&report))
            texts << "text:" + text->text;
        else if (auto* use = std::get_if<TranscriptToolUse>(&report))
            texts << "tool:" + use->name + ":" + QString::fromUtf8(QJsonDocument(use->input).toJson(QJsonDocument::Compact));
        else if (auto* result = std::get_if<TranscriptToolResult>(&report))
            texts << "result:" + result->text;
        else if (auto* rejected = std::get_if<TranscriptToolRejected>(&report))
            texts << "rejected:" + rejected->text;
        else if (auto* usage = std::get_if<TranscriptUsage>(&report))
            texts << QStringLiteral("usage:%1/%2/%3/%4/%5/%6")
                         .arg(usage->inputTokens).arg(usage->outputTokens).arg(usage->cacheReadTokens)
                         .arg(usage->cacheCreate5mTokens).arg(usage->cacheCreate1hTokens)
                         .arg(usage->model.value_or("none"));
    }
    return texts;
}

QStringList parse(const QByteArray& line)
{
    return describe(TranscriptLineParser::parse(line, watchStart));
}

} // namespace

TEST(TranscriptLineParser, RecordedTurnGivesUsageTextToolsAndResultsInOrder)
{
    const QList<QByteArray> lines = zelvio::test::readFixture("hooks/transcript_turn.jsonl").split('\n');
    // Guards the indexing below. More than five pieces are fine, since a final newline adds an
    // empty one.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(parse(lines[0]), QStringList()) << "stamped before the watch started";
    // Usage comes first and the content blocks follow in their own order. The five counts differ,
    // so two of them swapped would show: input 1200, output 85, cache read 40000, then the
    // five-minute and one-hour cache writes.
    EXPECT_EQ(parse(lines[1]), (QStringList { "usage:1200/85/40000/300/7/claude-sonnet-4-5", "text:I'll run the tests first.",
                                              "tool:Bash:{\"command\":\"make test\"}" }));
    EXPECT_EQ(parse(lines[2]), QStringList { "result:3 passed" });
    EXPECT_EQ(parse(lines[3]), QStringList());
    EXPECT_EQ(parse(lines[4]), (QStringList { "usage:10/20/0/0/0/claude-sonnet-4-5", "text:All tests pass — listo ✅" }));
}

TEST(TranscriptLineParser, LineShapes)
{
    struct Case {
        const char* name;
        QByteArray line;
        // Empty when the line must give nothing.
        QStringList reports;
    } cases[] = {
        { "usage without content", R"({"message":{"role":"assistant","usage":{"input_tokens":5}}})", {} },
        { "content not a block list", R"({"message":{"role":"assistant","content":[1],"usage":{"input_tokens":5}}})", {} },
        { "blank text block", R"({"message":{"role":"assistant","content":[{"type":"text","text":" \n "}]}})", {} },
        { "mistyped counts read as zero", R"({"message":{"role":"assistant","content":[],"usage":{"input_tokens":"5","output_tokens":1.5,"cache_read_input_tokens":3}}})", { "usage:0/0/3/0/0/none" } },
        { "tool use without name or input", R"({"message":{"role":"assistant","content":[{"type":"tool_use"}]}})", { "tool:unknown:{}" } },
        { "role decides, not type", R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})", { "text:hi" } },
        { "the agent's own filler", R"({"message":{"role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})", {} },
        { "the agent's own error report", R"({"isApiErrorMessage":true,"message":{"role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"API Error: 500 down"}]}})", { "text:API Error: 500 down" } },
        { "other role", R"({"message":{"role":"system","content":[{"type":"text","text":"x"}]}})", {} },
        { "rejected tool result", R"({"message":{"role":"user","content":[{"type":"tool_result","content":"The user REJECTED this","is_error":true}]}})", { "rejected:The user REJECTED this" } },
        { "refusal words without error flag", R"({"message":{"role":"user","content":[{"type":"tool_result","content":"rejected","is_error":false}]}})", { "result:rejected" } },
        { "tool result with block content", R"({"message":{"role":"user","content":[{"type":"tool_result","content":[{"type":"text","text":"x"}]}]}})", {} },
        { "interrupted plain text", R"({"message":{"role":"user","content":"[Request Interrupted by user]"}})", { "rejected:[Request Interrupted by user]" } },
        { "ordinary plain text", R"({"message":{"role":"user","content":"please continue"}})", {} },
        { "interrupted text block", R"({"message":{"role":"user","content":[{"type":"text","text":"interrupted"}]}})", { "rejected:interrupted" } },
        { "stamp without fraction is unstamped", R"({"timestamp":"2000-01-01T00:00:00Z","message":{"role":"assistant","content":[{"type":"text","text":"old"}]}})", { "text:old" } },
        { "unreadable stamp is unstamped", R"({"timestamp":"yesterday","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})", { "text:x" } },
        { "stamp equal to the start passes", R"({"timestamp":"2030-01-01T10:00:01.000Z","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})", { "text:x" } },
        { "stamp in another zone", R"({"timestamp":"2030-01-01T11:00:00.999+01:00","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})", {} },
        { "microsecond stamp", R"({"timestamp":"2030-01-01T10:00:01.000500Z","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})", { "text:x" } },
        { "not json", "{\"message\":", {} },
        { "array", "[1]", {} },
    };
    // A tool result is a rejection only with both the error flag and a refusing word in any case;
    // a user's text needs just the word. Stamps without a fraction or unreadable ones count as
    // absent, and the line passes even if dated 2000. With a zone, 11:00:00.999+01:00 is
    // 10:00:00.999 UTC, one millisecond too early.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.line), c.reports) << c.name;
}

// The text is shortened only if it begins with "API Error:" and carries JSON whose error is an
// object; otherwise it comes back unchanged. The status number is dropped, so the 529 text becomes
// "Overloaded (overloaded_error)" after the prefix. When the error has no type, the word "error"
// takes its place.
TEST(TranscriptLineParser, ApiErrorsAreShortened)
{
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        { R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "API Error: Overloaded (overloaded_error)" },
        { R"(API Error: {"error":{"message":"Bad"}})", "API Error: Bad (error)" },
        { "API Error: no json here", "API Error: no json here" },
        { R"(API Error: {"error":"flat"})", R"(API Error: {"error":"flat"})" },
        { R"(Note: {"error":{"message":"x"}})", R"(Note: {"error":{"message":"x"}})" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptLineParser::formatAPIError(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}
