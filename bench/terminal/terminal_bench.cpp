// Agent output through the terminal, at 142 x 50 and 80 x 24, in rounds that interleave:
//  - libvterm's state layer alone, its callbacks doing nothing: the ceiling;
//  - libvterm's screen layer with a 10,000-line scroll-back callback that keeps each pushed
//    line, as our terminal used it before;
//  - our screen model (TerminalScreen: the guard, libvterm's state layer, our buffer);
//  - the pseudo-terminal alone, output dropped: what the kernel and the reader deliver;
//  - the whole path: the built-in terminal (pseudo-terminal, model and a shown view repainting
//    at most once per frame), with the longest stretch of main-thread CPU time.
// Each rate is the median of the rounds; each ratio is taken within a round and reported as
// the median of the rounds with their range. Then the scroll-back's memory, and one full
// repaint.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/zelvio_terminal_bench
// TERMINAL_BENCH_MB (default 50) and TERMINAL_BENCH_ROUNDS (default 5) change the work.

#include "agent_output.h"
#include "sessions/pty/pty_manager.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "sessions/terminal/terminal_emulator_view.h"
#include "terminal/terminal_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <malloc.h>
#include <vector>

using zelvio::bench::makeAgentOutput;

namespace {

constexpr qsizetype kChunk = 4096;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double megabytesPerSecond(qsizetype bytes, qint64 nanoseconds)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9);
}

template<typename Feed>
qint64 timeChunks(const QByteArray& output, Feed feed)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype offset = 0; offset < output.size(); offset += kChunk)
        feed(output.constData() + offset, size_t(std::min(kChunk, output.size() - offset)));
    return timer.nsecsElapsed();
}

// libvterm's state layer with callbacks that accept everything and do nothing.
double runStateLayer(const QByteArray& output, int rows, int cols)
{
    static const VTermStateCallbacks callbacks = {
        [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
        [](VTermPos, VTermPos, int, void*) { return 1; },
        [](VTermRect, int, int, void*) { return 1; },
        [](VTermRect, VTermRect, void*) { return 1; },
        [](VTermRect, int, void*) { return 1; },
        [](void*) { return 1; },
        [](VTermAttr, VTermValue*, void*) { return 1; },
        [](VTermProp, VTermValue*, void*) { return 1; },
        [](void*) { return 1; },
        [](int, int, VTermPos*, void*) { return 1; },
        [](int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; },
    };
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &callbacks, nullptr);
    vterm_state_reset(state, 1);
    const qint64 ns = timeChunks(output, [&](const char* bytes, size_t length) { vterm_input_write(vt, bytes, length); });
    vterm_free(vt);
    return megabytesPerSecond(output.size(), ns);
}

// libvterm's screen layer, keeping pushed lines as our terminal did before its own buffer.
double runScreenLayer(const QByteArray& output, int rows, int cols)
{
    struct Scrollback {
        std::deque<std::vector<VTermScreenCell>> lines;
    } scrollback;
    static const VTermScreenCallbacks callbacks = {
        [](VTermRect, void*) { return 1; },
        [](VTermRect, VTermRect, void*) { return 1; },
        [](VTermPos, VTermPos, int, void*) { return 1; },
        [](VTermProp, VTermValue*, void*) { return 1; },
        [](void*) { return 1; },
        [](int, int, void*) { return 1; },
        [](int cols, const VTermScreenCell* cells, void* user) {
            auto& lines = static_cast<Scrollback*>(user)->lines;
            int used = cols;
            while (used > 0 && cells[used - 1].chars[0] == 0)
                --used;
            if (lines.size() >= size_t(zelvio::TerminalScreen::kDefaultScrollback)) {
                std::vector<VTermScreenCell> recycled = std::move(lines.front());
                lines.pop_front();
                recycled.assign(cells, cells + used);
                lines.push_back(std::move(recycled));
            } else {
                lines.emplace_back(cells, cells + used);
            }
            return 1;
        },
        [](int, VTermScreenCell*, void*) { return 0; },
    };
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_ROW);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    const qint64 ns = timeChunks(output, [&](const char* bytes, size_t length) {
        vterm_input_write(vt, bytes, length);
        vterm_screen_flush_damage(screen);
    });
    vterm_free(vt);
    return megabytesPerSecond(output.size(), ns);
}

double runModel(const QByteArray& output, int rows, int cols)
{
    zelvio::TerminalScreen screen(rows, cols);
    return megabytesPerSecond(output.size(), timeChunks(output, [&](const char* bytes, size_t length) {
        screen.feed(bytes, length);
        screen.takeDamage();
    }));
}

QFont benchFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

struct WholePathResult {
    double megabytesPerSecond = 0;
    double longestStallCpuMs = 0;
    double longestStallWallMs = 0;
};

// Counts a provider's exit reports.
struct ExitDelegate : zelvio::TerminalProviderDelegate {
    void terminalProcessDidExit(int) override { exited = true; }
    void terminalDidResize(int, int) override { }
    void terminalDidBecomeReady() override { }
    void terminalDidReceiveUserInput() override { }
    bool exited = false;
};

WholePathResult runWholePath(const QString& path, qsizetype size, int rows, int cols)
{
    zelvio::EmbeddedTerminalProvider provider;
    zelvio::TerminalEmulatorView& view = *provider.emulatorView();
    view.setTerminalFont(benchFont());
    view.resize(view.sizeForGrid(cols, rows));
    view.show();
    // The first paint loads fonts and glyphs once; that is start-up, not output.
    view.feed("warm-up \x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \xe2\x97\x8f\r\n");
    view.repaint();
    QCoreApplication::processEvents();

    ExitDelegate delegate;
    provider.setDelegate(&delegate);
    qsizetype received = 0;
    provider.onOutputData = [&](const QByteArray& bytes) { received += bytes.size(); };

    // The longest stretch between two ticks of a 1 ms timer: how long the main thread was
    // held at once by delivery, the model and painting together. Its CPU time is what counts
    // on a busy machine, where wall time also holds time the thread was scheduled out.
    WholePathResult result;
    QElapsedTimer sinceTick;
    double cpuAtTick = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double cpuNow = threadCpuMs();
        result.longestStallWallMs = std::max(result.longestStallWallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        result.longestStallCpuMs = std::max(result.longestStallCpuMs, cpuNow - cpuAtTick);
        sinceTick.restart();
        cpuAtTick = cpuNow;
    });

    QElapsedTimer timer;
    timer.start();
    provider.start("/bin/sh", { "-c", "stty -opost; exec cat \"$0\"", path }, std::nullopt, std::nullopt);
    sinceTick.start();
    cpuAtTick = threadCpuMs();
    ticker.start();
    while (!delegate.exited)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const qint64 ns = timer.nsecsElapsed();
    ticker.stop();
    provider.setDelegate(nullptr);
    if (received != size)
        std::fprintf(stderr, "terminal bench: %lld of %lld bytes arrived\n", qlonglong(received), qlonglong(size));
    if (view.cols() != cols || view.rows() != rows)
        std::fprintf(stderr, "terminal bench: the view is %d x %d, not %d x %d\n", view.cols(), view.rows(), cols, rows);
    result.megabytesPerSecond = megabytesPerSecond(size, ns);
    return result;
}

// The pseudo-terminal alone: the same child and reads, the output dropped on arrival.
double runPseudoTerminal(const QString& path, qsizetype size, int rows, int cols)
{
    zelvio::PTYManager pty;
    qsizetype received = 0;
    bool exited = false;
    pty.onData = [&](const QByteArray& bytes) { received += bytes.size(); };
    pty.onExit = [&](int) { exited = true; };
    QElapsedTimer timer;
    timer.start();
    pty.start("/bin/sh", { "-c", "stty -opost; exec cat \"$0\"", path }, std::nullopt, std::nullopt, cols, rows);
    while (!exited)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (received != size)
        std::fprintf(stderr, "terminal bench: %lld of %lld bytes arrived\n", qlonglong(received), qlonglong(size));
    return megabytesPerSecond(size, timer.nsecsElapsed());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Heap held by a full 10,000-line scroll-back of 142-column lines.
double scrollbackMegabytes(const QByteArray& lines)
{
    const size_t before = heapInUse();
    auto screen = std::make_unique<zelvio::TerminalScreen>(50, 142);
    for (qsizetype offset = 0; offset < lines.size(); offset += kChunk)
        screen->feed(lines.constData() + offset, size_t(std::min(kChunk, lines.size() - offset)));
    if (screen->screenTopRow() - screen->firstRow() != zelvio::TerminalScreen::kDefaultScrollback)
        std::fprintf(stderr, "terminal bench: the scroll-back is not full\n");
    const size_t after = heapInUse();
    return double(after - before) / (1024.0 * 1024.0);
}

void runInterleaved()
{
    const int megabytes = qEnvironmentVariableIsSet("TERMINAL_BENCH_MB") ? qEnvironmentVariableIntValue("TERMINAL_BENCH_MB") : 50;
    const int rounds = qEnvironmentVariableIsSet("TERMINAL_BENCH_ROUNDS") ? std::max(qEnvironmentVariableIntValue("TERMINAL_BENCH_ROUNDS"), 1) : 5;
    const QByteArray output = makeAgentOutput(qsizetype(megabytes) * 1024 * 1024);
    QTemporaryDir folder;
    const QString path = folder.filePath("agent-output");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size()) {
            std::fprintf(stderr, "terminal bench: cannot write %s\n", qPrintable(path));
            return;
        }
    }

    const std::pair<int, int> sizes[] = { { 142, 50 }, { 80, 24 } };
    std::printf("Terminal throughput, %d MB of agent output, median of %d interleaved rounds\n", megabytes, rounds);
    // The ratios are taken within each round, whose runs follow one another, and reported as
    // the median of the rounds with their range: load on the machine moves a round's runs
    // together, and the best round is not what a user sees.
    std::printf("%-8s %11s %11s %11s %11s %11s %17s %17s %14s\n", "size", "state MB/s", "screen MB/s", "model MB/s",
                "pty MB/s", "whole MB/s", "vs state (range)", "vs screen (range)", "stall cpu ms");
    for (const auto& [cols, rows] : sizes) {
        std::vector<double> state, screen, model, pseudoTerminal, whole, stallCpu, stallWall, vsState, vsScreen;
        for (int round = 0; round < rounds; ++round) {
            state.push_back(runStateLayer(output, rows, cols));
            screen.push_back(runScreenLayer(output, rows, cols));
            model.push_back(runModel(output, rows, cols));
            pseudoTerminal.push_back(runPseudoTerminal(path, output.size(), rows, cols));
            const WholePathResult result = runWholePath(path, output.size(), rows, cols);
            whole.push_back(result.megabytesPerSecond);
            stallCpu.push_back(result.longestStallCpuMs);
            stallWall.push_back(result.longestStallWallMs);
            vsState.push_back(state.back() > 0 ? whole.back() / state.back() : 0);
            vsScreen.push_back(screen.back() > 0 ? whole.back() / screen.back() : 0);
        }
        const auto [stateLow, stateHigh] = std::minmax_element(vsState.begin(), vsState.end());
        const auto [screenLow, screenHigh] = std::minmax_element(vsScreen.begin(), vsScreen.end());
        std::printf("%3dx%-4d %11.1f %11.1f %11.1f %11.1f %11.1f %4.0f%% (%2.0f-%2.0f%%) %4.1fx (%.1f-%.1fx) %7.1f (max %.1f, wall %.1f)\n",
                    cols, rows, median(state), median(screen), median(model), median(pseudoTerminal), median(whole),
                    100.0 * median(vsState), 100.0 * *stateLow, 100.0 * *stateHigh, median(vsScreen), *screenLow,
                    *screenHigh, median(stallCpu), *std::max_element(stallCpu.begin(), stallCpu.end()), median(stallWall));
    }

    // Memory: agent output, and the worst case of lines filled to the last column.
    QByteArray fullLines;
    for (int i = 0; i < 10100; ++i)
        fullLines += "\x1b[3" + QByteArray::number(i % 8) + "m" + QByteArray(142, char('a' + i % 26)) + "\x1b[0m";
    std::printf("Scroll-back of 10,000 lines at 142 columns: %.2f MB of agent output, %.2f MB of full lines\n",
                scrollbackMegabytes(output.left(4 * 1024 * 1024)), scrollbackMegabytes(fullLines));
    std::fflush(stdout);
}

// One full repaint of a 142 x 50 view filled with agent output: the cost of a frame while
// output scrolls.
void BM_FullRepaint(benchmark::State& state)
{
    zelvio::TerminalEmulatorView view;
    view.setTerminalFont(benchFont());
    view.resize(view.sizeForGrid(142, 50));
    view.show();
    view.feed(makeAgentOutput(256 * 1024));
    view.grab();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.grab());
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    runInterleaved();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
