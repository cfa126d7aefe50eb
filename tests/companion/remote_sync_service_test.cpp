/*
 * Checks what the sync service sends to a phone, using a fake server that records calls instead of
 * opening sockets. State snapshots and events go in, and the tests read the resulting message maps
 * and counters from the fake. The service remembers the last state sent for a session and compares
 * new ones with it, so the order of calls within a test matters. Session-list pushes are delayed
 * and merged, which is why that test waits on a timer.
 */
#include "companion/remote_sync_service.h"
#include "companion/websocket_server_protocol.h"
#include "core/app_event.h"
#include "state/app_state.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

// Reports one connected client unless a test changes it, because the service stays silent when the
// count is zero.
class FakeServer : public QObject, public WebSocketServerProtocol {
public:
    qint64 connectedClients() const override { return clients; }
    void broadcast(QVariantMap message) override { sent.append(message); }
    void sendSessionList() override { ++sessionListPushes; }
    void sendTerminalOutput(const QUuid&, const QString& slot, const QByteArray& data) override { output.append(slot + u'=' + QString::fromLatin1(data)); }

    qint64 clients = 1;
    QList<QVariantMap> sent;
    int sessionListPushes = 0;
    QStringList output;
};

// The server is declared before the service that holds its address, so it is destroyed after it.
class RemoteSyncTest : public ::testing::Test {
protected:
    void SetUp() override { sync.configure(&server); }

    // Ready and not processing, which makes can_speak true; setting isProcessing on the copy later
    // turns it false.
    SessionSnapshot readySession()
    {
        SessionSnapshot snapshot(session);
        snapshot.isSessionReady = true;
        return snapshot;
    }

    FakeServer server;
    RemoteSyncService sync;
    QUuid session = QUuid::createUuid();
};

TEST_F(RemoteSyncTest, NothingIsSentOrRememberedWithoutAConnectedPhone)
{
    server.clients = 0;
    sync.sendSessionState(session, readySession(), false);
    sync.sendEvent(AppEvent::agentResponse(QStringLiteral("hi"), session));
    EXPECT_FALSE(sync.sendVoiceHandoffRequest());
    EXPECT_TRUE(server.sent.isEmpty());
    // A state remembered without a receiver would count as already sent, and the same snapshot
    // would then be held back from a phone that connects later.
    EXPECT_TRUE(sync.lastSentStates().isEmpty());
}

TEST_F(RemoteSyncTest, SessionStateIsSentOnlyWhenItsSnapshotChanges)
{
    SessionSnapshot snapshot = readySession();
    sync.sendSessionState(session, snapshot, false);
    sync.sendSessionState(session, snapshot, false);
    ASSERT_EQ(server.sent.size(), 1);
    const QVariantMap first = server.sent.first();
    EXPECT_EQ(first.value(QStringLiteral("type")).toString(), QStringLiteral("session_state"));
    EXPECT_TRUE(first.value(QStringLiteral("can_speak")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("current_tool")).toString(), QString());
    // Tested with contains because no permission is pending: the key belongs in the message even
    // when it has nothing to report.
    EXPECT_TRUE(first.contains(QStringLiteral("pending_permission_tool_use_id")));

    sync.sendSessionState(session, snapshot, true);   // speaking changed
    snapshot.pendingPermissionMessage = QStringLiteral("only the text");
    sync.sendSessionState(session, snapshot, true);
    // Two, not three: the speaking flag is part of the comparison, but a change in the pending
    // permission's text alone is not enough to send again.
    EXPECT_EQ(server.sent.size(), 2);
    snapshot.isProcessing = true;
    sync.sendSessionState(session, snapshot, true);
    ASSERT_EQ(server.sent.size(), 3);
    EXPECT_FALSE(server.sent.last().value(QStringLiteral("can_speak")).toBool());

    sync.unregisterSession(session);
    sync.sendSessionState(session, snapshot, true);
    // Unregistering drops the remembered state, so a snapshot identical to the last one goes out
    // again as the fourth message.
    EXPECT_EQ(server.sent.size(), 4);
}

TEST_F(RemoteSyncTest, EventsBecomeTheirMessages)
{
    ToolInfo tool { QStringLiteral("Edit"), std::nullopt, QStringLiteral("t1"), std::nullopt,
                    ToolDetailData { QStringLiteral("Edit"), QStringLiteral("a.txt"), std::nullopt, QStringLiteral("ok") } };
    PermissionInfo permission { QStringLiteral("Bash"), QStringLiteral("u1"), QStringLiteral("run ls"), std::nullopt, false };
    struct Case { AppEvent event; QString type; QStringList keys; };
    // The two fields of the tool left as std::nullopt add no key to tool_finished, while an empty
    // file list still yields "files".
    const std::vector<Case> cases {
        { AppEvent::toolFinished(session, tool, true), QStringLiteral("tool_finished"),
          { QStringLiteral("session_id"), QStringLiteral("success"), QStringLiteral("tool_detail_data"), QStringLiteral("tool_name"), QStringLiteral("tool_use_id"), QStringLiteral("type") } },
        { AppEvent::permissionRequested(session, permission), QStringLiteral("permission_prompt"),
          { QStringLiteral("permission"), QStringLiteral("session_id"), QStringLiteral("type") } },
        { AppEvent::userMessage(QStringLiteral("hi"), session, QStringLiteral("m1"), MessageSource::Ios, true), QStringLiteral("user_message"),
          { QStringLiteral("is_voice"), QStringLiteral("message_id"), QStringLiteral("session_id"), QStringLiteral("source"), QStringLiteral("text"), QStringLiteral("type") } },
        { AppEvent::filesModified(session, {}), QStringLiteral("files_modified"), { QStringLiteral("files"), QStringLiteral("session_id"), QStringLiteral("type") } },
        { AppEvent::status(QStringLiteral("s")), QStringLiteral("status"), { QStringLiteral("message"), QStringLiteral("type") } },
        { AppEvent::processingStarted(session), QStringLiteral("processing_started"), { QStringLiteral("session_id"), QStringLiteral("type") } },
        { AppEvent::sessionHistory(session, { AgentHistoryEntry { AgentHistoryEntry::Kind::User, QStringLiteral("1"), QStringLiteral("hi") } }),
          QStringLiteral("session_history"), { QStringLiteral("events"), QStringLiteral("session_id"), QStringLiteral("type") } },
    };
    for (const Case& c : cases) {
        const QVariantMap message = RemoteSyncService::messageDictionary(c.event);
        EXPECT_EQ(message.value(QStringLiteral("type")).toString(), c.type);
        // QVariantMap returns its keys in ascending order, so the expected lists are alphabetical.
        // Comparing whole lists catches an extra key as well as a missing one.
        EXPECT_EQ(message.keys(), c.keys) << c.type.toStdString();
    }
    const QVariantMap prompt = RemoteSyncService::messageDictionary(AppEvent::permissionRequested(session, permission))
                                   .value(QStringLiteral("permission")).toMap();
    EXPECT_EQ(prompt.value(QStringLiteral("tool_use_id")).toString(), QStringLiteral("u1"));
    EXPECT_FALSE(prompt.value(QStringLiteral("allow_always")).toBool());

    // An empty map is the result for an event that has no message: here a tool start built with
    // std::nullopt in first place, and the ping event below.
    EXPECT_TRUE(RemoteSyncService::messageDictionary(AppEvent { std::nullopt, event::ToolStarted { tool } }).isEmpty());
    EXPECT_TRUE(RemoteSyncService::messageDictionary(AppEvent::remotePing()).isEmpty());
}

TEST_F(RemoteSyncTest, ABurstOfSessionListUpdatesPushesOnce)
{
    sync.setSessionListDelay(std::chrono::milliseconds(30));
    for (int i = 0; i < 10; ++i)
        sync.sendEvent(AppEvent::sessionsUpdated());
    EXPECT_TRUE(test::waitFor([&] { return server.sessionListPushes == 1; }));
    // A second push would come 30 ms after the first; give it several times that.
    test::waitFor([] { return false; }, 150);
    EXPECT_EQ(server.sessionListPushes, 1);
}

TEST_F(RemoteSyncTest, ActiveSessionStateComesFromTheApplicationState)
{
    AppState state;
    sync.sendSessionState(state);
    state.upsertSession(readySession());
    state.setActiveSessionId(session);
    sync.sendSessionState(state);
    // One message in all proves that the first call, made before the state had an active session,
    // sent nothing.
    ASSERT_EQ(server.sent.size(), 1);
    // Session ids travel in upper case without braces, whatever form QUuid prints by default.
    EXPECT_EQ(server.sent.first().value(QStringLiteral("session_id")).toString(), session.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace
} // namespace zelvio
