/*
 * Runs the HTTP client against a scripted loopback server, or against a port with no listener, and
 * checks both what it sends and how it reports the answer. A test installs a handler, starts one
 * call with the completion of an Outcome, and turns the event loop until that Outcome holds a
 * result. The requests the server recorded then show what went over the wire. Connection and call
 * counts show the opposite: that nothing was sent, or that nothing was reported twice.
 */
#include "agents/opencode/opencode_http_client.h"

#include "opencode_fake_server.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;
using test::FakeRequest;
using test::OpenCodeFakeServer;

namespace {

const QByteArray sessionJson =
    R"({"id":"ses_1","slug":"quiet-comet","projectID":"global","directory":"/p","title":"T","version":"1.18.33","time":{"created":1,"updated":2}})";

// Collects the one outcome of a call.
template<typename T>
struct Outcome {
    // Stays empty until the completion runs, which lets a test tell a call that has not reported
    // from one that failed.
    std::optional<Result<T, OpenCodeHTTPError>> result;
    // Counts completions separately, because a second one would simply replace the result and go
    // unnoticed.
    int calls = 0;

    // The closure keeps a pointer to this Outcome, so the Outcome must stay in place until the
    // call has reported or its client is gone.
    OpenCodeHTTPClient::Completion<T> completion()
    {
        return [this](Result<T, OpenCodeHTTPError> value) {
            ++calls;
            result.emplace(std::move(value));
        };
    }
    bool wait(int timeoutMs = 5000)
    {
        // Turns the event loop until the completion has run; false means the time ran out first.
        return test::waitFor([this] { return result.has_value(); }, timeoutMs);
    }
    // Needs a result that is present and failed, so tests check both before they call it.
    OpenCodeHTTPError::Kind errorKind() const { return result->error().kind; }
};

// A port nobody listens on.
quint16 closedPort()
{
    // Binding to port 0 finds a free port, and the probe's destructor releases it on return, so a
    // connection to that number is refused unless another process takes it in between.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class OpenCodeHTTPClientTest : public ::testing::Test {
protected:
    // Each call replaces the previous client and so destroys it; a test that needs one client for
    // several requests keeps the returned reference.
    OpenCodeHTTPClient& client(OpenCodeHTTPClientConfig config = {})
    {
        m_client = std::make_unique<OpenCodeHTTPClient>(QStringLiteral("127.0.0.1"), server.port(), config);
        return *m_client;
    }

    // Declared before the client so that it is destroyed after it: the client never outlives the
    // server it talks to.
    OpenCodeFakeServer server;

private:
    std::unique_ptr<OpenCodeHTTPClient> m_client;
};

} // namespace

TEST_F(OpenCodeHTTPClientTest, WaitReturnsOnceTheServerAnswers2xx)
{
    int probes = 0;
    server.setHandler([&](const FakeRequest& request, QTcpSocket* socket) {
        ++probes;
        // Probes 1 to 3 get 503 and the fourth gets 200, so the wait has to treat an error status
        // as not ready yet and try again.
        OpenCodeFakeServer::reply(socket, probes <= 3 ? 503 : 200, probes <= 3 ? "starting" : "[]");
    });
    Outcome<Ok> outcome;
    client().waitForServer(10s, 20ms, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.result->ok());
    EXPECT_EQ(probes, 4);
    // The probes are plain GET requests for the session list, and no further one follows the
    // success.
    EXPECT_EQ(server.requestCount("/session"), 4);
    EXPECT_EQ(server.requests().first().method, "GET");
}

TEST_F(OpenCodeHTTPClientTest, WaitCutsShortAProbeThatNeverAnswers)
{
    // A starting agent accepts the connection but does not answer it.
    int probes = 0;
    server.setHandler([&](const FakeRequest&, QTcpSocket* socket) {
        // The first probe is left open without an answer; only the second gets a reply.
        if (++probes > 1)
            OpenCodeFakeServer::reply(socket, 200, "[]");
    });
    OpenCodeHTTPClientConfig config;
    // Far shorter than the 10 s allowed for the whole wait, so the silent probe is given up and a
    // second one still fits in.
    config.probeTimeout = 100ms;
    Outcome<Ok> outcome;
    client(config).waitForServer(10s, 10ms, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.result->ok());
    EXPECT_EQ(probes, 2);
}

TEST(OpenCodeHTTPClient, WaitWithoutServerFailsAfterTheTimeout)
{
    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), closedPort());
    Outcome<Ok> outcome;
    // With 20 ms between probes there is room for several refused connections within the 300 ms,
    // yet they must end in one single failure.
    client.waitForServer(300ms, 20ms, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.result->ok());
    EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::serverNotAvailable);
    EXPECT_EQ(outcome.result->error().description(), "Server not available");
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(OpenCodeHTTPClientTest, WaitWithZeroTimeoutSendsNothing)
{
    Outcome<Ok> outcome;
    client().waitForServer(0ms, 20ms, outcome.completion());
    // Even a wait that is over before it starts must report from the event loop, so nothing may be
    // there when the call returns.
    EXPECT_FALSE(outcome.result.has_value());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::serverNotAvailable);
    // Gives a stray probe time to connect before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(OpenCodeHTTPClientTest, ListSessionsChecksStatusAndShape)
{
    struct Case {
        int status;
        QByteArray body;
        int sessions;   // -1: fails
        OpenCodeHTTPError::Kind kind;
    };
    // Both a bare array and an object with a "sessions" array are accepted. A 200 whose body is
    // not JSON, or whose session lacks a required member, is an invalid response. For any other
    // status here the status decides: the 500 row carries a perfectly good list and still fails.
    const Case cases[] = {
        { 200, "[" + sessionJson + "]", 1, {} },
        { 200, R"({"sessions":[)" + sessionJson + "," + sessionJson + "]}", 2, {} },
        { 200, "[]", 0, {} },
        { 200, "<html>oops</html>", -1, OpenCodeHTTPError::Kind::invalidResponse },
        { 200, R"([{"id":"ses_1","title":"T","time":{"created":1}}])", -1, OpenCodeHTTPError::Kind::invalidResponse },
        { 500, "[" + sessionJson + "]", -1, OpenCodeHTTPError::Kind::serverError },
        { 404, R"({"name":"NotFoundError"})", -1, OpenCodeHTTPError::Kind::serverError },
        { 302, "", -1, OpenCodeHTTPError::Kind::serverError },
    };
    for (const Case& c : cases) {
        // Captures the loop's case by reference, which holds because the call is waited for before
        // the next round installs another handler.
        server.setHandler([&](const FakeRequest&, QTcpSocket* socket) {
            OpenCodeFakeServer::reply(socket, c.status, c.body);
        });
        Outcome<QList<OpenCodeSessionResponse>> outcome;
        client().listSessions(outcome.completion());
        ASSERT_TRUE(outcome.wait()) << c.body.constData();
        if (c.sessions < 0) {
            ASSERT_FALSE(outcome.result->ok()) << c.status << " " << c.body.constData();
            EXPECT_EQ(outcome.errorKind(), c.kind) << c.status << " " << c.body.constData();
            if (c.kind == OpenCodeHTTPError::Kind::serverError) {
                // The status is kept as a number and also appears in the text, for example "Server
                // error (404): ".
                EXPECT_EQ(outcome.result->error().statusCode, c.status);
                EXPECT_TRUE(outcome.result->error().description().startsWith(
                    QStringLiteral("Server error (%1): ").arg(c.status)));
            }
            // A failed result has no value, so the checks below apply to successful rows only.
            continue;
        }
        ASSERT_TRUE(outcome.result->ok()) << c.body.constData() << " " << qPrintable(outcome.result->error().description());
        EXPECT_EQ(outcome.result->value().size(), c.sessions);
    }
}

TEST_F(OpenCodeHTTPClientTest, CreateSessionPostsAndDecodes)
{
    server.setHandler([](const FakeRequest&, QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 200, sessionJson); });
    Outcome<OpenCodeSessionResponse> outcome;
    client().createSession(outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.result->ok()) << qPrintable(outcome.result->error().description());
    EXPECT_EQ(outcome.result->value().id, "ses_1");
    EXPECT_EQ(outcome.result->value().time.updated, 2);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, "POST");
    EXPECT_EQ(server.requests().first().path, "/session");
    // The type must be declared although the test looks at no body for this request.
    EXPECT_EQ(server.requests().first().headers.value("content-type"), "application/json");
}

TEST_F(OpenCodeHTTPClientTest, SendMessagePostsOneTextPartAndSystemOnlyWhenGiven)
{
    // A 204 with an empty body has to count as success: there is nothing to decode.
    server.setHandler([](const FakeRequest&, QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 204, {}); });
    Outcome<Ok> plain;
    OpenCodeHTTPClient& http = client();
    // The accented letter is two bytes in UTF-8, which shows whether the text survives the way
    // through JSON.
    http.sendMessage(QStringLiteral("ses_1"), QString::fromUtf8("h\xc3\xa9llo"), QString(), plain.completion());
    ASSERT_TRUE(plain.wait());
    ASSERT_TRUE(plain.result->ok()) << qPrintable(plain.result->error().description());
    Outcome<Ok> spoken;
    http.sendMessage(QStringLiteral("ses_1"), QStringLiteral("hi"), QStringLiteral("Respond in English."), spoken.completion());
    ASSERT_TRUE(spoken.wait());
    ASSERT_TRUE(spoken.result->ok());

    ASSERT_EQ(server.requests().size(), 2);
    const FakeRequest& first = server.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/session/ses_1/prompt_async");
    const QJsonObject body = QJsonDocument::fromJson(first.body).object();
    // An empty system text must leave the member out altogether, not send an empty string.
    EXPECT_FALSE(body.contains("system"));
    const QJsonArray parts = body.value("parts").toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].toObject(), (QJsonObject { { "type", "text" }, { "text", QString::fromUtf8("h\xc3\xa9llo") } }));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests()[1].body).object().value("system").toString(), "Respond in English.");
}

TEST_F(OpenCodeHTTPClientTest, SendMessageFailsOnErrorStatus)
{
    for (int status : { 400, 404, 500 }) {
        server.setHandler([&](const FakeRequest&, QTcpSocket* socket) {
            OpenCodeFakeServer::reply(socket, status, R"({"name":"NotFoundError","data":{"message":"Session not found"}})");
        });
        Outcome<Ok> outcome;
        client().sendMessage(QStringLiteral("ses_1"), QStringLiteral("hi"), QString(), outcome.completion());
        ASSERT_TRUE(outcome.wait());
        ASSERT_FALSE(outcome.result->ok()) << status;
        EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::serverError);
        EXPECT_EQ(outcome.result->error().statusCode, status);
        // The agent's own explanation from the body must reach the caller, not just the status.
        EXPECT_TRUE(outcome.result->error().message.contains("Session not found"));
    }
}

TEST_F(OpenCodeHTTPClientTest, SendMessageRefusesSessionIdsThatAreNotPlainTokens)
{
    // Covers the empty id, path and query characters, a percent escape, a space, a line break, a
    // letter outside ASCII, and 129 characters, one more than the limit.
    const QString refused[] = {
        QString(), QStringLiteral("../config"), QStringLiteral("ses_1/abort"), QStringLiteral("ses 1"),
        QStringLiteral("ses_1?x=1"), QStringLiteral("ses%2F1"), QStringLiteral("ses_\xe9"), QString(129, QLatin1Char('a')),
        QStringLiteral("ses_1\n"),
    };
    for (const QString& id : refused) {
        EXPECT_FALSE(OpenCodeHTTPClient::isValidSessionId(id)) << qPrintable(id);
        Outcome<Ok> outcome;
        client().sendMessage(id, QStringLiteral("hi"), QString(), outcome.completion());
        EXPECT_FALSE(outcome.result.has_value()) << "must report from the event loop, not from inside the call";
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::invalidSessionId) << qPrintable(id);
    }
    // No connection at all means the ids were refused before anything was sent.
    EXPECT_EQ(server.connectionCount(), 0);
    // 128 characters is the longest id allowed; letters of both cases, digits, hyphen and
    // underscore all pass.
    for (const QString& id : { QStringLiteral("ses_d7c9f23ebffe2bifpKkip3up2h"), QStringLiteral("A-z_9"), QString(128, QLatin1Char('a')) })
        EXPECT_TRUE(OpenCodeHTTPClient::isValidSessionId(id)) << qPrintable(id);
}

TEST_F(OpenCodeHTTPClientTest, PromptSentWithoutReplyIsNotReportedAsUndelivered)
{
    // The server takes the whole request and then stays silent.
    server.setHandler([](const FakeRequest&, QTcpSocket*) { });
    OpenCodeHTTPClientConfig config;
    // Shortens the wait for an answer so that the silence ends within the test.
    config.promptTimeout = 150ms;
    Outcome<Ok> outcome;
    client(config).sendMessage(QStringLiteral("ses_1"), QStringLiteral("hi"), QString(), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.result->ok());
    // The agent may already be working on the prompt, so the caller must be able to tell this from
    // a plain failure, after which sending again cannot duplicate it.
    EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::deliveryUnknown);
    // A second request here would mean the client had repeated the prompt by itself.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(outcome.calls, 1);
}

TEST(OpenCodeHTTPClient, PromptToAClosedPortIsAPlainTransportFailure)
{
    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), closedPort());
    Outcome<Ok> outcome;
    client.sendMessage(QStringLiteral("ses_1"), QStringLiteral("hi"), QString(), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.result->ok());
    // The connection was refused, so the prompt certainly did not arrive and the outcome is not in
    // doubt.
    EXPECT_EQ(outcome.errorKind(), OpenCodeHTTPError::Kind::transport);
}

TEST_F(OpenCodeHTTPClientTest, DestroyingTheClientDropsCallsInFlight)
{
    // Rises with each request and falls when its socket is destroyed, so 0 after both requests
    // means both connections are gone.
    int openOnServer = 0;
    server.setHandler([&openOnServer](const FakeRequest&, QTcpSocket* socket) {
        ++openOnServer;
        QObject::connect(socket, &QObject::destroyed, [&openOnServer] { --openOnServer; });
        // Holds the answers back for 100 ms so that the client can be destroyed while both calls
        // are open. With the socket as context, the timer dies with it.
        QTimer::singleShot(100, socket, [socket] { OpenCodeFakeServer::reply(socket, 200, "[]"); });
    });
    Outcome<QList<OpenCodeSessionResponse>> list;
    Outcome<Ok> wait;
    {
        OpenCodeHTTPClient http(QStringLiteral("127.0.0.1"), server.port());
        http.listSessions(list.completion());
        http.waitForServer(5s, 10ms, wait.completion());
        // Leaves the scope, and so destroys the client, once both requests have reached the
        // server.
        test::waitFor([&] { return server.requests().size() == 2; });
    }
    // The server has seen both connections closed: no answer can arrive any more.
    ASSERT_TRUE(test::waitFor([&] { return openOnServer == 0; }));
    // Runs events that are still queued, so a completion posted during destruction would show up
    // in the counts.
    QCoreApplication::processEvents();
    EXPECT_EQ(list.calls, 0);
    EXPECT_EQ(wait.calls, 0);
}
