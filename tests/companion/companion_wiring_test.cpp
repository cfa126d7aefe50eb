// The container's companion wiring end to end: a real phone client, the real server, the
// dispatcher, the session manager and a shell session on a real pseudo-terminal.
#include "companion_test_support.h"

#include "companion/remote_sync_service.h"
#include "core/app_event.h"
#include "dispatch/action_dispatcher.h"
#include "sessions/session_manager.h"
#include "sessions/session_store.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "companion/companion_link.h"
#include "shell/companion_devices_link.h"
#include "shell/companion_wiring.h"
#include "ui/settings/settings_reset.h"
#include "state/app_state.h"
#include "test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

using test::message;

// The real terminal, with every resize the phone causes recorded.
class SizeRecordingTerminal : public EmbeddedTerminalProvider {
public:
    // The log is shared because the factory hands the same list to each terminal it makes, so the
    // recorded sizes outlive the terminal that wrote them.
    explicit SizeRecordingTerminal(std::shared_ptr<QStringList> log) : m_log(std::move(log)) { }
    // Writes the size down before passing it on, so 60 columns by 20 rows becomes "60x20" in the
    // log and the real terminal is still resized.
    void resize(int cols, int rows) override
    {
        m_log->append(QStringLiteral("%1x%2").arg(cols).arg(rows));
        EmbeddedTerminalProvider::resize(cols, rows);
    }

private:
    std::shared_ptr<QStringList> m_log;
};

// Terminal bytes arrive as base64 under "$bytes" inside the "data" object. A missing key gives an
// empty value at each step, so a message without data yields an empty array and no failure.
QByteArray outputBytes(const QJsonObject& message)
{
    return QByteArray::fromBase64(message.value(QStringLiteral("data")).toObject().value(QStringLiteral("$bytes")).toString().toLatin1());
}

// Gives each test a running shell session, a started server, the wiring between them and a paired,
// authenticated phone. Effects are read from four lists: prompts and cancelled hold what the
// dispatcher hands out, pending what the wiring passes on as a pending message, and resizes the
// sizes that reached a terminal.
class CompanionWiringTest : public ::testing::Test {
protected:
    // Order matters here: the callbacks and the terminal factory are in place before the session
    // is launched, the server runs before the wiring is given its pointer, and the phone connects
    // last. A failed ASSERT ends the setup, and GoogleTest then skips the test body but still runs
    // TearDown.
    void SetUp() override
    {
        // Set before the launch, so that whatever reads SHELL from then on finds /bin/sh and not
        // the login shell of the person running the tests.
        qputenv("SHELL", "/bin/sh");
        SessionManagerConfig config;
        config.homeDir = home;
        manager = std::make_unique<SessionManager>(SessionStore(home + QStringLiteral("/Zelvio.conf")), config);
        manager->setAppState(&state);
        // The capture copies the shared pointer, so the factory keeps the log alive by itself. It
        // has to be set before launchSession for the session's terminal to be a recording one.
        manager->terminalFactory = [log = resizes] { return std::make_unique<SizeRecordingTerminal>(log); };
        manager->onProcessEvent = [this](const AppEvent& event) { dispatcher.processEvent(event); };
        // Each prompt becomes "own session|text|voice" with the flags as 1 or 0: a spoken "list
        // files" for the fixture's session is recorded as "1|list files|1". A prompt routed to
        // another session would start with 0.
        dispatcher.onSendPrompt = [this](const QUuid& id, const QString& text, bool isVoice) {
            prompts << QStringLiteral("%1|%2|%3").arg(id == session.id).arg(text).arg(isVoice);
        };
        dispatcher.onCancelExecution = [this](const QUuid& id) { cancelled << id; };

        session.id = QUuid::createUuid();
        session.name = QStringLiteral("work");
        session.type = SessionType::Shell;
        session.workingDirectory = SessionConfig::directoryUrl(project);
        session.createdAt = TaskDate::now();
        // Saved first so that loadSessions finds the session in the store.
        manager->store().saveSession(session);
        manager->loadSessions();
        manager->launchSession(session, false);
        // The launch may finish later, so the setup waits for it. The pointer is tested before
        // isRunning because runningSession can be null.
        ASSERT_TRUE(test::waitFor([&] { return manager->runningSession(session.id) && manager->runningSession(session.id)->isRunning(); }));
        // The session list test expects this id back as selected_session_id.
        state.setActiveSessionId(session.id);

        ASSERT_TRUE(harness.start());
        CompanionWiring::Services services;
        services.dispatcher = &dispatcher;
        services.appState = &state;
        services.sessionManager = manager.get();
        services.webSocketServer = harness.server.get();
        services.remoteSync = &sync;
        // Keeps the text and the message id, as in "list files|m-1"; the other two arguments are
        // ignored.
        services.setPendingMessage = [this](const QString& text, const QString& id, bool, std::optional<QUuid>) { pending << text + u'|' + id; };
        // The services are passed as plain pointers, so the dispatcher, state, manager, server and
        // sync must outlive the wiring.
        wiring = CompanionWiring::install(services, &owner);
        // The resize asked for by a subscription is applied after this many milliseconds. 50 stays
        // far inside the default waits; the test of the cancelled resize raises it to 150 to leave
        // time for the unsubscribe.
        wiring->setSubscribeResizeDelay(50);

        // Pairing talks to the server, so it has to come after harness.start(). It uses a
        // connection of its own that is closed again, which is why a new client connects below.
        certificate = harness.pairPhone(QStringLiteral("phone"));
        phone = std::make_unique<test::PhoneClient>();
        phone->connectTo(harness.server->serverPort(), &certificate);
        ASSERT_TRUE(phone->waitForMessage(QStringLiteral("auth_status")));
        // The dispatcher counts the phone before anything is mirrored.
        ASSERT_TRUE(test::waitFor([&] { return state.connectedClientCount() == 1; }));
    }

    // Everything that can still call back into the fixture is stopped while all members exist. The
    // lists are declared last and therefore destroyed first, so a session event arriving during
    // destruction could otherwise write to a list that is gone.
    void TearDown() override
    {
        phone.reset();
        harness.server->stop();
        manager->stopAllSessions();
    }

    // Uppercase without braces, the form in which the tests expect ids that the desktop side puts
    // into its messages.
    QString sessionText() const { return session.id.toString(QUuid::WithoutBraces).toUpper(); }

    QString home = test::makeTempDir(QStringLiteral("home"));
    QString project = test::makeTempDir(QStringLiteral("project"));
    std::shared_ptr<QStringList> resizes = std::make_shared<QStringList>();
    AppState state;
    // Holds a reference to state, so state has to stay declared above it. The adapter factory is
    // empty: these tests feed events in directly or through the session manager.
    ActionDispatcher dispatcher { state, ActionDispatcher::AdapterFactory {} };
    std::unique_ptr<SessionManager> manager;
    RemoteSyncService sync;
    test::CompanionServerHarness harness;
    // Declared after the manager, the dispatcher and the harness, so it is destroyed before them.
    QObject owner;
    // Not deleted by the fixture; the test that removes the wiring early sets this to null
    // afterwards.
    CompanionWiring* wiring = nullptr;
    std::unique_ptr<test::PhoneClient> phone;
    test::ClientCertificate certificate;
    SessionConfig session;
    QStringList prompts;
    QStringList pending;
    QList<QUuid> cancelled;
};

// Follows one spoken prompt along both its ways: back to the phone as an acknowledgement and an
// echo, and on to the dispatcher's callback and the pending message.
TEST_F(CompanionWiringTest, PromptsAreAcknowledgedEchoedAndSentToTheSession)
{
    phone->send(message(QStringLiteral("user_message"), { { QStringLiteral("text"), QStringLiteral("list files") },
                                                          { QStringLiteral("message_id"), QStringLiteral("m-1") },
                                                          { QStringLiteral("session_id"), sessionText() },
                                                          { QStringLiteral("is_voice"), true } }));
    const auto ack = phone->waitForMessage(QStringLiteral("user_message_ack"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->value(QStringLiteral("session_id")).toString(), sessionText());
    const auto echo = phone->waitForMessage(QStringLiteral("user_message"));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value(QStringLiteral("source")).toString(), QStringLiteral("ios"));
    // Read without a further wait, so the prompt must have been handed over by the time the echo
    // has reached the phone.
    EXPECT_EQ(prompts, QStringList { QStringLiteral("1|list files|1") });
    EXPECT_EQ(pending, QStringList { QStringLiteral("list files|m-1") });
}

// The server keeps running when the container's wiring goes first: the phone's requests
// are still answered, and reach nothing.
TEST_F(CompanionWiringTest, RequestsAfterTheWiringIsGoneAreAnsweredAndGoNowhere)
{
    // The server still holds whatever the wiring installed in it, so the requests below show that
    // those callbacks cope with the wiring being gone.
    delete wiring;
    wiring = nullptr;
    phone->send(message(QStringLiteral("user_message"), { { QStringLiteral("text"), QStringLiteral("list files") },
                                                          { QStringLiteral("message_id"), QStringLiteral("m-2") },
                                                          { QStringLiteral("session_id"), sessionText() } }));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("user_message_ack")));
    phone->send(message(QStringLiteral("terminal_subscribe"), { { QStringLiteral("session_id"), sessionText() },
                                                                { QStringLiteral("slot"), QStringLiteral("agent") },
                                                                { QStringLiteral("cols"), 80 },
                                                                { QStringLiteral("rows"), 24 } }));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));
    // The round trip proves that the server has dealt with both requests before the lists are
    // checked for being empty.
    EXPECT_TRUE(phone->sync());
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_TRUE(resizes->isEmpty());
}

// One long run because the steps build on each other: cancel and restart come while the session
// runs, close ends it, the input that follows must therefore fail, and delete comes last.
TEST_F(CompanionWiringTest, SessionListSelectionCancelPermissionRestartCloseAndDelete)
{
    phone->send(message(QStringLiteral("get_sessions")));
    const auto list = phone->waitForMessage(QStringLiteral("sessions"));
    ASSERT_TRUE(list);
    const QJsonArray sessions = list->value(QStringLiteral("sessions")).toArray();
    ASSERT_EQ(sessions.size(), 1);
    const QJsonObject entry = sessions.first().toObject();
    EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), sessionText());
    EXPECT_EQ(entry.value(QStringLiteral("type")).toString(), QStringLiteral("shell"));
    EXPECT_TRUE(entry.value(QStringLiteral("isRunning")).toBool());
    // Passes for an empty string and for an absent field alike, since toString() gives an empty
    // string for both.
    EXPECT_EQ(entry.value(QStringLiteral("projectId")).toString(), QString());
    EXPECT_EQ(list->value(QStringLiteral("selected_session_id")).toString(), sessionText());

    // Put straight into the state, so the history sent on selection has to come from there and not
    // from anything the phone said.
    ChatMessage said;
    said.id = QStringLiteral("c1");
    said.text = QStringLiteral("earlier");
    state.appendMessage(said, session.id);
    phone->send(message(QStringLiteral("select_session"), { { QStringLiteral("session_id"), sessionText() } }));
    const auto history = phone->waitForMessage(QStringLiteral("session_history"));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->value(QStringLiteral("events")).toArray().first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("earlier"));

    phone->send(message(QStringLiteral("cancel_execution"), { { QStringLiteral("session_id"), sessionText() } }));
    // The cancel request before this one has no reply that the test waits for. Messages on one
    // connection keep their order, so the permission_result also shows that the cancel was
    // handled, and cancelled can be read at once.
    phone->send(message(QStringLiteral("permission_response"), { { QStringLiteral("session_id"), sessionText() },
                                                                 { QStringLiteral("granted"), true } }));
    const auto result = phone->waitForMessage(QStringLiteral("permission_result"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->value(QStringLiteral("granted")).toBool());
    EXPECT_EQ(cancelled, QList<QUuid> { session.id });

    phone->send(message(QStringLiteral("restart_session"), { { QStringLiteral("session_id"), sessionText() } }));
    // A restart reaches the session as the prompt "/clear", not spoken, hence the 0 at the end.
    EXPECT_TRUE(test::waitFor([&] { return prompts.contains(QStringLiteral("1|/clear|0")); }));

    phone->send(message(QStringLiteral("close_session"), { { QStringLiteral("session_id"), sessionText() } }));
    // The next request relies on the session being gone, so this waits until the manager no longer
    // returns it.
    EXPECT_TRUE(test::waitFor([&] { return !manager->runningSession(session.id); }));
    // Requests that need a running session now answer with an error.
    phone->send(message(QStringLiteral("terminal_user_input"), { { QStringLiteral("session_id"), sessionText() },
                                                                 { QStringLiteral("slot"), QStringLiteral("agent") },
                                                                 { QStringLiteral("input"), QStringLiteral("x") } }));
    const auto error = phone->waitForMessage(QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QStringLiteral("code")).toString(), QStringLiteral("session_not_running"));

    // Deleting clears the session's agent conversation and pushes the list again.
    const qsizetype listsBefore = phone->messagesOfType(QStringLiteral("sessions")).size();
    phone->send(message(QStringLiteral("delete_session"), { { QStringLiteral("session_id"), sessionText() } }));
    // Comparing with the count taken before the request keeps an earlier list from satisfying the
    // wait; the newest list must also show its first entry as not running.
    EXPECT_TRUE(test::waitFor([&] {
        const auto pushes = phone->messagesOfType(QStringLiteral("sessions"));
        return pushes.size() > listsBefore
            && !pushes.last().value(QStringLiteral("sessions")).toArray().first().toObject().value(QStringLiteral("isRunning")).toBool();
    }));
}

// Events are given to the dispatcher by hand, as no agent runs in a shell session, and must come
// out at the phone as messages.
TEST_F(CompanionWiringTest, SessionStateToolAndTranscriptEventsAreMirrored)
{
    SessionSnapshot snapshot(session.id);
    snapshot.isSessionReady = true;
    state.upsertSession(snapshot);
    dispatcher.processEvent(AppEvent::toolStarted(session.id, ToolInfo { QStringLiteral("Bash"), QStringLiteral("ls"), QStringLiteral("t1") }));
    const auto tool = phone->waitForMessage(QStringLiteral("tool_started"));
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->value(QStringLiteral("tool_input")).toString(), QStringLiteral("ls"));
    // A missing seq would read as 0, so this also checks that the field is there.
    EXPECT_GT(tool->value(QStringLiteral("seq")).toInt(), 0);
    dispatcher.processEvent(AppEvent::agentResponse(QStringLiteral("done"), session.id));
    const auto response = phone->waitForMessage(QStringLiteral("response"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->value(QStringLiteral("text")).toString(), QStringLiteral("done"));
    // Asked for last although it may have arrived earlier: events passed over by the previous
    // waits stay queued.
    EXPECT_TRUE(phone->waitForMessage(QStringLiteral("session_state")));
}

TEST_F(CompanionWiringTest, APhoneThatAuthenticatesGetsTheFullCurrentState)
{
    SessionSnapshot snapshot(session.id);
    snapshot.isSessionReady = true;
    state.upsertSession(snapshot);
    dispatcher.processEvent(AppEvent::processingFinished(session.id));
    // Takes the first phone's copy, which proves that the state had already been sent out before
    // the second phone connects.
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("session_state")));

    // Nothing changed since, yet the newcomer gets the state.
    test::PhoneClient second;
    // The same certificate is used again, so this is a second connection of an already trusted
    // device and needs no pairing.
    second.connectTo(harness.server->serverPort(), &certificate);
    ASSERT_TRUE(second.waitForMessage(QStringLiteral("auth_status")));
    const auto full = second.waitForMessage(QStringLiteral("session_state"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->value(QStringLiteral("session_id")).toString(), sessionText());
}

TEST_F(CompanionWiringTest, TerminalSubscribeOutputInputResizeAndUnsubscribeOnARealPty)
{
    // The id is sent in lowercase on purpose: it must find the session all the same, and the
    // answer to the unsubscribe must carry it in the phone's own spelling.
    const QJsonObject terminal { { QStringLiteral("session_id"), sessionText().toLower() }, { QStringLiteral("slot"), QStringLiteral("agent") } };
    QJsonObject subscribe = terminal;
    subscribe.insert(QStringLiteral("cols"), 60);
    subscribe.insert(QStringLiteral("rows"), 20);
    phone->send(message(QStringLiteral("terminal_subscribe"), subscribe));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));
    // The size is applied after the delay, later than the terminal_subscribed answer, so it needs
    // a wait of its own.
    EXPECT_TRUE(test::waitFor([&] { return resizes->contains(QStringLiteral("60x20")); }));
    EXPECT_TRUE(state.isTerminalRemoteControlled(session.id, QStringLiteral("agent")));

    QJsonObject input = terminal;
    // The terminal also echoes the typed line, which contains "$((6*7))". The text "mirrored-42"
    // appears just when the shell has run the command, so it cannot be mistaken for the echo. The
    // carriage return is what the Enter key sends.
    input.insert(QStringLiteral("input"), QStringLiteral("echo mirrored-$((6*7))\r"));
    phone->send(message(QStringLiteral("terminal_user_input"), input));
    EXPECT_TRUE(phone->waitForEvent([](const QJsonObject& e) {
        const QJsonObject msg = e.value(QStringLiteral("msg")).toObject();
        return msg.value(QStringLiteral("type")) == QLatin1String("terminal_output") && outputBytes(msg).contains("mirrored-42");
    }, 10000));

    QJsonObject resize = terminal;
    resize.insert(QStringLiteral("cols"), 50);
    resize.insert(QStringLiteral("rows"), 15);
    phone->send(message(QStringLiteral("terminal_resize"), resize));
    EXPECT_TRUE(test::waitFor([&] { return resizes->contains(QStringLiteral("50x15")); }));

    phone->send(message(QStringLiteral("terminal_unsubscribe"), terminal));
    const auto unsubscribed = phone->waitForMessage(QStringLiteral("terminal_unsubscribed"));
    ASSERT_TRUE(unsubscribed);
    EXPECT_EQ(unsubscribed->value(QStringLiteral("session_id")).toString(), sessionText().toLower());
    // Giving up the terminal also ends the remote control flag that the subscription set.
    EXPECT_TRUE(test::waitFor([&] { return !state.isTerminalRemoteControlled(session.id, QStringLiteral("agent")); }));
    // No remembered size may stay behind once the last subscriber has left.
    EXPECT_TRUE(wiring->originalTerminalSizes().isEmpty());
}

// A phone's size is held to what a screen can show (65535 x 65535 would be four billion
// cells), and a terminal name other than the two a session has reaches no terminal.
TEST_F(CompanionWiringTest, TerminalSizesAreCappedAndUnknownTerminalsRefused)
{
    const QJsonObject terminal { { QStringLiteral("session_id"), sessionText() }, { QStringLiteral("slot"), QStringLiteral("agent") } };
    // Subscribes without cols and rows, so no resize is scheduled and the exact comparison of the
    // log below sees just the explicit one.
    phone->send(message(QStringLiteral("terminal_subscribe"), terminal));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));

    QJsonObject huge = terminal;
    huge.insert(QStringLiteral("cols"), 65535);
    huge.insert(QStringLiteral("rows"), 65535);
    phone->send(message(QStringLiteral("terminal_resize"), huge));
    EXPECT_TRUE(test::waitFor([&] { return !resizes->isEmpty(); }));
    // 65535 by 65535 is held to 1000 columns and 500 rows, that is 500,000 cells.
    EXPECT_EQ(*resizes, QStringList { QStringLiteral("1000x500") });

    // Three near misses of the valid names: a longer one that starts with "agent", an empty one
    // and one with a different capital.
    for (const char* slot : { "agentx", "", "Shell" }) {
        // One object serves both requests: the resize uses cols and rows, the input uses the
        // command.
        QJsonObject elsewhere { { QStringLiteral("session_id"), sessionText() }, { QStringLiteral("slot"), QLatin1String(slot) },
                                { QStringLiteral("input"), QStringLiteral("echo refused-$((1+1))\r") },
                                { QStringLiteral("cols"), 70 }, { QStringLiteral("rows"), 30 } };
        phone->send(message(QStringLiteral("terminal_resize"), elsewhere));
        phone->send(message(QStringLiteral("terminal_user_input"), elsewhere));
    }
    // Sent last on the same connection, so once its output is back, any refused command that had
    // got through would have been typed into the shell before it.
    QJsonObject input = terminal;
    input.insert(QStringLiteral("input"), QStringLiteral("echo taken-$((2+2))\r"));
    phone->send(message(QStringLiteral("terminal_user_input"), input));
    QByteArray output;
    // Gathers the output over several messages, since a terminal may deliver it in pieces of any
    // size and "taken-4" could be split between two of them.
    EXPECT_TRUE(phone->waitForEvent([&](const QJsonObject& e) {
        const QJsonObject msg = e.value(QStringLiteral("msg")).toObject();
        if (msg.value(QStringLiteral("type")) == QLatin1String("terminal_output"))
            output += outputBytes(msg);
        return output.contains("taken-4");
    }, 10000));
    // The sum is written as "$((1+1))" in the command, so "refused-2" could come just from a shell
    // that had run it.
    EXPECT_FALSE(output.contains("refused-2")) << output.constData();
    EXPECT_EQ(*resizes, QStringList { QStringLiteral("1000x500") }) << "the refused terminals were not resized";
}

TEST_F(CompanionWiringTest, MacSideForcedUnsubscribeAndTheCancelledDelayedResize)
{
    // Long enough for the unsubscribe, sent right behind the subscription, to arrive before the
    // resize is due.
    wiring->setSubscribeResizeDelay(150);
    const QJsonObject terminal { { QStringLiteral("session_id"), sessionText() }, { QStringLiteral("slot"), QStringLiteral("agent") } };
    QJsonObject subscribe = terminal;
    subscribe.insert(QStringLiteral("cols"), 33);
    subscribe.insert(QStringLiteral("rows"), 11);
    phone->send(message(QStringLiteral("terminal_subscribe"), subscribe));
    phone->send(message(QStringLiteral("terminal_unsubscribe"), terminal));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_unsubscribed")));
    // Well past the delay: the resize that the subscription scheduled never ran.
    test::waitFor([] { return false; }, 400);
    // The size 33x11 is used nowhere else, so finding it would mean that the cancelled resize had
    // run. Other entries are not looked at.
    EXPECT_FALSE(resizes->contains(QStringLiteral("33x11")));

    phone->send(message(QStringLiteral("terminal_subscribe"), terminal));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));
    // Here the desktop ends the subscription, and the phone has to be told with a message of its
    // own since it asked for nothing.
    harness.server->forceUnsubscribeTerminal(session.id, QStringLiteral("agent"));
    const auto forced = phone->waitForMessage(QStringLiteral("terminal_force_unsubscribe"));
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->value(QStringLiteral("slot")).toString(), QStringLiteral("agent"));
    EXPECT_TRUE(harness.server->terminalSubscribers().isEmpty());
}

// Builds its own CompanionLink instead of using the fixture, because the reset works on the link's
// server and trust store together. A phone is let in first, then the reset must drop it and keep
// it out.
TEST(CompanionReset, TheSettingsResetDisconnectsPhonesThatAreAlreadyIn)
{
    const QString folder = test::makeTempDir(QStringLiteral("reset"));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free one; the clients ask serverPort() for the real number.
    config.port = 0;
    config.closeGrace = std::chrono::milliseconds(200);
    CompanionLink link(config, { folder + QStringLiteral("/trusted.json"), folder + QStringLiteral("/secrets") });
    bool started = false;
    // The start reports back through the callback, so the test waits for the flag, with a generous
    // 20 seconds. The flag is captured by reference and has to live until then.
    link.server().start([&] { started = true; });
    ASSERT_TRUE(test::waitFor([&] { return started; }, 20000));
    ASSERT_TRUE(link.server().isRunning());
    const test::ClientCertificate certificate = test::makeClientCertificate(folder, QStringLiteral("phone"));
    // Adds the certificate to the trusted devices directly, which spares this test the pairing
    // with a PIN.
    ASSERT_TRUE(link.certificates().addTrustedDevice(QUuid::createUuid(), QStringLiteral("phone"), certificate.der));
    test::PhoneClient phone;
    phone.connectTo(link.server().serverPort(), &certificate);
    const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status && status->value(QStringLiteral("authenticated")).toBool());

    CompanionDevicesLink devices(link, {});
    SettingsResetTargets targets;
    targets.devicesLink = &devices;
    targets.projectIconsFolder = folder + QStringLiteral("/icons");
    runSettingsReset(targets);

    // Checked straight after the reset with no wait: the server must have dropped its clients by
    // the time runSettingsReset returns, even if the phone notices the close later.
    EXPECT_EQ(link.server().connectedClients(), 0);
    EXPECT_TRUE(link.server().connectionDeviceIds().isEmpty());
    EXPECT_TRUE(phone.waitForClose()) << "the phone is still connected after the reset";
    // What it sends now reaches nobody.
    phone.send(message(QStringLiteral("get_sessions")));
    test::PhoneClient again;
    again.connectTo(link.server().serverPort(), &certificate);
    // Being turned away may show up at the client as a close or as an error, so either one counts.
    EXPECT_TRUE(again.waitForEvent([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QLatin1String("close") || e.value(QStringLiteral("event")) == QLatin1String("error");
    }));
    // The old certificate must not get as far as an authentication answer.
    EXPECT_TRUE(again.messagesOfType(QStringLiteral("auth_status")).isEmpty());
}

} // namespace
} // namespace zelvio
