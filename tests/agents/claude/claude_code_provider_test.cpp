/*
 * Drives a ClaudeCodeProvider from both of its sources: hook events posted to a real
 * AgentHookServer over its local socket, and lines appended to real transcript files that the
 * provider's watcher reads. ProviderUnderTest collects the events, token usage and end of stream
 * that come out, and describe() turns the events into short strings to compare. The two sources
 * run independently, so the tests look at order, at pairing by tool-use id and at keeping sessions
 * apart. The server must be running before a hook is posted, and a SessionStart hook must name the
 * transcript before its lines are followed.
 */
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

#include <memory>

#include "../hooks/raw_http_client.h"
#include "agents/claude/claude_code_provider.h"
#include "agents/hooks/agent_hook_server.h"
#include "core/uuid_text.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

// SetUp gives this token to the server and request() sends it in the X-Zelvio-Token header, so
// both must use the same value.
const QByteArray token = QByteArray(64, 'c');
const QString ownSession = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QString otherSession = QStringLiteral("0D3B7E5A-1111-4C2B-9A55-6B7B2D1C0E99");
// What the watcher's clock returns as the current time. assistantLine() dates its replies five
// seconds later, while the lines of the resumed history are dated the day before.
const QDateTime watchStart = QDateTime::fromString("2030-01-01T10:00:00.000Z", Qt::ISODateWithMs);

// One compact JSON object closed by a newline, since a transcript holds one object per line. The
// five token counts all differ (12, 34, 5, 6, 7 by default), so counters that change places are
// noticed.
QByteArray assistantLine(const QString& text, qint64 inputTokens = 12, qint64 outputTokens = 34)
{
    const QJsonObject usage { { "input_tokens", inputTokens },
                              { "output_tokens", outputTokens },
                              { "cache_read_input_tokens", 5 },
                              { "cache_creation", QJsonObject { { "ephemeral_5m_input_tokens", 6 }, { "ephemeral_1h_input_tokens", 7 } } } };
    const QJsonObject message { { "role", "assistant" },
                                { "model", "claude-test" },
                                { "content", QJsonArray { QJsonObject { { "type", "text" }, { "text", text } } } },
                                { "usage", usage } };
    const QJsonObject line { { "type", "assistant" }, { "timestamp", "2030-01-01T10:00:05.000Z" }, { "message", message } };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

// Opening for append also creates the file, which the tests with a late or recreated transcript
// rely on. The bytes are flushed when `file` goes out of scope, before the function returns.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

// One line per event with what a consumer relies on.
QString describe(const AppEvent& e)
{
    // The chain picks a branch by the type of the event's payload. A kind without its own branch
    // becomes "other", so an unexpected event still breaks a list comparison instead of going
    // unseen. An absent optional id, source or reason prints as "-".
    return std::visit(
        [](const auto& p) -> QString {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, event::AgentSessionStarted>)
                return "sessionStarted:" + p.info.agentSessionId + ":" + p.info.source.value_or("-");
            else if constexpr (std::is_same_v<T, event::AgentSessionEnded>)
                return "sessionEnded:" + p.reason.value_or("-");
            else if constexpr (std::is_same_v<T, event::ProcessingStarted>)
                return "processingStarted";
            else if constexpr (std::is_same_v<T, event::ProcessingFinished>)
                return "processingFinished";
            else if constexpr (std::is_same_v<T, event::CompactingStarted>)
                return "compactingStarted";
            else if constexpr (std::is_same_v<T, event::CompactingFinished>)
                return "compactingFinished";
            else if constexpr (std::is_same_v<T, event::UserMessage>)
                return "userMessage:" + p.text;
            else if constexpr (std::is_same_v<T, event::UserMessageAck>)
                return "ack";
            else if constexpr (std::is_same_v<T, event::ToolStarted>)
                return "toolStarted:" + p.tool.name + ":" + p.tool.toolUseId.value_or("-");
            else if constexpr (std::is_same_v<T, event::ToolFinished>)
                return "toolFinished:" + p.tool.name + (p.success ? ":ok" : ":failed") + (p.tool.diffData ? ":diff" : "");
            else if constexpr (std::is_same_v<T, event::PermissionRequested>)
                return "permission:" + p.permission.tool + ":" + p.permission.toolUseId.value_or("-");
            else if constexpr (std::is_same_v<T, event::PermissionResponded>)
                return QStringLiteral("permissionResponded:") + (p.granted ? "granted" : "denied") + ":" + p.requestId.value_or("-");
            else if constexpr (std::is_same_v<T, event::AgentResponse>)
                return "response:" + p.text + (p.beforeToolUseId ? " above " + *p.beforeToolUseId : QString());
            else if constexpr (std::is_same_v<T, event::SessionHistory>)
                return "history:" + QString::number(p.entries.size());
            else if constexpr (std::is_same_v<T, event::SubagentStarted>)
                return "subagentStarted:" + p.subagent.id;
            else if constexpr (std::is_same_v<T, event::SubagentFinished>)
                return "subagentFinished:" + p.subagentId;
            else
                return "other";
        },
        e.type);
}

// The arguments of one usage callback, in their order. cache5m and cache1h are the two parts of
// the transcript's cache_creation object, which are reported apart and not as a sum.
struct Usage {
    qint64 input = 0, output = 0, cacheRead = 0, cache5m = 0, cache1h = 0;
    std::optional<QString> model;
};

// A provider for one application session, fed by the real hook server over loopback and by
// real transcript files.
struct ProviderUnderTest {
    std::unique_ptr<ClaudeCodeProvider> provider;
    // Filled in order of delivery. The handlers refer to this object, so it must not move once
    // makeProvider() has run.
    QList<AppEvent> events;
    bool ended = false;
    QList<Usage> usage;

    // The strings keep the order of `events`, so an index found in one list is valid in the other.
    QStringList described() const
    {
        QStringList lines;
        for (const AppEvent& e : events)
            lines << describe(e);
        return lines;
    }
};

class ClaudeCodeProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AgentHookServerConfig config;
        // Nothing here creates the zelvio subfolder; bringing the server up has to do that.
        config.socketPath = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio/hook.sock");
        server = std::make_unique<AgentHookServer>(config);
        server->setToken(token);
        folder = makeTempDir(QStringLiteral("project"));
        transcripts = makeTempDir(QStringLiteral("transcripts"));
        // A path only. The file appears when startAgentSession() or the test itself creates it.
        transcript = transcripts + QStringLiteral("/agent-1.jsonl");
        makeProvider(own, ownSession);
        // The provider brings the server up itself when it is not running.
        own.provider->start();
        ASSERT_TRUE(waitFor([&] { return server->isRunning(); }));
    }

    void makeProvider(ProviderUnderTest& target, const QString& sessionId)
    {
        ClaudeCodeProviderConfig config;
        // Short delays, so that a watcher that has to look for its file again does so well within
        // a test's wait.
        config.watcher.reconnectDelayMs = 20;
        config.watcher.retryIntervalMs = 20;
        config.watcher.clock = [] { return watchStart; };
        // The folder as the session stores it may end in a separator.
        target.provider = std::make_unique<ClaudeCodeProvider>(sessionId, folder + "/", server.get(), config);
        // The stream is opened here, before the caller starts the provider, because events
        // reported without a consumer are dropped.
        target.provider->openEventStream({ [&target](const AppEvent& e) { target.events << e; }, [&target] { target.ended = true; } });
        target.provider->onUsageUpdate = [&target](qint64 i, qint64 o, qint64 r, qint64 c5, qint64 c1, const std::optional<QString>& m) {
            target.usage << Usage { i, o, r, c5, c1, m };
        };
    }

    // `extra` goes in last, so it can replace a default field as well as add one. The cwd lacks
    // the trailing separator that the provider's folder has, so a match by folder has to treat the
    // two spellings as equal.
    QByteArray body(const char* hook, const QJsonObject& extra = {}, const QString& agentSession = "agent-1") const
    {
        QJsonObject object { { "session_id", agentSession }, { "cwd", folder }, { "hook_event_name", hook } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // An empty `zelvioSession` leaves the X-Zelvio-Session header out, and the provider then has
    // just the agent session and the folder to go by. Content-Length is counted in bytes of the
    // encoded JSON, not in characters.
    RawHttpRequest request(const QByteArray& json, const QString& zelvioSession) const
    {
        QByteArray head = "POST /claude-event HTTP/1.1\r\nHost: localhost\r\nX-Zelvio-Token: " + token
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n";
        if (!zelvioSession.isEmpty())
            head += "X-Zelvio-Session: " + zelvioSession.toUtf8() + "\r\n";
        return { head + "\r\n", json };
    }

    // Posts one hook event as the notify script does and waits until it has been handled.
    void post(const char* hook, const QJsonObject& extra = {}, const QString& zelvioSession = ownSession,
              const QString& agentSession = "agent-1")
    {
        // The 200 shows that the server took the request. The resulting events come on later turns
        // of the loop, hence the settle() before the caller looks at them.
        const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), request(body(hook, extra, agentSession), zelvioSession));
        ASSERT_EQ(answer.status, 200) << hook;
        settle();
    }

    // Lets queued deliveries run; event delivery is always posted.
    static void settle() { waitFor([] { return false; }, 30); }

    // Creates an empty transcript, binds the provider to agent-1 and then forgets the events so
    // far, so a test's indexes start after sessionStarted. Clearing works because post() has
    // already let the queued events arrive.
    void startAgentSession(const QJsonObject& extra = {})
    {
        QFile file(transcript);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        QJsonObject start { { "source", "startup" }, { "model", "claude-test" }, { "transcript_path", transcript } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            start.insert(it.key(), it.value());
        post("SessionStart", start);
        own.events.clear();
    }

    // Declared before `own` and so destroyed after it: the provider holds a plain pointer to this
    // server.
    std::unique_ptr<AgentHookServer> server;
    QString folder, transcripts, transcript;
    ProviderUnderTest own;
};

} // namespace

TEST_F(ClaudeCodeProviderTest, AgentTurnOverHooksAndTranscriptBecomesOrderedEvents)
{
    std::optional<QString> askedFor;
    // Finding no pending message means that the application did not send this prompt. The provider
    // must then report it as a user message from the desktop, besides acknowledging it.
    own.provider->onGetPendingMessageId = [&](const QString& prompt) -> std::optional<QString> {
        askedFor = prompt;
        return std::nullopt;
    };
    ASSERT_TRUE(own.provider->isReady());

    // Leaves an empty file behind, so the watcher finds the transcript when SessionStart names it.
    QFile(transcript).open(QIODevice::WriteOnly);
    post("SessionStart", { { "source", "startup" }, { "model", "claude-test" }, { "transcript_path", transcript } });
    post("UserPromptSubmit", { { "prompt", "fix the failing test" } });
    const QJsonObject editInput { { "file_path", folder + "/src/main.cpp" }, { "old_string", "a" }, { "new_string", "b" } };
    post("PreToolUse", { { "tool_name", "Edit" }, { "tool_use_id", "toolu_1" }, { "tool_input", editInput } });
    // The request carries no tool-use id. The provider has to recover toolu_1 from the call
    // announced just before with the same tool and input; the suggestions are what makes
    // allowAlways true below.
    post("PermissionRequest", { { "tool_name", "Edit" }, { "tool_input", editInput },
                                { "permission_suggestions", QJsonArray { QJsonObject { { "type", "addRules" } } } } });
    const QJsonObject response { { "filePath", folder + "/src/main.cpp" },
                                 { "structuredPatch", QJsonArray { QJsonObject { { "oldStart", 3 }, { "oldLines", 1 }, { "newStart", 3 }, { "newLines", 1 },
                                                                                 { "lines", QJsonArray { "-a", "+b" } } } } } };
    post("PostToolUse", { { "tool_name", "Edit" }, { "tool_use_id", "toolu_1" }, { "tool_input", editInput }, { "tool_response", response } });

    // The agent writes its reply, then its Stop hook fires: the Stop reads the transcript, so
    // the reply comes right after the end of the turn even before the file watch fires.
    const auto stop = sendRawHttp(server->socketPath(), request(body("Stop"), ownSession)).get();
    ASSERT_EQ(stop.status, 200);
    // Sent without post(), whose settle() would run the event loop before the reply is in the
    // file. This way the reply is written right after the Stop was answered.
    append(transcript, assistantLine("Fixed: the test passes now."));
    // Usage comes through its own callback and not through the stream, so it is waited for
    // separately. The settle() after it lets any surplus event arrive and spoil the comparison.
    ASSERT_TRUE(waitFor([&] { return own.events.size() >= 9 && !own.usage.isEmpty(); }));
    settle();

    const QStringList expected {
        "sessionStarted:agent-1:startup",
        "processingStarted",
        "userMessage:fix the failing test",
        "ack",
        "toolStarted:Edit:toolu_1",
        "permission:Edit:toolu_1",
        "toolFinished:Edit:ok:diff",
        "processingFinished",
        "response:Fixed: the test passes now.",
    };
    EXPECT_EQ(own.described(), expected);
    EXPECT_EQ(askedFor, QString("fix the failing test"));

    // Events carry the application's session id, not the agent's "agent-1".
    for (const AppEvent& e : own.events)
        EXPECT_EQ(e.sessionId, uuidFromText(ownSession));
    const auto& message = std::get<event::UserMessage>(own.events[2].type);
    EXPECT_EQ(message.source, MessageSource::Desktop);
    EXPECT_FALSE(message.isVoice);
    const auto& ack = std::get<event::UserMessageAck>(own.events[3].type);
    // The acknowledgement must name the id made for the user message right before it, or the two
    // could not be matched.
    EXPECT_EQ(ack.messageId, message.messageId);
    EXPECT_EQ(ack.status, MessageAckStatus::Processing);

    const auto& permission = std::get<event::PermissionRequested>(own.events[5].type).permission;
    // The card shows the file name without its folder.
    EXPECT_EQ(permission.message, "Edit: main.cpp");
    EXPECT_TRUE(permission.allowAlways);

    const auto& finished = std::get<event::ToolFinished>(own.events[6].type).tool;
    ASSERT_TRUE(finished.diffData);
    EXPECT_EQ(finished.diffData->fileName(), "main.cpp");
    EXPECT_EQ(finished.diffData->additions(), 1);
    EXPECT_EQ(finished.diffData->deletions(), 1);
    EXPECT_EQ(finished.input, QString::fromUtf8(QJsonDocument(editInput).toJson(QJsonDocument::Compact)));

    ASSERT_EQ(own.usage.size(), 1);
    // The counts of assistantLine() in the callback's order: input 12, output 34, cache read 5,
    // then the cache creation parts 6 and 7.
    EXPECT_EQ((std::array { own.usage[0].input, own.usage[0].output, own.usage[0].cacheRead, own.usage[0].cache5m, own.usage[0].cache1h }),
              (std::array<qint64, 5> { 12, 34, 5, 6, 7 }));
    EXPECT_EQ(own.usage[0].model, QString("claude-test"));
    EXPECT_EQ(own.provider->claudeSessionId(), QString("agent-1"));
}

TEST_F(ClaudeCodeProviderTest, PromptsTheApplicationSentAreOnlyAcknowledged)
{
    // A prompt with a pending id came from the application, which already shows it. The provider
    // must answer with that id and leave out the userMessage event that would show the prompt
    // twice.
    own.provider->onGetPendingMessageId = [](const QString& prompt) -> std::optional<QString> {
        if (prompt == "spoken prompt")
            return QString("MSG-1");
        return std::nullopt;
    };
    startAgentSession();
    post("UserPromptSubmit", { { "prompt", "spoken prompt" } });
    // A hook without a prompt still starts the turn, but there is nothing to acknowledge.
    post("UserPromptSubmit");
    ASSERT_EQ(own.described(), (QStringList { "processingStarted", "ack", "processingStarted" }));
    EXPECT_EQ(std::get<event::UserMessageAck>(own.events[1].type).messageId, "MSG-1");
}

TEST_F(ClaudeCodeProviderTest, PermissionRequestTakesTheCallWithTheSameToolAndInput)
{
    startAgentSession();
    // Same tool, different input: the name alone cannot tell the calls apart. Taking the newest
    // call would pair the first request with t-pwd, and the input is what leads it to t-ls.
    const QJsonObject ls { { "command", "ls" } };
    const QJsonObject pwd { { "command", "pwd" } };
    // Two calls announced side by side; the agent asks about the first one.
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-ls" }, { "tool_input", ls } });
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-pwd" }, { "tool_input", pwd } });
    post("PermissionRequest", { { "tool_name", "Bash" }, { "tool_input", ls } });
    post("PermissionRequest", { { "tool_name", "Bash" }, { "tool_input", pwd } });
    // Each call is asked about once; a repeat has nothing left to pair with.
    post("PermissionRequest", { { "tool_name", "Bash" }, { "tool_input", pwd } });
    // A finished call is no longer pending.
    post("PreToolUse", { { "tool_name", "Read" }, { "tool_use_id", "t-read" }, { "tool_input", QJsonObject { { "file_path", "/a" } } } });
    post("PostToolUse", { { "tool_name", "Read" }, { "tool_use_id", "t-read" }, { "tool_input", QJsonObject { { "file_path", "/a" } } } });
    // Same tool and input as the call above, but its PostToolUse has closed that call, so the
    // request is reported without an id.
    post("PermissionRequest", { { "tool_name", "Read" }, { "tool_input", QJsonObject { { "file_path", "/a" } } } });

    // The colon keeps permissionResponded events out of the filter.
    const QStringList permissions = own.described().filter("permission:");
    EXPECT_EQ(permissions, (QStringList { "permission:Bash:t-ls", "permission:Bash:t-pwd", "permission:Bash:-", "permission:Read:-" }));
    // Index 3 follows processingStarted and the two toolStarted events. This request had no
    // permission_suggestions, so there is no "always" choice to offer.
    const auto& first = std::get<event::PermissionRequested>(own.events[3].type).permission;
    EXPECT_EQ(first.message, "Run: ls");
    EXPECT_FALSE(first.allowAlways);
}

TEST_F(ClaudeCodeProviderTest, TwoSessionsInOneFolderKeepTheirOwnAgents)
{
    // Both providers share the folder and the server, so a match by folder would give each of them
    // the other's events. The session header has to decide. As a local, `other` is destroyed
    // before the fixture's server.
    ProviderUnderTest other;
    makeProvider(other, otherSession);
    other.provider->start();

    post("SessionStart", { { "source", "startup" } }, ownSession, "agent-own");
    post("SessionStart", { { "source", "startup" } }, otherSession, "agent-other");
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-own" } }, ownSession, "agent-own");
    post("PreToolUse", { { "tool_name", "Grep" }, { "tool_use_id", "t-other" } }, otherSession, "agent-other");
    settle();

    EXPECT_EQ(own.provider->claudeSessionId(), QString("agent-own"));
    EXPECT_EQ(other.provider->claudeSessionId(), QString("agent-other"));
    // No prompt was posted, so processingStarted comes from the first tool call of the turn.
    EXPECT_EQ(own.described(), (QStringList { "sessionStarted:agent-own:startup", "processingStarted", "toolStarted:Bash:t-own" }));
    EXPECT_EQ(other.described(), (QStringList { "sessionStarted:agent-other:startup", "processingStarted", "toolStarted:Grep:t-other" }));
}

TEST_F(ClaudeCodeProviderTest, WithoutTheApplicationSessionTheAgentSessionAndFolderDecide)
{
    // Before any agent session is known, the folder is enough for the call to be taken. It does
    // not bind the provider to agent-x, since the start of agent-1 is still accepted next.
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-0" } }, QString(), "agent-x");
    post("SessionStart", { { "source", "startup" } }, QString(), "agent-1");
    // Another agent in the same folder, after ours is known.
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-2" } }, QString(), "agent-2");
    // A second start under another id without an end in between is the CLI's spurious one.
    post("SessionStart", { { "source", "startup" } }, QString(), "agent-2");
    // The end releases agent-1, so a start under a new id is accepted again. Without it, agent-3
    // would be turned away as agent-2 was.
    post("SessionEnd", { { "reason", "exit" } }, QString(), "agent-1");
    post("SessionStart", { { "source", "startup" } }, QString(), "agent-3");
    // Hook events never name a path-like agent session.
    post("SessionStart", { { "source", "resume" } }, QString(), "../agent-4");

    // Both agent-2 hooks and the "../agent-4" start leave no trace, and the provider stays with
    // agent-3.
    EXPECT_EQ(own.described(), (QStringList { "processingStarted", "toolStarted:Bash:t-0", "sessionStarted:agent-1:startup",
                                              "sessionEnded:exit", "sessionStarted:agent-3:startup" }));
    EXPECT_EQ(own.provider->claudeSessionId(), QString("agent-3"));
}

TEST_F(ClaudeCodeProviderTest, CompactionAndTurnStateAcrossHooks)
{
    startAgentSession();
    // No tool_use_id here, so the provider has to make one up. The call also starts the turn,
    // which the next call must not do again.
    post("PreToolUse", { { "tool_name", "Read" } });
    post("PreToolUse", { { "tool_name", "Read" }, { "tool_use_id", "t-2" } });
    post("PreCompact");
    // A start with source "compact" marks the end of the compaction. It must come out as
    // compactingFinished, not as a new session.
    post("SessionStart", { { "source", "compact" } });
    post("PreToolUse", { { "tool_name", "Glob" }, { "tool_use_id", "t-3" } });
    post("PostToolUseFailure", { { "tool_name", "Glob" }, { "tool_use_id", "t-3" } });
    post("SubagentStart", { { "agent_id", "sub-1" }, { "agent_type", "Explore" } });
    // Without an agent_type the subagent's start is not reported. The Notification hook below
    // gives no event either.
    post("SubagentStart", { { "agent_id", "sub-2" } });
    post("SubagentStop", { { "agent_id", "sub-1" } });
    post("Notification", { { "message", "Claude is waiting" } });

    const QStringList seen = own.described();
    // Guards the indexes below and shows that the two hooks without an event added nothing: ten
    // events for ten hooks, as the first call and the first one after the compaction bring a
    // processingStarted too.
    ASSERT_EQ(seen.size(), 10);
    EXPECT_EQ(seen[0], "processingStarted");
    EXPECT_TRUE(seen[1].startsWith("toolStarted:Read:")) << "a generated tool-use id";
    EXPECT_NE(seen[1], "toolStarted:Read:-");
    EXPECT_EQ(seen.mid(2), (QStringList { "toolStarted:Read:t-2", "compactingStarted", "compactingFinished", "processingStarted",
                                          "toolStarted:Glob:t-3", "toolFinished:Glob:failed", "subagentStarted:sub-1",
                                          "subagentFinished:sub-1" }));
    EXPECT_EQ(own.provider->claudeSessionId(), QString("agent-1"));
}

TEST_F(ClaudeCodeProviderTest, TranscriptDeletedAndRecreatedIsFollowedAgain)
{
    startAgentSession();
    append(transcript, assistantLine("first reply"));
    ASSERT_TRUE(waitFor([&] { return own.described().contains("response:first reply"); }));

    // Same path, new file. Its line is ten characters longer than the old one ("reply in the new
    // file" against "first reply"), so reading on from the old position would catch just the tail
    // of the line. The watcher has to begin again at the start.
    ASSERT_TRUE(QFile::remove(transcript));
    append(transcript, assistantLine("reply in the new file"));
    ASSERT_TRUE(waitFor([&] { return own.described().contains("response:reply in the new file"); }));
    // Neither reply may be reported twice after the watcher has reconnected.
    EXPECT_EQ(own.described().filter("response:").size(), 2);
}

TEST_F(ClaudeCodeProviderTest, TranscriptCreatedLateIsFollowedOnceThePromptIsIn)
{
    const QString late = transcripts + QStringLiteral("/late.jsonl");
    // The named file does not exist yet. The provider must keep a watcher that waits for it
    // instead of giving up.
    post("SessionStart", { { "source", "startup" }, { "transcript_path", late } });
    ASSERT_TRUE(own.provider->transcriptWatcher());
    EXPECT_TRUE(own.provider->transcriptWatcher()->isWaitingForFileCreation());
    post("UserPromptSubmit", { { "prompt", "hello" } });
    // This first append creates the file.
    append(late, assistantLine("hi there"));
    ASSERT_TRUE(waitFor([&] { return own.described().contains("response:hi there"); }));

    // A later start naming the same file keeps the watcher; another file replaces it.
    const ClaudeTranscriptWatcher* watcher = own.provider->transcriptWatcher();
    post("SessionStart", { { "source", "clear" }, { "transcript_path", late } });
    EXPECT_EQ(own.provider->transcriptWatcher(), watcher);
    post("SessionStart", { { "source", "clear" }, { "transcript_path", transcript } });
    ASSERT_TRUE(own.provider->transcriptWatcher());
    // The path is compared and not the pointer, because a new watcher may be allocated at the
    // address of the old one.
    EXPECT_EQ(own.provider->transcriptWatcher()->transcriptPath(), transcript);
}

TEST_F(ClaudeCodeProviderTest, ARefusalAnswersTheCallItNamesAndEndsOnlyThatCallsTurn)
{
    startAgentSession();
    // Builds the transcript line of a refused call: a tool_result with is_error set that names the
    // call by its id. The text alone says nothing about which call was meant.
    const auto refusal = [](const char* id) {
        return QByteArray(R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")") + id
            + R"(","is_error":true,"content":"The user doesn't want to proceed with this tool use. The tool use was rejected."}]}})" "\n";
    };
    // The agent waits for the user after a refusal and sends no Stop: the card and the turn
    // end with the refusal. The reply after it shows that the refusal has been weighed.
    post("UserPromptSubmit", { { "prompt", "write x" } });
    post("PreToolUse", { { "tool_name", "Write" }, { "tool_use_id", "t" }, { "tool_input", QJsonObject { { "file_path", "/x" } } } });
    append(transcript, refusal("t") + assistantLine("ok, stopping"));
    ASSERT_TRUE(waitFor([&] { return own.described().contains("response:ok, stopping"); }));
    const QStringList described = own.described();
    // indexOf() with a regular expression needs the whole string to match, hence the trailing
    // ".*".
    const qsizetype finished = described.indexOf(QRegularExpression("toolFinished:Write.*"));
    ASSERT_GE(finished, 0) << described.join(" | ").toStdString();
    EXPECT_TRUE(described.at(finished).contains("failed")) << described.at(finished).toStdString();
    EXPECT_GT(described.indexOf("processingFinished"), finished);
    // No PermissionRequest was posted for this call. The denial is reported all the same, with the
    // id for the receiver to match.
    EXPECT_EQ(described.filter("permissionResponded"), QStringList { "permissionResponded:denied:t" })
        << "the refusal names its call, for whichever request of it still waits";

    // The agent writes a refusal down only once the next prompt is in: by then that prompt's
    // own call may be asking. The refusal, which the agent may write twice, ends the old card
    // only.
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "old" }, { "tool_input", QJsonObject { { "command", "a" } } } });
    post("UserPromptSubmit", { { "prompt", "run b" } });
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "new" }, { "tool_input", QJsonObject { { "command", "b" } } } });
    // The index of the next event to come, so that mid(before) shows just what the refusals cause.
    qsizetype before = own.events.size();
    append(transcript, refusal("old") + refusal("old"));
    ASSERT_TRUE(waitFor([&] { return own.described().mid(before).filter("permissionResponded").size() == 2; }));
    post("PermissionRequest", { { "tool_name", "Bash" }, { "tool_input", QJsonObject { { "command", "b" } } } });
    ASSERT_TRUE(waitFor([&] { return own.described().constLast().startsWith("permission:"); }));
    // The first refusal reports the denial and closes the Bash call. The repeat reports the denial
    // again but finds no open call, so there is no second toolFinished. No processingFinished
    // appears, as the turn of "run b" goes on, and its request still pairs with "new".
    EXPECT_EQ(own.described().mid(before), (QStringList { "permissionResponded:denied:old", "toolFinished:Bash:failed",
                                                          "permissionResponded:denied:old", "permission:Bash:new" }))
        << "the old refusal ended the new turn or unpaired its request";

    // A refusal naming no call answers nothing; it still ends the turn.
    before = own.events.size();
    // The content is plain text without a tool_result, so there is no id to answer: one
    // processingFinished and no permissionResponded.
    append(transcript, QByteArray(R"({"type":"user","message":{"role":"user","content":"[Request interrupted by user]"}})" "\n"));
    ASSERT_TRUE(waitFor([&] { return own.events.size() > before; }));
    EXPECT_EQ(own.described().mid(before), QStringList { "processingFinished" });
}

// The provider remembers 64 started calls for the refusals the transcript reports late; past
// that it forgets the oldest, so the calls of the turn going on keep their cards.
TEST_F(ClaudeCodeProviderTest, PastTheLimitTheOldestStartedCallsAreForgotten)
{
    startAgentSession();
    post("UserPromptSubmit", { { "prompt", "many calls" } });
    // 70 calls are started against a memory of 64, so call0 to call5 drop out and call6 to call69
    // stay.
    constexpr int remembered = 64, extra = 6;
    QByteArray refusals;
    QStringList newest;
    for (int i = 0; i < remembered + extra; ++i) {
        const QString id = QStringLiteral("call%1").arg(i);
        // describe() prints a finished tool by name and not by id, so each call gets a tool name
        // of its own.
        post("PreToolUse", { { "tool_name", QStringLiteral("Tool%1").arg(i) }, { "tool_use_id", id },
                             { "tool_input", QJsonObject { { "command", id } } } });
        refusals += R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id.toUtf8()
            + R"(","is_error":true,"content":"The tool use was rejected."}]}})" "\n";
        // Starts at 6, the oldest call still remembered, and keeps the order in which the refusals
        // are written.
        if (i >= extra)
            newest << QStringLiteral("toolFinished:Tool%1:failed").arg(i);
    }
    const qsizetype before = own.events.size();
    append(transcript, refusals);
    // Forgotten calls still get their permissionResponded, because the refusal itself names the
    // id. All 70 can be waited for; it is toolFinished that needs the remembered call.
    ASSERT_TRUE(waitFor([&] { return own.described().mid(before).filter("permissionResponded").size() == remembered + extra; }));
    EXPECT_EQ(own.described().mid(before).filter("toolFinished"), newest)
        << "a call was forgotten while older ones were kept";
}

// Where the provider's "History of ..." log line was written: the thread that parsed it.
class HistoryThreadProbe {
public:
    HistoryThreadProbe()
    {
        {
            // The parsing thread may write to the list through handle(), so access to it takes the
            // lock.
            QMutexLocker lock(&s_mutex);
            s_onMainThread.clear();   // one probe's lines only, also when the test runs again
        }
        // qInstallMessageHandler returns the handler it replaces; it is kept for passing messages
        // on and for the destructor to put back.
        s_previous = qInstallMessageHandler(&HistoryThreadProbe::handle);
    }
    ~HistoryThreadProbe() { qInstallMessageHandler(s_previous); }

    static QList<bool> onMainThread()
    {
        QMutexLocker lock(&s_mutex);
        return s_onMainThread;
    }

private:
    // Qt takes a plain function pointer here, so the handler and what it records have to be
    // static. It runs on whichever thread logs the message.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.startsWith(QLatin1String("History of"))) {
            QMutexLocker lock(&s_mutex);
            s_onMainThread << (QThread::currentThread() == QCoreApplication::instance()->thread());
        }
        // Passed on after the lock is released, so other log lines come out as usual and a slow
        // handler does not hold up readers of the list.
        s_previous(type, context, message);
    }

    // Static, so one probe may exist at a time. A second would store handle() itself here, and
    // handle() would then call itself without end.
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QList<bool> s_onMainThread;
};

TEST_F(ClaudeCodeProviderTest, AResumedSessionsHistoryIsParsedOffTheMainThreadAndComesFirst)
{
    // Four lines that make two history entries: the prompt and the Bash call. The tool_result is
    // folded into its call as a failure, and the "<synthetic>" reply is left out.
    append(transcript,
           R"({"type":"user","uuid":"u-1","timestamp":"2029-12-31T09:00:00.000Z","message":{"role":"user","content":"run the tests"}})" "\n"
           R"({"type":"assistant","uuid":"a-1","timestamp":"2029-12-31T09:00:01.000Z","message":{"role":"assistant","model":"claude","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"make check"}}]}})" "\n"
           R"({"type":"user","uuid":"t-1","timestamp":"2029-12-31T09:00:02.000Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"Error: Exit code 2","is_error":true}]},"toolUseResult":"Error: Exit code 2"})" "\n"
           R"({"type":"assistant","uuid":"s-1","timestamp":"2029-12-31T09:00:03.000Z","message":{"role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})" "\n");
    // Installed before the SessionStart hook, because that hook sets off the parsing whose log
    // line is to be caught.
    HistoryThreadProbe probe;
    post("SessionStart", { { "source", "resume" }, { "model", "claude-test" }, { "transcript_path", transcript } });
    post("UserPromptSubmit", { { "prompt", "carry on" } });
    ASSERT_TRUE(waitFor([&] { return own.events.size() >= 5; }));

    // Whatever the session reported while its history was read comes after the history.
    EXPECT_EQ(own.described(), (QStringList { "history:2", "sessionStarted:agent-1:resume", "processingStarted", "userMessage:carry on", "ack" }));
    // One element means that the history was parsed once, and false that this happened on another
    // thread.
    EXPECT_EQ(HistoryThreadProbe::onMainThread(), QList<bool> { false }) << "parsed on the window's thread";

    const QList<AgentHistoryEntry> entries = std::get<event::SessionHistory>(own.events.first().type).entries;
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].kind, AgentHistoryEntry::Kind::User);
    EXPECT_EQ(entries[0].text, QStringLiteral("run the tests"));
    EXPECT_EQ(entries[1].kind, AgentHistoryEntry::Kind::Tool);
    // The entry's text is the tool name followed by the command from its input.
    EXPECT_EQ(entries[1].text, QStringLiteral("Bash: make check"));
    EXPECT_EQ(entries[1].tool.toolUseId, QStringLiteral("toolu_1"));
    // Comes from is_error in the result line, which is matched to the call by toolu_1.
    EXPECT_FALSE(entries[1].succeeded);
}

// The agent writes a sentence, then a call; the call's hooks come before the watcher reads
// the sentence, and a call that needs no answer has even finished by then.
TEST_F(ClaudeCodeProviderTest, ATextGoesAboveTheCallsWrittenAfterItWhoseHooksCameFirst)
{
    startAgentSession();
    const QJsonObject input { { "file_path", folder + "/notes.txt" } };
    post("UserPromptSubmit", { { "prompt", "read the notes" } });
    // The call is started and finished through hooks while the transcript is still empty, so its
    // card exists before the sentence that belongs above it.
    post("PreToolUse", { { "tool_name", "Read" }, { "tool_use_id", "toolu_r" }, { "tool_input", input } });
    post("PostToolUse", { { "tool_name", "Read" }, { "tool_use_id", "toolu_r" }, { "tool_input", input } });
    // A subagent's call: the main transcript never shows it, and it ran before the reply below.
    const QByteArray stamp = watchStart.toString(Qt::ISODateWithMs).toUtf8();
    // The sentence and the call behind it go in with one append. The call's id links the text to
    // the card already shown, which gives "above toolu_r".
    append(transcript,
           R"({"type":"assistant","timestamp":")" + stamp + R"(","message":{"role":"assistant","content":[{"type":"text","text":"I will read the notes."}]}})" "\n"
           R"({"type":"assistant","timestamp":")" + stamp + R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_r","name":"Read","input":{}}]}})" "\n");
    ASSERT_TRUE(waitFor([&] { return own.described().filter("response:").size() == 1; }));
    // Its hook also comes before the next reply is read, but no transcript line names toolu_sub.
    // The reply must therefore carry no "above", or it would land over a call it did not precede.
    post("PreToolUse", { { "tool_name", "Grep" }, { "tool_use_id", "toolu_sub" } });
    append(transcript, assistantLine("The notes say hello."));
    ASSERT_TRUE(waitFor([&] { return own.described().filter("response:").size() == 2; }));

    EXPECT_EQ(own.described().filter("response:"),
              (QStringList { "response:I will read the notes. above toolu_r", "response:The notes say hello." }));
}

TEST_F(ClaudeCodeProviderTest, StopEndsTheStreamAndTheSubscription)
{
    startAgentSession();
    // Taken while the provider is subscribed, to compare with the count after stop().
    const int subscribers = server->subscriberCount();
    post("PreToolUse", { { "tool_name", "Bash" }, { "tool_use_id", "t-1" } });
    own.provider->stop();
    // A second stop must change nothing: the count goes down by one, not two.
    own.provider->stop();
    EXPECT_EQ(server->subscriberCount(), subscribers - 1);
    EXPECT_EQ(own.provider->transcriptWatcher(), nullptr);
    // The server goes on running and still answers 200, but the event no longer reaches this
    // provider.
    post("Stop");
    append(transcript, assistantLine("too late"));
    ASSERT_TRUE(waitFor([&] { return own.ended; }));
    // Gives an event from the late hook or the late transcript line time to appear. The wait is
    // several times the watcher's 20 ms delays.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(own.described(), (QStringList { "processingStarted", "toolStarted:Bash:t-1" }));
    EXPECT_TRUE(own.usage.isEmpty());
}

TEST_F(ClaudeCodeProviderTest, SendMessageOnlyChecksTheSessionAndRecordsAVoicePrompt)
{
    EXPECT_FALSE(own.provider->supportsDirectMessaging());
    QList<bool> voiceFlags;
    // Records the calls themselves, so a call with false would show up as well.
    own.provider->onSetLastMessageFromVoice = [&](bool spoken) { voiceFlags << spoken; };
    std::optional<Result<Ok, AgentError>> mine, typed, foreign;
    // Three cases: own session spoken, own session typed, and another session spoken. The
    // completions write to these locals after the calls have returned, so the test must wait for
    // all three before it ends.
    own.provider->sendMessage("hello", ownSession, true, [&](Result<Ok, AgentError> r) { mine = r; });
    own.provider->sendMessage("hello", ownSession, false, [&](Result<Ok, AgentError> r) { typed = r; });
    own.provider->sendMessage("hello", otherSession, true, [&](Result<Ok, AgentError> r) { foreign = r; });
    EXPECT_FALSE(mine) << "completion runs after the call returns";
    ASSERT_TRUE(waitFor([&] { return mine && typed && foreign; }));
    EXPECT_TRUE(mine->ok());
    EXPECT_TRUE(typed->ok());
    ASSERT_FALSE(foreign->ok());
    // The provider compares the session id with its own. A foreign id gives this code and a
    // message that names the id.
    EXPECT_EQ(foreign->error().code, "SESSION_NOT_FOUND");
    EXPECT_EQ(foreign->error().message, "Sesión no encontrada: " + otherSession);
    // One entry from three calls: the typed prompt does not report false, and the foreign one is
    // refused without touching the flag.
    EXPECT_EQ(voiceFlags, QList<bool> { true });
}
