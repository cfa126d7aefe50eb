/*
 * Drives the chat handler with agent hooks, provider messages and stored histories, and checks the
 * transcript it leaves in the application state. The fixture holds one state, two sessions and a
 * clock that moves on with every reading; the handler writes into the state and the tests read the
 * messages back from there. Most tests rest on a few rules: a tool call keeps one entry that is
 * edited in place, the thinking entry stays last, and a session unknown to the state is ignored.
 */
#include "chat/chat_event_handler.h"
#include "chat_printers.h"
#include "state/app_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <memory>

using namespace zelvio;

namespace {

// A fixture that does not hold a JSON object gives an empty payload, which then shows up as a
// failed expectation in the test using it.
QJsonObject hookFixture(const QString& name)
{
    return QJsonDocument::fromJson(test::readFixture(QStringLiteral("chat/") + name)).object();
}

// Builds an expected entry with a null time. Tests compare it with entries stamped by the clock,
// so they rely on ChatMessage equality leaving the timestamp out; where the time matters it is
// checked on its own.
ChatMessage entry(const QString& id, const QString& text, MessageType type, bool complete = true,
                  MessageStatus status = MessageStatus::Delivered, std::optional<AgentDiffData> diff = std::nullopt,
                  std::optional<ToolDetailData> detail = std::nullopt)
{
    return ChatMessage(id, text, std::move(type), QDateTime(), complete, std::move(diff), std::move(detail), status);
}

class ChatEventHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both sessions have to be in the state first, because the handler's writes to an unknown
        // session are dropped.
        state.upsertSession(SessionSnapshot(session));
        state.upsertSession(SessionSnapshot(other));
        // Each reading is one second later than the one before, so an entry that was stamped again
        // can be told from one that kept its time.
        handler.setClock([this] { return clock = clock.addSecs(1); });
    }

    QList<ChatMessage> transcript() const { return state.messages(session); }
    // The order of the ids is the order of the transcript, so one comparison checks both which
    // entries exist and where they stand.
    QStringList ids() const
    {
        QStringList result;
        for (const ChatMessage& message : state.messages(session))
            result.append(message.id);
        return result;
    }

    AppState state;
    QUuid session = QUuid::createUuid();
    QUuid other = QUuid::createUuid();
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Declared after the state it points to, so it is created later and destroyed earlier.
    ChatEventHandler handler { &state };
};

TEST_F(ChatEventHandlerTest, ToolHooksKeepOneEntryThatIsCompletedInPlaceBeforeTheThinkingEntry)
{
    // The prompt starts as Sent, so that the Delivered status at the end can only come from the
    // calls below.
    handler.addUserMessage(session, QStringLiteral("u1"), QStringLiteral("fix it"), MessageStatus::Sent);
    handler.showThinking(session);

    const HookConversationEvent started = handler.processHook(session, QStringLiteral("PreToolUse"),
                                                              hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    EXPECT_EQ(started, HookConversationEvent::preToolUse(QStringLiteral("Edit")));
    const QString toolId = QStringLiteral("toolu_01Hn5Zk8QmVfX2c9pR4tYwLa");
    // The thinking entry was there before the tool started, so the new card had to be inserted
    // above it rather than appended.
    ASSERT_EQ(ids(), (QStringList { "u1", toolId, "thinking-indicator" }));
    EXPECT_EQ(transcript()[1], entry(toolId, "Edit: main.cpp", MessageType::tool("Edit", true), false));
    // Kept to show that completing the call does not stamp the entry again; the clock would give a
    // later time.
    const QDateTime startedAt = transcript()[1].timestamp;

    const HookConversationEvent finished = handler.processHook(session, QStringLiteral("PostToolUse"),
                                                               hookFixture(QStringLiteral("post_tool_use_edit.json")));
    // Only the start of a tool is reported to the caller as an event here; its completion changes
    // the transcript and returns none.
    EXPECT_EQ(finished, HookConversationEvent::none());
    handler.addAssistantMessage(session, QStringLiteral("Working on it"));

    const QList<ChatMessage> after = transcript();
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[1].id, toolId) << "completed in place, not appended";
    EXPECT_EQ(after[1].timestamp, startedAt);
    EXPECT_TRUE(after[1].isComplete);
    EXPECT_EQ(after[1].type, MessageType::tool("Edit", true));
    // The diff comes from the PostToolUse payload; the entry made by PreToolUse had none.
    ASSERT_TRUE(after[1].diffData);
    EXPECT_EQ(after[1].diffData->filePath, QStringLiteral("/home/dev/app/src/main.cpp"));
    EXPECT_FALSE(after[1].diffData->isNewFile);
    ASSERT_EQ(after[1].diffData->hunks.size(), 1);
    EXPECT_EQ(after[1].diffData->additions(), 1);
    EXPECT_EQ(after[1].diffData->deletions(), 1);
    EXPECT_EQ(after[2].type, MessageType::assistant());
    EXPECT_EQ(after[3].id, QStringLiteral("thinking-indicator"));
    // The reply marked the pending prompt delivered.
    EXPECT_EQ(after[0].status, MessageStatus::Delivered);
}

// The agent's text arrives through its transcript after the hooks of the tool calls written
// below it; a call that has finished came before any text that arrives now.
TEST_F(ChatEventHandlerTest, TheAgentsTextGoesBeforeTheToolCallsStillRunningAtTheEnd)
{
    struct Case {
        const char* name;
        QList<ChatMessage> before;
        QStringList expected;
    };
    // The text goes above the unbroken run of unfinished calls at the end. In the third case the
    // run is only t2, since the finished t1 ends it, so the text lands between the two.
    const QList<Case> cases {
        { "two running calls", { entry("u1", "go", MessageType::user()), entry("t1", "Bash: ls", MessageType::tool("Bash", true), false),
                                 entry("t2", "Read: a", MessageType::tool("Read", true), false) },
          { "u1", "text", "t1", "t2", "thinking-indicator" } },
        { "a finished call", { entry("u1", "go", MessageType::user()), entry("t1", "Bash: ls", MessageType::tool("Bash", true), true) },
          { "u1", "t1", "text", "thinking-indicator" } },
        { "a finished call, then a running one",
          { entry("t1", "Bash: ls", MessageType::tool("Bash", true), true), entry("t2", "Read: a", MessageType::tool("Read", true), false) },
          { "t1", "text", "t2", "thinking-indicator" } },
        { "no call", { entry("u1", "go", MessageType::user()) }, { "u1", "text", "thinking-indicator" } },
    };
    for (const Case& c : cases) {
        // This replaces the whole transcript, including the thinking entry of the case before, so
        // every case starts from its own list.
        state.updateSessionMessages(session, c.before);
        handler.showThinking(session);
        handler.addAssistantMessage(session, QStringLiteral("I will look."));
        QStringList got = ids();
        // The id of the reply is not known beforehand. Any id the case does not expect is renamed
        // to "text", which lets whole lists be compared.
        for (QString& id : got) {
            if (!c.expected.contains(id))
                id = QStringLiteral("text");
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The provider names the call the agent wrote right after the text: the text goes above its
// card, finished or not; a call no longer in the chat leaves the text to the rule above.
TEST_F(ChatEventHandlerTest, AReplyGoesAboveTheCallTheAgentWroteAfterIt)
{
    // Both calls are finished, so without a named call the text would go to the end. Only the id
    // passed in can move it higher.
    const QList<ChatMessage> before { entry("u1", "go", MessageType::user()), entry("t1", "Read: a", MessageType::tool("Read", true), true),
                                      entry("t2", "Bash: ls", MessageType::tool("Bash", true), true) };
    const struct {
        std::optional<QString> above;
        QStringList expected;
    } cases[] = {
        { QStringLiteral("t1"), { "u1", "text", "t1", "t2", "thinking-indicator" } },
        { QStringLiteral("t2"), { "u1", "t1", "text", "t2", "thinking-indicator" } },
        { QStringLiteral("gone"), { "u1", "t1", "t2", "text", "thinking-indicator" } },
    };
    for (const auto& c : cases) {
        state.updateSessionMessages(session, before);
        handler.showThinking(session);
        // "gone" matches no entry, so the text falls back to the place after the last finished
        // call.
        handler.addAssistantMessage(session, QStringLiteral("I will look."), c.above);
        QStringList got = ids();
        for (QString& id : got) {
            if (!c.expected.contains(id))
                id = QStringLiteral("text");
        }
        EXPECT_EQ(got, c.expected) << c.above->toStdString();
    }
}

// A resumed session's record goes above what the session showed since its start; a call both
// recorded and reported live shows once.
TEST_F(ChatEventHandlerTest, AnAgentsHistoryGoesAboveWhatTheSessionShowedSince)
{
    // The call t2 is unfinished here and also appears in the history below as a failed one, which
    // is the conflict this test is about.
    state.updateSessionMessages(session, { entry("n1", "Session resumed", MessageType::info()),
                                           entry("t2", "Bash: ls", MessageType::tool("Bash", true), false) });
    AgentHistoryEntry prompt { AgentHistoryEntry::Kind::User, QStringLiteral("u1"), QStringLiteral("run it") };
    AgentHistoryEntry edit { AgentHistoryEntry::Kind::Tool, QStringLiteral("t1"), QStringLiteral("Edit: a.txt") };
    edit.tool.name = QStringLiteral("Edit");
    edit.tool.diffData = AgentDiffData { QStringLiteral("/p/a.txt"), false, { AgentDiffHunk { 1, 1, 1, 1, { { AgentDiffLine::LineType::Addition, "x" } } } } };
    AgentHistoryEntry failed { AgentHistoryEntry::Kind::Tool, QStringLiteral("t2"), QStringLiteral("Bash: ls") };
    failed.tool.name = QStringLiteral("Bash");
    failed.succeeded = false;
    // The prompt is passed twice on purpose; its id may show only once in the result.
    handler.loadAgentHistory(session, { prompt, prompt, edit, failed });
    // Made on a worker: a note added meanwhile stays below the history too.
    handler.addInfoMessage(session, QStringLiteral("meanwhile"));
    // Three entries are there before the history arrives: n1, t2 and the note. The history adds u1
    // and t1 and takes up t2, which makes five.
    ASSERT_TRUE(test::waitFor([&] { return ids().size() == 5; }));

    // The live t2 moves up to the place its record has in the history, above the note that the
    // session was resumed.
    EXPECT_EQ(ids().mid(0, 4), (QStringList { "u1", "t1", "t2", "n1" }));
    EXPECT_EQ(transcript().constLast().text, QStringLiteral("meanwhile"));
    const QList<ChatMessage> after = transcript();
    EXPECT_EQ(after[1], ChatMessage("t1", "Edit: a.txt", MessageType::tool("Edit", true), {}, true, edit.tool.diffData, std::nullopt,
                                    MessageStatus::Delivered));
    EXPECT_FALSE(after[2].isComplete) << "the live entry of a call wins over its record";
}

TEST_F(ChatEventHandlerTest, AnEditWithAnEmptyPatchHasNoDiff)
{
    QJsonObject finished = hookFixture(QStringLiteral("post_tool_use_edit.json"));
    // QJsonObject hands out copies of nested values, so the changed response has to be put back
    // into the payload afterwards.
    QJsonObject response = finished.value(QStringLiteral("tool_response")).toObject();
    response.insert(QStringLiteral("structuredPatch"), QJsonArray());
    finished.insert(QStringLiteral("tool_response"), response);
    handler.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    handler.processHook(session, QStringLiteral("PostToolUse"), finished);
    const QList<ChatMessage> after = transcript();
    ASSERT_FALSE(after.isEmpty());
    // The missing diff must not keep the call from being completed.
    EXPECT_TRUE(after[0].isComplete);
    EXPECT_FALSE(after[0].diffData) << "no empty diff entry";
}

TEST_F(ChatEventHandlerTest, FailedToolsAreUnsuccessfulAndUnknownIdsAddACompletedEntry)
{
    handler.showThinking(session);
    // No PreToolUse came before this, so there is no entry to complete and a finished one is added
    // above the thinking entry.
    handler.processHook(session, QStringLiteral("PostToolUse"), hookFixture(QStringLiteral("post_tool_use_bash_error.json")));
    QJsonObject failure = hookFixture(QStringLiteral("post_tool_use_bash_error.json"));
    failure.insert(QStringLiteral("tool_use_id"), QStringLiteral("toolu_2"));
    // With the response emptied, the failure can no longer be read from it, yet the entry must
    // still come out as unsuccessful.
    failure.insert(QStringLiteral("tool_response"), QJsonObject {});
    handler.processHook(session, QStringLiteral("PostToolUseFailure"), failure);

    const QList<ChatMessage> after = transcript();
    ASSERT_EQ(after.size(), 3);
    // The command is cut after 40 characters, in the middle of a word, and "..." is added.
    EXPECT_EQ(after[0], entry("toolu_01QbT7sLm3NwE8yXv6cZpK2d",
                              "Bash: make test 2>&1 | tail -n 40 && echo fini...",
                              MessageType::tool("Bash", false)));
    EXPECT_EQ(after[1].type, MessageType::tool("Bash", false));
    EXPECT_EQ(after[2].id, QStringLiteral("thinking-indicator"));
}

TEST_F(ChatEventHandlerTest, OtherHooksByName)
{
    // The prompt waits as Sending, so that the first case can show it turning to Delivered instead
    // of being added a second time.
    handler.addUserMessage(session, QStringLiteral("m1"), QStringLiteral("hello"), MessageStatus::Sending);
    const struct {
        const char* hook;
        QJsonObject payload;
        HookConversationEvent result;
    } cases[] = {
        { "UserPromptSubmit", { { "prompt", "hello" }, { "message_id", "m1" } }, HookConversationEvent::none() },
        { "UserPromptSubmit", { { "prompt", "typed in the terminal" } }, HookConversationEvent::none() },
        { "UserPromptSubmit", { { "message_id", "m1" } }, HookConversationEvent::none() },
        { "SessionStart", { { "source", "resume" }, { "model", "claude-opus" } }, HookConversationEvent::none() },
        { "Stop", {}, HookConversationEvent::processingFinished() },
        { "SubagentStop", {}, HookConversationEvent::none() },
        { "Notification", { { "message", "x" } }, HookConversationEvent::none() },
        { "PreToolUse", { { "tool_name", "Bash" } }, HookConversationEvent::none() },
        { "PostToolUse", { { "tool_use_id", "t" } }, HookConversationEvent::none() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(handler.processHook(session, QString::fromUtf8(c.hook), c.payload), c.result) << c.hook;

    const QList<ChatMessage> after = transcript();
    // These are the original prompt, the prompt typed in the terminal and the session note.
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], entry("m1", "hello", MessageType::user(), true, MessageStatus::Delivered));
    EXPECT_EQ(after[1].type, MessageType::user());
    EXPECT_EQ(after[1].text, QStringLiteral("typed in the terminal"));
    EXPECT_EQ(after[2].type, MessageType::info());
    // Only the end of the text is checked, where the model's name is put in brackets.
    EXPECT_TRUE(after[2].text.endsWith(QStringLiteral(" (claude-opus)")));
}

TEST_F(ChatEventHandlerTest, RepeatedToolStartUpdatesTheOneEntry)
{
    const QJsonObject start = hookFixture(QStringLiteral("pre_tool_use_edit.json"));
    const QString toolId = start.value(QStringLiteral("tool_use_id")).toString();
    handler.processHook(session, QStringLiteral("PreToolUse"), start);

    // The provider reports the same call again with another detail: still one entry.
    handler.addToolMessage(session, entry(toolId, "Edit: other.cpp", MessageType::tool("Edit", true), false));
    QJsonObject again = start;
    // The card shows the file name without its folder, so "/x/third.cpp" gives "Edit: third.cpp".
    again.insert(QStringLiteral("tool_input"), QJsonObject { { "file_path", "/x/third.cpp" } });
    handler.processHook(session, QStringLiteral("PreToolUse"), again);
    ASSERT_EQ(ids(), QStringList { toolId });
    EXPECT_EQ(transcript()[0].text, QStringLiteral("Edit: third.cpp"));
    EXPECT_FALSE(transcript()[0].isComplete);

    // Once finished, a late repeat of its start does not make it run again.
    handler.updateToolMessage(session, toolId, QStringLiteral("Edit: third.cpp"), true, std::nullopt, std::nullopt);
    // The late payload is the first one again, which names another file, so the unchanged text
    // below shows that it was ignored as a whole.
    handler.processHook(session, QStringLiteral("PreToolUse"), start);
    ASSERT_EQ(transcript().size(), 1);
    EXPECT_TRUE(transcript()[0].isComplete);
    EXPECT_EQ(transcript()[0].text, QStringLiteral("Edit: third.cpp"));
}

TEST_F(ChatEventHandlerTest, UpdateToolMessageReplacesOrAdds)
{
    // This diff has no hunks but is stored as given. Dropping an empty patch belongs to the
    // reading of hook payloads, not to updateToolMessage().
    const AgentDiffData diff { QStringLiteral("/a.txt"), true, {} };
    handler.addToolMessage(session, entry("t1", "Write", MessageType::tool("Write", true), false));
    handler.updateToolMessage(session, QStringLiteral("t1"), QStringLiteral("Write: a.txt"), true, diff, std::nullopt);
    EXPECT_EQ(transcript()[0], entry("t1", "Write: a.txt", MessageType::tool("Write", true), true,
                                     MessageStatus::Delivered, diff));
    // No diff given removes the old one.
    handler.updateToolMessage(session, QStringLiteral("t1"), QStringLiteral("Write: a.txt"), false, std::nullopt,
                              std::nullopt);
    EXPECT_FALSE(transcript()[0].diffData);
    // The success flag is part of the type, so a failed update changes the type while the tool's
    // name stays.
    EXPECT_EQ(transcript()[0].type, MessageType::tool("Write", false));

    // Unknown id: a completed entry named by the text before its ":".
    handler.updateToolMessage(session, QStringLiteral("t2"), QStringLiteral("Grep: TODO"), true, std::nullopt,
                              std::nullopt);
    EXPECT_EQ(transcript()[1], entry("t2", "Grep: TODO", MessageType::tool("Grep", true)));

    // The id of a user prompt: replaced by a tool entry named "Tool" that keeps its time.
    handler.addUserMessage(session, QStringLiteral("u1"), QStringLiteral("hi"), MessageStatus::Sending);
    // Taken before the update, because the clock would give a replaced entry a later time if it
    // were stamped anew.
    const QDateTime promptTime = transcript()[2].timestamp;
    handler.updateToolMessage(session, QStringLiteral("u1"), QStringLiteral("done"), true, std::nullopt, std::nullopt);
    EXPECT_EQ(transcript()[2], entry("u1", "done", MessageType::tool("Tool", true)));
    EXPECT_EQ(transcript()[2].timestamp, promptTime);
}

// A transcript can hold an id twice (a history replays a hook event beside its entry):
// completions, hook updates and repeated starts reach the oldest entry with the id.
TEST_F(ChatEventHandlerTest, EditsByIdReachTheOldestEntryWithThatId)
{
    const QJsonObject finished = hookFixture(QStringLiteral("post_tool_use_edit.json"));
    const QString toolId = finished.value(QStringLiteral("tool_use_id")).toString();
    // The two tool entries differ only in their text, and the reply between them keeps them apart,
    // so the index tells which one an edit has reached.
    state.updateSessionMessages(session, { entry(toolId, "Edit: old", MessageType::tool("Edit", true), false),
                                           entry("m", "between", MessageType::assistant()),
                                           entry(toolId, "Edit: newer", MessageType::tool("Edit", true), false) });

    handler.addToolMessage(session, entry(toolId, "Edit: again", MessageType::tool("Edit", true), false));
    EXPECT_EQ(transcript()[0].text, QStringLiteral("Edit: again"));
    handler.processHook(session, QStringLiteral("PostToolUse"), finished);
    EXPECT_TRUE(transcript()[0].isComplete);
    // The oldest entry is already finished by now and still takes this update; the search does not
    // move on to the unfinished one further down.
    handler.updateToolMessage(session, toolId, QStringLiteral("Edit: done"), false, std::nullopt, std::nullopt);
    EXPECT_EQ(transcript()[0].text, QStringLiteral("Edit: done"));
    EXPECT_EQ(transcript()[2], entry(toolId, "Edit: newer", MessageType::tool("Edit", true), false))
        << "the later entry with the same id is left alone";
}

// A tool event on a long transcript edits it where it is stored: neither the state nor the
// handler may hold a second reference to the list while it changes, which would copy it.
TEST_F(ChatEventHandlerTest, EditsDoNotCopyTheTranscript)
{
    QList<ChatMessage> prompts;
    // The spare room matters: at most 504 entries are held at once, so the list never has to grow,
    // and a changed address can only mean that it was copied.
    prompts.reserve(600);
    for (int i = 0; i < 500; ++i)
        prompts.append(entry(QStringLiteral("m%1").arg(i), QStringLiteral("prompt %1").arg(i), MessageType::user(),
                             true, MessageStatus::Sent));
    state.updateSessionMessages(session, prompts);
    // QList shares its data until it is written to. Without letting go of this reference, the
    // first edit would copy the list because of the test itself.
    prompts = {};
    handler.showThinking(session);
    // Gives the address of the stored entries. The snapshot it reads from is a temporary that is
    // gone when this returns, so it holds no reference during the edits; the address is only
    // compared, never read through.
    const auto storage = [&] { return state.sessions().value(session).messages.constData(); };
    const ChatMessage* before = storage();

    handler.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    handler.processHook(session, QStringLiteral("PostToolUse"), hookFixture(QStringLiteral("post_tool_use_edit.json")));
    handler.addToolMessage(session, entry("t2", "Read: a", MessageType::tool("Read", true), false));
    handler.updateToolMessage(session, QStringLiteral("t2"), QStringLiteral("Read: a"), true, std::nullopt,
                              std::nullopt);
    // The prompt sits near the start of the list, so this also covers a change far from the end.
    EXPECT_TRUE(handler.updateMessageStatusByTextIfExists(session, QStringLiteral("prompt 3"),
                                                          MessageStatus::Delivered));
    handler.addAssistantMessage(session, QStringLiteral("done"));
    handler.hideThinking(session);

    EXPECT_EQ(storage(), before);
    // The 500 prompts are joined by two tool entries and the reply; the thinking entry has been
    // removed again.
    EXPECT_EQ(transcript().size(), 503);
    EXPECT_EQ(transcript()[3].status, MessageStatus::Delivered);
}

TEST_F(ChatEventHandlerTest, StatusByTextChangesOnlyTheLatestUserEntry)
{
    handler.addUserMessage(session, QStringLiteral("u1"), QStringLiteral("same"), MessageStatus::Sending);
    handler.addUserMessage(session, QStringLiteral("u2"), QStringLiteral("same"), MessageStatus::Sending);
    // The same text in another session must not be found.
    handler.addAssistantMessage(other, QStringLiteral("same"));
    // Added straight to the state, because a reply through the handler could mark the waiting
    // prompts delivered and blur the result. It is the latest entry with this text, but it is not
    // a user's, so the search has to pass over it.
    state.appendMessage(entry("a1", "same", MessageType::assistant()), session);

    EXPECT_TRUE(handler.updateMessageStatusByTextIfExists(session, QStringLiteral("same"), MessageStatus::Sent));
    EXPECT_EQ(transcript()[0].status, MessageStatus::Sending);
    EXPECT_EQ(transcript()[1].status, MessageStatus::Sent);
    // An unknown text and an unknown session both return false, which is how a caller learns that
    // no entry was changed.
    EXPECT_FALSE(handler.updateMessageStatusByTextIfExists(session, QStringLiteral("absent"), MessageStatus::Sent));
    EXPECT_FALSE(handler.updateMessageStatusByTextIfExists(QUuid::createUuid(), QStringLiteral("same"),
                                                           MessageStatus::Sent));
}

TEST_F(ChatEventHandlerTest, ThinkingEntryStaysSingleAndLast)
{
    handler.showThinking(session);
    // The second call must find the entry already there and not add another.
    handler.showThinking(session);
    handler.addInfoMessage(session, QStringLiteral("Compacting"));
    handler.addUserMessage(session, QStringLiteral("u1"), QStringLiteral("go"), MessageStatus::Sent);
    handler.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    handler.updateToolMessage(session, QStringLiteral("new"), QStringLiteral("Read: a"), true, std::nullopt, std::nullopt);
    const QStringList after = ids();
    EXPECT_EQ(after.count(QStringLiteral("thinking-indicator")), 1);
    EXPECT_EQ(after.last(), QStringLiteral("thinking-indicator"));
    // The info line, the prompt, the two tool entries and the single thinking entry make five.
    EXPECT_EQ(after.size(), 5);
    handler.hideThinking(session);
    EXPECT_FALSE(ids().contains(QStringLiteral("thinking-indicator")));
}

TEST_F(ChatEventHandlerTest, HistoryIsRebuiltEntryByEntry)
{
    const QJsonArray stored = QJsonDocument::fromJson(test::readFixture(QStringLiteral("chat/history.json"))).array();
    QList<QVariantMap> events;
    for (const QJsonValue& value : stored)
        events.append(value.toObject().toVariantMap());
    // Loading replaces the transcript instead of adding to it, so this entry must be gone
    // afterwards.
    handler.addUserMessage(session, QStringLiteral("old"), QStringLiteral("replaced"), MessageStatus::Sent);

    handler.loadHistory(session, events);

    const QList<ChatMessage> after = transcript();
    ASSERT_EQ(after.size(), 8) << "permission, thinking, text-less and kind-less entries are dropped";
    EXPECT_EQ(after[0], entry("u-1", "fix the exit code", MessageType::user(), true, MessageStatus::Sent));
    // The stored time keeps its milliseconds; a reading in whole seconds would lose the 250.
    EXPECT_EQ(after[0].timestamp, QDateTime::fromMSecsSinceEpoch(1'718'000'000'250, Qt::UTC));
    EXPECT_EQ(after[1].status, MessageStatus::Delivered) << "an unknown status text reads as delivered";
    EXPECT_EQ(after[2], entry("a-1", "Done.", MessageType::assistant(), false));
    EXPECT_EQ(after[3].type, MessageType::assistant());
    EXPECT_FALSE(after[3].id.isEmpty());
    EXPECT_EQ(after[4], entry("i-1", "Session started", MessageType::info(), true, MessageStatus::Delivered,
                              std::nullopt,
                              ToolDetailData { "Read", "main.cpp", std::nullopt, "4 lines" }));
    // Failure and being unfinished are independent: this entry is marked unsuccessful, has not
    // completed and still carries a diff.
    EXPECT_EQ(after[5].type, MessageType::tool("Edit", false));
    EXPECT_FALSE(after[5].isComplete);
    ASSERT_TRUE(after[5].diffData);
    EXPECT_EQ(after[5].diffData->hunks.size(), 1);
    EXPECT_FALSE(after[6].diffData) << "a diff without file_name is dropped";
    // A stored hook event makes its own entry, even for an id already in the list.
    EXPECT_EQ(after[7], entry("toolu_A", "Bash: ls", MessageType::tool("Bash", true)));
    EXPECT_EQ(after[7].timestamp, QDateTime::fromSecsSinceEpoch(1'718'000'010, Qt::UTC));

    // An empty history is not ignored: it clears the session.
    handler.loadHistory(session, {});
    EXPECT_TRUE(transcript().isEmpty());
}

TEST_F(ChatEventHandlerTest, ExportedHistoryLoadsBackToTheSameTranscript)
{
    // The steps below give the transcript one entry of each kind, with a diff, a read detail and
    // different statuses, so that a field lost on export or load shows up in the comparison.
    handler.addUserMessage(session, QStringLiteral("u1"), QStringLiteral("edit it"), MessageStatus::Sending);
    handler.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    handler.processHook(session, QStringLiteral("PostToolUse"), hookFixture(QStringLiteral("post_tool_use_edit.json")));
    handler.addToolMessage(session, entry("t2", "Read: a.cpp", MessageType::tool("Read", true), false));
    handler.updateToolMessage(session, QStringLiteral("t2"), QStringLiteral("Read: a.cpp"), true, std::nullopt,
                              ToolDetailData::fromRead(QStringLiteral("/a.cpp"), 10, 20, 1));
    handler.addInfoMessage(session, QStringLiteral("Compacting"));
    handler.addAssistantMessage(session, QStringLiteral("All done"));
    handler.addUserMessage(session, QStringLiteral("u2"), QStringLiteral("thanks"), MessageStatus::Sent);
    handler.showThinking(session);
    const QList<ChatMessage> before = transcript();

    // Loading into the other session leaves the first one untouched, and shows that the exported
    // events do not depend on the session they came from.
    handler.loadHistory(other, state.exportMessagesAsHistory(session));

    QList<ChatMessage> expected = before;
    // This relies on the thinking entry being the last one.
    expected.removeLast();   // the thinking entry is not part of a history
    EXPECT_EQ(state.messages(other), expected);
}

TEST_F(ChatEventHandlerTest, WithoutApplicationStateNothingHappens)
{
    // Held by a pointer so that the state can be destroyed while its handler lives on.
    auto gone = std::make_unique<AppState>();
    gone->upsertSession(SessionSnapshot(session));
    ChatEventHandler orphan(gone.get());
    gone.reset();
    // These calls have no result to check; the point is that they return without touching the
    // destroyed state. The two queries after them must answer false.
    orphan.addUserMessage(session, QStringLiteral("u"), QStringLiteral("x"), MessageStatus::Sent);
    orphan.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    orphan.loadHistory(session, { QVariantMap { { "type", "user" }, { "text", "x" } } });
    EXPECT_FALSE(orphan.hasMessage(session, QStringLiteral("u")));
    EXPECT_FALSE(orphan.updateMessageStatusByTextIfExists(session, QStringLiteral("x"), MessageStatus::Sent));
}

TEST_F(ChatEventHandlerTest, EachWriteIsOneObservedChange)
{
    // Created after SetUp(), so the changes from adding the two sessions are not counted.
    QSignalSpy changes(&state, &AppState::sessionsChanged);
    handler.processHook(session, QStringLiteral("PreToolUse"), hookFixture(QStringLiteral("pre_tool_use_edit.json")));
    handler.processHook(session, QStringLiteral("PostToolUse"), hookFixture(QStringLiteral("post_tool_use_edit.json")));
    handler.addAssistantMessage(session, QStringLiteral("ok"));   // delivered marking, then the reply
    // One change for each hook and two for the reply. The delivered marking counts even though
    // this session holds no prompt to mark.
    EXPECT_EQ(changes.count(), 4);
    // A session the state does not hold changes nothing.
    handler.addInfoMessage(QUuid::createUuid(), QStringLiteral("lost"));
    // The count also shows that a dropped write does not notify observers.
    EXPECT_EQ(changes.count(), 4);
}

} // namespace
