/*
 * Talks to a running AgentHookServer over its local socket in raw HTTP bytes and checks both the
 * answers and what the server hands to its callbacks. The fixture starts a server on a fresh
 * socket path, sets token and raw log before start(), and subscribes a recorder that fills
 * received. Answering and publishing are separate steps: a hook call can be answered before its
 * event is delivered on the main thread, so the tests wait or run the event loop before they look
 * at received. Voice and bridge requests are answered through callbacks that a test sets on the
 * current server.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "agents/hooks/agent_hook_server.h"
#include "core/raw_event_logger.h"
#include "raw_http_client.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

// Given to the server in startServer and sent in X-Zelvio-Token. The credentials test offers a
// wrong token of the same length and a short one that is a true prefix.
const QByteArray token = QByteArray(64, 'a');
constexpr int kShortReadTimeoutMs = 300;

struct Received {
    ClaudeEvent event;
    QString zelvioSessionId;
};

// SetUp gives each test a running server with the default read limit; a test about the limit calls
// startServer again and gets a new server in place of the first. Callbacks and extra subscriptions
// belong to one server object, so a test must set them after its last startServer call.
class HookServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(AgentHookServerConfig {}.readTimeoutMs); }

    // The app's own read time limit, except where a test is about the limit: a short one there
    // keeps the test quick, and anywhere else a loaded machine that holds the client's thread up
    // past it would cut a sound request off.
    void startServer(int readTimeoutMs)
    {
        // A second start in the same test must begin without the first one's events. The old
        // server is destroyed while the log and the subscriber context it was given still exist.
        received.clear();
        server.reset();
        AgentHookServerConfig config;
        config.socketPath = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio/hook.sock");
        config.readTimeoutMs = readTimeoutMs;
        server = std::make_unique<AgentHookServer>(config);
        server->setToken(token);
        server->setRawEventLogger(&rawLog);
        server->start();
        // The server need not be running yet when start() returns, and a request sent too early
        // could find no socket.
        ASSERT_TRUE(waitFor([&] { return server->isRunning(); }));
        subscriberContext = std::make_unique<QObject>();
        server->subscribe(subscriberContext.get(), [this](const ClaudeEvent& event, const QString& session) {
            received.push_back({ event, session });
        });
    }

    QByteArray hostLine() const { return "Host: localhost\r\n"; }

    // Builds the head with its closing blank line. A length of 0 or more adds Content-Length, a
    // negative one leaves it out. Passing extra replaces the default token and content type
    // headers as a whole, so a caller that still wants them must repeat them: with -1 and an empty
    // extra, Host is the only header.
    QByteArray head(const QByteArray& method, const QByteArray& path, qsizetype length,
                    const QByteArray& extra = "X-Zelvio-Token: " + token + "\r\nContent-Type: application/json\r\n") const
    {
        QByteArray text = method + " " + path + " HTTP/1.1\r\n" + hostLine() + extra;
        if (length >= 0)
            text += "Content-Length: " + QByteArray::number(length) + "\r\n";
        return text + "\r\n";
    }

    RawHttpAnswer post(const QByteArray& path, const QByteArray& body, const QByteArray& session = {})
    {
        QByteArray extra = "X-Zelvio-Token: " + token + "\r\nContent-Type: application/json\r\n";
        if (!session.isEmpty())
            extra += "X-Zelvio-Session: " + session + "\r\n";
        return exchangeRawHttp(server->socketPath(), { head("POST", path, body.size(), extra), body });
    }

    // Declared before the server because members are destroyed in reverse order: the server was
    // given a pointer to this log and has to go first.
    RawEventLogger rawLog;
    std::unique_ptr<AgentHookServer> server;
    std::unique_ptr<QObject> subscriberContext;
    std::vector<Received> received;
};

// The smallest body that decodes: just the three required keys. Name and session are pasted in
// without escaping, so they must not hold quotes or backslashes.
QByteArray event(const char* name, const char* session = "s-1")
{
    return QByteArray("{\"session_id\":\"") + session + "\",\"cwd\":\"/work/app\",\"hook_event_name\":\"" + name + "\"}";
}

} // namespace

TEST_F(HookServerTest, HookEventsReachSubscribersInOrderWithTheirSession)
{
    QObject secondContext;
    std::vector<QString> second;
    server->subscribe(&secondContext, [&](const ClaudeEvent& e, const QString&) { second.push_back(e.hook_event_name); });
    rawLog.setIsActive(true);

    const char* names[] = { "SessionStart", "UserPromptSubmit", "Stop" };
    for (const char* name : names) {
        const RawHttpAnswer answer = post("/claude-event", event(name), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        EXPECT_EQ(answer.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
    }
    ASSERT_TRUE(waitFor([&] { return received.size() == 3 && second.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].event.hook_event_name, QLatin1String(names[i]));
        EXPECT_EQ(received[i].zelvioSessionId, QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
        EXPECT_EQ(second[i], QLatin1String(names[i]));
    }
    ASSERT_TRUE(server->lastEvent());
    EXPECT_EQ(server->lastEvent()->hook_event_name, QStringLiteral("Stop"));

    ASSERT_EQ(rawLog.events().size(), 3);
    EXPECT_EQ(rawLog.events()[0].type, QStringLiteral("SessionStart"));
    EXPECT_EQ(rawLog.events()[0].source, RawEvent::EventSource::claudeCode);
    EXPECT_TRUE(rawLog.events()[0].content.contains(QStringLiteral("\n    \"cwd\": \"/work/app\",\n")));
}

// A query string does not keep the path from matching. received is emptied for each round, so the
// size of 1 speaks for that path alone.
TEST_F(HookServerTest, HookEventsArePostedToTheirOwnPathOnly)
{
    for (const QByteArray& path : { QByteArray("/claude-event"), QByteArray("/claude-event?x=1") }) {
        received.clear();
        EXPECT_EQ(post(path, event("Notification")).status, 200) << path.constData();
        ASSERT_TRUE(waitFor([&] { return received.size() == 1; })) << path.constData();
    }
}

// Only the three routes answer, each to its own method; nothing else is acted on.
TEST_F(HookServerTest, UnknownPathsAndWrongMethodsAreRefused)
{
    bool askedForVoice = false;
    server->isVoiceModeActive = [&](const QString&) { return askedForVoice = true; };
    server->onMCPAction = [](const QJsonObject&, AgentHookServer::MCPReply reply) { reply({}); };
    const QByteArray body = event("Stop");
    // An unknown path gives 404, a known path with the wrong method 405, and "/claude-event/x"
    // shows that a known path as a prefix is no match. The heads carry the default token and
    // content type, so those give no reason for a refusal.
    struct Case {
        QByteArray method;
        QByteArray path;
        int status;
    } cases[] = {
        { "POST", "/anything", 404 }, { "GET", "/", 404 },          { "POST", "/claude-event/x", 404 },
        { "GET", "/claude-event", 405 }, { "POST", "/voice-mode", 405 }, { "PUT", "/mcp-action", 405 },
        { "DELETE", "/voice-mode", 405 },
    };
    for (const Case& c : cases) {
        const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), { head(c.method, c.path, body.size()), body });
        EXPECT_EQ(answer.status, c.status) << c.method.constData() << " " << c.path.constData();
    }
    QTest::qWait(50);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(askedForVoice);
}

// Cut off by the read time limit, a request is not acted on: a truncated "GET /voice-mode"
// must not use up the voice flag.
TEST_F(HookServerTest, RequestCutOffByTheTimeLimitIsAnswered408AndNotActedOn)
{
    startServer(kShortReadTimeoutMs);
    int asked = 0;
    int resets = 0;
    // Counts the call and is true from the first one on, so a request that was acted on would
    // report voice mode as on and could go on to the reset callback.
    server->isVoiceModeActive = [&](const QString&) { return ++asked > 0; };
    server->onResetVoiceModeFlag = [&](const QString&) { ++resets; };
    // Complete and authorised but for the blank line that ends a head, so only the missing end can
    // be the reason for the refusal.
    const QByteArray truncated = "GET /voice-mode HTTP/1.1\r\n" + hostLine() + "X-Zelvio-Token: " + token + "\r\n";

    auto pending = sendRawHttp(server->socketPath(), { truncated });
    ASSERT_TRUE(waitFor([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3000));
    EXPECT_EQ(pending.get().status, 408);
    QTest::qWait(50);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(resets, 0);
}

// A head that the client ends together with its input, without the blank line, is no
// request: it is answered 400 at once and not acted on.
TEST_F(HookServerTest, HeadEndedByEndOfInputIsAnswered400AndNotActedOn)
{
    // The server from SetUp keeps its full read limit here: 400 shows that the end of input was
    // noticed, while waiting for the limit would give 408.
    int asked = 0;
    int resets = 0;
    server->isVoiceModeActive = [&](const QString&) { return ++asked > 0; };
    server->onResetVoiceModeFlag = [&](const QString&) { ++resets; };
    const QByteArray unfinished = "GET /voice-mode HTTP/1.1\r\n" + hostLine() + "X-Zelvio-Token: " + token + "\r\n";

    RawHttpRequest request(unfinished);
    request.endInput = true;
    const RawHttpAnswer refused = exchangeRawHttp(server->socketPath(), request);
    EXPECT_EQ(refused.status, 400);

    // A whole request afterwards is acted on; had the unfinished one been, its turn on the
    // main thread would have come first.
    EXPECT_EQ(exchangeRawHttp(server->socketPath(), { head("GET", "/voice-mode", -1, "X-Zelvio-Token: " + token + "\r\n") }).status, 200);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(resets, 1);
}

TEST_F(HookServerTest, AcknowledgementDoesNotWaitForTheMainThread)
{
    // The main thread does not run its event loop until the answer is in: the event can
    // only reach the subscriber afterwards.
    auto pending = sendRawHttp(server->socketPath(), { head("POST", "/claude-event", event("Stop").size()), event("Stop") });
    // Waiting on the future blocks the main thread without running its event loop, unlike waitFor.
    // An answer that needed the main thread could not come, and the wait would time out after 5
    // seconds.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pending.get().status, 200);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(waitFor([&] { return received.size() == 1; }));
}

// With at most maxEventsPerTurn events in a turn, a burst of twice that plus 10 needs at least
// three turns: two full ones and one for the last 10. The cap keeps a flood of hook calls from
// holding the main thread in one long turn.
TEST_F(HookServerTest, ABurstOfHookCallsIsPublishedASliceAtATurnInOrder)
{
    // All answered while the main thread does not run its loop: the events wait for it.
    const int burst = 2 * AgentHookServer::maxEventsPerTurn + 10;
    std::vector<std::future<RawHttpAnswer>> pending;
    for (int i = 0; i < burst; ++i) {
        const QByteArray name = "Event" + QByteArray::number(i);
        pending.push_back(sendRawHttp(server->socketPath(), { head("POST", "/claude-event", event(name.constData()).size()), event(name.constData()) }));
        // Waiting for each answer before the next request fixes the order in which the server
        // reads them, which the check at the end relies on.
        ASSERT_EQ(pending.back().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        ASSERT_EQ(pending.back().get().status, 200);
    }
    ASSERT_TRUE(received.empty());

    // One pass over what was posted is one turn of the event loop.
    std::vector<size_t> perTurn;
    // The bound of 10 passes makes a lost event end in a failed check and not in an endless loop.
    while (received.size() < size_t(burst) && perTurn.size() < 10) {
        const size_t before = received.size();
        QCoreApplication::sendPostedEvents();
        perTurn.push_back(received.size() - before);
    }
    ASSERT_EQ(received.size(), size_t(burst));
    for (size_t count : perTurn)
        EXPECT_LE(count, size_t(AgentHookServer::maxEventsPerTurn));
    EXPECT_GE(perTurn.size(), 3u);
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(received[i].event.hook_event_name, QStringLiteral("Event%1").arg(i));
}

TEST_F(HookServerTest, UnsubscribedAndDestroyedSubscribersGetNothingMore)
{
    std::vector<QString> fromUnsubscribed;
    const QUuid id = server->subscribe(nullptr, [&](const ClaudeEvent& e, const QString&) { fromUnsubscribed.push_back(e.hook_event_name); });
    // The fixture's subscription and this one. No event loop runs before the count is read as 0,
    // so both ways of leaving have to take effect at once.
    EXPECT_EQ(server->subscriberCount(), 2);
    server->unsubscribe(id);
    subscriberContext.reset();
    EXPECT_EQ(server->subscriberCount(), 0);

    // A subscriber added last proves that the event was published: once it has counted 1, empty
    // lists mean that the others were left out, not that nothing had been delivered yet.
    QObject lateContext;
    int late = 0;
    server->subscribe(&lateContext, [&](const ClaudeEvent&, const QString&) { ++late; });
    post("/claude-event", event("Stop"));
    ASSERT_TRUE(waitFor([&] { return late == 1; }));
    EXPECT_TRUE(fromUnsubscribed.empty());
    EXPECT_TRUE(received.empty());
}

TEST_F(HookServerTest, RequestsWithoutTheRightCredentialsAreRefused)
{
    const QByteArray body = event("Stop");
    const QByteArray json = "Content-Type: application/json\r\n";
    // 401 is for a token that is missing or wrong, 403 for an Origin header even beside the right
    // token, 415 for a content type that is absent or not JSON. "aaaa" is the start of the real
    // token, so comparing just the shorter length would let it pass.
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    } cases[] = {
        { "no token", head("POST", "/claude-event", body.size(), json), 401 },
        { "wrong token", head("POST", "/claude-event", body.size(), json + "X-Zelvio-Token: " + QByteArray(64, 'b') + "\r\n"), 401 },
        { "short token", head("POST", "/claude-event", body.size(), json + "X-Zelvio-Token: aaaa\r\n"), 401 },
        { "browser origin", head("POST", "/claude-event", body.size(), json + "X-Zelvio-Token: " + token + "\r\nOrigin: http://evil.example\r\n"), 403 },
        { "form post", head("POST", "/claude-event", body.size(), "X-Zelvio-Token: " + token + "\r\nContent-Type: text/plain\r\n"), 415 },
        { "no content type", head("POST", "/claude-event", body.size(), "X-Zelvio-Token: " + token + "\r\n"), 415 },
        { "voice mode without token", head("GET", "/voice-mode", -1, ""), 401 },
        { "bridge without token", head("POST", "/mcp-action", 2, json), 401 },
    };
    for (const Case& c : cases) {
        const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), { c.head, body });
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.bytes.contains("Content-Type: application/json")) << c.name;
    }
    // Events arrive in the order the requests were read: once a good request's event is
    // here, a refused request that had slipped through would be here before it.
    EXPECT_EQ(post("/claude-event", event("Notification")).status, 200);
    ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].event.hook_event_name, QLatin1String("Notification"));
}

TEST_F(HookServerTest, MalformedAndOversizedRequestsAreAnsweredWithoutReadingOn)
{
    // The first length is 4194305, one byte over the limit. "two lengths" works because head()
    // adds its own Content-Length: 5 after the 6 in extra. For the chunked body, -1 keeps
    // Content-Length out and leaves Transfer-Encoding alone.
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    } cases[] = {
        // Refused on the head alone: no 4 MiB body is ever sent.
        { "body over 4 MiB", head("POST", "/claude-event", 4 * 1024 * 1024 + 1), 413 },
        { "chunked body", head("POST", "/claude-event", -1, "X-Zelvio-Token: " + token + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"), 501 },
        { "two lengths", head("POST", "/claude-event", 5, "X-Zelvio-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: 6\r\n"), 400 },
        { "header without colon", "POST /claude-event HTTP/1.1\r\nbroken header\r\n\r\n", 400 },
        { "not http", "HELLO\r\n\r\n", 400 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchangeRawHttp(server->socketPath(), { c.head }).status, c.status) << c.name;
}

TEST_F(HookServerTest, BodySentInALaterSegmentIsReadWhole)
{
    const QByteArray body = event("PreToolUse");
    const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), { head("POST", "/claude-event", body.size()), body, 100 });
    EXPECT_EQ(answer.status, 200);
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].event.hook_event_name, QStringLiteral("PreToolUse"));
}

TEST_F(HookServerTest, StalledBodyTimesOutAndIsDropped)
{
    startServer(kShortReadTimeoutMs);
    // Promises 100 bytes, sends 10 and stays open: the 300 ms read limit ends it.
    auto pending = sendRawHttp(server->socketPath(), { head("POST", "/claude-event", 100), QByteArray(10, ' ') });
    ASSERT_TRUE(waitFor([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3000));
    EXPECT_EQ(pending.get().status, 408);
    EXPECT_TRUE(received.empty());
}

TEST_F(HookServerTest, UndecodableEventsAreAcknowledgedAndDropped)
{
    const QByteArray bodies[] = {
        "", "   \n", "not json", "[1,2]", "{\"session_id\":\"s\",\"cwd\":null,\"hook_event_name\":\"Stop\"}",
    };
    // 59 bytes is the fixed acknowledgement: 17 for the status line, 19 each for the
    // Content-Length and Connection lines, 2 for the blank line and 2 for OK.
    for (const QByteArray& body : bodies)
        EXPECT_EQ(post("/claude-event", body).bytes.size(), 59) << body.constData();
    // A tool response that is not an object still ends a call: that event is kept.
    post("/claude-event", "{\"session_id\":\"s\",\"cwd\":\"/a\",\"hook_event_name\":\"Stop\",\"tool_response\":\"text\"}");
    post("/claude-event", event("Stop"));
    // Events are published in the order they came: once the last one is in, nothing that was
    // dropped can still follow.
    ASSERT_TRUE(waitFor([&] { return !received.empty() && received.back().event.session_id == QStringLiteral("s-1"); }));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].event.session_id, QStringLiteral("s"));
    // Set to an empty object, not left unset: the text is dropped, but the field still says that a
    // response came.
    EXPECT_EQ(received[0].event.tool_response, QJsonObject());
    EXPECT_EQ(received[1].event.hook_event_name, QStringLiteral("Stop"));
}

// Asking uses the flag up: a request reports the session's flag and then has it cleared through
// onResetVoiceModeFlag, so the second request for A finds it off. The session header decides which
// flag is meant, so B is still on.
TEST_F(HookServerTest, VoiceModeAnswersOncePerSpokenPromptOfEachSession)
{
    QHash<QString, bool> spoken { { QStringLiteral("A"), true }, { QStringLiteral("B"), true } };
    server->isVoiceModeActive = [&](const QString& session) { return spoken.value(session); };
    server->onResetVoiceModeFlag = [&](const QString& session) { spoken[session] = false; };
    server->onGetSelectedLanguage = [] { return QStringLiteral("es-MX"); };

    const auto ask = [&](const QByteArray& session) {
        const RawHttpAnswer answer = exchangeRawHttp(
            server->socketPath(), { head("GET", "/voice-mode", -1, "X-Zelvio-Token: " + token + "\r\nX-Zelvio-Session: " + session + "\r\n") });
        EXPECT_EQ(answer.status, 200);
        EXPECT_FALSE(answer.body.contains(": ")) << "the hook script needs compact JSON";
        return QJsonDocument::fromJson(answer.body).object();
    };
    const QJsonObject first = ask("A");
    EXPECT_TRUE(first.value(QStringLiteral("isVoiceMode")).toBool());
    const QString context = first.value(QStringLiteral("context")).toString();
    EXPECT_TRUE(context.startsWith(QStringLiteral("The user is speaking to you and will hear your response read aloud.\n\nRespond in Spanish ")));
    // 80 characters stand before the language name, 7 are "Spanish" and 296 follow, 383 in all.
    // es-MX gave Spanish, so the region does not matter. A change to the wording has to change
    // these counts too.
    EXPECT_EQ(context.size(), 80 + 7 + 296);

    const QJsonObject again = ask("A");
    EXPECT_FALSE(again.value(QStringLiteral("isVoiceMode")).toBool());
    EXPECT_EQ(again.value(QStringLiteral("context")).toString(), QString());
    EXPECT_TRUE(ask("B").value(QStringLiteral("isVoiceMode")).toBool()) << "another session keeps its own flag";
}

TEST_F(HookServerTest, VoiceModeWithoutCallbacksIsTextMode)
{
    const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), { head("GET", "/voice-mode", -1, "X-Zelvio-Token: " + token + "\r\n") });
    EXPECT_EQ(answer.status, 200);
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(body, (QJsonObject { { "isVoiceMode", false }, { "context", "" } }));
}

// Both functions are static, so no server is started. The region after the dash is ignored, as
// pt-BR gives Portuguese, and an unknown code such as xx falls back to English.
TEST(HookServerLanguage, VoiceInstructionsNameTheLanguageInEnglish)
{
    struct Case {
        const char* code;
        const char* name;
    } cases[] = { { "es", "Spanish" }, { "pt-BR", "Portuguese" }, { "tr", "Turkish" }, { "xx", "English" }, { "", "English" } };
    for (const Case& c : cases)
        EXPECT_EQ(AgentHookServer::languageName(QLatin1String(c.code)), QLatin1String(c.name)) << c.code;
    const QString text = AgentHookServer::voiceInstructions(QStringLiteral("German"));
    // JSON escapes a quote or a backslash and may escape a slash, so text free of them needs
    // escapes for its line breaks only.
    EXPECT_FALSE(text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')));
    EXPECT_EQ(text.count(QStringLiteral("\n\n")), 2);
}

TEST_F(HookServerTest, BridgeActionAnswers)
{
    const QByteArray bridgeHead = "POST /mcp-action HTTP/1.1\r\n" + hostLine() + "X-Zelvio-Token: " + token
        + "\r\nContent-Type: application/json\r\n";
    // A body that is not a JSON object is a bad request, while a sound one that finds no handler
    // is answered 200 with the error in the body. The length of 15 counts the 14 characters of the
    // object and the space after it, so trailing white space is accepted.
    struct Case {
        const char* name;
        RawHttpRequest request;
        int status;
        QByteArray body;
    } cases[] = {
        { "empty body", { bridgeHead + "Content-Length: 0\r\n\r\n" }, 400, "{\"error\":\"invalid json\"}" },
        { "array", { bridgeHead + "Content-Length: 5\r\n\r\n", "[1,2]" }, 400, "{\"error\":\"invalid json\"}" },
        { "no handler", { bridgeHead + "Content-Length: 15\r\n\r\n", "{\"action\":\"x\"} " }, 200, "{\"error\":\"no handler\"}" },
    };
    for (const Case& c : cases) {
        const RawHttpAnswer answer = exchangeRawHttp(server->socketPath(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
    }

    // The head never ends: the read time limit ends it, and nothing is acted on.
    startServer(kShortReadTimeoutMs);
    const RawHttpAnswer cutOff = exchangeRawHttp(server->socketPath(), { bridgeHead });
    EXPECT_EQ(cutOff.status, 408);
    EXPECT_EQ(cutOff.body, "{\"error\":\"request timeout\"}");
}

TEST_F(HookServerTest, BridgeActionIsAnsweredWithTheHandlersReplyWhenItIsReady)
{
    QJsonObject seen;
    // The reply function is copied into the timer and called after this handler has returned, so
    // the server has to keep the request open until then. The timer needs the main event loop,
    // which must therefore run while post() waits.
    server->onMCPAction = [&](const QJsonObject& request, AgentHookServer::MCPReply reply) {
        seen = request;
        // Answers in a later turn, as a handler that does real work would.
        QTimer::singleShot(20, [reply] { reply(QJsonObject { { "success", true }, { "tasks", QJsonArray { 1, 2 } } }); });
    };
    const QByteArray body = R"({"action":"list_tasks","session_id":"ABC"})";
    const RawHttpAnswer answer = post("/mcp-action", body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"success":true,"tasks":[1,2]})");
    EXPECT_EQ(seen.value(QStringLiteral("action")).toString(), QStringLiteral("list_tasks"));
    EXPECT_TRUE(received.empty()) << "a bridge action is no hook event";
}

// start() is called twice before the server runs and once after; the repeats must neither stop it
// nor leave an error.
TEST(HookServerStart, StartIsIdempotentAndWithoutATokenEverythingIsRefused)
{
    AgentHookServerConfig config;
    config.socketPath = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio/hook.sock");
    AgentHookServer server(config);
    server.start();
    server.start();
    ASSERT_TRUE(waitFor([&] { return server.isRunning(); }));
    server.start();
    QTest::qWait(20);
    EXPECT_TRUE(server.isRunning());
    EXPECT_TRUE(server.startError().isEmpty());

    // Without a token set, even a well-formed request is refused.
    const RawHttpAnswer answer
        = exchangeRawHttp(config.socketPath, { "GET /voice-mode HTTP/1.1\r\nHost: localhost\r\nX-Zelvio-Token: \r\n\r\n" });
    // Path and method are right, so the 401 comes from the token check; the voice route itself
    // answers 200.
    EXPECT_EQ(answer.status, 401);
}
