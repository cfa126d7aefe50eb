/*
 * Runs the SSE client against a fake HTTP server in the same process and checks what it delivers,
 * when it retries and when it gives up. Each test first scripts what the server does on each
 * connection to /event, then starts the client and waits until the recorded events or failures
 * reach the expected state. The fixture holds the server, the short limits and the two recording
 * lists. Request counts on the server show how many attempts were made. The last two tests stop or
 * delete the client from inside one of its own signals.
 */
#include "agents/opencode/opencode_sse_client.h"

#include "opencode_fake_server.h"
#include "test_support.h"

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

// Builds one complete block: block("a") gives the line data: {"type":"a","properties":{}} and the
// empty line that ends it. Both arguments are inserted without escaping, so properties must
// already be valid JSON.
QByteArray block(const QByteArray& type, const QByteArray& properties = "{}")
{
    return "data: {\"type\":\"" + type + "\",\"properties\":" + properties + "}\n\n";
}

class OpenCodeSSEClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected request counts and the texts "3 attempts" and "150 ms" in the tests below
        // follow from these values, so they have to change together.
        config.maxConnectionAttempts = 3;
        config.connectionTimeout = 150ms;
        config.retryDelay = 10ms;
    }

    // Port 0 stands for the fake server's port; another value aims the client elsewhere. The
    // recorders are connected here, ahead of any receiver a test adds, and Qt calls receivers in
    // connection order, so an event is recorded before a test's own receiver reacts to it. A
    // second call replaces the earlier client.
    OpenCodeSSEClient& client(quint16 port = 0)
    {
        m_client = std::make_unique<OpenCodeSSEClient>(QStringLiteral("127.0.0.1"), port ? port : server.port(), config);
        QObject::connect(m_client.get(), &OpenCodeSSEClient::eventReceived, [this](const OpenCodeSSEEvent& event) {
            events.append(event);
        });
        QObject::connect(m_client.get(), &OpenCodeSSEClient::failed, [this](const QString& reason) {
            failures.append(reason);
        });
        return *m_client;
    }

    QStringList types() const
    {
        QStringList result;
        for (const OpenCodeSSEEvent& event : events)
            result << event.type;
        return result;
    }

    // The n-th connection (from 1) to /event gets the n-th script; later ones get the last.
    void scriptConnections(QList<std::function<void(QTcpSocket*)>> scripts)
    {
        // The scripts are captured by value because the handler runs long after this function has
        // returned.
        server.setHandler([this, scripts](const FakeRequest& request, QTcpSocket* socket) {
            if (request.path != "/event")
                return;
            // The count includes the current request, so it starts at 1. With two scripts,
            // requests 1, 2 and 3 give the indexes 0, 1 and 1. The list must not be empty, or the
            // index would be -1.
            const qsizetype index = qMin<qsizetype>(server.requestCount("/event"), scripts.size()) - 1;
            scripts[index](socket);
        });
    }

    OpenCodeFakeServer server;
    OpenCodeSSEClientConfig config;
    QList<OpenCodeSSEEvent> events;
    QStringList failures;

private:
    // Declared last and so destroyed first, while the server and the lists its receivers write to
    // still exist.
    std::unique_ptr<OpenCodeSSEClient> m_client;
};

// An HTTP error instead of a stream, which counts as a failed attempt.
const auto refuse = [](QTcpSocket* socket) { OpenCodeFakeServer::reply(socket, 503, "starting", "text/plain"); };
// Starts the stream but sends no event, which is the case the watchdog is for.
const auto silent = [](QTcpSocket* socket) { OpenCodeFakeServer::startStream(socket); };

} // namespace

TEST_F(OpenCodeSSEClientTest, ChunksSplitInsideLinesAndCharactersGiveWholeEvents)
{
    const QByteArray text = "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80";
    const QByteArray stream = block("server.connected")
        + block("message.part.updated", "{\"part\":{\"sessionID\":\"ses_1\",\"text\":\"" + text + "\"}}")
        + block("session.idle", "{\"sessionID\":\"ses_1\"}");
    const qsizetype check = stream.indexOf("\xe2\x9c\x93");
    const qsizetype emoji = stream.indexOf("\xf0\x9f\x98\x80");
    // Cuts inside "data", inside the three-byte and the four-byte character, and between the
    // two line feeds of a separator.
    const qsizetype cuts[] = { 2, check + 1, check + 2, emoji + 3, stream.indexOf("}\n\n", emoji) + 2, stream.size() - 10 };
    // The cuts must be in ascending order, as each chunk runs from the previous cut to the next.
    // Six cuts give seven chunks; the last holds the final 10 bytes, from ses_1 to the separator.
    QList<QByteArray> chunks;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        chunks << stream.mid(from, cut - from);
        from = cut;
    }
    chunks << stream.mid(from);

    scriptConnections({ [chunks](QTcpSocket* socket) {
        OpenCodeFakeServer::startStream(socket);
        OpenCodeFakeServer::writeChunks(socket, chunks, 20);
    } });
    client().start();
    ASSERT_TRUE(test::waitFor([&] { return events.size() == 3; }));
    EXPECT_EQ(types(), (QStringList { "server.connected", "message.part.updated", "session.idle" }));
    // Decoding each chunk on its own would put replacement characters where the check mark and the
    // emoji were cut.
    EXPECT_EQ(events[1].part()->value("text").toString(), QString::fromUtf8(text));
    EXPECT_EQ(events[1].sessionID(), QStringLiteral("ses_1"));

    const FakeRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers.value("accept"), "text/event-stream");
    EXPECT_EQ(request.headers.value("cache-control"), "no-cache");
}

TEST_F(OpenCodeSSEClientTest, ARealStreamInSmallPiecesArrivesInOrder)
{
    const QByteArray stream = test::readFixture("opencode/prompt_without_model.sse");
    ASSERT_FALSE(stream.isEmpty());
    QList<QByteArray> chunks;
    // The pieces ignore line and block borders. mid() shortens the last one: 200 bytes would give
    // 97, 97 and 6.
    for (qsizetype at = 0; at < stream.size(); at += 97)
        chunks << stream.mid(at, 97);
    scriptConnections({ [chunks](QTcpSocket* socket) {
        OpenCodeFakeServer::startStream(socket);
        OpenCodeFakeServer::writeChunks(socket, chunks, 1);
    } });
    client().start();
    // The parser test expects the same 12 events from this fixture, so replacing the file affects
    // both.
    ASSERT_TRUE(test::waitFor([&] { return events.size() == 12; }));
    EXPECT_EQ(types().first(), "server.connected");
    EXPECT_EQ(types().last(), "session.error");
}

TEST_F(OpenCodeSSEClientTest, DataResetsTheAttemptsAndAnErrorStatusDoesNot)
{
    scriptConnections({
        refuse,
        refuse,
        [](QTcpSocket* socket) {
            OpenCodeFakeServer::startStream(socket);
            socket->write(block("server.connected"));
            // disconnectFromHost() closes only after the pending bytes are written, so the event
            // still reaches the client.
            socket->disconnectFromHost();
        },
        refuse,
    });
    OpenCodeSSEClient& sse = client();
    sse.start();
    ASSERT_TRUE(test::waitFor([&] { return !failures.isEmpty(); }));
    // Two refusals, the stream, then a fresh run of three refusals.
    EXPECT_EQ(server.requestCount("/event"), 6);
    EXPECT_EQ(types(), QStringList { "server.connected" });
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains("3 attempts")) << qPrintable(failures.first());
    EXPECT_FALSE(sse.isRunning());
    // Five times the retry delay of 10 ms, so a retry timer left running would show up as a
    // seventh request.
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount("/event"), 6);
}

TEST_F(OpenCodeSSEClientTest, ABlockCutOffByALostConnectionDoesNotSwallowTheNextOne)
{
    scriptConnections({
        [](QTcpSocket* socket) {
            OpenCodeFakeServer::startStream(socket);
            // If the unfinished rest were kept across connections, the next block would be glued
            // onto it, giving one line of broken JSON, and server.connected would be lost.
            socket->write(block("whole") + "data: {\"type\":\"cut\",\"prop");
            socket->disconnectFromHost();
        },
        [](QTcpSocket* socket) {
            OpenCodeFakeServer::startStream(socket);
            socket->write(block("server.connected"));
        },
    });
    client().start();
    ASSERT_TRUE(test::waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(types(), (QStringList { "whole", "server.connected" }));
}

TEST_F(OpenCodeSSEClientTest, GivesUpWhenNobodyListens)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because serverPort() returns 0 once the server stops listening, and
    // client(0) would connect to the fake server instead.
    const quint16 port = probe.serverPort();
    probe.close();

    OpenCodeSSEClient& sse = client(port);
    sse.start();
    ASSERT_TRUE(test::waitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(sse.isRunning());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(OpenCodeSSEClientTest, WatchdogRetriesASilentTransfer)
{
    scriptConnections({
        silent,
        [](QTcpSocket* socket) {
            OpenCodeFakeServer::startStream(socket);
            socket->write(block("server.connected"));
        },
    });
    // The first connection is dropped after 150 ms without data, and the second delivers. The
    // attempt count is back at 0 because data arrived, not because a connection was opened.
    OpenCodeSSEClient& sse = client();
    sse.start();
    ASSERT_TRUE(test::waitFor([&] { return events.size() == 1; }));
    EXPECT_EQ(server.requestCount("/event"), 2);
    EXPECT_TRUE(sse.isConnected());
    EXPECT_EQ(sse.connectionAttempts(), 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(OpenCodeSSEClientTest, WatchdogGivingUpIsReported)
{
    scriptConnections({ silent });
    client().start();
    ASSERT_TRUE(test::waitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(server.requestCount("/event"), 3);
    EXPECT_TRUE(failures.first().contains("150 ms")) << qPrintable(failures.first());
}

TEST_F(OpenCodeSSEClientTest, DisconnectFromAReceiverStopsEverything)
{
    bool isClosedByClient = false;
    scriptConnections({ [&isClosedByClient](QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, [&isClosedByClient] { isClosedByClient = true; });
        OpenCodeFakeServer::startStream(socket);
        // Three blocks in one write can reach the client in one read, so it has to stop between
        // events it already holds.
        socket->write(block("a") + block("b") + block("c"));
    } });
    OpenCodeSSEClient& sse = client();
    // Runs after the fixture's recorder, so "a" is in the list before the client hangs up.
    QObject::connect(&sse, &OpenCodeSSEClient::eventReceived, &sse, [&sse] { sse.disconnect(); });
    sse.start();
    ASSERT_TRUE(test::waitFor([&] { return !events.isEmpty(); }));
    // Once the client has hung up, nothing more can arrive.
    ASSERT_TRUE(test::waitFor([&] { return isClosedByClient; }));
    EXPECT_EQ(types(), QStringList { "a" });
    EXPECT_FALSE(sse.isRunning());
    EXPECT_FALSE(sse.isConnected());
    EXPECT_EQ(server.requestCount("/event"), 1);
    EXPECT_TRUE(failures.isEmpty());

    // Safe to repeat, and a later start is a fresh run.
    sse.disconnect();
    // disconnect() ends the connection but leaves the receivers attached, unlike QObject's own.
    // The second run therefore records one more "a" and is stopped again, giving two events.
    sse.start();
    ASSERT_TRUE(test::waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(server.requestCount("/event"), 2);
}

TEST_F(OpenCodeSSEClientTest, ClientMayBeDeletedByAReceiver)
{
    bool isClosedByClient = false;
    scriptConnections({ [&isClosedByClient](QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, [&isClosedByClient] { isClosedByClient = true; });
        OpenCodeFakeServer::startStream(socket);
        socket->write(block("a") + block("b"));
    } });
    // Created directly and not through client(), as the fixture's unique_ptr would delete it a
    // second time.
    auto* sse = new OpenCodeSSEClient(QStringLiteral("127.0.0.1"), server.port(), config);
    QPointer<OpenCodeSSEClient> watch(sse);
    int received = 0;
    QObject::connect(sse, &OpenCodeSSEClient::eventReceived, [&received, sse](const OpenCodeSSEEvent&) {
        ++received;
        // The object is gone when the signal returns, so the client must not touch its members
        // after emitting, nor go on to "b".
        delete sse;
    });
    sse->start();
    ASSERT_TRUE(test::waitFor([&] { return watch.isNull(); }));
    ASSERT_TRUE(test::waitFor([&] { return isClosedByClient; }));
    EXPECT_EQ(received, 1);
}
