// Agent output through the whole terminal path (pseudo-terminal read off the main thread,
// libvterm, our screen model and scroll-back, coalesced repaints of a shown view) against
// libvterm's own vterm_input_write on the same bytes.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/zelvio_terminal_bench

#include "sessions/pty/pty_manager.h"
#include "sessions/terminal/terminal_emulator_view.h"
#include "sessions/terminal/terminal_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <ctime>
#include <random>

namespace {

constexpr qsizetype kOutputSize = 50 * 1024 * 1024;

// Output shaped like a coding agent's: prose and code in colours (16, 256 and true colour),
// bold and dim text, box-drawing and symbol characters, and a status line redrawn in place
// with cursor moves and line erases.
QByteArray makeAgentOutput(qsizetype size)
{
    std::mt19937 random(42);
    const char* words[] = { "the", "function", "returns", "a", "value", "when", "config", "file", "is", "missing",
                            "update", "tests", "for", "session", "terminal", "render", "cache", "retry", "parse" };
    const char* symbols[] = { "\xe2\x97\x8f", "\xe2\x9c\x93", "\xe2\x94\x80", "\xe2\x94\x82", "\xe2\x80\xa2" };
    QByteArray out;
    out.reserve(size + 4096);
    int line = 0;
    while (out.size() < size) {
        ++line;
        switch (line % 7) {
        case 0: // status line redrawn in place
            out += "\x1b[2K\r\x1b[38;5;208m" + QByteArray(symbols[line % 5]) + " Working\xe2\x80\xa6 ("
                + QByteArray::number(line % 60) + "s)\x1b[0m\x1b[1A\x1b[2K\r";
            break;
        case 1:
            out += "\x1b[1m\x1b[38;2;215;119;87m" + QByteArray(symbols[0]) + "\x1b[0m \x1b[1mUpdate\x1b[22m(src/file_"
                + QByteArray::number(line) + ".cpp)\r\n";
            break;
        case 2:
            out += "  \x1b[2m\xe2\x8e\xbf\x1b[22m  \x1b[32m+ added line " + QByteArray::number(line) + "\x1b[39m\r\n";
            break;
        default: {
            const int count = 6 + int(random() % 14);
            out += "  ";
            for (int i = 0; i < count; ++i) {
                if (random() % 9 == 0)
                    out += "\x1b[36m" + QByteArray(words[random() % 19]) + "\x1b[39m ";
                else
                    out += QByteArray(words[random() % 19]) + ' ';
            }
            out += "\r\n";
        }
        }
    }
    return out;
}

// CPU time of the calling thread: unlike wall time, not stretched when a busy machine
// schedules the thread out.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

const QByteArray& agentOutput()
{
    static const QByteArray output = makeAgentOutput(kOutputSize);
    return output;
}

// Columns and rows of a shown 1000 x 700 view; every benchmark uses this size, since
// libvterm moves the whole screen for every line that scrolls.
std::pair<int, int> viewSize()
{
    static const std::pair<int, int> size = [] {
        zelvio::TerminalEmulatorView view;
        view.resize(1000, 700);
        view.show();
        QCoreApplication::processEvents();
        return std::make_pair(view.cols(), view.rows());
    }();
    return size;
}

void BM_LibvtermInputWrite(benchmark::State& state)
{
    const QByteArray& output = agentOutput();
    const auto [cols, rows] = viewSize();
    state.counters["cols"] = cols;
    state.counters["rows"] = rows;
    for (auto _ : state) {
        VTerm* vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (qsizetype offset = 0; offset < output.size(); offset += 4096)
            vterm_input_write(vt, output.constData() + offset, size_t(std::min<qsizetype>(4096, output.size() - offset)));
        vterm_free(vt);
    }
    state.SetBytesProcessed(state.iterations() * output.size());
}
BENCHMARK(BM_LibvtermInputWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WholeTerminalPath(benchmark::State& state)
{
    const QByteArray& output = agentOutput();
    QTemporaryDir folder;
    const QString path = folder.filePath("agent-output");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(output);
    }
    const bool isShown = state.range(0) != 0;
    double maxBlockMs = 0;
    int longBlocks = 0;
    double maxBlockCpuMs = 0;
    for (auto _ : state) {
        zelvio::TerminalEmulatorView view;
        view.resize(1000, 700);
        view.screen().resize(viewSize().second, viewSize().first);
        if (isShown) {
            view.show();
            // The first paint loads fonts and glyphs once; that is start-up, not output.
            view.feed("warm-up \x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \xe2\x97\x8f\r\n");
            view.repaint();
        }
        zelvio::PTYManager pty;
        qsizetype received = 0;
        bool exited = false;
        pty.onData = [&](const QByteArray& bytes) {
            view.feed(bytes);
            received += bytes.size();
        };
        pty.onExit = [&](int) { exited = true; };

        // The longest time between two ticks of a 1 ms timer: how long the main thread was
        // held at a stretch by delivery, libvterm, the model and painting together.
        QElapsedTimer sinceTick;
        double cpuAtTick = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double blockMs = double(sinceTick.nsecsElapsed()) / 1e6;
            const double cpuNow = threadCpuMs();
            maxBlockMs = std::max(maxBlockMs, blockMs);
            maxBlockCpuMs = std::max(maxBlockCpuMs, cpuNow - cpuAtTick);
            longBlocks += blockMs > 16 ? 1 : 0;
            sinceTick.restart();
            cpuAtTick = cpuNow;
        });

        pty.start("/bin/sh", { "-c", "stty -opost; exec cat \"$0\"", path }, std::nullopt, std::nullopt, view.cols(), view.rows());
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        ticker.start();
        while (!exited)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        ticker.stop();
        if (received != output.size())
            state.SkipWithError("not all output arrived");
    }
    state.SetBytesProcessed(state.iterations() * output.size());
    state.counters["max_main_thread_block_ms"] = maxBlockMs;
    state.counters["blocks_over_16ms"] = longBlocks;
    state.counters["max_block_cpu_ms"] = maxBlockCpuMs;
}
// Argument 1: the view is shown and repaints; 0: hidden, the cost of the model alone.
BENCHMARK(BM_WholeTerminalPath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One full repaint of a 1000 x 700 view filled with agent output: the cost of a frame while
// output scrolls.
void BM_FullRepaint(benchmark::State& state)
{
    zelvio::TerminalEmulatorView view;
    view.resize(1000, 700);
    view.show();
    view.feed(agentOutput().left(256 * 1024));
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
