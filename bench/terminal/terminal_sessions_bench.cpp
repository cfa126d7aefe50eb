// The built-in terminal as a user meets it, with real pseudo-terminals and /bin/sh:
//
//  1. Key to pixels: a key press posted to a shown terminal running an interactive /bin/sh,
//     until the window's own pixels (what the platform's backing store holds, read back with
//     QScreen::grabWindow) show the echo. Keys come one at a time with the window idle in
//     between, as a typist's do; each round alternates a letter and a Backspace. Interleaved
//     with it, the floor: the same key's bytes written to a pseudo-terminal alone, until its
//     echo is read back.
//  2. A shown session beside a hidden flood: a 20 MiB cat in the shown terminal, timed alone
//     and while a hidden terminal's cat writes 60 MiB, in rounds that alternate the order,
//     with the main thread's CPU time over each.
//
// Run: QT_QPA_PLATFORM=offscreen build/bench/zelvio_terminal_sessions_bench (or under Xvfb
// with QT_QPA_PLATFORM=xcb). TERMINAL_KEYS (default 400) and TERMINAL_FLOOD_ROUNDS
// (default 5) change the work.

#include "agent_output.h"
#include "bench_stats.h"
#include "sessions/pty/pty_manager.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "sessions/terminal/terminal_emulator_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using zelvio::bench::percentile;

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;

struct Delegate : zelvio::TerminalProviderDelegate {
    void terminalProcessDidExit(int) override { exited = true; }
    void terminalDidResize(int, int) override { }
    void terminalDidBecomeReady() override { }
    void terminalDidReceiveUserInput() override { }
    bool exited = false;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; false on the timeout.
template<typename Done>
bool spinUntil(Done done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Lets the event loop run for `ms`: the pause of a typist between two keys.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paints of the widget it watches.
struct PaintWatch : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QImage windowPixels(QWidget& widget)
{
    return widget.screen()->grabWindow(widget.winId()).toImage();
}

void printLatency(const char* name, const std::vector<double>& ms)
{
    std::printf("%-36s %8.2f %8.2f %8.2f %8.2f  (%zu keys)\n", name, percentile(ms, 0.5), percentile(ms, 0.9),
                percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

// The echo of one key through a pseudo-terminal alone, output read on the reader thread and
// handed to the main thread as the terminal gets it.
double pseudoTerminalEcho(zelvio::PTYManager& pty, QByteArray& received, const QByteArray& key, const QByteArray& echo)
{
    received.clear();
    QElapsedTimer timer;
    timer.start();
    pty.write(key);
    if (!spinUntil([&] { return received.contains(echo); }))
        std::fprintf(stderr, "terminal bench: no echo from the pseudo-terminal\n");
    return double(timer.nsecsElapsed()) / 1e6;
}

void runKeyLatency(int keys)
{
    QTemporaryDir folder;
    zelvio::EmbeddedTerminalProvider provider;
    zelvio::TerminalEmulatorView& view = *provider.emulatorView();
    view.resize(view.sizeForGrid(kCols, kRows));
    view.show();
    view.activateWindow();
    view.setFocus();
    QByteArray shown;
    provider.onOutputData = [&](const QByteArray& bytes) { shown += bytes; };
    const QMap<QString, QString> environment { { "PS1", "$ " }, { "PATH", "/usr/bin:/bin" }, { "HOME", folder.path() } };
    provider.start("/bin/sh", {}, environment, folder.path());
    if (!spinUntil([&] { return shown.contains("$ "); })) {
        std::fprintf(stderr, "terminal bench: the shell showed no prompt\n");
        return;
    }

    zelvio::PTYManager pty;
    QByteArray echoed;
    pty.onData = [&](const QByteArray& bytes) { echoed += bytes; };
    pty.start("/bin/sh", { "-c", "exec cat >/dev/null" }, std::nullopt, std::nullopt, kCols, kRows);

    PaintWatch watch;
    view.installEventFilter(&watch);
    idleFor(100);
    std::vector<double> whole, floor;
    for (int i = 0; i < keys; ++i) {
        const bool isLetter = i % 2 == 0;
        floor.push_back(pseudoTerminalEcho(pty, echoed, isLetter ? "x" : "\x7f", isLetter ? "x" : "\b \b"));
        idleFor(40);

        const QImage before = windowPixels(view);
        const int paintsBefore = watch.paints;
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::postEvent(&view, isLetter ? new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x")
                                                    : new QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\x7f"));
        int paintsSeen = paintsBefore;
        const bool isShown = spinUntil([&] {
            if (watch.paints == paintsSeen)
                return false;
            paintsSeen = watch.paints;
            return windowPixels(view) != before;
        });
        if (!isShown) {
            std::fprintf(stderr, "terminal bench: key %d never showed\n", i);
            return;
        }
        whole.push_back(double(timer.nsecsElapsed()) / 1e6);
        idleFor(40);
    }
    std::printf("Key to pixels, %dx%d, /bin/sh, keys 40 ms apart (%s)\n", kCols, kRows, qPrintable(QGuiApplication::platformName()));
    std::printf("%-36s %8s %8s %8s %8s\n", "ms", "median", "p90", "p99", "max");
    printLatency("terminal window, key to pixels", whole);
    printLatency("pseudo-terminal alone, key to echo", floor);
    std::fflush(stdout);
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct CatTime {
    double wallMs = 0;
    double mainThreadCpuMs = 0; // what the main thread spent meanwhile
};

// The time the shown terminal takes to cat `path`, with `hiddenPath` catted meanwhile in a
// hidden terminal when given.
CatTime timeShownCat(const QString& path, const QString& hiddenPath, bool* floodOutlasted)
{
    zelvio::EmbeddedTerminalProvider shown;
    zelvio::TerminalEmulatorView& view = *shown.emulatorView();
    view.resize(view.sizeForGrid(142, 50));
    view.show();
    std::unique_ptr<zelvio::EmbeddedTerminalProvider> hidden;
    Delegate hiddenDelegate;
    if (!hiddenPath.isEmpty()) {
        hidden = std::make_unique<zelvio::EmbeddedTerminalProvider>();
        hidden->emulatorView()->resize(view.size());
        hidden->resize(142, 50);
        hidden->setDelegate(&hiddenDelegate);
        hidden->start("/bin/sh", { "-c", "stty -opost; exec cat \"$0\"", hiddenPath }, std::nullopt, std::nullopt);
        // The flood is under way before the shown cat starts.
        qsizetype hiddenBytes = 0;
        hidden->onOutputData = [&](const QByteArray& bytes) { hiddenBytes += bytes.size(); };
        spinUntil([&] { return hiddenBytes > 1024 * 1024; });
    }
    Delegate delegate;
    shown.setDelegate(&delegate);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    shown.start("/bin/sh", { "-c", "stty -opost; exec cat \"$0\"", path }, std::nullopt, std::nullopt);
    spinUntil([&] { return delegate.exited; }, 120000);
    const CatTime result { double(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuBefore };
    shown.setDelegate(nullptr);
    if (hidden) {
        *floodOutlasted = *floodOutlasted && !hiddenDelegate.exited;
        hidden->setDelegate(nullptr);
    }
    return result;
}

void runHiddenFlood(int rounds)
{
    QTemporaryDir folder;
    const QString shownPath = folder.filePath("shown");
    const QString hiddenPath = folder.filePath("hidden");
    for (const auto& [path, megabytes] : { std::pair { shownPath, 20 }, std::pair { hiddenPath, 60 } }) {
        QFile file(path);
        const QByteArray output = zelvio::bench::makeAgentOutput(qsizetype(megabytes) * 1024 * 1024);
        if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size()) {
            std::fprintf(stderr, "terminal bench: cannot write %s\n", qPrintable(path));
            return;
        }
    }
    std::vector<double> alone, beside, ratios, aloneCpu, besideCpu;
    bool floodOutlasted = true;
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so a drift of the machine's load favours neither.
        CatTime single;
        CatTime flooded;
        if (round % 2 == 0) {
            single = timeShownCat(shownPath, {}, &floodOutlasted);
            flooded = timeShownCat(shownPath, hiddenPath, &floodOutlasted);
        } else {
            flooded = timeShownCat(shownPath, hiddenPath, &floodOutlasted);
            single = timeShownCat(shownPath, {}, &floodOutlasted);
        }
        alone.push_back(single.wallMs);
        beside.push_back(flooded.wallMs);
        aloneCpu.push_back(single.mainThreadCpuMs);
        besideCpu.push_back(flooded.mainThreadCpuMs);
        ratios.push_back(beside.back() / alone.back());
    }
    std::printf("A 20 MiB cat in a shown 142x50 terminal, alone and beside a hidden 60 MiB flood, %d rounds\n", rounds);
    std::printf("%-28s %10s %10s %10s\n", "", "median", "min", "max");
    std::printf("%-28s %10.0f %10.0f %10.0f\n", "shown alone, ms", percentile(alone, 0.5), percentile(alone, 0), percentile(alone, 1));
    std::printf("%-28s %10.0f %10.0f %10.0f\n", "beside the flood, ms", percentile(beside, 0.5), percentile(beside, 0),
                percentile(beside, 1));
    std::printf("%-28s %10.0f %10.0f %10.0f\n", "main-thread CPU alone, ms", percentile(aloneCpu, 0.5),
                percentile(aloneCpu, 0), percentile(aloneCpu, 1));
    std::printf("%-28s %10.0f %10.0f %10.0f\n", "main-thread CPU beside, ms", percentile(besideCpu, 0.5),
                percentile(besideCpu, 0), percentile(besideCpu, 1));
    std::printf("%-28s %10.2f %10.2f %10.2f\n", "beside / alone (per round)", percentile(ratios, 0.5), percentile(ratios, 0),
                percentile(ratios, 1));
    if (!floodOutlasted)
        std::printf("note: in some round the hidden flood ended before the shown cat\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int keys = qEnvironmentVariableIsSet("TERMINAL_KEYS") ? std::max(qEnvironmentVariableIntValue("TERMINAL_KEYS"), 2) : 400;
    const int rounds = qEnvironmentVariableIsSet("TERMINAL_FLOOD_ROUNDS") ? std::max(qEnvironmentVariableIntValue("TERMINAL_FLOOD_ROUNDS"), 1) : 5;
    runKeyLatency(keys);
    runHiddenFlood(rounds);
    return 0;
}
