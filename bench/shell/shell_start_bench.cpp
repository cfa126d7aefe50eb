// Cold start: from starting a fresh process to the window's first painted frame with the
// hook server accepting connections, with 20 saved sessions in the settings. And the resident
// memory of that process once the voice models are loaded.
//
// Every sample is its own process (this program, run with --child), built the way `zelvio`
// builds the application, on a private home and the offscreen platform.

#include "agents/hooks/hook_token.h"
#include "bench_stats.h"
#include "sessions/session_store.h"
#include "shell/zelvio_app.h"
#include "voice/voice_services_container.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int savedSessionCount = 20;

// Signals the first paint of any widget of the window.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int runChild(int argc, char** argv, bool measureMemory)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));

    zelvio::ZelvioAppOptions options;
    options.platform.hookToken = HookToken::establish();
    options.useTrayIcon = false;
    zelvio::ZelvioApp app(std::move(options));
    FirstPaint paint;
    application.installEventFilter(&paint);
    app.start();

    QTimer poll;
    poll.setInterval(1);
    bool reported = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (reported || !paint.painted || !app.platform().agentHookServer()->isRunning())
            return;
        // Accepting means a client gets in, not just that the listener was asked for.
        QLocalSocket probe;
        probe.connectToServer(app.platform().agentHookServer()->socketPath());
        if (!probe.waitForConnected(50))
            return;
        reported = true;
        std::printf("ready\n");
        std::fflush(stdout);
        if (!measureMemory) {
            QCoreApplication::exit(0);
            return;
        }
        app.shared().voiceManager()->initializeIfNeeded(&app, [&] {
            std::printf("rss %ld loaded %d\n", residentKilobytes(), int(app.shared().voiceManager()->servicesLoaded()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    poll.start();
    const int code = application.exec();
    std::fflush(stdout);
    return code;
}

// A private home with the saved sessions a real user would have.
struct BenchHome {
    QTemporaryDir root;

    BenchHome()
    {
        for (const char* sub : { "/.config/Zelvio", "/.local/share", "/.cache", "/run" })
            QDir().mkpath(root.path() + QLatin1String(sub));
        QFile::setPermissions(root.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString settingsPath = root.path() + QStringLiteral("/.config/Zelvio/Zelvio.conf");
        zelvio::SessionStore store(settingsPath);
        for (int i = 0; i < savedSessionCount; ++i) {
            zelvio::SessionConfig config;
            config.id = QUuid::createUuid();
            config.name = QStringLiteral("session %1").arg(i);
            config.type = i % 2 ? zelvio::SessionType::Shell : zelvio::SessionType::Agent;
            config.workingDirectory = zelvio::SessionConfig::directoryUrl(root.path());
            config.createdAt = zelvio::TaskDate::now();
            config.sortOrder = i;
            store.saveSession(config);
        }
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.path() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ai.zelvio.*=false"));
        return environment;
    }
};

struct ChildRun {
    double readyMs = -1;
    long residentKb = -1;
};

ChildRun runOnce(const BenchHome& home, bool measureMemory)
{
    QProcess child;
    child.setProcessEnvironment(home.environment());
    QStringList arguments { QStringLiteral("--child") };
    if (measureMemory)
        arguments << QStringLiteral("--memory");
    ChildRun run;
    const auto started = std::chrono::steady_clock::now();
    child.start(QCoreApplication::applicationFilePath(), arguments);
    while (child.waitForReadyRead(30000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "ready" && run.readyMs < 0)
                run.readyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            else if (line.startsWith("rss "))
                run.residentKb = line.split(' ').value(1).toLong();
        }
        if (run.readyMs >= 0 && (!measureMemory || run.residentKb >= 0))
            break;
    }
    child.waitForFinished(30000);
    return run;
}

void BM_ColdStartToFirstFrame(benchmark::State& state)
{
    BenchHome home;
    std::vector<double> samples;
    for (auto _ : state) {
        const ChildRun run = runOnce(home, false);
        if (run.readyMs < 0) {
            state.SkipWithError("the application never became ready");
            return;
        }
        samples.push_back(run.readyMs);
        state.SetIterationTime(run.readyMs / 1000.0);
    }
    state.counters["p50_ms"] = zelvio::bench::percentile(samples, 0.5);
    state.counters["p99_ms"] = zelvio::bench::percentile(samples, 0.99);
    state.counters["max_ms"] = zelvio::bench::percentile(samples, 1.0);
}
BENCHMARK(BM_ColdStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ResidentMemoryWithVoiceModels(benchmark::State& state)
{
    BenchHome home;
    std::vector<double> samples;
    for (auto _ : state) {
        const ChildRun run = runOnce(home, true);
        if (run.residentKb < 0) {
            state.SkipWithError("no memory figure came back");
            return;
        }
        samples.push_back(double(run.residentKb) / 1024.0);
    }
    state.counters["rss_mb_p50"] = zelvio::bench::percentile(samples, 0.5);
    state.counters["rss_mb_max"] = zelvio::bench::percentile(samples, 1.0);
}
BENCHMARK(BM_ResidentMemoryWithVoiceModels)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, argc >= 3 && std::strcmp(argv[2], "--memory") == 0);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
