// The OpenCode provider with the real agent answering from a scripted model: a text reply, a
// tool call that needs a permission (allowed, then carried on with the tool's result), an edit
// with its diff, a denied command that does not run, token usage, and the conversation read
// back when a later provider resumes the session.

#include "agents/opencode/opencode_provider.h"

#include "../opencode_provider_recorder.h"
#include "real_opencode_agent.h"
#include "scripted_chat_completions.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;
using namespace std::chrono_literals;

namespace {

// The application's own id for the session, given to both providers below. The agent's id is a
// separate one, read from the provider once it is ready.
const QString appSession = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// A file that cannot be opened gives a null string, which compares equal to an empty one, so
// absence is tested with QFile::exists instead.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each rule ties a word of a later prompt to a scripted reply, which is some text, a tool call or
// both. SetUp has a fixed order: the agent needs the model's configuration to start, and two of
// the rules need the project folder that is known only after the start.
class OpenCodeScriptedModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The command leaves two separate traces: a file, which shows that it ran, and a printed
        // line, which shows that its output got back to the model.
        model.addRule(QStringLiteral("run"), { {}, ScriptedChatCompletions::ToolCall {
                                                        QStringLiteral("bash"),
                                                        { { "command", "echo ran > ran.txt && echo wrote ran.txt" },
                                                          { "description", "Writes ran.txt" } } } });
        model.addRule(QStringLiteral("forbidden"), { {}, ScriptedChatCompletions::ToolCall {
                                                              QStringLiteral("bash"),
                                                              { { "command", "echo no > denied.txt" }, { "description", "Writes denied.txt" } } } });
        // The permission settings are added to the model's configuration before the start, because
        // start() is what hands them to the agent.
        QJsonObject config = model.openCodeConfig();
        // Every command and edit is asked for, as a careful user would set it.
        config.insert("permission", QJsonObject { { "bash", "ask" }, { "edit", "ask" } });
        ASSERT_TRUE(agent.start(45s, config)) << qPrintable(agent.problem());
        project = agent.projectFolder();
        QFile notes(project + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        // "two" occurs once, so the scripted edit has a single place to change, with an unchanged
        // line on either side.
        notes.write("one\ntwo\nthree\n");
        // Closing writes out the buffered text, so the agent finds the full content when it opens
        // the file.
        notes.close();
        // Has both a sentence and a call, unlike the other rules, whose text is empty. The order
        // in which the two are reported is checked further down.
        model.addRule(QStringLiteral("look"), { QStringLiteral("I will look at the notes first."),
                                                 ScriptedChatCompletions::ToolCall {
                                                     QStringLiteral("read"), { { "filePath", project + QStringLiteral("/notes.txt") } } } });
        model.addRule(QStringLiteral("edit"), { {}, ScriptedChatCompletions::ToolCall {
                                                         QStringLiteral("edit"),
                                                         { { "filePath", project + QStringLiteral("/notes.txt") },
                                                           { "oldString", "two" }, { "newString", "TWO" } } } });
    }

    // Sends a prompt and waits for the turn to end (the agent going idle again).
    void prompt(OpenCodeProvider& provider, ProviderRecorder& recorder, const QString& text,
                const std::function<void()>& whenAsked = {})
    {
        // Earlier turns have left their own processingFinished lines. Counting from here keeps the
        // last wait from being satisfied by one of those.
        const qsizetype before = recorder.lines().size();
        std::optional<Result<Ok, AgentError>> sent;
        provider.sendMessage(text, appSession, false, [&](Result<Ok, AgentError> result) { sent.emplace(std::move(result)); });
        ASSERT_TRUE(waitFor([&] { return sent.has_value(); }));
        // A successful send says only that the prompt was taken; the end of the turn is awaited
        // separately. A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(sent->ok()) << qPrintable(sent->error().message);
        // whenAsked runs while the request is still pending, so it can look at the state before
        // the tool has run. It has to answer the request, or the wait below runs out.
        if (whenAsked) {
            ASSERT_TRUE(waitFor([&] { return !provider.pendingPermissions().isEmpty(); }))
                << qPrintable(recorder.lines().join(u'\n'));
            whenAsked();
        }
        ASSERT_TRUE(waitFor([&] { return recorder.lines().mid(before).contains(QStringLiteral("processingFinished")); }))
            << qPrintable(recorder.lines().join(u'\n'));
    }

    // Members are destroyed in reverse order, so the agent goes first, while the model it talks to
    // still exists.
    ScriptedChatCompletions model;
    RealOpenCodeAgent agent;
    QString project;
};

} // namespace

// One test, so that CTest (which runs every test in its own process) starts the agent once.
TEST_F(OpenCodeScriptedModel, TextToolPermissionEditDenialUsageAndResume)
{
    OpenCodeProvider provider(appSession);
    ProviderRecorder recorder(provider);
    QList<qint64> usage;
    // Input and output are appended as a pair for each report; the three unnamed counts are
    // ignored.
    provider.onUsageUpdate = [&](qint64 input, qint64 output, qint64, qint64, qint64, const std::optional<QString>& modelId) {
        usage << input << output;
        EXPECT_EQ(modelId, QStringLiteral("model"));
    };
    provider.connectToAgent(agent.port(), project, QStringLiteral("Scripted"));
    ASSERT_TRUE(waitFor([&] { return provider.isReady(); })) << qPrintable(recorder.lines().join(u'\n'));
    const QString agentSession = provider.providerSessionId().value_or(QString());
    // Drops the lines from connecting, so that the first turn starts with none of them.
    recorder.takeNew();

    // A text reply.
    prompt(provider, recorder, QStringLiteral("Say hello"));
    QStringList turn = recorder.takeNew();
    EXPECT_TRUE(turn.contains("userMessage:Say hello:macos:typed")) << qPrintable(turn.join(u'\n'));
    EXPECT_TRUE(turn.contains("response:Hello from the scripted model.")) << qPrintable(turn.join(u'\n'));
    // Comparing the whole list also proves that there was exactly one report so far, as a second
    // would make it four numbers long. This has to come before the next prompt adds more.
    EXPECT_EQ(usage, (QList<qint64> { ScriptedChatCompletions::promptTokens, ScriptedChatCompletions::completionTokens }));

    // A command that needs a permission: asked on the card, allowed once through the agent's
    // interface, run, and the model carries on with what it printed.
    prompt(provider, recorder, QStringLiteral("Please run the script"), [&] {
        // Taking the lines here splits the turn: what led up to the request is checked now, and
        // the `turn` read after the prompt holds only what followed.
        const QStringList asked = recorder.takeNew();
        // The number in the call id is the one part that is not fixed, hence the pattern;
        // anchoring both ends keeps the rest exact.
        EXPECT_TRUE(asked.filter(QRegularExpression("^permission:Bash:echo ran > ran.txt && echo wrote ran.txt:call_\\d+:always$")).size() == 1)
            << qPrintable(asked.join(u'\n'));
        // Ties the started tool to the pending request through their common call id. If the
        // request had none, "?" would make the comparison fail.
        EXPECT_TRUE(asked.contains("toolStarted:bash:" + provider.pendingPermissions().first().callID.value_or("?") + ":Writes ran.txt"))
            << qPrintable(asked.join(u'\n'));
        // The file must still be missing here, which shows that the command waits for the answer.
        EXPECT_FALSE(QFile::exists(project + "/ran.txt"));
        EXPECT_TRUE(provider.answerPermission(true, false, std::nullopt));
    });
    turn = recorder.takeNew();
    // The first echo went into the file, with its newline; the second went to the output and comes
    // back in the model's reply below.
    EXPECT_EQ(readFile(project + "/ran.txt"), "ran\n");
    EXPECT_EQ(turn.filter(QRegularExpression("^toolFinished:bash:call_\\d+:ok$")).size(), 1) << qPrintable(turn.join(u'\n'));
    EXPECT_TRUE(turn.contains("response:The tool said: wrote ran.txt")) << qPrintable(turn.join(u'\n'));
    EXPECT_TRUE(provider.pendingPermissions().isEmpty());

    // An edit: allowed, applied, and shown with the agent's own diff.
    prompt(provider, recorder, QStringLiteral("Now edit the notes"), [&] {
        const QStringList asked = recorder.takeNew();
        EXPECT_TRUE(asked.contains("permission:Edit:" + project + "/notes.txt:" + provider.pendingPermissions().first().callID.value_or("?")
                                   + ":always"))
            << qPrintable(asked.join(u'\n'));
        EXPECT_TRUE(provider.answerPermission(true, false, std::nullopt));
    });
    EXPECT_EQ(readFile(project + "/notes.txt"), "one\nTWO\nthree\n");
    // The text lines do not show the diff, so the typed events are searched. They still include
    // the earlier turns, but no edit finished in those. get_if gives null for other event types,
    // so it is tested before the tool name.
    const auto editFinished = std::find_if(recorder.events.cbegin(), recorder.events.cend(), [](const AppEvent& event) {
        const auto* finished = std::get_if<event::ToolFinished>(&event.type);
        return finished && finished->tool.name == "edit";
    });
    ASSERT_NE(editFinished, recorder.events.cend());
    // A copy, so it does not depend on the list of events, which grows with later prompts.
    const ToolInfo edit = std::get<event::ToolFinished>(editFinished->type).tool;
    ASSERT_TRUE(edit.diffData);
    EXPECT_FALSE(edit.diffData->isNewFile);
    EXPECT_EQ(edit.diffData->fileName(), "notes.txt");
    EXPECT_EQ(edit.diffData->additions(), 1);
    EXPECT_EQ(edit.diffData->deletions(), 1);
    ASSERT_EQ(edit.diffData->hunks.size(), 1);
    // Four lines: "one" and "three" as context, "two" removed and "TWO" added.
    EXPECT_EQ(edit.diffData->hunks[0].lines.size(), 4);
    recorder.takeNew();

    // Denied: the command never runs and the turn ends.
    prompt(provider, recorder, QStringLiteral("Try the forbidden one"), [&] { EXPECT_TRUE(provider.answerPermission(false, false, std::nullopt)); });
    turn = recorder.takeNew();
    // The turn has already ended, so a missing file means the command did not run, not that it is
    // still to come.
    EXPECT_FALSE(QFile::exists(project + "/denied.txt"));
    EXPECT_EQ(turn.filter(QRegularExpression("^toolFinished:bash:call_\\d+:failed$")).size(), 1) << qPrintable(turn.join(u'\n'));
    EXPECT_TRUE(provider.pendingPermissions().isEmpty());
    // A sentence and a call in one reply: the sentence is told when the step ends, after the
    // call's events, and goes above the call's card.
    prompt(provider, recorder, QStringLiteral("Please look at the notes"));
    // This turn had no permission callback, because the configuration asks only for bash and edit,
    // not for read.
    turn = recorder.takeNew();
    // QStringList matches a pattern against the whole entry, so the trailing .* is needed to cover
    // the tool's description.
    const qsizetype readStarted = turn.indexOf(QRegularExpression("^toolStarted:read:call_\\d+:.*"));
    ASSERT_GE(readStarted, 0) << qPrintable(turn.join(u'\n'));
    // Field 2, counted from 0, is the call id: "toolStarted:read:call_7:x" gives "call_7".
    const QString readCall = turn.at(readStarted).section(u':', 2, 2);
    EXPECT_TRUE(turn.contains("response:I will look at the notes first. above " + readCall)) << qPrintable(turn.join(u'\n'));
    provider.stop();

    // A later provider resumes the session and shows the conversation so far.
    OpenCodeProvider resumed(appSession);
    // The recorder is attached before connecting, because the history is the first event it has to
    // catch.
    ProviderRecorder resumedRecorder(resumed);
    // The agent's id is set before connecting, so that the provider resumes that session; the
    // sessionStarted line below must carry the same id.
    ASSERT_TRUE(resumed.setProviderSessionId(agentSession));
    resumed.connectToAgent(agent.port(), project, QStringLiteral("Scripted"));
    ASSERT_TRUE(waitFor([&] { return resumed.isReady(); }));
    const QStringList lines = resumedRecorder.lines();
    // Both lines are needed by index: the history comes first, then the start of the session.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1], "sessionStarted:" + agentSession + ":user");
    ASSERT_TRUE(lines[0].startsWith("history:"));
    const QList<AgentHistoryEntry> history = std::get<event::SessionHistory>(resumedRecorder.events.first().type).entries;
    QStringList entries;
    // Flattens each entry to "kind|text" so that one list comparison covers kind, order and text.
    // A failed tool is marked in its kind, as in "tool:bash(failed)|bash: Writes denied.txt".
    for (const AgentHistoryEntry& entry : history) {
        const QString kind = entry.kind == AgentHistoryEntry::Kind::User ? QStringLiteral("user")
            : entry.kind == AgentHistoryEntry::Kind::Assistant           ? QStringLiteral("assistant")
                                                                         : "tool:" + entry.tool.name + (entry.succeeded ? "" : "(failed)");
        entries << kind + "|" + entry.text;
    }
    // The first four prompts give 2 + 3 + 3 + 2 = 10 entries; the denied one has no reply after
    // its tool. The expected edit label holds only the first 40 characters of the path, whose
    // length depends on the project folder.
    EXPECT_EQ(entries.mid(0, 10), (QStringList { "user|Say hello", "assistant|Hello from the scripted model.",
                                      "user|Please run the script", "tool:bash|bash: Writes ran.txt",
                                      "assistant|The tool said: wrote ran.txt", "user|Now edit the notes",
                                      "tool:edit|edit: " + (project + "/notes.txt").left(40),
                                      "assistant|The tool said: Edit applied successfully.",
                                      "user|Try the forbidden one", "tool:bash(failed)|bash: Writes denied.txt" }))
        << qPrintable(entries.join(u'\n'));
    // The reloaded reply keeps its sentence above its call, as the agent wrote them.
    const QStringList looked = entries.mid(10);
    // At least three entries are required because the third is read by index; what follows the
    // read call is left unchecked.
    ASSERT_GE(looked.size(), 3) << qPrintable(entries.join(u'\n'));
    EXPECT_EQ(looked.mid(0, 2), (QStringList { "user|Please look at the notes", "assistant|I will look at the notes first." }));
    EXPECT_TRUE(looked.at(2).startsWith("tool:read|")) << qPrintable(entries.join(u'\n'));
    // The diff must survive the reload: the edit entry read back has one hunk, like the live
    // event.
    const auto editEntry = std::find_if(history.begin(), history.end(),
                                        [](const AgentHistoryEntry& entry) { return entry.tool.name == "edit"; });
    ASSERT_NE(editEntry, history.end());
    ASSERT_TRUE(editEntry->tool.diffData);
    EXPECT_EQ(editEntry->tool.diffData->hunks.size(), 1);
    resumed.stop();
}
