// The OpenCode provider against a scripted agent on loopback: waiting for the server, the
// session it adopts, prompts it posts, the events it follows and what it does when the agent
// goes away.

#include "agents/opencode/opencode_provider.h"

#include "core/uuid_text.h"
#include "opencode_fake_server.h"
#include "opencode_provider_recorder.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;
using namespace std::chrono_literals;

namespace {

const QString appSession = QStringLiteral("0D3B7E5A-1111-4C2B-9A55-6B7B2D1C0E99");

QByteArray block(const QByteArray& type, const QByteArray& properties)
{
    return "data: {\"type\":\"" + type + "\",\"properties\":" + properties + "}\n\n";
}

const QByteArray ownSessionCreated = block("session.created", R"({"sessionID":"ses_own","info":{"id":"ses_own","title":"New session"}})");

using SendResult = std::optional<Result<Ok, AgentError>>;

class OpenCodeProviderLoopback : public ::testing::Test {
protected:
    OpenCodeProviderLoopback()
    {
        config.serverWaitTimeout = 2s;
        config.serverWaitInterval = 20ms;
        config.events.maxConnectionAttempts = 2;
        config.events.connectionTimeout = 300ms;
        config.events.retryDelay = 20ms;
        config.http.promptTimeout = 2s;

        server.setHandler([this](const FakeRequest& request, QTcpSocket* socket) {
            if (request.method == "GET" && request.path == "/session")
                OpenCodeFakeServer::reply(socket, 200, listBody);
            else if (request.path == "/event")
                eventRoute(socket);
            else if (request.method == "POST" && request.path.endsWith("/prompt_async"))
                promptRoute(socket);
            else if (request.method == "POST" && request.path == "/session")
                createRoute(socket);
            else if (request.method == "POST" && (request.path.startsWith("/permission/") || request.path == "/tui/select-session"))
                OpenCodeFakeServer::reply(socket, 200, "true");
            else
                OpenCodeFakeServer::reply(socket, 404, "{}");
        });
    }

    OpenCodeProvider& makeProvider()
    {
        provider = std::make_unique<OpenCodeProvider>(appSession, config);
        recorder = std::make_unique<ProviderRecorder>(*provider);
        return *provider;
    }

    void connect(std::optional<quint16> port = std::nullopt)
    {
        provider->connectToAgent(port.value_or(server.port()), QStringLiteral("/work/zelvio"), QString(), [this] { ++doneCount; });
    }

    // Connected, following the stream, with "ses_own" captured from a session.created.
    void connectAndCapture()
    {
        makeProvider();
        connect();
        ASSERT_TRUE(waitFor([&] { return provider->isEventStreamConnected(); }));
        stream->write(ownSessionCreated);
        ASSERT_TRUE(waitFor([&] { return provider->isReady(); }));
    }

    SendResult send(const QString& text, bool isVoice = false, const QString& session = appSession)
    {
        SendResult result;
        provider->sendMessage(text, session, isVoice, [&](Result<Ok, AgentError> outcome) { result.emplace(outcome); });
        EXPECT_FALSE(result.has_value()) << "the completion ran inside sendMessage";
        waitFor([&] { return result.has_value(); });
        return result;
    }

    QList<FakeRequest> prompts() const
    {
        QList<FakeRequest> result;
        for (const FakeRequest& request : server.requests()) {
            if (request.path.endsWith("/prompt_async"))
                result << request;
        }
        return result;
    }

    OpenCodeFakeServer server;
    OpenCodeProviderConfig config;
    // Answers both the wait for the server and the session list.
    QByteArray listBody = "[]";
    // The newest /event connection; the default route keeps it open and silent until written to.
    QPointer<QTcpSocket> stream;
    std::function<void(QTcpSocket*)> eventRoute = [this](QTcpSocket* socket) {
        OpenCodeFakeServer::startStream(socket);
        socket->write(block("server.connected", "{}"));
        stream = socket;
    };
    std::function<void(QTcpSocket*)> promptRoute = [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 204, ""); };
    // Creating a session: refused unless a test scripts it, so the id comes from the stream.
    std::function<void(QTcpSocket*)> createRoute = [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 404, "{}"); };
    std::unique_ptr<OpenCodeProvider> provider;
    std::unique_ptr<ProviderRecorder> recorder;
    int doneCount = 0;
};

} // namespace

TEST_F(OpenCodeProviderLoopback, CapturesItsSessionPostsPromptsAndReportsATurn)
{
    makeProvider();
    QSignalSpy readiness(provider.get(), &OpenCodeProvider::isReadyChanged);
    provider->setPreferredLanguage(QStringLiteral("es-ES"));
    provider->onGetPendingMessageId = [](const QString& text) -> std::optional<QString> {
        return text == "Fix the typo" ? std::optional<QString>(QStringLiteral("MSG-1")) : std::nullopt;
    };
    EXPECT_FALSE(provider->isReady());

    connect();
    ASSERT_TRUE(waitFor([&] { return provider->isEventStreamConnected(); }));
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(provider->port(), server.port());
    // Connected, but the agent's session is not known yet: prompts still go to the terminal.
    EXPECT_FALSE(provider->isReady());
    ASSERT_TRUE(provider->sessionInfo());
    EXPECT_EQ(provider->sessionInfo()->title, QStringLiteral("zelvio"));
    EXPECT_EQ(provider->sessionInfo()->status, AgentSessionStatus::Idle);

    stream->write(ownSessionCreated);
    ASSERT_TRUE(waitFor([&] { return provider->isReady(); }));
    EXPECT_EQ(readiness.count(), 1);
    EXPECT_EQ(recorder->takeNew(), QStringList { "sessionStarted:ses_own:user" });

    // A spoken prompt asks for a spoken answer in the user's language; a typed one does not.
    SendResult spoken = send(QStringLiteral("Fix the typo"), true);
    ASSERT_TRUE(spoken && spoken->ok());
    EXPECT_EQ(provider->sessionInfo()->status, AgentSessionStatus::Processing);
    SendResult typed = send(QStringLiteral("and commit"), false);
    ASSERT_TRUE(typed && typed->ok());
    ASSERT_EQ(prompts().size(), 2);
    EXPECT_EQ(prompts()[0].path, "/session/ses_own/prompt_async");
    const QJsonObject spokenBody = QJsonDocument::fromJson(prompts()[0].body).object();
    EXPECT_EQ(spokenBody.value("parts").toArray().at(0).toObject(), (QJsonObject { { "type", "text" }, { "text", "Fix the typo" } }));
    EXPECT_TRUE(spokenBody.value("system").toString().contains("\n\nRespond in Spanish ")) << prompts()[0].body.constData();
    EXPECT_FALSE(QJsonDocument::fromJson(prompts()[1].body).object().contains("system"));

    stream->write(readFixture("opencode/provider_turn.sse"));
    const QStringList expected {
        "ack:processing",
        "processingStarted",
        "response:Let me check.",
        "subagentStarted:ses_kid:task",
        "toolStarted:edit:call_1:/work/README.md",
        "toolFinished:edit:call_1:ok:diff",
        "subagentFinished:ses_kid",
        "response:Fixed the typo in README.md.",
        "compactingFinished",
        "-:error:ProviderAuthError: Missing API key",
        "processingFinished",
    };
    ASSERT_TRUE(waitFor([&] { return recorder->lines().size() >= 1 + expected.size(); }));
    EXPECT_EQ(recorder->takeNew(), expected);

    const auto& finished = std::get<event::ToolFinished>(recorder->events[6].type);
    ASSERT_TRUE(finished.tool.diffData);
    ASSERT_EQ(finished.tool.diffData->hunks.size(), 1);
    const AgentDiffHunk& hunk = finished.tool.diffData->hunks[0];
    EXPECT_EQ((QList<qint64> { hunk.oldStart, hunk.oldLines, hunk.newStart, hunk.newLines }), (QList<qint64> { 1, 4, 1, 4 }));
    EXPECT_EQ(hunk.lines[1], (AgentDiffLine { AgentDiffLine::LineType::Deletion, "teh text" }));
    EXPECT_EQ(hunk.lines[2], (AgentDiffLine { AgentDiffLine::LineType::Addition, "the text" }));
    EXPECT_EQ(std::get<event::UserMessageAck>(recorder->events[1].type).messageId, QStringLiteral("MSG-1"));
    for (const AppEvent& event : recorder->events) {
        if (!std::holds_alternative<event::Error>(event.type)) {
            EXPECT_EQ(event.sessionId, uuidFromText(appSession));
        }
    }
}

TEST_F(OpenCodeProviderLoopback, RefusesPromptsForOtherSessionsAndBeforeItKnowsItsOwn)
{
    makeProvider();
    SendResult notReady = send(QStringLiteral("hello"));
    ASSERT_TRUE(notReady && !notReady->ok());
    EXPECT_EQ(notReady->error().code, QStringLiteral("PROVIDER_NOT_READY"));

    SendResult otherSession = send(QStringLiteral("hello"), false, QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    ASSERT_TRUE(otherSession && !otherSession->ok());
    EXPECT_EQ(otherSession->error().code, QStringLiteral("SESSION_NOT_FOUND"));
    EXPECT_EQ(otherSession->error().message, QStringLiteral("Session not found: E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_TRUE(prompts().isEmpty());
}

// An agent whose server does not answer is waited for, round after round, until the provider
// is stopped (its process ended); meanwhile it says it waits and takes no prompts.
TEST_F(OpenCodeProviderLoopback, UnreachableAgentIsWaitedForUntilStopped)
{
    config.serverWaitTimeout = 100ms;
    quint16 closedPort = 0;
    {
        OpenCodeFakeServer gone;
        closedPort = gone.port();
    }
    makeProvider();
    QList<bool> waiting;
    provider->onWaitingForServer = [&](bool isWaiting) { waiting << isWaiting; };
    connect(closedPort);
    ASSERT_TRUE(waitFor([&] { return !waiting.isEmpty(); }));
    EXPECT_EQ(waiting, QList<bool> { true });
    EXPECT_EQ(doneCount, 0);
    EXPECT_TRUE(recorder->lines().isEmpty()) << qPrintable(recorder->lines().join(u'\n'));
    EXPECT_FALSE(provider->isReady());
    EXPECT_FALSE(provider->sessionInfo().has_value());
    SendResult result = send(QStringLiteral("hello"));
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().code, QStringLiteral("PROVIDER_NOT_READY"));

    provider->stop();
    EXPECT_EQ(waiting, (QList<bool> { true, false }));
    EXPECT_TRUE(waitFor([&] { return doneCount == 1; }));
    EXPECT_TRUE(recorder->lines().isEmpty()) << qPrintable(recorder->lines().join(u'\n'));
}

TEST_F(OpenCodeProviderLoopback, SavedSessionIsAdoptedOnlyWhenTheAgentCanListSessions)
{
    struct Case {
        QByteArray listBody;
        QStringList expected;
        bool ready;
    };
    // An error page still answers the wait for the server, but is no session list.
    for (const Case& c : { Case { "[]", { "sessionStarted:ses_saved:user" }, true },
                           Case { "<html>Internal error</html>", {}, false } }) {
        SCOPED_TRACE(c.listBody.constData());
        listBody = c.listBody;
        makeProvider();
        ASSERT_TRUE(provider->setProviderSessionId(QStringLiteral("ses_saved")));
        const qsizetype before = server.requests().size();
        connect();
        ASSERT_TRUE(waitFor([&] { return provider->isEventStreamConnected(); }));
        EXPECT_EQ(recorder->lines(), c.expected);
        EXPECT_EQ(provider->isReady(), c.ready);
        // The stream is opened only after the session list was asked for.
        const QList<FakeRequest> requests = server.requests().mid(before);
        ASSERT_GE(requests.size(), 3);
        EXPECT_EQ(requests.last().path, "/event");
        const QByteArray beforeStream = requests[requests.size() - 2].path;
        // An adopted session's conversation so far is read before it is announced.
        EXPECT_EQ(beforeStream, c.ready ? QByteArray("/session/ses_saved/message") : QByteArray("/session"));
    }
}

// When the event stream is gone for good, nothing would ever tell the application about the
// agent again: the provider must stop taking prompts (so they are typed into the terminal)
// and say why.
TEST_F(OpenCodeProviderLoopback, LostEventStreamEndsReadinessAndIsReported)
{
    const QList<std::pair<const char*, std::function<void(QTcpSocket*)>>> laterConnections {
        { "refused", [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 503, "starting", "text/plain"); } },
        { "silent until the watchdog gives up", [](QTcpSocket* socket) { OpenCodeFakeServer::startStream(socket); } },
    };
    for (const auto& [name, route] : laterConnections) {
        SCOPED_TRACE(name);
        eventRoute = [this](QTcpSocket* socket) {
            OpenCodeFakeServer::startStream(socket);
            socket->write(block("server.connected", "{}"));
            stream = socket;
        };
        connectAndCapture();
        QSignalSpy readiness(provider.get(), &OpenCodeProvider::isReadyChanged);
        recorder->takeNew();

        eventRoute = route;
        stream->disconnectFromHost();
        ASSERT_TRUE(waitFor([&] { return !provider->isReady(); }, 5000));
        EXPECT_EQ(readiness.count(), 1);
        EXPECT_EQ(recorder->takeNew(), QStringList { "-:error:The connection to the OpenCode server was lost" });
    }
}

TEST_F(OpenCodeProviderLoopback, PromptOutcomesDecideWhetherTheTerminalGetsIt)
{
    struct Case {
        const char* name;
        std::function<void(QTcpSocket*)> route;
        std::optional<QString> failureCode;
    };
    config.http.promptTimeout = 250ms;
    const QList<Case> cases {
        { "accepted", [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 204, ""); }, std::nullopt },
        // The request went out whole and the agent never answered: it may well be running the
        // prompt, so typing it again would run it twice.
        { "sent but never answered", [](QTcpSocket*) { }, std::nullopt },
        { "unknown session", [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 404, R"({"name":"NotFoundError"})"); },
          QStringLiteral("REQUEST_FAILED") },
    };
    connectAndCapture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        promptRoute = c.route;
        SendResult result = send(QStringLiteral("run the tests"));
        ASSERT_TRUE(result.has_value());
        if (c.failureCode) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error().code, *c.failureCode);
        } else {
            EXPECT_TRUE(result->ok()) << qPrintable(result->ok() ? QString() : result->error().message);
        }
    }
    EXPECT_EQ(prompts().size(), cases.size());
}

TEST_F(OpenCodeProviderLoopback, StopEndsTheStreamAndEverythingAfterIt)
{
    connectAndCapture();
    recorder->takeNew();
    QSignalSpy readiness(provider.get(), &OpenCodeProvider::isReadyChanged);
    const QPointer<QTcpSocket> oldStream = stream;

    provider->stop();
    EXPECT_FALSE(provider->isReady());
    EXPECT_EQ(readiness.count(), 1);
    EXPECT_FALSE(provider->port().has_value());
    EXPECT_TRUE(waitFor([&] { return recorder->finished; }));
    // The agent's socket sees us go; nothing it sent before that shows up afterwards.
    EXPECT_TRUE(waitFor([&] { return !oldStream || oldStream->state() != QAbstractSocket::ConnectedState; }));
    provider->handleEvent(agentEvent("session.status", R"({"sessionID":"ses_own","status":{"type":"busy"}})"));
    EXPECT_TRUE(recorder->takeNew().isEmpty());

    SendResult result = send(QStringLiteral("too late"));
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().code, QStringLiteral("PROVIDER_NOT_READY"));
    EXPECT_EQ(doneCount, 1);
}

TEST_F(OpenCodeProviderLoopback, StopWhileWaitingForTheAgentStillEndsTheAttempt)
{
    server.setHandler([](const FakeRequest&, QTcpSocket*) { });   // accepts and never answers
    makeProvider();
    connect();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 1; }));
    provider->stop();
    EXPECT_TRUE(waitFor([&] { return doneCount == 1; }));
    EXPECT_TRUE(recorder->lines().isEmpty());
}

QList<FakeRequest> requestsTo(const QList<FakeRequest>& requests, const QByteArray& prefix)
{
    QList<FakeRequest> found;
    for (const FakeRequest& request : requests) {
        if (request.method == "POST" && request.path.startsWith(prefix))
            found << request;
    }
    return found;
}

QByteArray sessionBody(const QByteArray& id)
{
    return R"({"id":")" + id + R"(","directory":"/work/zelvio","title":"New session","time":{"created":1}})";
}

// A new agent has no session until something makes one: the provider makes it as soon as the
// stream runs, so the first prompt need not wait for one typed on the agent's screen. The
// screen is left alone until a prompt is sent from here, which it is then asked to show first.
TEST_F(OpenCodeProviderLoopback, MakesItsOwnSessionOnceTheStreamRunsAndShowsItOnTheScreenWithItsFirstPrompt)
{
    createRoute = [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 200, sessionBody("ses_made")); };
    makeProvider();
    QStringList captured;
    provider->onProviderSessionIdUpdated = [&](const QString& id) { captured << id; };
    connect();
    ASSERT_TRUE(waitFor([&] { return provider->isReady(); }));
    EXPECT_EQ(provider->providerSessionId(), QStringLiteral("ses_made"));
    EXPECT_EQ(captured, QStringList { "ses_made" });
    EXPECT_EQ(recorder->takeNew(), QStringList { "sessionStarted:ses_made:startup" });
    EXPECT_TRUE(requestsTo(server.requests(), "/tui/select-session").isEmpty());
    // The stream's report of the same session changes nothing.
    stream->write(block("session.created", R"({"sessionID":"ses_made","info":{"id":"ses_made","title":"New session"}})"));
    SendResult sent = send(QStringLiteral("hello"));
    ASSERT_TRUE(sent && sent->ok());
    EXPECT_EQ(prompts().last().path, "/session/ses_made/prompt_async");
    // Shown on the screen before the prompt went.
    QList<QByteArray> order;
    for (const FakeRequest& request : server.requests()) {
        if (request.method == "POST" && request.path != "/session")
            order << request.path;
    }
    EXPECT_EQ(order, (QList<QByteArray> { "/tui/select-session", "/session/ses_made/prompt_async" }));
    EXPECT_EQ(QJsonDocument::fromJson(requestsTo(server.requests(), "/tui/select-session")[0].body).object().value("sessionID"),
              "ses_made");
    EXPECT_TRUE(recorder->takeNew().isEmpty());
    EXPECT_EQ(requestsTo(server.requests(), "/session").size() - requestsTo(server.requests(), "/session/").size(), 1);

    // A new conversation is another session of the agent, never "/clear" as a prompt.
    createRoute = [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 200, sessionBody("ses_next")); };
    ASSERT_TRUE(provider->startNewConversation());
    ASSERT_TRUE(waitFor([&] { return provider->providerSessionId() == QStringLiteral("ses_next"); }));
    EXPECT_EQ(recorder->takeNew(), (QStringList { "sessionEnded:clear", "sessionStarted:ses_next:clear" }));
    EXPECT_EQ(captured, (QStringList { "ses_made", "ses_next" }));
    EXPECT_TRUE(provider->isReady());
    EXPECT_EQ(prompts().size(), 1);
}

// Permission requests are answered through the agent's interface, each the request it names
// (oldest first when it names none); one answered
// on the agent's own screen takes its card away.
TEST_F(OpenCodeProviderLoopback, PermissionsAreAnsweredThroughTheAgentsInterface)
{
    connectAndCapture();
    recorder->takeNew();
    const auto asked = [](const char* id, const char* command) {
        return block("permission.asked", QByteArray(R"({"id":")") + id + R"(","sessionID":"ses_own","permission":"bash","patterns":[")"
                                             + command + R"("],"metadata":{"command":")" + command + R"("},"always":["*"]})");
    };
    stream->write(asked("per_1", "ls") + asked("per_2", "rm x") + asked("per_3", "pwd") + asked("per_1", "ls"));
    ASSERT_TRUE(waitFor([&] { return provider->pendingPermissions().size() == 3; }));
    EXPECT_EQ(recorder->takeNew(), (QStringList { "permission:Bash:ls:-:always", "permission:Bash:rm x:-:always",
                                                  "permission:Bash:pwd:-:always" }));

    // An answer names its request (here the agent's own id, as no tool call is named); one
    // for a request that is not open is dropped, never given to another.
    EXPECT_TRUE(provider->answerPermission(true, false, std::nullopt));
    EXPECT_TRUE(provider->answerPermission(true, true, QStringLiteral("per_9")));
    EXPECT_TRUE(provider->answerPermission(false, false, QStringLiteral("per_2")));
    ASSERT_TRUE(waitFor([&] { return requestsTo(server.requests(), "/permission/").size() == 2; }));
    const QList<FakeRequest> replies = requestsTo(server.requests(), "/permission/");
    EXPECT_EQ(replies[0].path, "/permission/per_1/reply");
    EXPECT_EQ(QJsonDocument::fromJson(replies[0].body).object(), (QJsonObject { { "reply", "once" } }));
    EXPECT_EQ(replies[1].path, "/permission/per_2/reply");
    EXPECT_EQ(QJsonDocument::fromJson(replies[1].body).object(), (QJsonObject { { "reply", "reject" } }));

    // The agent confirms ours (nothing more to report) and the third is answered on its screen.
    stream->write(block("permission.replied", R"({"sessionID":"ses_own","requestID":"per_1","reply":"once"})")
                  + block("permission.replied", R"({"sessionID":"ses_own","requestID":"per_2","reply":"reject"})")
                  + block("permission.replied", R"({"sessionID":"ses_own","requestID":"per_3","reply":"always"})"));
    ASSERT_TRUE(waitFor([&] { return provider->pendingPermissions().isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return !recorder->lines().isEmpty(); }));
    EXPECT_EQ(recorder->takeNew(), QStringList { "permissionResponded:granted:always" });
    // With nothing open, an answer is still the provider's: it is never typed into the screen.
    EXPECT_TRUE(provider->answerPermission(true, true, std::nullopt));
    EXPECT_EQ(requestsTo(server.requests(), "/permission/").size(), 2);
}

// The stream may announce the session being made before its creation answers: the answer
// still adopts it, once.
TEST_F(OpenCodeProviderLoopback, ASessionAnnouncedBeforeItsCreationAnswersIsAdoptedOnce)
{
    QPointer<QTcpSocket> creation;
    createRoute = [&](QTcpSocket* socket) { creation = socket; };
    makeProvider();
    connect();
    ASSERT_TRUE(waitFor([&] { return creation && stream; }));
    // The error names no session, so it is reported at once: a sign the announcement before it
    // was handled.
    stream->write(block("session.created", R"({"sessionID":"ses_made","info":{"id":"ses_made","title":"New session"}})")
                  + block("session.error", R"({"error":{"name":"Marker","data":{"message":"m"}}})"));
    ASSERT_TRUE(waitFor([&] { return recorder->lines().contains("-:error:Marker: m"); }));
    EXPECT_FALSE(provider->providerSessionId());

    OpenCodeFakeServer::reply(creation, 200, sessionBody("ses_made"));
    ASSERT_TRUE(waitFor([&] { return provider->isReady(); }));
    EXPECT_EQ(recorder->takeNew(), (QStringList { "-:error:Marker: m", "sessionStarted:ses_made:startup" }));
    EXPECT_EQ(provider->providerSessionId(), QStringLiteral("ses_made"));
}
