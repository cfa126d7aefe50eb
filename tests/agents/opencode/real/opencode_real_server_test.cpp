// Runs our clients against the real OpenCode agent, started once for the suite.

#include "agents/opencode/opencode_http_client.h"
#include "agents/opencode/opencode_sse_client.h"

#include "real_opencode_agent.h"
#include "test_support.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// The agent and its port are static because SetUpTestSuite runs before a fixture object exists,
// and because one agent serves the whole suite.
class OpenCodeRealServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_agent = new test::RealOpenCodeAgent;
        // The result is not examined here; a failed start shows up in problem(), which SetUp reads
        // before each test.
        s_agent->start(45s);
    }

    static void TearDownTestSuite()
    {
        // The suite owns the agent. It is deleted after the last test, when the clients, which are
        // locals of the test body, are already gone.
        delete s_agent;
        s_agent = nullptr;
    }

    void SetUp() override
    {
        // FAIL returns from SetUp at once, so the port is not read, and GoogleTest then skips the
        // test body.
        if (!s_agent->problem().isEmpty())
            FAIL() << qPrintable(s_agent->problem());
        s_port = s_agent->port();
    }

    // Makes the asynchronous call blocking: the callback stores the result and waitFor holds until
    // it is there. On failure the test is marked failed and a default session comes back, so a
    // caller that needs a usable id has to check it for being empty.
    static OpenCodeSessionResponse createSession(OpenCodeHTTPClient& client)
    {
        std::optional<Result<OpenCodeSessionResponse, OpenCodeHTTPError>> created;
        client.createSession([&](auto result) { created.emplace(std::move(result)); });
        EXPECT_TRUE(test::waitFor([&] { return created.has_value(); }, 15'000));
        // Covers both no answer within 15 seconds and an answer that is an error. Whether a result
        // exists is tested first, because ok() can be called only on a stored result.
        if (!created || !created->ok()) {
            ADD_FAILURE() << "creating a session failed: " << (created ? qPrintable(created->error().description()) : "no answer");
            return {};
        }
        return created->value();
    }

    static inline test::RealOpenCodeAgent* s_agent = nullptr;
    static inline quint16 s_port = 0;
};

// Returns the first match at or after `from`, or -1. The test compares these positions to prove
// the order of events.
int indexOf(const QList<OpenCodeSSEEvent>& events, const std::function<bool(const OpenCodeSSEEvent&)>& match, int from = 0)
{
    for (int index = from; index < events.size(); ++index) {
        if (match(events[index]))
            return index;
    }
    return -1;
}

} // namespace

// One test, so that CTest (which runs every test in its own process) starts the agent once.
TEST_F(OpenCodeRealServerTest, WaitListCreateAndPromptThroughTheEventStream)
{
    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), s_port);

    // Waiting: the suite already waited through the agent's start; a running agent answers at once.
    std::optional<Result<Ok, OpenCodeHTTPError>> waited;
    // The outer wait of 15 seconds is longer than the 10 given to the client, so the client has
    // time to report its own timeout.
    client.waitForServer(10s, 100ms, [&](Result<Ok, OpenCodeHTTPError> result) { waited.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return waited.has_value(); }, 15'000));
    EXPECT_TRUE(waited->ok());

    // Sessions: a created session decodes and shows up in the list.
    const OpenCodeSessionResponse listedSession = createSession(client);
    EXPECT_TRUE(listedSession.id.startsWith("ses_")) << qPrintable(listedSession.id);
    EXPECT_TRUE(OpenCodeHTTPClient::isValidSessionId(listedSession.id));
    EXPECT_EQ(listedSession.version, QStringLiteral("1.19.5"));
    EXPECT_TRUE(listedSession.directory.endsWith("/project")) << qPrintable(listedSession.directory);
    EXPECT_GT(listedSession.time.created, 0);

    std::optional<Result<QList<OpenCodeSessionResponse>, OpenCodeHTTPError>> listed;
    client.listSessions([&](auto result) { listed.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return listed.has_value(); }, 15'000));
    ASSERT_TRUE(listed->ok()) << qPrintable(listed->error().description());
    EXPECT_TRUE(std::any_of(listed->value().begin(), listed->value().end(),
                            [&](const OpenCodeSessionResponse& session) { return session.id == listedSession.id; }));

    // A prompt: its user message and text part, then the error path of a missing model.
    QList<OpenCodeSSEEvent> events;
    // Failures are collected during the whole turn and checked at the end, so a stream error in
    // the middle is noticed too.
    QStringList failures;
    OpenCodeSSEClient stream(QStringLiteral("127.0.0.1"), s_port);
    QObject::connect(&stream, &OpenCodeSSEClient::eventReceived, [&](const OpenCodeSSEEvent& event) { events.append(event); });
    QObject::connect(&stream, &OpenCodeSSEClient::failed, [&](const QString& reason) { failures.append(reason); });
    stream.start();
    // The first event proves that the stream is open. Only then is the next session made, since
    // its session.created could otherwise be sent before anyone listens.
    ASSERT_TRUE(test::waitFor([&] { return !events.isEmpty(); }, 15'000)) << "no event from GET /event";
    EXPECT_EQ(events.first().type, "server.connected");

    // A fresh session is needed: the earlier one was created before the stream was started, and
    // its creation event is looked for below.
    const QString sessionId = createSession(client).id;
    ASSERT_FALSE(sessionId.isEmpty());
    // Holds UTF-8 sequences of two, three and four bytes, the last being a surrogate pair in a
    // QString. The text is later compared whole with what the agent sends back.
    const QString prompt = QString::fromUtf8("h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80 from the tests");
    std::optional<Result<Ok, OpenCodeHTTPError>> sent;
    client.sendMessage(sessionId, prompt, QString(), [&](Result<Ok, OpenCodeHTTPError> result) { sent.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return sent.has_value(); }, 15'000));
    ASSERT_TRUE(sent->ok()) << qPrintable(sent->error().description());

    // Builds a matcher for one event type within this session. `type` is copied into the inner
    // lambda because the parameter ends with the outer call; the session id is held by reference.
    const auto ofSession = [&](const char* type) {
        return [&, type](const OpenCodeSSEEvent& event) { return event.type == QLatin1StringView(type) && event.sessionID() == sessionId; };
    };
    // The idle event closes the turn, so once it has arrived the lookups below need no waits of
    // their own.
    ASSERT_TRUE(test::waitFor([&] { return indexOf(events, ofSession("session.idle")) >= 0; }, 30'000))
        << "the prompt never finished; events seen: " << events.size();

    const int created = indexOf(events, ofSession("session.created"));
    const int userMessage = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "message.updated" && event.messageInfo() && event.messageInfo()->role == "user"
            && event.messageInfo()->sessionID == sessionId;
    });
    const int userText = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "message.part.updated" && event.part() && event.part()->value("type").toString() == "text"
            && event.part()->value("text").toString() == prompt && event.sessionID() == sessionId;
    });
    const int busy = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "session.status" && event.statusType() == QStringLiteral("busy") && event.sessionID() == sessionId;
    });
    const int error = indexOf(events, ofSession("session.error"));
    const int idle = indexOf(events, ofSession("session.idle"));
    // A missing event has position -1, which would pass as the smaller side of a comparison. Hence
    // the first two are checked against 0; from userMessage on, each position must exceed the one
    // before, which also proves that the later events were found.
    EXPECT_GE(created, 0);
    ASSERT_GE(userMessage, 0);
    EXPECT_LT(created, userMessage);
    EXPECT_LT(userMessage, userText);
    EXPECT_LT(userText, busy);
    EXPECT_LT(busy, error);
    EXPECT_LT(error, idle);

    // The agent reports its error as {"name": ..., "data": {"message": ...}}.
    const QJsonObject errorMap = events[error].properties.value("error").toObject();
    EXPECT_FALSE(errorMap.value("name").toString().isEmpty());
    EXPECT_TRUE(errorMap.value("data").toObject().value("message").toString().contains("zelvio-test/none"));
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(stream.isConnected());
    stream.disconnect();
}
