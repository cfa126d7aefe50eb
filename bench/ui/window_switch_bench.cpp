// Switching the active session in the main window among 8 running sessions whose terminals
// each hold a full 10,000-line scroll-back: the time from the click on a switcher entry to
// the next painted frame of the newly shown terminal, and the memory the terminals take.
//
// Each iteration switches once in a window whose terminals are full and once, interleaved, in
// an identical window whose terminals are empty (the baseline), so both see the same machine
// load. Target: p99 under 16 ms per switch.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/zelvio_ui_bench

#include "bench_stats.h"
#include "window_world.h"

#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "ui/session/session_title_view.h"
#include "ui/window/content_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

constexpr int kSessions = 8;
constexpr int kScrollbackLines = 10'000;

qint64 heapInUse()
{
    malloc_trim(0);
    return qint64(mallinfo2().uordblks);
}

// Notes the first paint of a watched terminal after it was armed.
class PaintWatch : public QObject {
public:
    void watch(QWidget* view) { view->installEventFilter(this); }
    void arm(QWidget* target)
    {
        m_target = target;
        m_painted = false;
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == m_target)
            m_painted = true;
        return false;
    }

private:
    QObject* m_target = nullptr;
    bool m_painted = false;
};

// One window with its sessions; `lines` lines of output in every terminal.
struct Window {
    explicit Window(int lines)
    {
        view = std::make_unique<zelvio::ContentView>(world.services());
        view->resize(1200, 760);
        view->show();
        const qint64 before = heapInUse();
        for (int i = 0; i < kSessions; ++i) {
            const zelvio::SessionConfig config = world.saveSession(QStringLiteral("Session %1").arg(i + 1));
            zelvio::ZelvioSession* session = world.launch(config);
            sessions.append(session);
            QByteArray output;
            output.reserve(lines * 90);
            for (int line = 0; line < lines; ++line)
                output += "\x1b[32m" + QByteArray::number(line) + "\x1b[0m build step " + QByteArray::number(i)
                    + ": compiled src/module_" + QByteArray::number(line % 97) + ".cpp in 12 ms\r\n";
            session->terminalProvider()->write(output);
            watch.watch(session->terminalProvider()->terminalView());
        }
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents();
        terminalHeap = heapInUse() - before;
    }

    // Clicks the switcher entry of the next session and waits for its terminal's next frame.
    double switchOnce()
    {
        next = (next + 1) % kSessions;
        zelvio::ZelvioSession* target = sessions.at(next);
        watch.arm(target->terminalProvider()->terminalView());
        QElapsedTimer timer;
        timer.start();
        view->titleView()->clickEntry(target->id());
        while (!watch.painted() && timer.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents);
        return double(timer.nsecsElapsed()) / 1e6;
    }

    zelvio::test::WindowWorld world;
    std::unique_ptr<zelvio::ContentView> view;
    QList<zelvio::ZelvioSession*> sessions;
    PaintWatch watch;
    qint64 terminalHeap = 0;
    int next = 0;
};

void BM_SwitchActiveSession(benchmark::State& state)
{
    Window full(kScrollbackLines);
    Window empty(0);
    std::vector<double> fullMs;
    std::vector<double> emptyMs;
    for (auto _ : state) {
        const double ms = full.switchOnce();
        state.SetIterationTime(ms / 1e3);
        fullMs.push_back(ms);
        emptyMs.push_back(empty.switchOnce());
    }
    using zelvio::bench::percentile;
    state.counters["switch_p50_ms"] = percentile(fullMs, 0.5);
    state.counters["switch_p99_ms"] = percentile(fullMs, 0.99);
    state.counters["baseline_p50_ms"] = percentile(emptyMs, 0.5);
    state.counters["baseline_p99_ms"] = percentile(emptyMs, 0.99);
    const double extraPerTerminal = double(full.terminalHeap - empty.terminalHeap) / kSessions;
    state.counters["terminals_heap_MiB"] = double(full.terminalHeap) / (1024.0 * 1024.0);
    state.counters["KiB_per_1000_lines"] = extraPerTerminal / 1024.0 / (kScrollbackLines / 1000.0);
}
BENCHMARK(BM_SwitchActiveSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
