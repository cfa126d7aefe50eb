// PTYManager against real children on real pseudo-terminals.

#include "sessions/pty/pty_manager.h"

#include "core/own_thread.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace zelvio;
using namespace std::chrono_literals;
using zelvio::test::waitFor;

namespace {

// Alive means running or stopped; a zombie waiting for its parent counts as gone.
bool isProcessAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means that the process has ended and its parent has collected it.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may hold spaces or a ) itself, so the last ) is
    // the one that ends it. In "12 (a) b) S 1" the state letter S is two places further on.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

// Holds one manager and collects what it reports: output gathers all bytes and exits has one entry
// per reported ending, so a double report shows as a second entry.
class PtyManagerTest : public ::testing::Test {
protected:
    void SetUp() override { wire(); }
    void TearDown() override
    {
        // Read before the reset, since the process id cannot be asked for afterwards. It is -1
        // when nothing runs, and then there is nothing to wait for.
        const pid_t pid = pty->childPid();
        // Destroying the manager has to end the child. The wait after it keeps a stubborn child
        // from running on into the next test.
        pty.reset();
        if (pid > 0)
            waitFor([&] { return !isProcessAlive(pid); }, 3000);
    }

    // Puts a new manager with the present config in place of the old one and connects the
    // callbacks again. A test that changes config has to call this before it starts a child.
    void wire()
    {
        pty = std::make_unique<PTYManager>(config);
        pty->onData = [this](const QByteArray& bytes) { output += bytes; };
        pty->onExit = [this](int code) { exits.push_back(code); };
    }

    // Without an environment the child gets the one of the test program, with the terminal's
    // variables set.
    bool startShell(const QString& script, const std::optional<EnvironmentMap>& environment = std::nullopt)
    {
        return pty->start("/bin/sh", { "-c", script }, environment, std::nullopt, 80, 24);
    }

    bool waitForOutput(const QByteArray& text, int timeoutMs = 5000)
    {
        // Searches everything since the last clear, so a text that was already seen is found at
        // once. Tests that wait twice use different marks.
        return waitFor([&] { return output.contains(text); }, timeoutMs);
    }

    // Gives a wrongly sent second report time to arrive.
    void settle() { waitFor([] { return false; }, 200); }

    // Short, so that the clean-up of a child that ignores SIGTERM takes half a second.
    PTYManagerConfig config { .killTimeout = std::chrono::milliseconds(500) };
    std::unique_ptr<PTYManager> pty;
    QByteArray output;
    std::vector<int> exits;
};

TEST_F(PtyManagerTest, ReportsEachWayOfEndingOnceAfterAllOutput)
{
    struct Case {
        QString executable;
        QStringList arguments;
        // The child's own exit code, or the negative number of the signal that ended it: kill -9
        // gives -9. A program that cannot be run gives 127, as in a shell.
        int exitCode;
        QByteArray lastOutput;
    };
    const Case cases[] = {
        { "/bin/sh", { "-c", "printf 'bye'; exit 3" }, 3, "bye" },
        { "/bin/sh", { "-c", "printf 'killed'; kill -9 $$" }, -9, "killed" },
        { "/bin/sh", { "-c", "head -c 300000 /dev/zero | tr '\\0' x; printf END" }, 0, "END" },
        { "/nonexistent/agent", {}, 127, "cannot run /nonexistent/agent" },
    };
    // One manager runs all cases in turn, so each also shows that a start is possible after the
    // previous child has ended.
    for (const Case& c : cases) {
        output.clear();
        exits.clear();
        ASSERT_TRUE(pty->start(c.executable, c.arguments, std::nullopt, std::nullopt, 80, 24));
        ASSERT_TRUE(waitFor([&] { return !exits.empty(); })) << c.executable.toStdString();
        // Without this pause a second report could arrive after the comparison and go unseen.
        settle();
        EXPECT_EQ(exits, std::vector<int> { c.exitCode }) << c.arguments.join(' ').toStdString();
        // The text has to be at the very end, so output lost or delivered late before the exit is
        // noticed. The trimmed form allows for the line break after the message of a failed start.
        EXPECT_TRUE(output.endsWith(c.lastOutput) || output.trimmed().endsWith(c.lastOutput)) << output.right(80).toStdString();
        EXPECT_FALSE(pty->isRunning());
    }
}

TEST_F(PtyManagerTest, DeliversAFloodCompletelyBeforeTheExit)
{
    // The child writes 2,000,000 bytes, about thirty times what may be buffered, so the limit is
    // reached again and again.
    config.maxBufferedOutput = 64 * 1024; // the reader has to wait for the main thread
    config.maxDeliveryBytes = 8 * 1024;
    wire();
    ASSERT_TRUE(startShell("head -c 2000000 /dev/zero | tr '\\0' x"));
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }, 20000));
    // Counted right after the exit was seen, so bytes that came later than the report would be
    // missing here.
    EXPECT_EQ(output.count('x'), 2000000);
    EXPECT_EQ(exits, std::vector<int> { 0 });
}

TEST_F(PtyManagerTest, SecondStartWhileRunningIsRefused)
{
    // The sleep keeps the first child running during the second start, which must leave its
    // process id and output alone.
    ASSERT_TRUE(startShell("echo first; sleep 5"));
    const pid_t first = pty->childPid();
    EXPECT_FALSE(startShell("echo second"));
    EXPECT_EQ(pty->childPid(), first);
    EXPECT_TRUE(waitForOutput("first"));
    settle();
    EXPECT_FALSE(output.contains("second"));
}

TEST_F(PtyManagerTest, ChildGetsThePreparedEnvironment)
{
    // TERM is wrong on purpose and must be replaced, while HOSTNAME must be kept. HOME is left
    // out, to show that a given map is not filled up from the test's own environment. PATH is
    // needed to find the bare env.
    const EnvironmentMap given { { "ZELVIO_PROBE", "yes" }, { "TERM", "dumb" }, { "HOSTNAME", "given-host" },
                                 { "PATH", qEnvironmentVariable("PATH") } };
    struct Case {
        const char* name;
        QString executable;
        std::optional<EnvironmentMap> environment;
        QStringList expectedLines;
        QStringList absentLines;
    };
    const Case cases[] = {
        { "given map", "/usr/bin/env", given,
          { "ZELVIO_PROBE=yes", "TERM=xterm-256color", "COLORTERM=truecolor", "LANG=en_US.UTF-8", "HOSTNAME=given-host" },
          { "HOME=" + qEnvironmentVariable("HOME") } },
        { "bare program name keeps the map", "env", given, { "ZELVIO_PROBE=yes", "TERM=xterm-256color" }, {} },
        { "own environment", "/usr/bin/env", std::nullopt,
          { "HOME=" + qEnvironmentVariable("HOME"), "TERM=xterm-256color", "COLORTERM=truecolor" }, { "ZELVIO_PROBE=yes" } },
    };
    for (const Case& c : cases) {
        output.clear();
        exits.clear();
        ASSERT_TRUE(pty->start(c.executable, {}, c.environment, std::nullopt, 80, 24)) << c.name;
        ASSERT_TRUE(waitFor([&] { return !exits.empty(); })) << c.name;
        // The terminal turns each line feed into \r\n. Whole lines are compared, so a longer value
        // with the same beginning does not count.
        const QStringList lines = QString::fromUtf8(output).split("\r\n");
        for (const QString& line : c.expectedLines)
            EXPECT_TRUE(lines.contains(line)) << c.name << ": " << line.toStdString();
        for (const QString& line : c.absentLines)
            EXPECT_FALSE(lines.contains(line)) << c.name << ": " << line.toStdString();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("LANG="); }));
        // The host's name differs from machine to machine, so only the presence of the variable is
        // checked.
        if (!c.environment) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("HOSTNAME="); }));
        }
    }
}

// A checkout can hold a file named like the program a session starts: a bare name must find
// the real program on PATH, never the file in the session's folder.
TEST_F(PtyManagerTest, BareProgramNamesAreLookedUpOnPathOnly)
{
    const QString checkout = test::makeTempDir(QStringLiteral("checkout"));
    const QString bin = test::makeTempDir(QStringLiteral("bin"));
    // Writes a small script that prints the given word, so the output tells which of two files of
    // the same name was run.
    const auto script = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho " + text + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // zelvio-probe is in both folders and only-here just in the checkout, so a wrong lookup prints
    // HIJACKED instead of failing quietly.
    script(checkout + "/zelvio-probe", "HIJACKED");
    script(checkout + "/only-here", "HIJACKED");
    script(bin + "/zelvio-probe", "REAL");

    struct Case {
        const char* program;
        QString path;
        QByteArray expected;
        int exitCode;
    };
    // The last case has an empty PATH, which must find nothing: there is no default list of
    // folders to fall back on.
    const Case cases[] = {
        { "zelvio-probe", bin, "REAL", 0 },
        // Empty and relative PATH entries would name the session's folder.
        { "zelvio-probe", ":.:bin:" + bin, "REAL", 0 },
        { "only-here", "/usr/bin:.", "zelvio: cannot run only-here", 127 },
        { "only-here", "", "zelvio: cannot run only-here", 127 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with PATH " + c.path.toStdString());
        output.clear();
        exits.clear();
        // The child starts inside the checkout, which is what an entry such as "." would refer to.
        ASSERT_TRUE(pty->start(c.program, {}, EnvironmentMap { { "PATH", c.path } }, checkout, 80, 24));
        ASSERT_TRUE(waitFor([&] { return !exits.empty(); }));
        EXPECT_TRUE(output.contains(c.expected)) << output.toStdString();
        EXPECT_FALSE(output.contains("HIJACKED")) << output.toStdString();
        EXPECT_EQ(exits, std::vector<int> { c.exitCode });
    }
}

TEST(ProgramForExecutable, ResolvesBareNamesOnAbsolutePathFoldersOnly)
{
    // A name with a slash is taken as it stands, without PATH and without a check that the file
    // exists, as ./tool shows.
    EXPECT_EQ(programForExecutable("/bin/sh", ""), QStringLiteral("/bin/sh"));
    EXPECT_EQ(programForExecutable("./tool", "/usr/bin"), QStringLiteral("./tool"));
    // The relative entry is passed over, /nonexistent has no sh, and the third entry gives
    // /bin/sh.
    EXPECT_EQ(programForExecutable("sh", "relative:/nonexistent:/bin"), QStringLiteral("/bin/sh"));
    EXPECT_EQ(programForExecutable("sh", "relative:."), std::nullopt);
    EXPECT_EQ(programForExecutable("", "/bin"), std::nullopt);
    // A folder of that name is no program.
    const QString bin = test::makeTempDir(QStringLiteral("bin"));
    // Folders usually carry the execute bit too, so a test for that bit alone would accept this
    // one.
    QDir().mkpath(bin + "/tool");
    EXPECT_EQ(programForExecutable("tool", bin), std::nullopt);
}

TEST_F(PtyManagerTest, RunsInTheWorkingDirectoryAndFollowsResizes)
{
    const QString folder = zelvio::test::makeTempDir("pty-cwd");
    ASSERT_TRUE(pty->start("/bin/sh", {}, std::nullopt, folder, 90, 20));
    // The terminal echoes what is typed, so the mark is a sum: the echo shows done-$((0+1)) and
    // only the shell's answer reads done-1.
    pty->write("pwd; stty size; echo done-$((0+1))\n");
    ASSERT_TRUE(waitForOutput("done-1\r\n"));
    // The shell may print the path with symbolic links resolved or as given, and both are right.
    EXPECT_TRUE(output.contains(QDir(folder).canonicalPath().toUtf8() + "\r\n") || output.contains(folder.toUtf8() + "\r\n"));
    // stty prints rows before columns, the reverse of the order in start: 90 by 20 is shown as 20
    // 90.
    EXPECT_TRUE(output.contains("\r\n20 90\r\n"));

    pty->resize(120, 40);
    // If a width of zero got through, the size read below would no longer be 40 120.
    pty->resize(0, 40); // ignored
    pty->write("stty size; echo done-$((0+2))\n");
    ASSERT_TRUE(waitForOutput("done-2\r\n"));
    EXPECT_TRUE(output.contains("\r\n40 120\r\n"));
}

TEST_F(PtyManagerTest, LongInputArrivesWholeAndInOrder)
{
    // Raw mode is needed because a terminal in line mode holds input back until a line ends and
    // limits its length. od prints one byte per line, so the line numbers from grep are the
    // positions of the marked bytes.
    ASSERT_TRUE(startShell("stty raw -echo; echo READY; head -c 5001 | od -An -v -c -w1 | grep -n '[bcZ]' | tr -d ' \\n'; echo"));
    // Text written before raw mode is on would still pass through line mode.
    ASSERT_TRUE(waitForOutput("READY"));
    QByteArray text(5000, 'a');
    // Index 1023 is byte 1024 and index 2047 is byte 2048. The Z comes after all 5000 bytes, as
    // number 5001, so a lost or swapped byte changes the numbers or leaves head waiting.
    text[1023] = 'b';
    text[2047] = 'c';
    pty->write(text);
    pty->write("Z"); // queued behind the long text, as the delayed Return of a prompt is
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }));
    EXPECT_TRUE(output.contains("1024:b2048:c5001:Z")) << output.toStdString();
}

TEST_F(PtyManagerTest, ChildInheritsNoDescriptorsAndNoSignalSettings)
{
    int leaked[2];
    // Such a pipe survives an exec, so it appears in the child unless the manager sees to it.
    ASSERT_EQ(::pipe(leaked), 0); // no close-on-exec
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal and a blocked one are both kept across fork and exec, so the child would
    // start with them unless they are reset.
    sigaction(SIGINT, &ignore, &previous);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);

    // The shell lists its own descriptors first. The exec then puts grep in its place, which
    // reports the signal settings it inherited.
    ASSERT_TRUE(startShell("ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
    const int master = pty->masterFd();
    // The manager's end of the terminal must not pass to other programs that the application
    // starts.
    EXPECT_TRUE(::fcntl(master, F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(waitFor([&] { return !exits.empty(); }));

    // Puts the test program's own signal settings back for the tests that follow.
    sigaction(SIGINT, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::close(leaked[0]);
    ::close(leaked[1]);

    const QString text = QString::fromUtf8(output);
    // Everything before the first "Sig" is the list from ls, one descriptor number per entry.
    const QStringList descriptors = text.section("Sig", 0, 0).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    // The shell itself may hold one descriptor of its own (10 or above) for the script.
    for (const QString& fd : descriptors)
        EXPECT_TRUE(fd.toInt() <= 2 || fd.toInt() >= 10) << "inherited descriptor " << fd.toStdString();
    // Both masks have one bit per signal, so all zeros means none blocked and none ignored.
    EXPECT_TRUE(text.contains("SigBlk:\t0000000000000000")) << text.toStdString();
    EXPECT_TRUE(text.contains("SigIgn:\t0000000000000000")) << text.toStdString();
}

TEST_F(PtyManagerTest, StopEndsAChildThatIgnoresTermAfterTheKillTimeout)
{
    config.killTimeout = 600ms;
    wire();
    // With these three ignored, SIGKILL is what is left to end the loop.
    ASSERT_TRUE(startShell("trap '' INT TERM HUP; echo READY; while :; do sleep 1; done"));
    ASSERT_TRUE(waitForOutput("READY"));
    const pid_t pid = pty->childPid();
    pty->stop();
    // stop does not wait for the child: the manager already counts as stopped while the process
    // lives on until the timeout.
    EXPECT_FALSE(pty->isRunning());
    EXPECT_EQ(pty->childPid(), -1);
    // Well below the 600 ms, so a child gone by now was killed too early.
    QTest::qWait(200);
    EXPECT_TRUE(isProcessAlive(pid)) << "killed before the timeout";
    EXPECT_TRUE(waitFor([&] { return !isProcessAlive(pid); }, 5000));
    settle();
    // An ending brought about by stop is not reported through onExit.
    EXPECT_TRUE(exits.empty());
}

TEST_F(PtyManagerTest, StopReachesTheForegroundJobOfAnInteractiveShell)
{
    // The interactive shell ignores SIGTERM and lives until the kill timeout; its job, in a
    // process group of its own, must end at once.
    config.killTimeout = 1500ms;
    wire();
    ASSERT_TRUE(pty->start("/bin/sh", { "-i" }, std::nullopt, std::nullopt, 80, 24));
    // The job ignores the hangup, and that stays so after the exec, so losing the terminal does
    // not end it. The exec also keeps the process id, so the printed number is that of sleep.
    pty->write("sh -c 'trap \"\" HUP; echo JOB=$$; exec sleep 1000'\n");
    // The echo of the typed line has $$ and no digits. The \r makes sure that the whole number has
    // arrived.
    const QRegularExpression jobLine("JOB=(\\d+)\r");
    ASSERT_TRUE(waitFor([&] { return jobLine.match(QString::fromUtf8(output)).hasMatch(); }));
    const pid_t job = jobLine.match(QString::fromUtf8(output)).captured(1).toInt();
    ASSERT_GT(job, 0);
    QTest::qWait(100); // let the job reach its exec
    pty->stop();
    // One second is less than the kill timeout of 1500 ms, so the job must have been reached by
    // the first signal and not by the final kill.
    EXPECT_TRUE(waitFor([&] { return !isProcessAlive(job); }, 1000)) << "the agent's process group outlived the stop";
}

TEST_F(PtyManagerTest, OldChildEndingNeverReportsForTheNextRun)
{
    // Long enough for the old child to end without being killed by the timeout.
    config.killTimeout = 5000ms;
    wire();
    ASSERT_TRUE(startShell("trap '' TERM; echo READY; sleep 0.3; exit 4"));
    ASSERT_TRUE(waitForOutput("READY"));
    const pid_t old = pty->childPid();
    pty->stop();
    // Allowed right after stop, while the old child may still be alive.
    ASSERT_TRUE(startShell("echo SECOND; sleep 5"));
    EXPECT_TRUE(waitFor([&] { return !isProcessAlive(old); }, 3000));
    settle();
    // Neither the old child's ending nor the new one's may show. The second sleeps for 5 s, longer
    // than the 3 s and the short pause waited here.
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(pty->isRunning());
    EXPECT_TRUE(output.contains("SECOND"));
}

TEST_F(PtyManagerTest, WriteAndStopWhenNotRunningDoNothing)
{
    // Nothing was started, so each call has to return without a child or a terminal. Both getters
    // then give -1.
    pty->write("ignored");
    pty->resize(100, 30);
    pty->stop();
    EXPECT_FALSE(pty->isRunning());
    EXPECT_EQ(pty->childPid(), -1);
    EXPECT_EQ(pty->masterFd(), -1);
}

TEST(ExitCode, DecodesWaitStatuses)
{
    // A wait status has the exit code in its second byte and the signal in the low seven bits: 3
    // << 8 is exit code 3, a bare 9 is signal 9. The bit 0x80 marks a core dump and must be masked
    // off.
    EXPECT_EQ(exitCodeFromWaitStatus(3 << 8), 3);
    EXPECT_EQ(exitCodeFromWaitStatus(SIGKILL), -9);
    EXPECT_EQ(exitCodeFromWaitStatus(SIGTERM | 0x80), -15); // with a core dump
    // A stopped child has not ended, so there is no code to decode and the result is -1.
    EXPECT_EQ(exitCodeFromWaitStatus(0x7f | (SIGSTOP << 8)), -1);
}

} // namespace

namespace {

// A terminal's threads carry its child's process id in their names, and the quit's wait for
// them ends once the terminal has stopped its child, even one that ignores SIGTERM.
TEST_F(PtyManagerTest, TerminalThreadsAreNamedAndJoinedAtQuitOnceStopped)
{
    config.killTimeout = 300ms;
    wire();
    ASSERT_TRUE(startShell("trap '' TERM; echo READY; while :; do sleep 1; done"));
    ASSERT_TRUE(waitForOutput("READY"));
    const pid_t pid = pty->childPid();
    // Taken while the child runs, because the threads end with it.
    const QStringList names = test::threadNames();
    // Linux keeps 15 characters of a thread name. The prefix takes nine, which leaves six for the
    // process id, so the expected name is cut the same way.
    for (const char* prefix : {"pty.read.", "pty.wait."})
        EXPECT_TRUE(names.contains((QString::fromLatin1(prefix) + QString::number(pid)).left(15)))
            << prefix << " " << names.join(QLatin1Char(',')).toStdString();
    pty->stop();
    // Waits for the terminal's threads. It comes after stop because they last as long as the
    // child, which here ends only with the kill after 300 ms.
    joinOwnThreads();
    // Checked at once and without waitFor: the child must be gone by the time the join returns.
    EXPECT_FALSE(isProcessAlive(pid)) << "the quit went on before the terminal's child had ended";
}

} // namespace
