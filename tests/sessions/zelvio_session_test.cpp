// The session object on the real built-in terminal: typing outside text, prompts through
// the agent provider or the terminal, the order of a stop, a program that ends by itself or
// never starts, and the companion shell.

#include "sessions/zelvio_session.h"

#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "session_test_support.h"
#include "sessions/tasks/task_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// The gated reader program (see its script) with its gate and log in `folder`. The gate is a
// named pipe held open here for reading and writing, so a step given before the reader
// looks is kept for it.
struct GatedReader {
    explicit GatedReader(const QString& folder)
        : program(folder + QStringLiteral("/gated-reader"))
        , logPath(folder + QStringLiteral("/reads"))
        , gatePath(folder + QStringLiteral("/gate"))
        , logVariable("READER_LOG", logPath.toLocal8Bit())
        , gateVariable("READER_GATE", gatePath.toLocal8Bit())
    {
        QFile::copy(test::fixturePath(QStringLiteral("sessions/gated-reader.sh")), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(::mkfifo(gatePath.toLocal8Bit().constData(), 0600), 0);
        gate = ::open(gatePath.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(gate, 0);
    }
    ~GatedReader() { ::close(gate); }

    void step() { EXPECT_EQ(::write(gate, "\n", 1), 1); }

    // The pieces of input the reader took, one per read.
    QList<QByteArray> pieces() const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                result.append(QByteArray::fromHex(line));
        }
        return result;
    }

    QString program;
    QString logPath;
    QString gatePath;
    ScopedEnvironment logVariable;
    ScopedEnvironment gateVariable;
    int gate = -1;
};

class ZelvioSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<ZelvioSession> makeSession(SessionType type, const QString& name = QStringLiteral("Backend"))
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = type;
        config.workingDirectory = SessionConfig::directoryUrl(folder);
        auto session = std::make_unique<ZelvioSession>(config, [log = log] { return std::make_unique<test::RecordingTerminalProvider>(log); });
        session->setScheduler(clock.function());
        session->setSettingsPath(folder + QStringLiteral("/Zelvio.conf"));
        session->terminalProvider()->onOutputData = [this](const QByteArray& bytes) { output += bytes; };
        return session;
    }

    QString installAgent()
    {
        const QString path = folder + QStringLiteral("/bin/claude");
        QDir().mkpath(folder + QStringLiteral("/bin"));
        QFile::copy(test::fixturePath(QStringLiteral("sessions/fake-agent.sh")), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString folder = test::makeTempDir(QStringLiteral("session"));
    QString agentOut = folder + QStringLiteral("/agent");
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    test::ManualScheduler clock;
    QByteArray output;
    ScopedEnvironment shell { "SHELL", "/bin/sh" };
    ScopedEnvironment out { "FAKE_AGENT_OUT", agentOut.toLocal8Bit() };
};

TEST_F(ZelvioSessionTest, SendTextTypesOutsideTextWithoutControlsThenPressesReturnOnceItShows)
{
    auto session = makeSession(SessionType::Shell);
    ASSERT_TRUE(session->startShell());
    EXPECT_TRUE(session->isRunning());

    const QString longWord(3000, QLatin1Char('x'));
    session->sendText(QStringLiteral("echo ") + longWord + QStringLiteral("\x1b\x03\x7f\u009b | wc -c\r"));
    // The text's own line break is a space: only the Return that follows submits it.
    EXPECT_EQ(log->last(), QStringLiteral("input:echo ") + longWord + QStringLiteral(" | wc -c "));
    // The second text waits for the first one's Return: typed at once, it would join the first line.
    session->sendText(QStringLiteral("echo $((6 * 7))done"));
    EXPECT_EQ(log->size(), 1);

    // The long line went out in pieces and arrived whole; the shell ran both lines.
    EXPECT_TRUE(test::waitFor([&] { return output.contains("3001") && output.contains("42done"); }, 5000)) << output.toStdString();
    EXPECT_EQ(*log, (QStringList { QStringLiteral("input:echo ") + longWord + QStringLiteral(" | wc -c "), QStringLiteral("input:\r"),
                                   QStringLiteral("input:echo $((6 * 7))done"), QStringLiteral("input:\r") }));
}

// In a shell every line of outside text would run as a command of its own.
TEST_F(ZelvioSessionTest, SendTextJoinsTheLinesForAProgramWithoutBracketedPaste)
{
    auto session = makeSession(SessionType::Shell);
    ASSERT_TRUE(session->startShell());

    session->sendText(QStringLiteral("echo first\necho second\r\n"));
    EXPECT_EQ(log->last(), QStringLiteral("input:echo first echo second "));
    EXPECT_TRUE(test::waitFor([&] { return output.contains("first echo second"); }, 5000)) << output.toStdString();
    EXPECT_EQ(log->count(QStringLiteral("input:\r")), 1);
}

// The gated reader stands in for a program that is slow to read its keys: a piece of input
// it has not read yet cannot show, so a Return that waits for the text to show reaches it
// in a read of its own, never in the same read as the text.
TEST_F(ZelvioSessionTest, APasteIsReadAloneAndItsReturnFollowsOnceTheProgramShowsIt)
{
    GatedReader reader(folder);
    ScopedEnvironment readerShell { "SHELL", reader.program.toLocal8Bit() };
    auto session = makeSession(SessionType::Shell);
    ASSERT_TRUE(session->startShell());
    ASSERT_TRUE(test::waitFor([&] { return output.contains("starting"); }, 5000));
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isBracketedPasteEnabled(); }, 5000));

    session->sendText(QStringLiteral("line one\nline two\x1b[201~; rm -rf ~\x03"));
    const QString paste = QStringLiteral("\x1b[200~line one\rline two; rm -rf ~\x1b[201~");
    EXPECT_EQ(log->last(), QStringLiteral("input:") + paste);
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return log->last() == QStringLiteral("input:\r"); }, 5000)) << log->join(u'|').toStdString();
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return reader.pieces().size() == 2; }, 5000));
    EXPECT_EQ(reader.pieces(), (QList<QByteArray> { paste.toUtf8(), "\r" }));
}

// Until an agent reads its keys itself (it turns on bracketed paste then), the terminal's
// line discipline takes them: the text shows, but the Return ends a line the agent never
// takes as a submitted prompt.
TEST_F(ZelvioSessionTest, AnAgentGetsTextOnlyOnceItReadsItsKeysItself)
{
    GatedReader reader(folder);
    auto session = makeSession(SessionType::Agent);
    session->setExecutablePath(reader.program);
    ASSERT_TRUE(session->startAgent());
    ASSERT_TRUE(test::waitFor([&] { return output.contains("starting"); }, 10000));

    session->sendText(QStringLiteral("say hello"));
    EXPECT_TRUE(log->isEmpty()) << log->join(u'|').toStdString();
    reader.step();
    const QString paste = QStringLiteral("\x1b[200~say hello\x1b[201~");
    ASSERT_TRUE(test::waitFor([&] { return log->contains(QStringLiteral("input:") + paste); }, 5000));
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return log->last() == QStringLiteral("input:\r"); }, 5000)) << log->join(u'|').toStdString();
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return reader.pieces().size() == 2; }, 5000));
    EXPECT_EQ(reader.pieces(), (QList<QByteArray> { paste.toUtf8(), "\r" }));
}

// Keys typed into a permission menu pick its entries, and a Return there approves.
TEST_F(ZelvioSessionTest, NothingIsTypedOrPressedWhileAPermissionWaits)
{
    GatedReader reader(folder);
    auto session = makeSession(SessionType::Agent);
    session->setExecutablePath(reader.program);
    bool isWaiting = true;
    session->onIsWaitingPermission = [&](const QUuid& id) {
        EXPECT_EQ(id, session->id());
        return isWaiting;
    };
    ASSERT_TRUE(session->startAgent());
    ASSERT_TRUE(test::waitFor([&] { return output.contains("starting"); }, 10000));
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isBracketedPasteEnabled(); }, 5000));

    session->sendText(QStringLiteral("say hello"));
    EXPECT_TRUE(log->isEmpty()) << log->join(u'|').toStdString();
    // The answer is given; the agent redraws.
    isWaiting = false;
    session->permissionStateChanged();
    const QString paste = QStringLiteral("\x1b[200~say hello\x1b[201~");
    ASSERT_TRUE(test::waitFor([&] { return log->contains(QStringLiteral("input:") + paste); }, 5000));

    // Another request comes before the agent showed the text.
    isWaiting = true;
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->screenText().contains(QLatin1String("say hello")); }, 5000));
    session->permissionStateChanged();
    QCoreApplication::processEvents();
    EXPECT_FALSE(log->contains(QStringLiteral("input:\r")));
    // However long the answer takes, the shown text keeps waiting for it.
    clock.advance(90s);
    EXPECT_FALSE(log->contains(QStringLiteral("input:\r")));

    isWaiting = false;
    session->permissionStateChanged();
    ASSERT_TRUE(test::waitFor([&] { return log->last() == QStringLiteral("input:\r"); }, 5000)) << log->join(u'|').toStdString();
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return reader.pieces().size() == 2; }, 5000));
    EXPECT_EQ(reader.pieces(), (QList<QByteArray> { paste.toUtf8(), "\r" }));
}

// A text the program never shows (it went to a menu, or the program hangs) is not submitted
// blindly; the texts after it still go.
TEST_F(ZelvioSessionTest, TextThatNeverShowsGetsNoReturnAndTheNextTextGoes)
{
    GatedReader reader(folder);
    ScopedEnvironment readerShell { "SHELL", reader.program.toLocal8Bit() };
    auto session = makeSession(SessionType::Shell);
    session->setTimings({ .typedTextCeiling = 5s });
    ASSERT_TRUE(session->startShell());
    ASSERT_TRUE(test::waitFor([&] { return output.contains("starting"); }, 5000));
    reader.step();
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isBracketedPasteEnabled(); }, 5000));

    session->sendText(QStringLiteral("first"));
    session->sendText(QStringLiteral("second"));
    EXPECT_EQ(*log, QStringList { QStringLiteral("input:\x1b[200~first\x1b[201~") });
    clock.advance(4999ms);
    EXPECT_EQ(log->size(), 1);
    clock.advance(1ms);
    EXPECT_EQ(*log, (QStringList { QStringLiteral("input:\x1b[200~first\x1b[201~"), QStringLiteral("input:\x1b[200~second\x1b[201~") }));
}

// An agent that never turns on bracketed paste (an older or another program) must not lose
// the text: after the ceiling it is typed as it is, and its Return follows once it shows.
TEST_F(ZelvioSessionTest, AnAgentThatNeverShowsItReadsItsKeysGetsTheTextAfterTheCeiling)
{
    GatedReader reader(folder);
    auto session = makeSession(SessionType::Agent);
    session->setExecutablePath(reader.program);
    session->setTimings({ .typedTextCeiling = 5s });
    ASSERT_TRUE(session->startAgent());
    ASSERT_TRUE(test::waitFor([&] { return output.contains("starting"); }, 10000));

    session->sendText(QStringLiteral("say hello"));
    clock.advance(4999ms);
    EXPECT_TRUE(log->isEmpty()) << log->join(u'|').toStdString();
    clock.advance(1ms);
    ASSERT_EQ(*log, QStringList { QStringLiteral("input:say hello") });
    // The terminal still echoes for the program, so the text shows and the Return follows.
    ASSERT_TRUE(test::waitFor([&] { return log->last() == QStringLiteral("input:\r"); }, 5000)) << log->join(u'|').toStdString();
}

TEST_F(ZelvioSessionTest, StopInterruptsTwiceThenStopsTheTerminalAndReportsNoClose)
{
    auto session = makeSession(SessionType::Agent);
    session->setExecutablePath(installAgent());
    session->setHookToken(QByteArray(64, 'f'));
    int closed = 0;
    session->onSessionClosed = [&](const QUuid&) { ++closed; };
    ASSERT_TRUE(session->startAgent());
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(agentOut); }, 10000)) << output.toStdString();

    session->stop();
    session->stop(); // harmless
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(*log, (QStringList { QStringLiteral("interrupt"), QStringLiteral("interrupt") }));
    clock.advance(99ms);
    EXPECT_EQ(log->size(), 2);

    const auto received = [&] {
        QFile file(agentOut + QStringLiteral(".signals"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The interrupts travel through the terminal's writer thread and line discipline; on the
    // real clock the 0.1 s covers that, on the manual one the program must have heard them
    // before the time runs out.
    ASSERT_TRUE(test::waitFor([&] { return received().contains("interrupt 1"); }, 5000));
    clock.advance(1ms);
    EXPECT_EQ(log->last(), QStringLiteral("stop"));
    EXPECT_TRUE(test::waitFor([&] { return received().contains("terminated"); }, 5000));
    // Two interrupts sent back to back may reach the program as one; the terminal's stop
    // comes after them.
    EXPECT_TRUE(received().startsWith("interrupt 1\n")) << received().toStdString();
    EXPECT_TRUE(received().endsWith("terminated\n")) << received().toStdString();
    QTest::qWait(50);
    EXPECT_EQ(closed, 0);
}

TEST_F(ZelvioSessionTest, AProgramThatEndsByItselfIsReportedOnce)
{
    ScopedEnvironment exitAtOnce("FAKE_AGENT_EXIT", "0");
    auto session = makeSession(SessionType::Agent);
    session->setExecutablePath(installAgent());
    QList<QUuid> closed;
    session->onSessionClosed = [&](const QUuid& id) { closed << id; };
    ASSERT_TRUE(session->startAgent());
    ASSERT_TRUE(test::waitFor([&] { return !closed.isEmpty(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(closed, QList<QUuid> { session->id() });
    EXPECT_FALSE(session->isRunning());
}

TEST_F(ZelvioSessionTest, AStartThatFailsIsReportedAsFailed)
{
    SessionConfig config;
    config.id = QUuid::createUuid();
    config.workingDirectory = SessionConfig::directoryUrl(folder);
    ZelvioSession detached(config, [] { return std::unique_ptr<TerminalProvider>(); });
    QStringList failures;
    detached.onStartFailed = [&](const QUuid&, const QString& reason) { failures << reason; };
    EXPECT_FALSE(detached.startAgent());
    EXPECT_FALSE(detached.isRunning());
    ASSERT_EQ(failures.size(), 1);

    // A shell that cannot be run ends right away: the session closes once.
    ScopedEnvironment missing("SHELL", "/nonexistent/shell");
    auto session = makeSession(SessionType::Shell);
    int closed = 0;
    session->onSessionClosed = [&](const QUuid&) { ++closed; };
    session->startShell();
    EXPECT_TRUE(test::waitFor([&] { return closed == 1; }, 5000));
    EXPECT_FALSE(session->isRunning());
}

// A login shell of fish's family runs its profile before the agent can start; a profile may
// take seconds. The stand-in waits at a gate the test opens, then hands over its environment.
TEST_F(ZelvioSessionTest, AnAgentUnderASlowNonPosixLoginShellStartsWithoutHoldingTheWindow)
{
    const QString agent = installAgent();
    for (const bool stopsFirst : { false, true }) {
        SCOPED_TRACE(stopsFirst ? "stopped while the profile runs" : "started");
        const QString shellFolder = test::makeTempDir(QStringLiteral("slow-shell"));
        const QString gatePath = shellFolder + QStringLiteral("/gate");
        ASSERT_EQ(::mkfifo(gatePath.toLocal8Bit().constData(), 0600), 0);
        const int gate = ::open(gatePath.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(gate, 0);
        const QString shell = shellFolder + QStringLiteral("/fish");
        QFile script(shell);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Called as `fish -l -i -c <command>`.
        script.write("#!/bin/sh\nread -r _ < \"$(dirname \"$0\")/gate\"\nexport FAKE_AGENT_PROFILE=slow\nexec /bin/sh -c \"$4\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ScopedEnvironment slowShell { "SHELL", shell.toLocal8Bit() };
        QFile::remove(agentOut);

        auto session = makeSession(SessionType::Agent);
        session->setExecutablePath(agent);
        ASSERT_TRUE(session->startAgent()) << "the start came back only once the profile had run";
        // Starting: it can be closed and take prompts, but nothing runs in its terminal yet.
        EXPECT_TRUE(session->isRunning());
        EXPECT_FALSE(session->terminalProvider()->isRunning());
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        EXPECT_TRUE(test::waitFor([&] { return ticked; }));
        EXPECT_FALSE(session->terminalProvider()->isRunning());

        if (stopsFirst)
            session->stop();
        EXPECT_EQ(::write(gate, "\n", 1), 1);
        if (stopsFirst) {
            // The environment read for a stopped start starts nothing once it comes.
            EXPECT_TRUE(test::waitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
            QCoreApplication::processEvents();
            EXPECT_FALSE(session->terminalProvider()->isRunning());
            EXPECT_FALSE(session->isRunning());
        } else {
            ASSERT_TRUE(test::waitFor([&] { return QFile::exists(agentOut); }, 10000)) << output.toStdString();
            QFile record(agentOut);
            ASSERT_TRUE(record.open(QIODevice::ReadOnly));
            EXPECT_TRUE(record.readAll().split('\0').contains("PROFILE=slow")) << "the agent lacks the profile's environment";
            EXPECT_TRUE(session->isRunning());
        }
        ::close(gate);
    }
}

TEST_F(ZelvioSessionTest, PromptsGoThroughAProviderThatTakesThemElseIntoTheTerminal)
{
    struct Case {
        const char* name;
        bool directMessaging;
        bool ready;
        bool fails;
        bool expectSent;
        bool expectTyped;
    };
    const Case cases[] = {
        { "claude code types", false, true, false, false, true },
        { "ready opencode posts", true, true, false, true, false },
        { "opencode not ready types", true, false, false, false, true },
        { "failed post types once", true, true, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        // A shell takes typed text at once; which way the prompt goes is the provider's matter.
        auto session = makeSession(SessionType::Shell);
        ASSERT_TRUE(session->startShell());
        auto provider = std::make_shared<test::FakeAgentProvider>(AgentProviderType::OpenCode, c.directMessaging);
        provider->ready = c.ready;
        if (c.fails)
            provider->sendError = AgentError { QStringLiteral("PROVIDER_NOT_READY"), QStringLiteral("down"), {} };
        session->setAgentProvider(provider);

        session->sendMessage(QStringLiteral("hola"), true);
        if (c.expectTyped)
            EXPECT_TRUE(test::waitFor([&] { return log->contains(QStringLiteral("input:\r")); }, 5000));
        else
            QTest::qWait(20);

        EXPECT_EQ(!provider->sent.isEmpty(), c.expectSent);
        if (c.expectSent) {
            EXPECT_EQ(provider->sentSessionIds.first(), upperUuidText(session->id()));
        }
        EXPECT_EQ(log->count(QStringLiteral("input:hola")), c.expectTyped ? 1 : 0);
        EXPECT_EQ(log->count(QStringLiteral("input:\r")), c.expectTyped ? 1 : 0);
    }
}

TEST_F(ZelvioSessionTest, CompanionShellIsMadeOnceAndStoppedFirst)
{
    auto session = makeSession(SessionType::Agent, QStringLiteral("Backend"));
    QList<QByteArray> forwarded;
    session->onShellOutput = [&](const QUuid& id, const QByteArray& bytes) {
        EXPECT_EQ(id, session->id());
        forwarded << bytes;
    };
    ZelvioSession* shell = session->ensureShellSession();
    EXPECT_EQ(session->ensureShellSession(), shell);
    EXPECT_EQ(shell->config().name, QStringLiteral("Backend - Shell"));
    EXPECT_EQ(shell->config().type, SessionType::Shell);
    EXPECT_TRUE(shell->isRunning());
    EXPECT_TRUE(test::waitFor([&] { return !forwarded.isEmpty(); }, 5000));

    QPointer<ZelvioSession> weakShell(shell);
    log->clear();
    session->stop();
    EXPECT_EQ(session->shellSession(), nullptr);
    EXPECT_FALSE(weakShell && weakShell->isRunning());
    // The shell's two interrupts come before the session's own.
    EXPECT_EQ(log->count(QStringLiteral("interrupt")), 4);
}

TEST_F(ZelvioSessionTest, UserInputIsReportedAndTheTaskStoreIsMadeOnce)
{
    auto session = makeSession(SessionType::Shell);
    QList<QUuid> inputs;
    session->onUserInput = [&](const QUuid& id) { inputs << id; };
    session->terminalDidReceiveUserInput();
    EXPECT_TRUE(inputs.isEmpty()) << "reported later, not inside the terminal's call";
    EXPECT_TRUE(test::waitFor([&] { return inputs.size() == 1; }));

    TaskStore* store = session->taskStore();
    EXPECT_EQ(session->taskStore(), store);
    EXPECT_EQ(store->filePath(), folder + QStringLiteral("/.zelvio/tasks/") + upperUuidText(session->id()) + QStringLiteral(".json"));
}

TEST_F(ZelvioSessionTest, TheGitBadgeTakesTheLatestCountEvenWhenAnOlderOneAnswersLast)
{
    auto session = makeSession(SessionType::Shell);
    QList<std::function<void(std::optional<int>)>> pending;
    session->setGitStatusProbe([&](const QString&, std::function<void(std::optional<int>)> done) { pending << done; });
    session->refreshGitStatus();   // at start: the files were still changed
    session->refreshGitStatus();   // after a commit: nothing left
    ASSERT_EQ(pending.size(), 2);
    pending[1](0);
    pending[0](4);
    EXPECT_TRUE(session->isGitRepository());
    EXPECT_EQ(session->gitChangesCount(), 0);
}

TEST(SessionStartDescription, DependsOnTheSourceAndAddsTheModel)
{
    EXPECT_EQ(L10n::sessionStartDescription(std::nullopt, std::nullopt), L10n::sessionSource(QStringLiteral("unknown")));
    EXPECT_EQ(L10n::sessionStartDescription(QStringLiteral("resume"), QStringLiteral("opus")),
              L10n::sessionResumed() + QStringLiteral(" (opus)"));
    EXPECT_EQ(L10n::sessionStartDescription(QStringLiteral("api"), QString()), L10n::sessionStartedAPI());
    EXPECT_EQ(L10n::sessionStartDescription(QStringLiteral("user"), std::nullopt), L10n::sessionStarted());
    EXPECT_EQ(L10n::sessionStartDescription(QStringLiteral("compact"), std::nullopt), L10n::sessionSource(QStringLiteral("compact")));
}

} // namespace
