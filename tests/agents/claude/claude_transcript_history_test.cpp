/*
 * Checks how ClaudeTranscriptHistory turns a JSONL transcript into the entries shown when a
 * conversation is restored. entries() works on bytes in memory and read() on a file, of which it
 * takes just the newest part. A tool call and its result stand on separate lines and are joined by
 * the tool use id into one entry. describe() flattens the entries to strings, so that order,
 * labels and outcome compare in one expectation; single fields are checked after that.
 */
#include <QFile>
#include <gtest/gtest.h>

#include "agents/claude/claude_transcript_history.h"
#include "test_support.h"

using namespace zelvio;

namespace {

// "kind|text|ok or failed|diff|detail" per entry: what a restored card shows.
QStringList describe(const QList<AgentHistoryEntry>& entries)
{
    QStringList lines;
    for (const AgentHistoryEntry& entry : entries) {
        switch (entry.kind) {
        case AgentHistoryEntry::Kind::User:
            lines << "user|" + entry.text;
            break;
        case AgentHistoryEntry::Kind::Assistant:
            lines << "assistant|" + entry.text;
            break;
        case AgentHistoryEntry::Kind::Tool:
            // Success is written for tools alone, and diff and detail are marked by presence only,
            // so a wrong diff would still pass here. Its contents need checks of their own.
            lines << "tool:" + entry.tool.name + "|" + entry.text + "|" + (entry.succeeded ? "ok" : "failed")
                    + (entry.tool.diffData ? "|diff" : "") + (entry.tool.toolDetailData ? "|detail" : "");
            break;
        }
    }
    return lines;
}

// A resumed conversation as Claude Code 2.1 records it: one line per content block, the
// structured result of a call beside its tool_result, filler and errors of its own.
const QByteArray transcript =
    R"({"type":"user","uuid":"u-1","timestamp":"2026-12-18T06:00:00.500Z","message":{"role":"user","content":"fix it"}})" "\n"
    R"({"type":"user","isMeta":true,"uuid":"m-1","message":{"role":"user","content":"a meta note"}})" "\n"
    R"({"type":"user","uuid":"r-1","message":{"role":"user","content":[{"type":"text","text":"<system-reminder>x</system-reminder>"}]}})" "\n"
    R"({"type":"assistant","uuid":"a-1","timestamp":"2026-12-18T06:00:01.000Z","message":{"id":"msg_1","role":"assistant","model":"claude","content":[{"type":"text","text":"I will run the tests."}]}})" "\n"
    R"({"type":"assistant","uuid":"a-2","timestamp":"2026-12-18T06:00:01.100Z","message":{"id":"msg_1","role":"assistant","model":"claude","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"make check","description":"Run the tests"}}]}})" "\n"
    R"({"type":"user","uuid":"t-1","timestamp":"2026-12-18T06:00:02.000Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"Error: Exit code 2","is_error":true}]},"toolUseResult":"Error: Exit code 2"})" "\n"
    R"({"type":"assistant","uuid":"a-3","timestamp":"2026-12-18T06:00:03.000Z","message":{"id":"msg_2","role":"assistant","model":"claude","content":[{"type":"tool_use","id":"toolu_2","name":"Edit","input":{"file_path":"/work/app/src/main.cpp","old_string":"a","new_string":"b"}}]}})" "\n"
    R"({"type":"user","uuid":"t-2","timestamp":"2026-12-18T06:00:04.000Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_2","content":"The file was updated."}]},"toolUseResult":{"filePath":"/work/app/src/main.cpp","oldString":"a","newString":"b","structuredPatch":[{"oldStart":3,"oldLines":1,"newStart":3,"newLines":1,"lines":["-a","+b"]}]}})" "\n"
    R"({"type":"assistant","uuid":"a-4","timestamp":"2026-12-18T06:00:05.000Z","message":{"id":"msg_3","role":"assistant","model":"claude","content":[{"type":"tool_use","id":"toolu_3","name":"Read","input":{"file_path":"/work/app/src/main.cpp"}}]}})" "\n"
    R"({"type":"user","uuid":"t-3","timestamp":"2026-12-18T06:00:06.000Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_3","content":"main.cpp"}]},"toolUseResult":{"type":"text","file":{"filePath":"/work/app/src/main.cpp","content":"b","numLines":1,"startLine":1,"totalLines":1}}})" "\n"
    R"({"type":"assistant","uuid":"a-5","timestamp":"2026-12-18T06:00:07.000Z","message":{"id":"msg_4","role":"assistant","model":"claude","content":[{"type":"tool_use","id":"toolu_4","name":"Write","input":{"file_path":"/work/app/new.txt","content":"x"}}]}})" "\n"
    R"({"type":"user","uuid":"i-1","timestamp":"2026-12-18T06:00:08.000Z","message":{"role":"user","content":"[Request interrupted by user]"}})" "\n"
    R"({"type":"assistant","uuid":"s-1","timestamp":"2026-12-18T06:00:09.000Z","message":{"id":"x","role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})" "\n"
    R"({"type":"assistant","uuid":"s-2","isApiErrorMessage":true,"timestamp":"2026-12-18T06:00:10.000Z","message":{"id":"y","role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"API Error: 500 {\"error\":{\"message\":\"down\",\"type\":\"api_error\"}}"}]}})" "\n"
    R"({"type":"summary","summary":"s"})" "\n"
    "not json\n"
    R"({"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":[{"type":"text","text":"subagent"}]}})" "\n";

// Seventeen transcript lines become seven entries. The results add to the entry of their call, and
// the meta note, system reminder, interruption note, synthetic filler, summary, broken line and
// sidechain line leave nothing behind.
TEST(ClaudeTranscriptHistory, ToolCallsComeBackWithTheirInputResultDiffAndSuccess)
{
    const QList<AgentHistoryEntry> entries = ClaudeTranscriptHistory::entries(transcript, QStringLiteral("/work/app"));
    // File tools are labelled with the last part of the path, so /work/app/src/main.cpp reads
    // main.cpp. Bash fails because its result has is_error set. The API error is synthetic like
    // the filler but is kept, with its JSON body cut down to message and type.
    EXPECT_EQ(describe(entries), (QStringList {
                                     "user|fix it",
                                     "assistant|I will run the tests.",
                                     "tool:Bash|Bash: make check|failed",
                                     "tool:Edit|Edit: main.cpp|ok|diff",
                                     "tool:Read|Read: main.cpp|ok|detail",
                                     // Cut off by the interruption: it never finished.
                                     "tool:Write|Write: new.txt|failed",
                                     "assistant|API Error: down (api_error)",
                                 }));
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[0].id, QStringLiteral("u-1"));
    // The format with milliseconds is needed to keep the half second of the stamp.
    EXPECT_EQ(entries[0].timestamp, QDateTime::fromString("2026-12-18T06:00:00.500Z", Qt::ISODateWithMs));
    const ToolInfo& edit = entries[3].tool;
    EXPECT_EQ(edit.toolUseId, QStringLiteral("toolu_2"));
    // The input is compact JSON with its keys in alphabetical order, as QJsonObject keeps them, so
    // new_string comes before old_string although the transcript has them the other way round.
    EXPECT_EQ(edit.input, QStringLiteral(R"({"file_path":"/work/app/src/main.cpp","new_string":"b","old_string":"a"})"));
    // Must hold before the pointer is followed below.
    ASSERT_TRUE(edit.diffData);
    EXPECT_EQ(edit.diffData->filePath, QStringLiteral("/work/app/src/main.cpp"));
    // The recorded patch has one hunk with the lines "-a" and "+b", hence one addition and one
    // deletion.
    EXPECT_EQ(edit.diffData->additions(), 1);
    EXPECT_EQ(edit.diffData->deletions(), 1);
}

TEST(ClaudeTranscriptHistory, ALongTranscriptIsReadFromItsNewestPart)
{
    const QString path = test::makeTempDir(QStringLiteral("history")) + QStringLiteral("/t.jsonl");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"type":"user","uuid":"old","message":{"role":"user","content":"the oldest prompt"}})" "\n");
    // A well-formed line of a type that gives no entry, 1030 bytes long with its newline.
    const QByteArray filler = R"({"type":"progress","data":")" + QByteArray(1000, 'x') + "\"}\n";
    // The filler alone reaches readLimit, so the last readLimit bytes of the file cannot contain
    // the oldest prompt. That stretch may begin in the middle of a filler line, and such a cut
    // line must do no harm.
    for (qint64 written = 0; written < ClaudeTranscriptHistory::readLimit; written += filler.size())
        file.write(filler);
    file.write(R"({"type":"user","uuid":"new","message":{"role":"user","content":"the newest prompt"}})" "\n");
    // Closing writes out what QFile still buffers; without it the newest prompt might not be on
    // disk when read() opens the file.
    file.close();

    EXPECT_EQ(describe(ClaudeTranscriptHistory::read(path, QString())), (QStringList { "user|the newest prompt" }));
    // A missing file is an ordinary case and gives an empty list.
    EXPECT_TRUE(ClaudeTranscriptHistory::read(path + QStringLiteral(".missing"), QString()).isEmpty());

    // Set before the call, so read() has to look at the flag before it returns anything. The calls
    // above leave the argument out, which means the read cannot be cancelled.
    std::atomic_bool cancelled { true };
    EXPECT_TRUE(ClaudeTranscriptHistory::read(path, QString(), &cancelled).isEmpty()) << "a cancelled read stops";
}

} // namespace

// Pasted text comes back as it was given, not in the agent's marks, and is not mistaken
// for one of the agent's own tagged notes.
TEST(ClaudeTranscriptHistory, APastedPromptComesBackAsItWasGiven)
{
    // In a raw string \n and \" stay as two characters each and are decoded by the JSON parser;
    // the "\n" outside it ends the transcript line. The first prompt begins with a tag once its
    // newlines are skipped, much like the system reminder that is dropped above.
    const QByteArray pasted =
        R"({"type":"user","uuid":"p-1","message":{"role":"user","content":"\n\n<pasted_content id=\"cb6f\">\nfirst line\nsecond line\n</pasted_content id=\"cb6f\">"}})" "\n"
        R"({"type":"user","uuid":"p-2","message":{"role":"user","content":"look at this\n\n<pasted_content id=\"a1\">\none\ntwo\n</pasted_content id=\"a1\">"}})" "\n";
    EXPECT_EQ(describe(ClaudeTranscriptHistory::entries(pasted, QStringLiteral("/work/app"))),
              (QStringList { "user|first line\nsecond line", "user|look at this\n\none\ntwo" }));
}
