// A flood of agent events through the whole application, with the window on screen and its
// debug panel open: a Claude Code session (a stand-in agent that runs the installed hook
// scripts against the real hook server) whose followed transcript receives N short
// assistant lines as fast as a writer can append them. Each line goes the real road: the
// transcript watcher, the provider, the dispatcher, the state, the chat store, both state
// machines and every view that shows them.
//
// Beside it, a flood of tool calls: N PreToolUse and PostToolUse hook calls posted to the real
// hook server on its Unix socket, as the installed hook script posts them, each a card in the
// chat that starts running and then completes.
//
// Reported per flood size: the longest time the GUI thread did not come back to its event
// loop (a 2 ms timer's longest gap; target under 50 ms), the most CPU time it spent in one
// such gap (the same without the time a loaded machine kept it waiting), the time from the first line written
// to the last one in the session's transcript (or to the last call's card completed), and
// that time per event (flat from 10,000 to
// 100,000 events when one event's cost does not grow with the events before it).
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/bench_event_flood. With FLOOD_STALL_TRACE set,
// each new longest gap is printed with the CLOCK_MONOTONIC time it ended, to be lined up with
// `perf record -k CLOCK_MONOTONIC`. The gaps include time the thread was not scheduled: on a
// loaded machine they say more about the machine than about the program.

#include "agents/hooks/hook_channel.h"
#include "agents/hooks/hook_token.h"
#include "core/app_action.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "sessions/session_config.h"
#include "sessions/session_manager.h"
#include "shell/app_delegate.h"
#include "shell/zelvio_app.h"
#include "state/app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace zelvio;

// Runs the installed hook scripts the way Claude Code does, then waits at its prompt.
const QByteArray standInClaude = R"(#!/bin/bash
if [ "$1" = "--version" ]; then echo '9.9.9 (Claude Code)'; exit 0; fi
: > "$PWD/transcript.jsonl"
hook="$PWD/.claude/hooks/zelvio-notify.sh"
printf '{"hook_event_name":"SessionStart","session_id":"flood-1","cwd":"%s","source":"startup","model":"stand-in","transcript_path":"%s/transcript.jsonl"}' "$PWD" "$PWD" | "$hook"
printf '{"hook_event_name":"UserPromptSubmit","session_id":"flood-1","cwd":"%s","prompt":"go"}' "$PWD" | "$hook"
touch "$PWD/hooks-sent"
exec cat > /dev/null
)";

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The private home, the stand-in agent on PATH and the application on top of them.
class FloodWorld {
public:
    FloodWorld()
    {
        const QString root = m_home.path();
        for (const char* sub : { "/.config/Zelvio", "/.local/share", "/.cache", "/run", "/agents", "/project" })
            QDir().mkpath(root + QLatin1String(sub));
        QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile agent(root + QStringLiteral("/agents/claude"));
        agent.open(QIODevice::WriteOnly);
        agent.write(standInClaude);
        agent.close();
        agent.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QSettings settings;
        settings.setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        settings.setValue(QStringLiteral("showFSMDebug"), true);
        settings.sync();

        ZelvioAppOptions options;
        options.platform.hookToken = HookToken::establish();
        m_token = options.platform.hookToken;
        options.platform.sessions.startDelay = std::chrono::milliseconds(0);
        options.platform.sessions.restoreSpacing = std::chrono::milliseconds(0);
        options.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
        options.sessionBus = QDBusConnection(QStringLiteral("no-session-bus"));
        options.useTrayIcon = false;
        options.companionPort = 0;
        options.exitApplication = [this](int) { m_exited = true; };
        m_app = std::make_unique<ZelvioApp>(std::move(options));
        m_app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        m_app->start();
        m_ready = waitUntil([&] { return m_app->isLaunchFinished() && m_app->platform().agentHookServer()->isRunning(); }, 20000);
        if (!m_ready)
            return;
        m_app->window()->resize(1400, 900);

        ActionDispatcher& dispatcher = *m_app->platform().actionDispatcher();
        dispatcher.dispatch(action::CreateSession { QStringLiteral("flood"), SessionConfig::directoryUrl(projectFolder()),
                                                    QStringLiteral("claude_code") });
        const QList<SessionConfig> saved = m_app->platform().sessionManager()->savedSessions();
        m_ready = !saved.isEmpty();
        if (!m_ready)
            return;
        m_sessionId = saved.constLast().id;
        AppState& state = *m_app->platform().appState();
        m_ready = waitUntil([&] {
            return QFile::exists(projectFolder() + QStringLiteral("/hooks-sent"))
                && state.sessions().value(m_sessionId).agentSessionId == QStringLiteral("flood-1")
                && state.sessions().value(m_sessionId).isProcessing;
        }, 30000);
    }

    ~FloodWorld()
    {
        if (m_app && !m_app->isQuitting()) {
            m_app->requestQuit();
            waitUntil([&] { return m_exited; }, 10000);
        }
        m_app.reset();
    }

    bool isReady() const { return m_ready; }
    QString projectFolder() const { return m_home.path() + QStringLiteral("/project"); }
    qsizetype transcriptLength() const
    {
        return m_app->platform().appState()->sessions().value(m_sessionId).messages.size();
    }
    // Whether the newest entry with `id` is a completed call (looked for from the end).
    bool isCompleted(const QString& id) const
    {
        const QList<ChatMessage>& messages = m_app->platform().appState()->sessions().value(m_sessionId).messages;
        for (qsizetype i = messages.size() - 1; i >= 0 && i >= messages.size() - 16; --i) {
            if (messages.at(i).id == id)
                return messages.at(i).isComplete;
        }
        return false;
    }
    QByteArray token() const { return m_token; }
    QByteArray sessionText() const { return upperUuidText(m_sessionId).toLatin1(); }

    static void prepareEnvironment(const QString& root)
    {
        qputenv("HOME", root.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/.cache")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toLocal8Bit());
        qputenv("PATH", (root + QStringLiteral("/agents:") + qEnvironmentVariable("PATH")).toLocal8Bit());
        qputenv("SHELL", "/bin/bash");
    }

private:
    struct Home {
        QString path() const { return qEnvironmentVariable("HOME"); }
    } m_home;
    std::unique_ptr<ZelvioApp> m_app;
    QUuid m_sessionId;
    QByteArray m_token;
    bool m_ready = false;
    bool m_exited = false;
};

// The longest gap between two turns of a 2 ms timer: how long the GUI thread was away from
// its event loop.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNanoseconds();
            if (now - m_last > m_longest && qEnvironmentVariableIsSet("FLOOD_STALL_TRACE")) {
                timespec t;
                clock_gettime(CLOCK_MONOTONIC, &t);
                std::fprintf(stderr, "stall %.3f ms (%.3f ms on the CPU) ending at %ld.%09ld\n", double(now - m_last) / 1e6,
                             double(cpu - m_lastCpu) / 1e6, long(t.tv_sec), long(t.tv_nsec));
            }
            m_longest = std::max(m_longest, now - m_last);
            m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_lastCpu = threadCpuNanoseconds();
        m_longestCpu = 0;
        m_timer.start();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    // The most CPU time the GUI thread used between two turns: the stall without the time a
    // busy machine did not let it run.
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestCpu = 0;

    static qint64 threadCpuNanoseconds()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
};

QByteArray assistantLine(int index)
{
    return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Step )"
        + QByteArray::number(index) + R"( done."}]}})" "\n";
}

struct FloodRun {
    double totalMs = -1;
    double longestStallMs = -1;
    double longestStallCpuMs = -1;
};

FloodRun flood(FloodWorld& world, int count)
{
    FloodRun run;
    const qsizetype before = world.transcriptLength();
    QFile transcript(world.projectFolder() + QStringLiteral("/transcript.jsonl"));
    if (!transcript.open(QIODevice::WriteOnly | QIODevice::Append))
        return run;
    StallProbe probe;
    QElapsedTimer clock;
    std::atomic<bool> written = false;
    probe.start();
    clock.start();
    // The agent writes a line at a time, as fast as it can.
    std::thread writer([&] {
        QByteArray chunk;
        for (int i = 0; i < count; ++i) {
            chunk += assistantLine(i);
            if (chunk.size() > 16 * 1024 || i + 1 == count) {
                transcript.write(chunk);
                transcript.flush();
                chunk.clear();
            }
        }
        written = true;
    });
    const bool arrived = waitUntil([&] { return world.transcriptLength() >= before + count; }, 3'600'000);
    const double total = double(clock.nsecsElapsed()) / 1e6;
    writer.join();
    if (!arrived)
        return run;
    run.totalMs = total;
    run.longestStallMs = probe.longestMs();
    run.longestStallCpuMs = probe.longestCpuMs();
    return run;
}

// One hook call as the hook script makes it: a connection of its own, the request, the answer.
bool postHook(const QByteArray& socketPath, const QByteArray& token, const QByteArray& session, const QByteArray& body)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), std::min<size_t>(socketPath.size(), sizeof(address.sun_path) - 1));
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const QByteArray request = "POST /claude-event HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                               "X-Zelvio-Token: " + token + "\r\nX-Zelvio-Session: " + session
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (qsizetype written = 0; sent && written < request.size();) {
        const ssize_t n = ::write(fd, request.constData() + written, size_t(request.size() - written));
        sent = n > 0;
        written += n;
    }
    char answer[512];
    const bool answered = sent && ::read(fd, answer, sizeof(answer)) > 0;
    ::close(fd);
    return answered;
}

FloodRun toolFlood(FloodWorld& world, int count)
{
    FloodRun run;
    const QByteArray socketPath = HookChannel::defaultSocketPath().toLocal8Bit();
    const QByteArray token = world.token();
    const QByteArray session = world.sessionText();
    const QByteArray cwd = world.projectFolder().toUtf8();
    const QString lastId = QStringLiteral("toolu_%1").arg(count - 1);
    StallProbe probe;
    QElapsedTimer clock;
    std::atomic<bool> failed = false;
    probe.start();
    clock.start();
    std::thread agent([&] {
        for (int i = 0; i < count && !failed; ++i) {
            const QByteArray id = "toolu_" + QByteArray::number(i);
            const QByteArray input = R"({"command":"echo )" + QByteArray::number(i) + R"("})";
            const QByteArray common = R"("session_id":"flood-1","cwd":")" + cwd + R"(","tool_name":"Bash","tool_use_id":")" + id
                + R"(","tool_input":)" + input;
            if (!postHook(socketPath, token, session, R"({"hook_event_name":"PreToolUse",)" + common + "}")
                || !postHook(socketPath, token, session,
                             R"({"hook_event_name":"PostToolUse",)" + common
                                 + R"(,"tool_response":{"stdout":")" + QByteArray::number(i) + R"(","stderr":"","interrupted":false}})"))
                failed = true;
        }
    });
    const bool arrived = waitUntil([&] { return failed || world.isCompleted(lastId); }, 3'600'000);
    const double total = double(clock.nsecsElapsed()) / 1e6;
    agent.join();
    if (!arrived || failed)
        return run;
    run.totalMs = total;
    run.longestStallMs = probe.longestMs();
    run.longestStallCpuMs = probe.longestCpuMs();
    return run;
}

FloodWorld* sharedWorld()
{
    static FloodWorld* world = new FloodWorld;   // ended by main() before the application goes
    return world;
}

void runFlood(benchmark::State& state, FloodRun (*flood)(FloodWorld&, int))
{
    FloodWorld* world = sharedWorld();
    if (!world->isReady())
        return state.SkipWithError("the application or its agent session did not come up");
    const int count = int(state.range(0));
    std::vector<FloodRun> runs;
    for (auto _ : state) {
        const FloodRun run = flood(*world, count);
        if (run.totalMs < 0)
            return state.SkipWithError("the flood did not reach the session's transcript");
        state.SetIterationTime(run.totalMs / 1000.0);
        runs.push_back(run);
    }
    double longest = 0;
    double longestCpu = 0;
    double total = 0;
    for (const FloodRun& run : runs) {
        longest = std::max(longest, run.longestStallMs);
        longestCpu = std::max(longestCpu, run.longestStallCpuMs);
        total += run.totalMs;
    }
    total /= double(runs.size());
    state.counters["events"] = count;
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_stall_cpu_ms"] = longestCpu;
    state.counters["total_ms"] = total;
    state.counters["us_per_event"] = total * 1000.0 / count;
}

void BM_TranscriptFlood(benchmark::State& state)
{
    runFlood(state, flood);
}
BENCHMARK(BM_TranscriptFlood)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Each tool call is two hook calls and one chat card.
void BM_ToolCallFlood(benchmark::State& state)
{
    runFlood(state, toolFlood);
}
BENCHMARK(BM_ToolCallFlood)->Arg(3'000)->Arg(30'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelvio-flood-home-XXXXXX"));
    FloodWorld::prepareEnvironment(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete sharedWorld();
    return 0;
}
