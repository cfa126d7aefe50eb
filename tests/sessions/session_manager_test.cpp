// The session manager with real terminals, a real settings file, an application state and a
// scheduler whose time the test moves: launching, stopping, quitting and restoring, ports
// for OpenCode, agent providers, and the deletion of agent transcripts.

#include "sessions/session_manager.h"

#include "core/app_event.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "session_test_support.h"
#include "state/app_state.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// Drives a SessionManager with real terminals, a settings file in a temporary home and fake agent
// providers, while a manual clock decides when delayed steps run. The fixture's makeManager builds
// the state, the clock and the manager and connects the manager's callbacks to lists, which the
// tests compare with what they expect. Records are saved first, then launched, and the clock is
// moved up to and past a delay to pin its length. Calling makeManager again on the same settings
// file plays a program restart. Real processes and queued calls ignore that clock, so tests wait
// for them instead.
class ScopedShell {
public:
    explicit ScopedShell(const QByteArray& shell) : m_old(qgetenv("SHELL")) { qputenv("SHELL", shell); }
    ~ScopedShell() { qputenv("SHELL", m_old); }

private:
    QByteArray m_old;
};

// A port some other program listens on, for as long as the object lives.
class ListeningSocket {
public:
    // The zeroed address asks for port 0, which lets the system choose a free port, and
    // getsockname reads the choice back. If a call fails, m_port stays 0, so a caller has to check
    // for that before using the port.
    ListeningSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 1) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ListeningSocket() { ::close(m_fd); }
    qint64 port() const { return m_port; }

private:
    int m_fd = -1;
    qint64 m_port = 0;
};

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { makeManager(); }

    // Tests call this again for a restart or another config. The settings path stays the same, so
    // saved records survive, while state and clock start afresh. The recording lists are not
    // cleared, and callbacks a test has set on the old manager are lost, so they must be set after
    // this call.
    void makeManager(SessionManagerConfig config = {})
    {
        // The old manager holds a raw pointer to the old state, so it has to be gone before the
        // next line destroys that state.
        manager.reset();
        state = std::make_unique<AppState>();
        clock = std::make_unique<test::ManualScheduler>();
        // Set here so that a config passed by a test cannot point the manager at the real home;
        // the transcript tests delete files below this folder.
        config.homeDir = home;
        manager = std::make_unique<SessionManager>(SessionStore(settingsPath), config);
        manager->setScheduler(clock->function());
        manager->setAppState(state.get());
        manager->setHookToken(QByteArray(64, 'c'));
        manager->onProcessEvent = [this](const AppEvent& event) { events << describe(event); };
        manager->terminalFactory = [] { return std::make_unique<EmbeddedTerminalProvider>(); };
        manager->providerFactory = [this](const AgentProviderRequest& request) {
            requests << request;
            auto provider = std::make_shared<test::FakeAgentProvider>(request.type, request.type == AgentProviderType::OpenCode);
            // The list shares ownership, so a test can still read the stop count and report late
            // events after the session has stopped.
            providers << provider;
            return provider;
        };
        // The connection is declared done at once. The stored copy lets a test call
        // waitingForServer on it later.
        manager->onConnectOpenCode = [this](AgentProvider&, const OpenCodeConnection& connection) {
            connections << connection;
            connection.done();
        };
        manager->onInstallHooks = [this](const QString& dir) { installs << QStringLiteral("hooks:") + dir; };
        manager->onInstallAgentFiles = [this](const QString& dir, const QString& id) -> AgentSessionFiles {
            installs << QStringLiteral("mcp:") + dir + QLatin1Char(':') + id;
            return {};
        };
    }

    // Only builds the record and saves nothing. It also enters the id in names, without which
    // describe would print "?" for this session. The sort order is left unset.
    SessionConfig configNamed(const QString& name, SessionType type = SessionType::Shell,
                              std::optional<AgentProviderType> provider = std::nullopt)
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = type;
        config.agentProvider = provider;
        config.workingDirectory = SessionConfig::directoryUrl(project);
        config.createdAt = TaskDate::fromReferenceSeconds(1000);
        names.insert(config.id, name);
        return config;
    }

    // Returns the record as it was saved; a test that changes the returned copy must save it again
    // if the manager's list is to know of the change.
    SessionConfig saved(const QString& name, SessionType type = SessionType::Shell,
                        std::optional<AgentProviderType> provider = std::nullopt)
    {
        SessionConfig config = configNamed(name, type, provider);
        // The position after the last record: with two saved already, the third gets 2.
        config.sortOrder = manager->savedSessions().size();
        manager->store().saveSession(config);
        // The record was written straight to the store, so the manager has to read its list again
        // to see it.
        manager->loadSessions();
        return config;
    }

    // Turns an event into a short text that can be compared in a list. A selection change reads
    // new before old, so "changed:B<A" means that B took over from A. Types without a branch
    // become "other", so an unexpected event still breaks an exact comparison.
    QString describe(const AppEvent& event) const
    {
        const QString who = event.sessionId ? names.value(*event.sessionId, QStringLiteral("?")) : QString();
        return std::visit(
            [&](const auto& type) -> QString {
                using T = std::decay_t<decltype(type)>;
                // The branches have to be if constexpr: text and previousSessionId exist only in
                // some event types, and a plain if would not compile for the others.
                if constexpr (std::is_same_v<T, event::SessionsUpdated>)
                    return QStringLiteral("updated");
                else if constexpr (std::is_same_v<T, event::SessionStarting>)
                    return QStringLiteral("starting:") + who;
                else if constexpr (std::is_same_v<T, event::SessionClosed>)
                    return QStringLiteral("closed:") + who;
                else if constexpr (std::is_same_v<T, event::SessionChanged>)
                    return QStringLiteral("changed:") + who + QLatin1Char('<')
                        + (type.previousSessionId ? names.value(*type.previousSessionId) : QStringLiteral("none"));
                else if constexpr (std::is_same_v<T, event::Error>)
                    return QStringLiteral("error");
                else if constexpr (std::is_same_v<T, event::AgentResponse>)
                    return QStringLiteral("response:") + type.text;
                else
                    return QStringLiteral("other");
            },
            event.type);
    }

    QString activeName() const
    {
        return state->activeSessionId() ? names.value(*state->activeSessionId()) : QStringLiteral("none");
    }

    QStringList runningNames() const
    {
        QStringList result;
        for (const ZelvioSession* session : manager->runningSessions())
            result << session->config().name;
        return result;
    }

    QString home = test::makeTempDir(QStringLiteral("home"));
    QString project = test::makeTempDir(QStringLiteral("project"));
    // Members are initialised in the order of their declaration, so home has to stand above this
    // line.
    QString settingsPath = home + QStringLiteral("/Zelvio.conf");
    // Set while the fixture is constructed, and so before SetUp makes the first manager; the
    // terminals then start /bin/sh whatever shell the user has.
    ScopedShell shell { "/bin/sh" };
    std::unique_ptr<AppState> state;
    std::unique_ptr<test::ManualScheduler> clock;
    // Declared after state and clock, so that it is destroyed before them.
    std::unique_ptr<SessionManager> manager;
    QHash<QUuid, QString> names;
    QStringList events;
    QStringList installs;
    QList<AgentProviderRequest> requests;
    QList<std::shared_ptr<test::FakeAgentProvider>> providers;
    QList<OpenCodeConnection> connections;
};

TEST_F(SessionManagerTest, CreatingAShellSessionSavesItAndStartsTheLoginShellInARealTerminal)
{
    const SessionConfig config = configNamed(QStringLiteral("A"));
    manager->createSession(config);

    ASSERT_EQ(manager->savedSessions().size(), 1);
    // configNamed sets no order, so this 0 was given by createSession.
    EXPECT_EQ(manager->savedSessions().first().sortOrder, 0);
    // The folder is cleared of what earlier versions left; a shell has no agent to give files.
    EXPECT_EQ(installs, (QStringList { QStringLiteral("hooks:") + project, QStringLiteral("hooks:") + project }));
    EXPECT_EQ(events, (QStringList { QStringLiteral("updated"), QStringLiteral("starting:A"), QStringLiteral("updated") }));
    const SessionSnapshot snapshot = state->sessions().value(config.id);
    EXPECT_TRUE(snapshot.isSessionStarting);
    EXPECT_TRUE(snapshot.isSessionActive);
    EXPECT_EQ(snapshot.name, QStringLiteral("A"));
    EXPECT_EQ(activeName(), QStringLiteral("A"));
    EXPECT_TRUE(requests.isEmpty()) << "a shell session gets no provider";

    ZelvioSession* session = manager->runningSession(config.id);
    ASSERT_NE(session, nullptr);
    // The session is listed, active and marked as starting before it has a process. 49 ms and then
    // 1 ms pin the start delay at exactly 50 ms.
    EXPECT_FALSE(session->isRunning());
    clock->advance(49ms);
    EXPECT_FALSE(session->isRunning());
    clock->advance(1ms);
    ASSERT_TRUE(session->isRunning());
    const SessionSnapshot running = state->sessions().value(config.id);
    EXPECT_FALSE(running.isSessionStarting) << "a running shell has nothing more to wait for";
    EXPECT_TRUE(running.isSessionReady);
    const auto* terminal = dynamic_cast<EmbeddedTerminalProvider*>(session->terminalProvider());
    // /bin/sh is often a symbolic link, while /proc/<pid>/exe leads to the real program, so both
    // sides are resolved before they are compared.
    const QString shellProgram = QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath();
    const auto program = [&] { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(terminal->pty().childPid())).canonicalFilePath(); };
    // Between fork and exec the child still shows the test's own program, so the first look may
    // come too early.
    EXPECT_TRUE(test::waitFor([&] { return program() == shellProgram; })) << qPrintable(program());
}

TEST_F(SessionManagerTest, StopReportsOneCloseAndMovesTheActiveSessionToTheOldest)
{
    const SessionConfig a = saved(QStringLiteral("A")), b = saved(QStringLiteral("B")), c = saved(QStringLiteral("C"));
    for (const SessionConfig& config : { a, b, c })
        manager->launchSession(config, false);
    clock->advance(50ms);
    // Local launches take the selection, so the last of the three is active.
    ASSERT_EQ(activeName(), QStringLiteral("C"));
    events.clear();

    int completions = 0;
    ZelvioSession* sessionC = manager->runningSession(c.id);
    manager->stopSession(sessionC, [&] { ++completions; });
    // The second request joins the stop already under way. Its completion runs as well, which
    // makes 2, but the close is still reported once.
    manager->stopSession(sessionC, [&] { ++completions; });
    EXPECT_TRUE(state->sessions().value(c.id).isClosing);
    EXPECT_TRUE(events.isEmpty());
    // For 200 ms the session is only marked as closing: it stays in the running list and no event
    // is sent. 199 ms and 1 ms show both sides of that limit.
    clock->advance(199ms);
    EXPECT_EQ(runningNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
    clock->advance(1ms);
    EXPECT_EQ(events, (QStringList { QStringLiteral("closed:C"), QStringLiteral("updated") }));
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(runningNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    // The selection goes to A, the first launched, and not to C's neighbour B.
    EXPECT_EQ(activeName(), QStringLiteral("A"));
    EXPECT_FALSE(state->sessions().contains(c.id));

    // B is not the active session, so stopping it must leave the selection alone.
    manager->stopSession(manager->runningSession(b.id));
    clock->advance(200ms);
    EXPECT_EQ(activeName(), QStringLiteral("A"));

    // A program that ends by itself: one close, and no session is left active.
    events.clear();
    manager->runningSession(a.id)->sendText(QStringLiteral("exit"));
    clock->advance(150ms);
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSessions().isEmpty(); }, 5000));
    // The extra wait gives a second close, from the process end or from the cleanup, time to
    // arrive before the exact comparison below.
    QTest::qWait(50);
    EXPECT_EQ(events, (QStringList { QStringLiteral("closed:A"), QStringLiteral("updated") }));
    EXPECT_EQ(activeName(), QStringLiteral("none"));
}

TEST_F(SessionManagerTest, QuitRecordsTheRunningSetAndTheNextStartRestoresIt2SecondsApart)
{
    const SessionConfig a = saved(QStringLiteral("A")), gone = saved(QStringLiteral("Gone")), b = saved(QStringLiteral("B"));
    for (const SessionConfig& config : { a, gone, b })
        manager->launchSession(config, false);
    clock->advance(50ms);
    // B was launched last and would be active. Choosing A makes sure that the recorded id is the
    // selection and not merely the latest launch.
    manager->setActiveSessionId(a.id);
    events.clear();

    // Unlike stopSession, this needs no time on the clock: the closes are reported before it
    // returns, in launch order and without an "updated" after them.
    manager->stopAllSessions();
    EXPECT_EQ(events, (QStringList { QStringLiteral("closed:A"), QStringLiteral("closed:Gone"), QStringLiteral("closed:B") }));
    EXPECT_TRUE(manager->runningSessions().isEmpty());
    EXPECT_EQ(activeName(), QStringLiteral("none"));
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("lastRunningSessionIds")).toStringList(),
                  (QStringList { upperUuidText(a.id), upperUuidText(gone.id), upperUuidText(b.id) }));
        // The selection is already empty by now, as checked above, so the id has to be recorded
        // before the sessions are closed.
        EXPECT_EQ(settings.value(QStringLiteral("lastActiveSessionId")).toString(), upperUuidText(a.id));
    }
    // Deleted before the next start: skipped without leaving a gap.
    QList<SessionConfig> kept = manager->store().loadSessions();
    kept.removeIf([&](const SessionConfig& config) { return config.id == gone.id; });
    manager->store().saveSessions(kept);

    makeManager();
    manager->restoreSessions();
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        // Restoring uses the record up: both keys are gone before the first session has started.
        EXPECT_FALSE(settings.contains(QStringLiteral("lastRunningSessionIds")));
        EXPECT_FALSE(settings.contains(QStringLiteral("lastActiveSessionId")));
    }
    EXPECT_TRUE(manager->runningSessions().isEmpty());
    // Even the first session goes through the scheduler, with no delay, so nothing runs until the
    // clock is moved, if only by 0 ms.
    clock->advance(0ms);
    EXPECT_EQ(runningNames(), QStringList { QStringLiteral("A") });
    // A starts at 0 ms and B at 1999 + 1 = 2000 ms. Had Gone kept its place in the row, B would
    // have come at 4000 ms.
    clock->advance(1999ms);
    EXPECT_EQ(runningNames(), QStringList { QStringLiteral("A") });
    clock->advance(1ms);
    EXPECT_EQ(runningNames(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    // B started after A and would have taken the selection as a normal local launch does; after a
    // restore the recorded session keeps it.
    EXPECT_EQ(activeName(), QStringLiteral("A"));
    EXPECT_EQ(state->sessions().value(a.id).isSessionActive, true);
    EXPECT_EQ(state->sessions().value(b.id).isSessionActive, false);

    // Quitting with nothing running leaves an empty list, which restores nothing.
    manager->stopAllSessions();
    makeManager();
    // The stop before the restart recorded A and B. This one, by a manager that has started
    // nothing, replaces them with an empty list, so neither may come back.
    manager->stopAllSessions();
    manager->restoreSessions();
    clock->advance(5000ms);
    EXPECT_TRUE(manager->runningSessions().isEmpty());
    // The restore above removed the key after using it; with an empty list the key stays.
    EXPECT_TRUE(QSettings(settingsPath, QSettings::IniFormat).contains(QStringLiteral("lastRunningSessionIds")));
}

TEST_F(SessionManagerTest, OpenCodeGetsTheNextFreePortsAndAConnectionLater)
{
    // An ephemeral port held here, with the two after it free: fresh ones until one fits.
    std::unique_ptr<ListeningSocket> taken;
    for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
        auto candidate = std::make_unique<ListeningSocket>();
        const qint64 port = candidate->port();
        // The upper limit keeps port + 2 within range: the highest port accepted is 65533, and
        // 65533 + 2 = 65535. A rejected candidate closes its socket at the end of the pass, and
        // the accepted one is moved out so that its port stays taken for the whole test.
        if (port > 0 && port < 65534 && SessionManager::isPortAvailable(port + 1) && SessionManager::isPortAvailable(port + 2))
            taken = std::move(candidate);
    }
    ASSERT_TRUE(taken) << "no ephemeral port with two free ports after it";
    const qint64 first = taken->port();
    SessionManagerConfig config;
    // The search starts at the port that is taken, so the first session has to move on to the one
    // after it.
    config.firstOpenCodePort = first;
    makeManager(config);
    manager->onFindAgentExecutable = [](AgentProviderType type) -> std::optional<QString> {
        if (type == AgentProviderType::OpenCode)
            return QStringLiteral("/opt/open code/opencode");
        return std::nullopt;
    };

    SessionConfig one = saved(QStringLiteral("One"), SessionType::Agent, AgentProviderType::OpenCode);
    // Set on the copy only and not saved, so the id found in the connection below comes from the
    // config passed to launchSession.
    one.providerSessionId = QStringLiteral("ses_saved1");
    const SessionConfig two = saved(QStringLiteral("Two"), SessionType::Agent, AgentProviderType::OpenCode);
    manager->launchSession(one, false);
    manager->launchSession(two, false);

    EXPECT_EQ(manager->runningSession(one.id)->apiPort(), first + 1);
    // The clock has not moved, so no server listens on first + 1 yet and a check of the port alone
    // would offer it again. The manager has to go on from the last port it gave out.
    EXPECT_EQ(manager->runningSession(two.id)->apiPort(), first + 2);
    EXPECT_EQ(manager->nextOpenCodePort(), first + 3);
    EXPECT_EQ(manager->runningSession(one.id)->executablePath(), QStringLiteral("/opt/open code/opencode"));
    ASSERT_EQ(providers.size(), 2);
    EXPECT_EQ(requests[0].sessionId, upperUuidText(one.id));

    // The connection is made 2000 ms after the launch, on the port reserved then.
    clock->advance(1999ms);
    EXPECT_TRUE(connections.isEmpty());
    clock->advance(1ms);
    ASSERT_EQ(connections.size(), 2);
    EXPECT_EQ(connections[0].port, first + 1);
    // The saved conversation is handed over with the connection; a session without one passes no
    // id, as the next line checks.
    EXPECT_EQ(connections[0].providerSessionId, QStringLiteral("ses_saved1"));
    EXPECT_FALSE(connections[1].providerSessionId.has_value());

    // An agent's server that keeps it waiting is named in its session's status until it answers.
    ASSERT_TRUE(connections[0].waitingForServer);
    connections[0].waitingForServer(true);
    EXPECT_EQ(state->sessions().value(one.id).waitingFor, L10n::lookup(QStringLiteral("waiting_opencode_server")));
    EXPECT_FALSE(state->sessions().value(two.id).waitingFor.has_value());
    connections[0].waitingForServer(false);
    EXPECT_FALSE(state->sessions().value(one.id).waitingFor.has_value());

    // A stopped session's port is not handed out again.
    manager->stopSession(manager->runningSession(one.id));
    clock->advance(200ms);
    EXPECT_EQ(manager->nextAvailableOpenCodePort(), first + 3);

    SessionManager fresh { SessionStore(settingsPath) };
    EXPECT_EQ(fresh.nextOpenCodePort(), 9900);
    // Skipped when another program on this machine holds one of the two ports. The second call
    // must return 9901 although nothing has opened 9900 in the meantime.
    if (SessionManager::isPortAvailable(9900) && SessionManager::isPortAvailable(9901)) {
        EXPECT_EQ(fresh.nextAvailableOpenCodePort(), 9900);
        EXPECT_EQ(fresh.nextAvailableOpenCodePort(), 9901);
    }
}

// Claude Code's hooks and project MCP file are no OpenCode session's business: it gets Zelvio's
// tools through OpenCode's own config, its token usage is counted, and a restart starts a new
// conversation through the agent instead of sending "/clear" to the model.
TEST_F(SessionManagerTest, OpenCodeGetsItsToolsThroughItsOwnConfigAndNoClaudeFiles)
{
    QStringList mcpRequests;
    manager->onOpenCodeMCPServer = [&](const QString& sessionId) -> std::optional<QJsonObject> {
        mcpRequests << sessionId;
        return QJsonObject { { QStringLiteral("type"), QStringLiteral("local") } };
    };
    const SessionConfig config = configNamed(QStringLiteral("Open"), SessionType::Agent, AgentProviderType::OpenCode);
    manager->createSession(config);
    EXPECT_TRUE(installs.isEmpty()) << qPrintable(installs.join(u'\n'));
    EXPECT_EQ(mcpRequests, QStringList { upperUuidText(config.id) });
    ZelvioSession* session = manager->runningSession(config.id);
    ASSERT_NE(session, nullptr);
    // The description returned by the callback is placed unchanged under "mcp" and then "zelvio".
    EXPECT_EQ(session->openCodeConfig(),
              (QJsonObject { { QStringLiteral("mcp"), QJsonObject { { QStringLiteral("zelvio"),
                                                                      QJsonObject { { QStringLiteral("type"), QStringLiteral("local") } } } } } }));

    ASSERT_EQ(providers.size(), 1);
    const auto provider = providers.first();
    ASSERT_TRUE(provider->onUsageUpdate);
    // Updates are added up: 120 + 10 = 130 input tokens and 7 + 3 = 10 output tokens. The 40 and 5
    // passed here go into neither sum.
    provider->onUsageUpdate(120, 7, 40, 5, 0, QStringLiteral("model"));
    provider->onUsageUpdate(10, 3, 0, 0, 0, QStringLiteral("model"));
    EXPECT_EQ(session->tokenUsage().inputTokens, 130);
    EXPECT_EQ(session->tokenUsage().outputTokens, 10);

    provider->startsConversations = true;
    session->sendMessage(QStringLiteral("/clear"), false);
    EXPECT_EQ(provider->newConversations, 1);
    // Only the exact text "/clear" starts a new conversation. With more text after it, it is an
    // ordinary message, and the list below would hold two entries if the bare command had been
    // sent as well.
    session->sendMessage(QStringLiteral("/clear please"), false);
    ASSERT_TRUE(test::waitFor([&] { return provider->sent.size() == 1; }));
    EXPECT_EQ(provider->sent, QStringList { QStringLiteral("/clear please") });

    // A Claude Code session in the same folder still gets both.
    const SessionConfig claude = configNamed(QStringLiteral("Claude"), SessionType::Agent, AgentProviderType::ClaudeCode);
    manager->createSession(claude);
    EXPECT_EQ(installs, (QStringList { QStringLiteral("hooks:") + project, QStringLiteral("hooks:") + project,
                                       QStringLiteral("mcp:") + project + QLatin1Char(':') + upperUuidText(claude.id) }));
    // Still the one request from the OpenCode session: a Claude Code session does not ask for that
    // entry.
    EXPECT_EQ(mcpRequests.size(), 1);
}

TEST_F(SessionManagerTest, ProviderEventsReachTheDispatcherUntilTheSessionStops)
{
    const SessionConfig config = saved(QStringLiteral("Claude"), SessionType::Agent, AgentProviderType::ClaudeCode);
    manager->launchSession(config, false);
    ASSERT_EQ(providers.size(), 1);
    const auto provider = providers.first();
    // The clock has not been moved, so the provider starts without waiting for the terminal's 50
    // ms delay.
    EXPECT_TRUE(test::waitFor([&] { return provider->startCount == 1; }));
    EXPECT_FALSE(provider->onProviderSessionIdUpdated) << "a Claude Code provider learns its id from hooks only";

    events.clear();
    provider->report(AppEvent::agentResponse(QStringLiteral("hi"), config.id));
    EXPECT_TRUE(test::waitFor([&] { return events.contains(QStringLiteral("response:hi")); }));

    ZelvioSession* session = manager->runningSession(config.id);
    provider->onUsageUpdate(10, 5, 1, 2, 3, QStringLiteral("claude-opus"));
    // An update without a model adds to the counts, 10 + 1 = 11 input tokens and a second message,
    // but keeps the model named before.
    provider->onUsageUpdate(1, 1, 0, 0, 0, std::nullopt);
    EXPECT_EQ(session->tokenUsage().inputTokens, 11);
    EXPECT_EQ(session->tokenUsage().messageCount, 2);
    EXPECT_EQ(session->tokenUsage().model, QStringLiteral("claude-opus"));
    state->updateSession(config.id, [](SessionSnapshot& snapshot) { snapshot.isWaitingPermission = true; });
    // The provider asks through a callback instead of holding a copy, so it sees a flag that was
    // set in the state after its start.
    EXPECT_TRUE(provider->onIsWaitingPermission());

    manager->stopSession(session);
    clock->advance(200ms);
    EXPECT_EQ(provider->stopCount, 1);
    // The test still owns the provider and can make it speak after the stop. The short wait lets a
    // wrongly forwarded event arrive before the check.
    provider->report(AppEvent::agentResponse(QStringLiteral("late"), config.id));
    QTest::qWait(20);
    EXPECT_FALSE(events.contains(QStringLiteral("response:late")));
}

TEST_F(SessionManagerTest, ALaunchThatCannotStartEndsWithAnErrorAndNoRunningSession)
{
    // A factory that yields no terminal makes the start fail. This shows only when the delayed
    // start runs at 50 ms, with the error reported before the close.
    manager->terminalFactory = [] { return std::unique_ptr<TerminalProvider>(); };
    const SessionConfig config = saved(QStringLiteral("Broken"));
    manager->launchSession(config, false);
    events.clear();
    clock->advance(50ms);
    EXPECT_EQ(events, (QStringList { QStringLiteral("error"), QStringLiteral("closed:Broken"), QStringLiteral("updated") }));
    EXPECT_TRUE(manager->runningSessions().isEmpty());
    EXPECT_EQ(activeName(), QStringLiteral("none"));
}

TEST_F(SessionManagerTest, SelectionFollowsLocalLaunchesAndOpeningButNotThePhone)
{
    const SessionConfig a = saved(QStringLiteral("A")), b = saved(QStringLiteral("B"));
    manager->launchSession(a, false);
    // The second argument marks a launch from the phone: the session runs and its snapshot says
    // so, but A stays selected.
    manager->launchSession(b, true);
    EXPECT_EQ(activeName(), QStringLiteral("A"));
    EXPECT_TRUE(state->sessions().value(b.id).launchedFromRemote);

    events.clear();
    // Launching a session that already runs does nothing: no event and no second entry in the
    // running list.
    manager->launchSession(b, true);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(manager->runningSessions().size(), 2);
    // Opening a running session only moves the selection, and the flags of both snapshots have to
    // follow it.
    manager->openSession(b, false);
    EXPECT_EQ(events, (QStringList { QStringLiteral("changed:B<A"), QStringLiteral("updated") }));
    EXPECT_EQ(activeName(), QStringLiteral("B"));
    EXPECT_FALSE(state->sessions().value(a.id).isSessionActive);
    EXPECT_TRUE(state->sessions().value(b.id).isSessionActive);
}

class TranscriptTest : public SessionManagerTest {
protected:
    QString makeFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n");
        return path;
    }
    QString root() const { return home + QStringLiteral("/.claude/projects"); }
};

TEST_F(TranscriptTest, DeletingASessionRemovesItsTranscriptAndRecord)
{
    // The agent names the folder with more than the slashes replaced.
    SessionConfig config = saved(QStringLiteral("Web"), SessionType::Agent);
    // Slashes, the underscore and the dot all become hyphens, so /home/dev/my_app.v2 has its
    // transcripts in -home-dev-my-app-v2.
    config.workingDirectory = SessionConfig::directoryUrl(QStringLiteral("/home/dev/my_app.v2"));
    config.providerSessionId = QStringLiteral("0a1b2c3d-1111");
    manager->store().saveSession(config);
    manager->loadSessions();
    const QString transcript = makeFile(root() + QStringLiteral("/-home-dev-my-app-v2/0a1b2c3d-1111.jsonl"));
    const QString neighbour = makeFile(root() + QStringLiteral("/-home-dev-my-app-v2/other.jsonl"));

    manager->launchSession(config, false);
    clock->advance(50ms);
    bool completed = false;
    // The running session is stopped first, which takes 200 ms; the transcript and the record are
    // gone by the time the completion has run. The other file in the same folder must survive.
    manager->deleteSession(config, [&] { completed = true; });
    EXPECT_TRUE(QFile::exists(transcript)) << "removed only after the stop";
    clock->advance(200ms);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(QFile::exists(transcript));
    EXPECT_TRUE(QFile::exists(neighbour));
    EXPECT_TRUE(manager->savedSessions().isEmpty());
    EXPECT_TRUE(manager->runningSessions().isEmpty());
}

TEST_F(TranscriptTest, OnlyAFileBelowTheTranscriptFolderNamedAfterTheSessionIsRemoved)
{
    const QString outside = test::makeTempDir(QStringLiteral("outside"));
    struct Case {
        const char* name;
        QString providerSessionId;
        QString reported; // what the agent claimed at its start
        QString file;     // what exists
        bool removed;
    };
    const QString id = QStringLiteral("abc-1");
    QDir().mkpath(root());
    // A link inside the transcript folder that leads out of it. The folder has to exist before the
    // link can be made, hence the mkpath above.
    QFile::link(outside, root() + QStringLiteral("/linked"));
    // A file is removed only if it passes both tests, place and name. The linked row has a path
    // that reads as if it were below the folder, so the place must be judged after links are
    // resolved. The last row reports no path, which leaves only the id to lead to a file.
    const Case cases[] = {
        { "reported in its folder", id, root() + QStringLiteral("/-x/abc-1.jsonl"), root() + QStringLiteral("/-x/abc-1.jsonl"), true },
        { "reported outside", id, outside + QStringLiteral("/abc-1.jsonl"), outside + QStringLiteral("/abc-1.jsonl"), false },
        { "through a linked folder", id, root() + QStringLiteral("/linked/abc-1.jsonl"), outside + QStringLiteral("/abc-1.jsonl"), false },
        { "reported under another name", id, root() + QStringLiteral("/-x/notes.jsonl"), root() + QStringLiteral("/-x/notes.jsonl"), false },
        { "an id that climbs", QStringLiteral("../../victim"), QString(), home + QStringLiteral("/victim.jsonl"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionConfig config = saved(QStringLiteral("S"), SessionType::Agent);
        config.providerSessionId = c.providerSessionId;
        manager->store().saveSession(config);
        manager->loadSessions();
        makeFile(c.file);
        manager->launchSession(config, false);
        // A record without a provider kind runs Claude Code, with its provider.
        ASSERT_EQ(requests.last().type, AgentProviderType::ClaudeCode);
        if (!c.reported.isEmpty()) {
            AgentStartInfo info;
            info.agentSessionId = c.providerSessionId;
            info.transcriptPath = c.reported;
            providers.last()->report(AppEvent::agentSessionStarted(config.id, info));
            // The report is delivered through the event loop, so the claimed path has to arrive
            // before the deletion starts.
            QTest::qWait(10);
        }
        manager->deleteSession(config);
        // Covers the 200 ms the stop takes; the file is not touched before that.
        clock->advance(250ms);
        EXPECT_EQ(!QFile::exists(c.file), c.removed);
        QFile::remove(c.file);
    }
}

TEST_F(TranscriptTest, ClearingForgetsTheAgentSessionButKeepsTheRecord)
{
    SessionConfig config = saved(QStringLiteral("Web"), SessionType::Agent);
    config.workingDirectory = SessionConfig::directoryUrl(QStringLiteral("/Users/dev/web"));
    config.providerSessionId = QStringLiteral("abc");
    config.lastActivityAt = TaskDate::fromReferenceSeconds(5);
    manager->store().saveSession(config);
    manager->loadSessions();
    const QString transcript = makeFile(root() + QStringLiteral("/-Users-dev-web/abc.jsonl"));

    manager->launchSession(config, false);
    bool completed = false;
    // Called before the 50 ms start delay has passed, so clearing has to cope with a session that
    // is still starting.
    manager->clearSession(config, [&] { completed = true; });
    clock->advance(200ms);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(QFile::exists(transcript));
    ASSERT_EQ(manager->savedSessions().size(), 1);
    // Only the link to the agent's conversation is dropped; the record keeps its name and place in
    // the list.
    EXPECT_FALSE(manager->savedSessions().first().providerSessionId.has_value());
    EXPECT_EQ(manager->savedSessions().first().name, QStringLiteral("Web"));
    EXPECT_TRUE(manager->runningSessions().isEmpty());
}

TEST_F(SessionManagerTest, AgentSessionIdsAreRecordedOnceAndOnlyWhenPlain)
{
    const SessionConfig config = saved(QStringLiteral("A"), SessionType::Agent);
    manager->launchSession(config, false);
    // Spaces and a semicolon make this id unacceptable, and it is ignored without leaving anything
    // in the record.
    manager->associateAgentSession(config.id, QStringLiteral("bad id; rm -rf"));
    EXPECT_FALSE(manager->savedSessions().first().providerSessionId.has_value());

    manager->associateAgentSession(config.id, QStringLiteral("9f1e-abc"));
    EXPECT_EQ(manager->savedSessions().first().providerSessionId, QStringLiteral("9f1e-abc"));
    EXPECT_EQ(state->sessions().value(config.id).agentSessionId, QStringLiteral("9f1e-abc"));
    // A running session can be looked up by the agent's id as well as by its own, and both lead to
    // the same object.
    EXPECT_EQ(manager->runningSession(QStringLiteral("9f1e-abc")), manager->runningSession(config.id));
}

TEST_F(SessionManagerTest, FirstUserMessageMarksActivityOnce)
{
    int now = 100;
    // This clock gives the date for records and is separate from the scheduler's. It captures now
    // by reference, so assigning to the variable moves the time.
    manager->setClock([&] { return TaskDate::fromReferenceSeconds(now); });
    const SessionConfig config = saved(QStringLiteral("A"));
    manager->launchSession(config, false);
    manager->handleDispatchedEvent(AppEvent::userMessage(QStringLiteral("hi"), config.id, QStringLiteral("m1"), MessageSource::Desktop, false));
    EXPECT_FALSE(manager->savedSessions().first().lastActivityAt) << "marked later, on the main queue";
    ASSERT_TRUE(test::waitFor([&] { return manager->savedSessions().first().lastActivityAt.has_value(); }));
    now = 200;
    manager->handleDispatchedEvent(AppEvent::userMessage(QStringLiteral("again"), config.id, QStringLiteral("m2"), MessageSource::Desktop, false));
    QTest::qWait(20);
    // The second message came at 200, but the stored time stays at 100, that of the first.
    EXPECT_EQ(manager->store().loadSessions().first().lastActivityAt, TaskDate::fromReferenceSeconds(100));
}

TEST_F(SessionManagerTest, ProjectsAndSessionOrder)
{
    const Project first = manager->createProject(QStringLiteral("P1"));
    const Project second = manager->createProject(QStringLiteral("P2"));
    EXPECT_EQ(first.color, ProjectColor::Blue);
    EXPECT_EQ(second.color, ProjectColor::Purple);
    EXPECT_EQ(first.icon, ProjectIcon::Folder);
    // Takes the project at index 1 to the front, giving P2, P1. The stored orders are rewritten
    // too, so P1 now has 1.
    manager->moveProjects({ 1 }, 0);
    ASSERT_EQ(manager->savedProjects().size(), 2);
    EXPECT_EQ(manager->savedProjects()[0].name, QStringLiteral("P2"));
    EXPECT_EQ(manager->store().loadProjects()[1].sortOrder, 1);

    // Two records without an order are renumbered on load.
    SessionConfig free1 = configNamed(QStringLiteral("free")), mine1 = configNamed(QStringLiteral("mine1")),
                  other = configNamed(QStringLiteral("other")), mine2 = configNamed(QStringLiteral("mine2"));
    mine1.projectId = mine2.projectId = first.id;
    other.projectId = second.id;
    // None of the four has an order, so each gets its position in this list: mine1 0, free 1,
    // mine2 2, other 3.
    manager->store().saveSessions({ mine1, free1, mine2, other });
    manager->loadSessions();
    QList<std::optional<qint64>> orders;
    for (const SessionConfig& session : manager->store().loadSessions())
        orders << session.sortOrder;
    EXPECT_EQ(orders, (QList<std::optional<qint64>> { 0, 1, 2, 3 }));

    // The indexes count only the sessions of the given project: in mine1, mine2 index 1 is mine2,
    // which moves to the front. The saved list then holds the sessions outside the project in
    // their old order, free and other, followed by mine2 and mine1.
    manager->moveSessions({ 1 }, 0, first.id);
    QStringList order;
    for (const SessionConfig& session : manager->store().loadSessions())
        order << session.name;
    EXPECT_EQ(order, (QStringList { QStringLiteral("free"), QStringLiteral("other"), QStringLiteral("mine2"), QStringLiteral("mine1") }));

    manager->setSelectedProjectId(first.id);
    // With false the project's sessions stay, so "other" survives, and the selection of a
    // different project is untouched.
    manager->deleteProject(second, false);
    EXPECT_EQ(manager->selectedProjectId(), first.id);
    // With true the project's sessions go as well: of four records mine1 and mine2 are removed,
    // which leaves two. The deleted project was selected, so the selection is cleared.
    manager->deleteProject(first, true);
    EXPECT_FALSE(manager->selectedProjectId());
    EXPECT_EQ(manager->savedSessions().size(), 2);
}

} // namespace
