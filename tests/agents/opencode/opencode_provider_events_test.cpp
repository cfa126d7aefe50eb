// The OpenCode provider's reading of agent events, fed straight into handleEvent: which
// agent session is its own, its children, and what each event becomes for the application.

#include "agents/opencode/opencode_provider.h"
#include "agents/opencode/opencode_diff_builder.h"

#include "core/raw_event_logger.h"
#include "core/uuid_text.h"
#include "opencode_provider_recorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

// The application's own id for the session, a UUID. It is separate from the agent's ids such as
// "ses_own", and events for the application carry this one.
const QString appSession = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Turns text into a JSON string literal with its quotes and escapes. The text is wrapped as
// {"v":"..."}, then the first five bytes, {"v":, and the closing brace are cut off: a"b becomes
// "a\"b".
QByteArray quoted(const QString& text)
{
    return QJsonDocument(QJsonObject { { "v", text } }).toJson(QJsonDocument::Compact).mid(5).chopped(1);
}

// The id stands both at the top and inside "info". Only a non-empty parent adds "parentID", which
// is what marks a session as a child.
QByteArray sessionProps(const QString& id, const QString& parent = {})
{
    QByteArray info = "{\"id\":" + quoted(id);
    if (!parent.isEmpty())
        info += ",\"parentID\":" + quoted(parent);
    return "{\"sessionID\":" + quoted(id) + ",\"info\":" + info + "}}";
}

OpenCodeSSEEvent sessionCreated(const QString& id, const QString& parent = {})
{
    return agentEvent("session.created", sessionProps(id, parent));
}

// Names no parent, so a deleted child has to be recognised by its id alone.
OpenCodeSSEEvent sessionDeleted(const QString& id)
{
    return agentEvent("session.deleted", sessionProps(id));
}

// The type goes in without escaping, so it must be a plain word such as busy or idle.
OpenCodeSSEEvent status(const QString& session, const char* type)
{
    return agentEvent("session.status", "{\"sessionID\":" + quoted(session) + ",\"status\":{\"type\":\"" + type + "\"}}");
}

// Tells the role of a message. Text parts carry no role, so a test that wants text read as a
// prompt has to feed this event first.
OpenCodeSSEEvent messageUpdated(const QString& session, const QString& message, const char* role)
{
    return agentEvent("message.updated", "{\"sessionID\":" + quoted(session) + ",\"info\":{\"id\":" + quoted(message)
                                             + ",\"sessionID\":" + quoted(session) + ",\"role\":\"" + role + "\"}}");
}

// partBody is a run of JSON members without the outer braces. It is spliced in after the session
// id, so it must not be empty or the comma would dangle.
OpenCodeSSEEvent part(const QString& session, const QByteArray& partBody)
{
    return agentEvent("message.part.updated",
                      "{\"part\":{\"sessionID\":" + quoted(session) + "," + partBody + "}}");
}

// The text is the whole text of the part so far, not an addition to it. No part id is given, so
// tests about the order of parts build their own events.
OpenCodeSSEEvent textPart(const QString& session, const QString& message, const QString& text)
{
    return part(session, "\"type\":\"text\",\"messageID\":" + quoted(message) + ",\"text\":" + quoted(text));
}

// The reason decides what becomes of the text collected so far: "stop" and "tool-calls" release it
// as a reply, "length" does not.
OpenCodeSSEEvent stepFinish(const QString& session, const QString& message, const char* reason)
{
    return part(session, "\"type\":\"step-finish\",\"messageID\":" + quoted(message) + ",\"reason\":\"" + reason + "\"");
}

// The state is a complete JSON object with the status, the input and, for a finished call, its
// metadata.
OpenCodeSSEEvent toolPart(const QString& session, const char* call, const char* tool, const QByteArray& state)
{
    return part(session, QByteArray("\"type\":\"tool\",\"callID\":\"") + call + "\",\"tool\":\"" + tool + "\",\"state\":" + state);
}

class OpenCodeProviderEvents : public ::testing::Test {
protected:
    OpenCodeProviderEvents()
    {
        // Collects the ids the provider announces as its own. A session set through
        // setProviderSessionId does not show up here.
        provider.onProviderSessionIdUpdated = [this](const QString& id) { capturedIds << id; };
    }

    // Events are handled within the call, so a test can read the recorder right afterwards without
    // running an event loop.
    void feed(const QList<OpenCodeSSEEvent>& events)
    {
        for (const OpenCodeSSEEvent& event : events)
            provider.handleEvent(event);
    }

    // A provider whose own agent session "ses_own" is known, as after a resumed session.
    void adoptOwnSession()
    {
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(provider.setProviderSessionId(QStringLiteral("ses_own")));
    }

    OpenCodeProvider provider { appSession };
    // Takes the provider by reference, so it is declared after it and destroyed before it.
    ProviderRecorder recorder { provider };
    QStringList capturedIds;
};

} // namespace

// MARK: the own session

TEST_F(OpenCodeProviderEvents, FirstTopLevelSessionIsCapturedOnceAndAnnounced)
{
    // The busy report of the second session comes last on purpose: if that session had been
    // adopted, the lines would also hold "processingStarted".
    feed({ sessionCreated("ses_own"), sessionCreated("ses_other"), status("ses_other", "busy") });

    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_own"));
    EXPECT_EQ(capturedIds, QStringList { "ses_own" });
    // A second top-level session of the same agent neither replaces the own one nor makes
    // the application session busy.
    EXPECT_EQ(recorder.lines(), QStringList { "sessionStarted:ses_own:user" });
    ASSERT_EQ(recorder.events.size(), 1);
    // The agent's id appears in the event's content, while the event itself is addressed to the
    // application session.
    EXPECT_EQ(recorder.events[0].sessionId, uuidFromText(appSession));
}

// The user also works on the agent's own screen, which makes and opens sessions of its own:
// the chat follows the conversation a prompt there goes to, and nothing else.
TEST_F(OpenCodeProviderEvents, TheChatFollowsTheConversationTheAgentsScreenPromptsIn)
{
    adoptOwnSession();
    feed({ messageUpdated("ses_own", "msg_a", "user"), textPart("ses_own", "msg_a", "first") });
    // Drops the lines of the opening turn. takeNew returns what was added since its last call, so
    // each step below sees only its own effects.
    recorder.takeNew();

    // A session another client makes, with no prompt, is not the screen's.
    feed({ sessionCreated("ses_api") });
    // Creating a session is not enough to move the chat once an own session is known; a user
    // message has to follow.
    EXPECT_TRUE(recorder.takeNew().isEmpty());
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_own"));

    // "/new" then a prompt on the screen: a new conversation, and the chat starts empty.
    feed({ sessionCreated("ses_tui"), messageUpdated("ses_tui", "msg_b", "user"),
           textPart("ses_tui", "msg_b", "typed on the screen"), status("ses_tui", "busy") });
    // The old conversation must end before the new one starts, and both must come before the
    // prompt, or the prompt would land in the wrong chat. The source is "clear" because this
    // session was seen being created.
    EXPECT_EQ(recorder.takeNew(), (QStringList { "sessionEnded:clear", "sessionStarted:ses_tui:clear",
                                                 "userMessage:typed on the screen:macos:typed", "ack:processing",
                                                 "processingStarted" }));
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_tui"));
    // One entry only: "ses_own" was set directly and not announced.
    EXPECT_EQ(capturedIds, QStringList { "ses_tui" });

    // The conversation left behind finishing its turn (its prompt updated again) is not followed.
    feed({ messageUpdated("ses_own", "msg_a", "user"), status("ses_own", "idle") });
    // msg_a was already known as a prompt before the switch. Taking its repeat for a new prompt
    // would pull the chat back to the old conversation.
    EXPECT_TRUE(recorder.takeNew().isEmpty());
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_tui"));

    // A subagent's prompt is no prompt of the screen.
    feed({ sessionCreated("ses_kid", "ses_tui"), messageUpdated("ses_kid", "msg_k", "user") });
    // The parent id makes this session a child of the current one, so its user message starts a
    // subagent and leaves the chat where it is.
    EXPECT_EQ(recorder.takeNew(), QStringList { "subagentStarted:ses_kid:task" });
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_tui"));

    // An earlier conversation picked from the screen's list and prompted there.
    feed({ messageUpdated("ses_old", "msg_c", "user") });
    // No creation of "ses_old" was seen, so it is taken as an existing conversation and its start
    // is a "resume". The role alone is enough to switch; no text has arrived yet.
    EXPECT_EQ(recorder.takeNew(), (QStringList { "sessionEnded:other", "sessionStarted:ses_old:resume" }));
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_old"));

    // The screen told to show a session.
    feed({ agentEvent("tui.session.select", R"({"sessionID":"ses_tui"})") });
    // A selection switches without any prompt. The session began as "clear" but is now returned
    // to, so this time it is a "resume".
    EXPECT_EQ(recorder.takeNew(), (QStringList { "sessionEnded:other", "sessionStarted:ses_tui:resume" }));
    // Each switch is announced, also the one back to an id announced earlier.
    EXPECT_EQ(capturedIds, (QStringList { "ses_tui", "ses_old", "ses_tui" }));
}

TEST_F(OpenCodeProviderEvents, MessagePartBeforeAnySessionEventCapturesItsSession)
{
    // No event has told the role of msg_1, and its text is treated as the agent's reply.
    feed({ textPart("ses_own", "msg_1", "Hello there"), stepFinish("ses_own", "msg_1", "stop") });

    EXPECT_EQ(capturedIds, QStringList { "ses_own" });
    // The session has to be captured before the part is handled, so its start stands ahead of the
    // reply.
    EXPECT_EQ(recorder.lines(), (QStringList { "sessionStarted:ses_own:user", "response:Hello there" }));
}

TEST_F(OpenCodeProviderEvents, IdleBeforeAnySessionMakesReadyWithoutAStartReport)
{
    // This idle report names no session. It makes the provider ready, so the session created next
    // is captured without a start report.
    feed({ agentEvent("session.idle"), sessionCreated("ses_own") });

    EXPECT_EQ(capturedIds, QStringList { "ses_own" });
    EXPECT_TRUE(recorder.lines().isEmpty());
}

TEST_F(OpenCodeProviderEvents, MalformedAgentSessionIdsAreNeverAdopted)
{
    // Holds path and query characters, a space, a percent escape, the empty id, 129 characters and
    // a letter outside ASCII.
    const QStringList malformed { "../../config", "ses/1", "ses 1", "ses%2F1", "ses?x=1", "", QString(129, 'a'),
                                  QString::fromUtf8("s\xc3\xa9s") };
    for (const QString& id : malformed) {
        EXPECT_FALSE(provider.setProviderSessionId(id)) << qPrintable(id);
        // Offers the same id through each kind of event that could capture a session. If one were
        // let in, the last two would also produce the reply "leak".
        feed({ sessionCreated(id), status(id, "busy"), textPart(id, "msg_x", "leak"), stepFinish(id, "msg_x", "stop") });
    }
    // Checked after all the ids, since one adopted id would stay and show here.
    EXPECT_FALSE(provider.providerSessionId().has_value());
    EXPECT_TRUE(capturedIds.isEmpty());
    EXPECT_TRUE(recorder.lines().isEmpty());

    // The longest acceptable id still is.
    const QString longest = QString(128, 'Z');
    // 128 characters is the limit. The capture also shows that the refusals before it left the
    // provider able to adopt a session.
    feed({ sessionCreated(longest) });
    EXPECT_EQ(capturedIds, QStringList { longest });
}

// MARK: child sessions

TEST_F(OpenCodeProviderEvents, ChildSessionMessagesAreReportedButItsSessionStateIsNot)
{
    // The own session has to be known first, because a child is recognised by a parent id that
    // matches it.
    adoptOwnSession();
    feed({ sessionCreated("ses_child", "ses_own") });
    EXPECT_EQ(recorder.takeNew(), QStringList { "subagentStarted:ses_child:task" });
    EXPECT_EQ(provider.childSessionIds(), QSet<QString> { "ses_child" });

    // A subagent's state says nothing about whether the main session can take a prompt.
    feed({ status("ses_child", "busy"), status("ses_child", "idle"), agentEvent("session.idle", "{\"sessionID\":\"ses_child\"}"),
           agentEvent("session.compacted", "{\"sessionID\":\"ses_child\"}"),
           agentEvent("session.error", "{\"sessionID\":\"ses_child\",\"error\":{\"name\":\"E\",\"data\":{\"message\":\"m\"}}}"),
           agentEvent("permission.updated", "{\"id\":\"per_1\",\"type\":\"bash\",\"sessionID\":\"ses_child\",\"title\":\"rm\"}") });
    // From the own session, busy, idle, compacted and error reports would each give a line; from
    // the child they give none.
    EXPECT_TRUE(recorder.takeNew().isEmpty());
    // But its permission requests hold up the whole session, so they are asked.
    feed({ agentEvent("permission.asked", R"({"id":"per_c","sessionID":"ses_child","permission":"bash","patterns":["rm x"],"always":[]})") });
    // The fields are tool, subject, call id and scope. The request names no tool call, hence "-",
    // and its "always" list is empty, hence "once".
    EXPECT_EQ(recorder.takeNew(), QStringList { "permission:Bash:rm x:-:once" });

    // Its messages and tools are the application session's.
    feed({ messageUpdated("ses_child", "msg_c", "assistant"), textPart("ses_child", "msg_c", "Found it"),
           stepFinish("ses_child", "msg_c", "stop"),
           toolPart("ses_child", "call_c", "grep", R"({"status":"running","input":{"pattern":"TODO"}})") });
    // The child's reply and tool call look just like the main session's; nothing in these lines
    // names the child.
    EXPECT_EQ(recorder.takeNew(), (QStringList { "response:Found it", "toolStarted:grep:call_c:TODO" }));

    // The second deletion finds no child any more and stays silent. Deleting the own session gives
    // no report either, and its id is kept.
    feed({ sessionDeleted("ses_child"), sessionDeleted("ses_child"), sessionDeleted("ses_own") });
    EXPECT_EQ(recorder.takeNew(), QStringList { "subagentFinished:ses_child" });
    EXPECT_TRUE(provider.childSessionIds().isEmpty());
    EXPECT_EQ(provider.providerSessionId(), QStringLiteral("ses_own"));

    // Once deleted, the child's messages are filtered like any foreign session's.
    feed({ textPart("ses_child", "msg_d", "late"), stepFinish("ses_child", "msg_d", "stop") });
    // The parts give a reply while the child is known, as above, so the silence comes from its
    // removal.
    EXPECT_TRUE(recorder.takeNew().isEmpty());
}

TEST_F(OpenCodeProviderEvents, ChildAnnouncedBeforeTheOwnSessionIsKnownStaysForeign)
{
    // When the child is announced, "ses_own" is not yet known to be the own session, so the parent
    // id matches nothing.
    feed({ sessionCreated("ses_child", "ses_own"), sessionCreated("ses_own"),
           textPart("ses_child", "msg_c", "hidden"), stepFinish("ses_child", "msg_c", "stop") });

    EXPECT_EQ(capturedIds, QStringList { "ses_own" });
    // Learning the own session later does not bring the child back, and its text "hidden" is never
    // reported.
    EXPECT_TRUE(provider.childSessionIds().isEmpty());
    EXPECT_EQ(recorder.lines(), QStringList { "sessionStarted:ses_own:user" });
}

// MARK: session reports

struct SessionReportCase {
    // Becomes the last part of the generated test's name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    const char* type;
    QByteArray properties;
    // The complete list of lines the event may cause; an empty list means it must be ignored.
    QStringList expected;
    // GoogleTest finds this by argument lookup and prints the case's name in place of a dump of
    // its bytes.
    friend void PrintTo(const SessionReportCase& c, std::ostream* out) { *out << c.name; }
};

// Adds the parameter to the usual fixture, so each case gets a fresh provider and recorder.
class OpenCodeProviderSessionReports : public OpenCodeProviderEvents,
                                       public ::testing::WithParamInterface<SessionReportCase> { };

TEST_P(OpenCodeProviderSessionReports, BecomeApplicationEvents)
{
    // The session is set but not yet announced to the application, which is why the first idle
    // report below also brings a start line.
    adoptOwnSession();
    feed({ agentEvent(GetParam().type, GetParam().properties) });
    EXPECT_EQ(recorder.lines(), GetParam().expected);
}

// An error takes its kind from "type" or else "name", and its message from the map itself or from
// "data"; an empty map falls back to fixed words, and plain text is ignored. An edit permission
// shows "filepath" from the metadata, so "/p/a.txt" and not the pattern "a.txt"; other tools join
// their patterns, as in "a, b". A non-empty "always" list makes the scope "always", otherwise it
// is "once".
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCodeProviderSessionReports,
    ::testing::Values(
        SessionReportCase { "Busy", "session.status", R"({"sessionID":"ses_own","status":{"type":"busy"}})", { "processingStarted" } },
        // The first idle report of a resumed session also makes it ready and announces it.
        SessionReportCase { "Idle", "session.status", R"({"sessionID":"ses_own","status":{"type":"idle"}})",
                            { "sessionStarted:ses_own:user", "processingFinished" } },
        SessionReportCase { "OtherStatus", "session.status", R"({"sessionID":"ses_own","status":{"type":"retry"}})", {} },
        SessionReportCase { "Compacted", "session.compacted", R"({"sessionID":"ses_own"})", { "compactingFinished" } },
        SessionReportCase { "ForeignSessionBusy", "session.status", R"({"sessionID":"ses_x","status":{"type":"busy"}})", {} },
        SessionReportCase { "ErrorAsTheAgentSendsIt", "session.error",
                            R"({"sessionID":"ses_own","error":{"name":"UnknownError","data":{"message":"Model not found: x/y."}}})",
                            { "-:error:UnknownError: Model not found: x/y." } },
        SessionReportCase { "ErrorWithTypeAndMessage", "session.error", R"({"sessionID":"ses_own","error":{"type":"K","message":"M"}})",
                            { "-:error:K: M" } },
        SessionReportCase { "ErrorWithEmptyMap", "session.error", R"({"sessionID":"ses_own","error":{}})",
                            { "-:error:unknown: Unknown error" } },
        SessionReportCase { "ErrorAsPlainText", "session.error", R"({"sessionID":"ses_own","error":"boom"})", {} },
        SessionReportCase { "ForeignSessionError", "session.error", R"({"sessionID":"ses_x","error":{"type":"K","message":"M"}})", {} },
        SessionReportCase { "BashPermission", "permission.asked",
                            R"({"id":"per_1","sessionID":"ses_own","permission":"bash","patterns":["rm -rf build"],
                                "metadata":{"command":"rm -rf build"},"always":["rm *"],"tool":{"messageID":"m","callID":"c1"}})",
                            { "permission:Bash:rm -rf build:c1:always" } },
        SessionReportCase { "EditPermission", "permission.asked",
                            R"({"id":"per_2","sessionID":"ses_own","permission":"edit","patterns":["a.txt"],
                                "metadata":{"filepath":"/p/a.txt","diff":"@@"},"always":[]})",
                            { "permission:Edit:/p/a.txt:-:once" } },
        SessionReportCase { "OtherPermissionNamesItsPatterns", "permission.asked",
                            R"({"id":"per_3","sessionID":"ses_own","permission":"webfetch","patterns":["a","b"],"always":["*"]})",
                            { "permission:WebFetch:a, b:-:always" } },
        // The shape agents before 1.18 sent names no permission.
        SessionReportCase { "OldPermissionShape", "permission.updated",
                            R"({"id":"per_1","type":"bash","sessionID":"ses_own","title":"rm -rf build"})", {} },
        SessionReportCase { "ForeignSessionPermission", "permission.asked",
                            R"({"id":"per_4","sessionID":"ses_x","permission":"bash","patterns":["ls"]})", {} },
        SessionReportCase { "UnknownRequestReplied", "permission.replied", R"({"sessionID":"ses_own","requestID":"per_9","reply":"once"})", {} },
        SessionReportCase { "FileEdited", "file.edited", R"({"file":"/p/a.txt"})", {} },
        SessionReportCase { "UnknownType", "lsp.updated", R"({"sessionID":"ses_own"})", {} }),
    [](const ::testing::TestParamInfo<SessionReportCase>& info) { return std::string(info.param.name); });

TEST_F(OpenCodeProviderEvents, ProcessingIsReportedForEveryStatusOfTheOwnSession)
{
    feed({ sessionCreated("ses_own"), status("ses_own", "idle"), status("ses_own", "busy"), status("ses_own", "idle"),
           agentEvent("session.idle", "{\"sessionID\":\"ses_own\"}") });
    // Creation already announced the session, so the first idle adds no second start. The closing
    // session.idle comes after an idle status and adds no line.
    EXPECT_EQ(recorder.lines(), (QStringList { "sessionStarted:ses_own:user", "processingFinished", "processingStarted",
                                               "processingFinished" }));
}

// MARK: messages

TEST_F(OpenCodeProviderEvents, UserMessagesAreReportedOnceAndMatchedToPendingPrompts)
{
    adoptOwnSession();
    QStringList asked;
    // Stands for the application's list of prompts it has sent: a known text gives its message id,
    // and nullopt means the prompt came from elsewhere.
    provider.onGetPendingMessageId = [&](const QString& text) -> std::optional<QString> {
        asked << text;
        if (text == "sent from the phone")
            return QStringLiteral("PENDING-1");
        return std::nullopt;
    };

    feed({ messageUpdated("ses_own", "msg_u1", "user"), textPart("ses_own", "msg_u1", "sent from the phone"),
           textPart("ses_own", "msg_u1", "sent from the phone") });
    // The application already has this prompt, so it is only acknowledged and not reported as a
    // new message. The repeated part adds nothing.
    ASSERT_EQ(recorder.takeNew(), QStringList { "ack:processing" });
    // events keeps everything recorded so far, whatever takeNew has returned, so index 0 is the
    // first turn and indexes 1 and 2 below are the second.
    EXPECT_EQ(std::get<event::UserMessageAck>(recorder.events[0].type).messageId, QStringLiteral("PENDING-1"));

    feed({ messageUpdated("ses_own", "msg_u2", "user"), textPart("ses_own", "msg_u2", "typed in the terminal") });
    ASSERT_EQ(recorder.takeNew(), (QStringList { "userMessage:typed in the terminal:macos:typed", "ack:processing" }));
    const QString newId = std::get<event::UserMessage>(recorder.events[1].type).messageId;
    // A prompt typed in the terminal has no application id yet, so the provider makes one: a UUID
    // in upper case.
    EXPECT_TRUE(uuidFromText(newId).has_value()) << qPrintable(newId);
    EXPECT_EQ(newId, newId.toUpper());
    // The acknowledgement must carry the id just made, or the application could not match it to
    // the message.
    EXPECT_EQ(std::get<event::UserMessageAck>(recorder.events[2].type).messageId, newId);
    // The first text came twice but was looked up once.
    EXPECT_EQ(asked, (QStringList { "sent from the phone", "typed in the terminal" }));
}

TEST_F(OpenCodeProviderEvents, TextBeforeItsRoleIsKeptAsAReplyUntilTheRoleSaysUser)
{
    adoptOwnSession();
    // The first text arrives with no role and is buffered as a possible reply. When the role turns
    // out to be user, that text has to be dropped, or the final "stop" would report "early text"
    // as an answer.
    feed({ textPart("ses_own", "msg_1", "early text"), messageUpdated("ses_own", "msg_1", "user"),
           textPart("ses_own", "msg_1", "the prompt"), stepFinish("ses_own", "msg_1", "stop") });

    EXPECT_EQ(recorder.lines(), (QStringList { "userMessage:the prompt:macos:typed", "ack:processing" }));
    // Nothing may be left for this message, since a later finish would report it.
    EXPECT_TRUE(provider.messageTracker().messageTextBuffer().isEmpty());
}

TEST_F(OpenCodeProviderEvents, EachFinishedStepGivesTheLatestTextOnce)
{
    adoptOwnSession();
    // Each text replaces the one before it, so three growing versions give one reply. The empty
    // text at the end does not erase what was collected.
    feed({ messageUpdated("ses_own", "msg_a", "assistant"), textPart("ses_own", "msg_a", "I"),
           textPart("ses_own", "msg_a", "I will"), textPart("ses_own", "msg_a", "I will look.\n"),
           textPart("ses_own", "msg_a", ""), stepFinish("ses_own", "msg_a", "tool-calls") });
    // The line break at the end of the text is trimmed off.
    EXPECT_EQ(recorder.takeNew(), QStringList { "response:I will look." });

    // Another reason ends the step without a reply and keeps the text for the next one.
    feed({ textPart("ses_own", "msg_a", "Done."), stepFinish("ses_own", "msg_a", "length") });
    EXPECT_TRUE(recorder.takeNew().isEmpty());
    feed({ stepFinish("ses_own", "msg_a", "stop"), stepFinish("ses_own", "msg_a", "stop") });
    // The first "stop" takes the text out of the buffer, so the second finds nothing to report.
    EXPECT_EQ(recorder.takeNew(), QStringList { "response:Done." });

    feed({ textPart("ses_own", "msg_a", " \n\t "), stepFinish("ses_own", "msg_a", "stop") });
    EXPECT_TRUE(recorder.takeNew().isEmpty());
    // A text of nothing but white space gives no reply, yet the finish still clears it, so it
    // cannot linger until a later step.
    EXPECT_TRUE(provider.messageTracker().messageTextBuffer().isEmpty());
}

// The agent tells a step's text when the step ends, after the calls it wrote below the text.
TEST_F(OpenCodeProviderEvents, AStepsTextGoesAboveTheCallsWrittenAfterIt)
{
    adoptOwnSession();
    // Like textPart, but with a part id, which the order of text and calls depends on. The words
    // go in unescaped, so they must not hold quotes.
    const auto text = [](const char* id, const char* message, const char* words) {
        return part("ses_own", QByteArray("\"id\":\"") + id + "\",\"type\":\"text\",\"messageID\":\"" + message + "\",\"text\":\"" + words + "\"");
    };
    // Names the message as well as the part, so that a call can be placed against the text of the
    // same message.
    const auto tool = [](const char* id, const char* message, const char* call, const char* status) {
        return part("ses_own", QByteArray("\"id\":\"") + id + "\",\"type\":\"tool\",\"messageID\":\"" + message + "\",\"callID\":\"" + call
                                   + "\",\"tool\":\"bash\",\"state\":{\"status\":\"" + status + "\",\"input\":{\"command\":\"ls\"}}");
    };
    // The text part prt_01 comes first, then two calls, and only then its final wording. The
    // finish therefore arrives when both calls have already been reported.
    feed({ messageUpdated("ses_own", "msg_a", "assistant"), text("prt_01", "msg_a", "I will"), tool("prt_02", "msg_a", "call_1", "running"),
           tool("prt_02", "msg_a", "call_1", "completed"), tool("prt_03", "msg_a", "call_2", "running"),
           text("prt_01", "msg_a", "I will look."), stepFinish("ses_own", "msg_a", "tool-calls") });
    // The reply names call_1, the first call after the text, not call_2, the latest one. Placing
    // it above call_2 would leave it between the two calls.
    EXPECT_EQ(recorder.takeNew(), (QStringList { "toolStarted:bash:call_1:ls", "toolFinished:bash:call_1:ok", "toolStarted:bash:call_2:ls",
                                                 "response:I will look. above call_1" }));

    // A text the agent wrote after its call stays below it.
    feed({ messageUpdated("ses_own", "msg_b", "assistant"), tool("prt_04", "msg_b", "call_3", "running"), text("prt_05", "msg_b", "Looked."),
           stepFinish("ses_own", "msg_b", "stop") });
    // prt_05 follows the call prt_04, so the reply carries no "above" and stays at the end. The
    // calls of the earlier message have no bearing on it.
    EXPECT_EQ(recorder.takeNew(), (QStringList { "toolStarted:bash:call_3:ls", "response:Looked." }));
}

TEST_F(OpenCodeProviderEvents, ToolCallStartsOnceAndFinishesWithItsDiff)
{
    adoptOwnSession();
    // A fragment without braces, shared by the states below so that they describe the same edit.
    const QByteArray input = R"("input":{"filePath":"/p/a.txt","oldString":"b","newString":"X"})";
    // The pending state has an empty input and gives no line. The first running state starts the
    // call, and the repeat is swallowed because the call is already marked as started.
    feed({ toolPart("ses_own", "call_1", "edit", R"({"status":"pending","input":{}})"),
           toolPart("ses_own", "call_1", "edit", "{\"status\":\"running\"," + input + "}"),
           toolPart("ses_own", "call_1", "edit", "{\"status\":\"running\"," + input + "}"),
           toolPart("ses_own", "call_1", "edit",
                    "{\"status\":\"completed\"," + input
                        + R"(,"output":"ok","metadata":{"filediff":{"file":"/p/a.txt","before":"a\nb\nc","after":"a\nX\nc"}}})"),
           toolPart("ses_own", "call_1", "edit", "{\"status\":\"error\"," + input + "}") });

    // A finish is not limited to one per call: the error state after the completed one is reported
    // as well, without a diff.
    ASSERT_EQ(recorder.lines(), (QStringList { "toolStarted:edit:call_1:/p/a.txt", "toolFinished:edit:call_1:ok:diff",
                                               "toolFinished:edit:call_1:failed" }));
    const ToolInfo finished = std::get<event::ToolFinished>(recorder.events[1].type).tool;
    // The finished call carries its input (not its output) as JSON.
    EXPECT_EQ(QJsonDocument::fromJson(finished.input.value_or("").toUtf8()).object().value("newString").toString(), "X");
    ASSERT_TRUE(finished.diffData);
    // The expected diff comes from the same builder, fed with the texts from the metadata. Its
    // last argument is false because a before text exists.
    EXPECT_EQ(*finished.diffData, buildOpenCodeDiff("/p/a.txt", "a\nb\nc", "a\nX\nc", false));
    EXPECT_FALSE(finished.diffData->isNewFile);
    // The mark that a call has started is removed when it finishes, so the set does not grow with
    // the session.
    EXPECT_TRUE(provider.messageTracker().emittedToolStartIds().isEmpty());
}

// OpenCode 1.18 and 1.19 send an edit as a unified diff, with no before and after texts.
TEST_F(OpenCodeProviderEvents, EditDiffIsReadFromTheAgentsPatch)
{
    adoptOwnSession();
    // The call is first seen when it is already completed, and the patch holds header lines ahead
    // of its hunk.
    feed({ toolPart("ses_own", "call_2", "edit",
                    R"({"status":"completed","input":{"filePath":"/p/notes.txt","oldString":"two","newString":"TWO"},"output":"ok",
                        "metadata":{"filediff":{"file":"/p/notes.txt","additions":1,"deletions":1,
                        "patch":"Index: /p/notes.txt\n===\n--- /p/notes.txt\n+++ /p/notes.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"}}})") });
    // No start is made up for a call that was never seen running; the finish stands alone.
    ASSERT_EQ(recorder.lines(), QStringList { "toolFinished:edit:call_2:ok:diff" });
    const ToolInfo tool = std::get<event::ToolFinished>(recorder.events[0].type).tool;
    ASSERT_TRUE(tool.diffData);
    EXPECT_FALSE(tool.diffData->isNewFile);
    EXPECT_EQ(tool.diffData->filePath, "/p/notes.txt");
    EXPECT_EQ(tool.diffData->additions(), 1);
    EXPECT_EQ(tool.diffData->deletions(), 1);
    ASSERT_EQ(tool.diffData->hunks.size(), 1);
    // One unchanged line, one removed, one added and one more unchanged make 4; the header lines
    // and the hunk line are not counted.
    EXPECT_EQ(tool.diffData->hunks[0].lines.size(), 4);
}

// Each finished step reports its tokens once, with the model of its message.
TEST_F(OpenCodeProviderEvents, FinishedStepsReportTheirTokenUsage)
{
    QStringList usage;
    // The five counts keep their order in the text, and a missing model shows as "-".
    provider.onUsageUpdate = [&](qint64 input, qint64 output, qint64 cacheRead, qint64 cacheWrite5m, qint64 cacheWrite1h,
                                 const std::optional<QString>& model) {
        usage << QStringLiteral("%1/%2/%3/%4/%5/%6").arg(input).arg(output).arg(cacheRead).arg(cacheWrite5m).arg(cacheWrite1h)
                     .arg(model.value_or("-"));
    };
    adoptOwnSession();
    // Reasoning tokens are counted as output: 7 + 3 = 10, which with the input of 120 gives the
    // total of 130.
    const QByteArray step = R"({"sessionID":"ses_own","part":{"id":"prt_s1","type":"step-finish","reason":"tool-calls","messageID":"msg_a","sessionID":"ses_own",
        "tokens":{"total":130,"input":120,"output":7,"reasoning":3,"cache":{"read":40,"write":5}},"cost":0}})";
    // The model is told by the message event, not by the step, so it comes first. The step prt_s1
    // is sent twice and must be counted once.
    feed({ agentEvent("message.updated", R"({"info":{"id":"msg_a","sessionID":"ses_own","role":"assistant","modelID":"m1"}})"),
           agentEvent("message.part.updated", step), agentEvent("message.part.updated", step),
           agentEvent("message.part.updated", R"({"sessionID":"ses_own","part":{"id":"prt_s2","type":"step-finish","reason":"stop","messageID":"msg_b","sessionID":"ses_own",
        "tokens":{"input":"many","output":2}}})") });
    // The cache write of 5 goes to the five-minute count and leaves the one-hour count at 0. In
    // the second step "many" is no number and counts as 0, the absent cache also gives zeros, and
    // no event told the model of msg_b.
    EXPECT_EQ(usage, (QStringList { "120/10/40/5/0/m1", "0/2/0/0/0/-" }));
}

struct ToolCase {
    const char* name;
    QByteArray state;
    // A single line: each state in the table must produce exactly one report.
    QString expected;
    friend void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }
};

class OpenCodeProviderToolParts : public OpenCodeProviderEvents, public ::testing::WithParamInterface<ToolCase> { };

TEST_P(OpenCodeProviderToolParts, AreSummarised)
{
    adoptOwnSession();
    // The call id and the tool are fixed, so the cases differ only in their state.
    feed({ toolPart("ses_own", "call_9", "bash", GetParam().state) });
    EXPECT_EQ(recorder.lines(), QStringList { GetParam().expected });
}

// The summary of a started call is its description, else its command, else the whole input as
// compact JSON; "ls -la" wins over the pattern beside it. An empty input gives "-" rather than
// "{}". The two finished states show that neither missing metadata nor a missing error text keeps
// the finish from being reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCodeProviderToolParts,
    ::testing::Values(
        ToolCase { "DescriptionFirst", R"({"status":"running","input":{"command":"ls","description":"List files"}})",
                   "toolStarted:bash:call_9:List files" },
        ToolCase { "ThenCommand", R"({"status":"running","input":{"command":"ls -la","pattern":"x"}})", "toolStarted:bash:call_9:ls -la" },
        ToolCase { "OtherwiseTheInputAsJson", R"({"status":"running","input":{"url":"https://example.com"}})",
                   R"(toolStarted:bash:call_9:{"url":"https://example.com"})" },
        ToolCase { "EmptyInputHasNoSummary", R"({"status":"running","input":{}})", "toolStarted:bash:call_9:-" },
        ToolCase { "CompletedWithoutMetadataHasNoDiff", R"({"status":"completed","input":{"command":"ls"},"output":"a"})",
                   "toolFinished:bash:call_9:ok" },
        ToolCase { "FailedWithoutErrorText", R"({"status":"error","input":{}})", "toolFinished:bash:call_9:failed" }),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

TEST_F(OpenCodeProviderEvents, EditWithoutBeforeTextIsANewFile)
{
    adoptOwnSession();
    // The metadata has only an "after" text, and neither it nor the input names a file.
    feed({ toolPart("ses_own", "call_w", "write", R"({"status":"completed","input":{},"metadata":{"filediff":{"after":"x\ny"}}})") });
    ASSERT_EQ(recorder.lines().size(), 1);
    const ToolInfo tool = std::get<event::ToolFinished>(recorder.events[0].type).tool;
    ASSERT_TRUE(tool.diffData);
    EXPECT_TRUE(tool.diffData->isNewFile);
    // With no name to be found the path stays empty, and the diff is built all the same.
    EXPECT_EQ(tool.diffData->filePath, QString());
    // Both lines of the text "x\ny" count as added.
    EXPECT_EQ(tool.diffData->additions(), 2);
    // An empty input object is passed on as no input at all.
    EXPECT_FALSE(tool.input.has_value());
}

// MARK: raw event log

TEST(OpenCodeProviderRawEvents, DigestShowsTheMembersThatMatter)
{
    // The emoji takes two UTF-16 units, so the text has 199 + 1 + 50 = 250 characters but 252
    // units. A cut after 200 units would fall in the middle of the emoji.
    const QString delta = QString(199, u'a') + QString::fromUtf8("\xf0\x9f\x98\x80") + QString(50, u'b');
    const OpenCodeSSEEvent event = agentEvent(
        "message.part.updated",
        "{\"sessionID\":\"ses_1\",\"delta\":" + quoted(delta)
            + R"(,"part":{"type":"text","text":"hi"},"info":{"id":"msg_1","sessionID":"ses_1","role":"user"},"status":{"type":"busy"}})");
    const QStringList lines = OpenCodeProvider::rawEventText(event).split(u'\n');

    EXPECT_EQ(lines.first(), "sessionID: ses_1");
    // The part is printed over several lines, so only its opening line is looked for.
    EXPECT_TRUE(lines.contains("part: {")) << qPrintable(lines.join('|'));
    // 200 characters: the emoji counts as one and is never cut in half.
    EXPECT_TRUE(lines.contains("delta: " + QString(199, u'a') + QString::fromUtf8("\xf0\x9f\x98\x80") + "..."));
    EXPECT_TRUE(lines.contains("messageInfo: id=msg_1, role=user"));
    EXPECT_TRUE(lines.contains("status: busy"));
    // A missing session id is spelled out as "nil", while other missing members leave no line.
    EXPECT_TRUE(OpenCodeProvider::rawEventText(agentEvent("session.idle")) == "sessionID: nil\n");
}

TEST_F(OpenCodeProviderEvents, EventsAreRecordedForDiagnosticsOnlyWhileTheLogIsActive)
{
    // The log is shared by the whole process, so it is emptied and switched off first, in case
    // another test left something in it.
    RawEventLogger& log = RawEventLogger::shared();
    log.clear();
    log.setIsActive(false);
    feed({ status("ses_own", "busy") });
    EXPECT_TRUE(log.events().isEmpty());

    log.setIsActive(true);
    feed({ status("ses_own", "idle") });
    // Switched off before the checks, because a failing ASSERT ends the test and would leave the
    // log recording for the tests after it.
    log.setIsActive(false);
    // Only the idle event is there: the busy one sent while the log was off is not added later.
    ASSERT_EQ(log.events().size(), 1);
    EXPECT_EQ(log.events()[0].source, RawEvent::EventSource::openCode);
    EXPECT_EQ(log.events()[0].type, "session.status");
    // The stored content has the form rawEventText gives, with each line ended by a line break.
    EXPECT_EQ(log.events()[0].content, "sessionID: ses_own\nstatus: idle\n");
}
