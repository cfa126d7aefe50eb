// Cold start as a user sees it: the real `zelvio` program, exec'd on a private home with 20
// saved sessions, under an X server (a private Xvfb this benchmark starts), timed from the
// exec to the moment its main window is mapped and shows painted pixels. Beside it, the
// resident memory of that idle program once its services have started, and the resident
// memory of a process built the way `zelvio` builds the application once the voice models
// are loaded (the program itself loads them only when the user turns voice on).
//
// The X server is watched from this process: the root window reports every mapped window,
// and a mapped main window counts as painted once rows across it are no longer the black
// of the unpainted screen (the server runs with a black root and Qt's windows have no
// background of their own, so nothing but the program's first frame changes them).

#include "agents/hooks/hook_token.h"
#include "bench_stats.h"
#include "sessions/session_store.h"
#include "shell/zelvio_app.h"
#include "voice/voice_services_container.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int savedSessionCount = 20;
constexpr auto startLimit = std::chrono::seconds(60);

long residentKilobytes(qint64 pid)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString zelvioProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/zelvio");
}

// A private X server for the run; it picks a free display itself.
class PrivateXServer {
public:
    PrivateXServer()
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("Xvfb"), { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-br") });
        if (!m_server.waitForStarted())
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }

    ~PrivateXServer()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    bool isReady() const { return m_connection != nullptr; }
    QString display() const { return m_display; }

    // Drops what earlier runs left in the queue.
    void drainEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits for a top-level window of at least `minimumWidth` to be mapped, then for it to
    // show painted pixels; the moment that is seen, or nothing after `deadline`.
    std::optional<Clock::time_point> waitForPaintedWindow(int minimumWidth, Clock::time_point deadline)
    {
        xcb_window_t window = XCB_NONE;
        while (Clock::now() < deadline) {
            if (window == XCB_NONE) {
                window = nextMappedWindow(minimumWidth, deadline);
                continue;
            }
            if (isPainted(window))
                return Clock::now();
            // The first frame arrives as one put of the whole window: ask again soon.
            pollConnection(1);
            drainEvents();
        }
        return std::nullopt;
    }

private:
    void pollConnection(int timeoutMs)
    {
        pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        ::poll(&descriptor, 1, timeoutMs);
    }

    xcb_window_t nextMappedWindow(int minimumWidth, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                pollConnection(5);
                continue;
            }
            const bool isMap = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t mapped = isMap ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : XCB_NONE;
            const bool overrideRedirect = isMap && reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (!isMap || overrideRedirect)
                continue;
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, mapped), nullptr);
            const bool wide = geometry && geometry->width >= minimumWidth;
            std::free(geometry);
            if (wide)
                return mapped;
        }
        return XCB_NONE;
    }

    // Rows across the window at a quarter, half and three quarters of its height.
    bool isPainted(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return false;
        const uint16_t width = geometry->width;
        const uint16_t height = geometry->height;
        std::free(geometry);
        for (const int y : { height / 4, height / 2, 3 * height / 4 }) {
            xcb_get_image_reply_t* image = xcb_get_image_reply(
                m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, int16_t(y), width, 1, ~0u),
                nullptr);
            if (!image)
                return false;
            const uint8_t* data = xcb_get_image_data(image);
            const int length = xcb_get_image_data_length(image);
            bool allBlack = true;
            for (int i = 0; i < length && allBlack; i += 4)
                allBlack = (data[i] | data[i + 1] | data[i + 2]) == 0;
            std::free(image);
            if (allBlack)
                return false;
        }
        return true;
    }

    QProcess m_server;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

PrivateXServer& xServer()
{
    static PrivateXServer server;
    return server;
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
        environment.insert(QStringLiteral("DISPLAY"), xServer().display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Only the line that says the services are up.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("*.debug=false;ai.zelvio.*.info=false;ai.zelvio.PlatformServices.info=true"));
        return environment;
    }
};

struct StartRun {
    double paintedMs = -1;
    long idleResidentKb = -1;
};

// One start of the real program: exec to the painted main window, then its resident memory
// once its services have started; then it is ended as a logout ends it.
StartRun startOnce(const BenchHome& home)
{
    StartRun run;
    xServer().drainEvents();
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setReadChannel(QProcess::StandardError);
    const Clock::time_point started = Clock::now();
    app.start(zelvioProgram(), {});
    const std::optional<Clock::time_point> painted = xServer().waitForPaintedWindow(600, started + startLimit);
    if (painted) {
        run.paintedMs = std::chrono::duration<double, std::milli>(*painted - started).count();
        QByteArray log;
        while (!log.contains("Services started") && app.waitForReadyRead(30000))
            log += app.readAllStandardError();
        if (log.contains("Services started"))
            run.idleResidentKb = residentKilobytes(app.processId());
    }
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    return run;
}

// This program as `zelvio` builds the application, on the same X server: its resident
// memory once the voice models are loaded.
int runVoiceChild(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));
    zelvio::ZelvioAppOptions options;
    options.platform.hookToken = zelvio::HookToken::establish();
    options.companionPort = 0;
    zelvio::ZelvioApp app(std::move(options));
    QObject::connect(&app, &zelvio::ZelvioApp::servicesStarted, &app, [&app] {
        app.shared().voiceManager()->initializeIfNeeded(&app, [&app] {
            std::printf("rss %ld loaded %d\n", residentKilobytes(0), int(app.shared().voiceManager()->servicesLoaded()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    app.start();
    return application.exec();
}

long voiceLoadedResidentKb(const BenchHome& home)
{
    QProcess child;
    child.setProcessEnvironment(home.environment());
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--voice-child") });
    long kilobytes = -1;
    while (kilobytes < 0 && child.waitForReadyRead(120000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("rss ") && line.endsWith("loaded 1"))
                kilobytes = line.split(' ').value(1).toLong();
        }
    }
    child.waitForFinished(30000);
    return kilobytes;
}

void BM_StartToPaintedWindow(benchmark::State& state)
{
    if (!xServer().isReady())
        return state.SkipWithError("Xvfb could not be started");
    if (!QFile::exists(zelvioProgram()))
        return state.SkipWithError("build the zelvio target first");
    BenchHome home;
    std::vector<double> startMs;
    std::vector<double> idleMb;
    for (auto _ : state) {
        const StartRun run = startOnce(home);
        if (run.paintedMs < 0)
            return state.SkipWithError("no painted main window came up");
        startMs.push_back(run.paintedMs);
        if (run.idleResidentKb > 0)
            idleMb.push_back(double(run.idleResidentKb) / 1024.0);
        state.SetIterationTime(run.paintedMs / 1000.0);
    }
    state.counters["p50_ms"] = zelvio::bench::percentile(startMs, 0.5);
    state.counters["p99_ms"] = zelvio::bench::percentile(startMs, 0.99);
    state.counters["max_ms"] = zelvio::bench::percentile(startMs, 1.0);
    if (!idleMb.empty())
        state.counters["idle_rss_mb_p50"] = zelvio::bench::percentile(idleMb, 0.5);
}
// A hundred starts: enough for a p99 that is not simply the maximum.
BENCHMARK(BM_StartToPaintedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ResidentMemoryWithVoiceModels(benchmark::State& state)
{
    if (!xServer().isReady())
        return state.SkipWithError("Xvfb could not be started");
    BenchHome home;
    std::vector<double> samples;
    for (auto _ : state) {
        const long kilobytes = voiceLoadedResidentKb(home);
        if (kilobytes < 0)
            return state.SkipWithError("no memory figure came back");
        samples.push_back(double(kilobytes) / 1024.0);
    }
    state.counters["rss_mb_p50"] = zelvio::bench::percentile(samples, 0.5);
    state.counters["rss_mb_max"] = zelvio::bench::percentile(samples, 1.0);
}
BENCHMARK(BM_ResidentMemoryWithVoiceModels)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--voice-child") == 0)
        return runVoiceChild(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
