// A long session's transcript in the chat view: 5,000 entries (a quarter of them tool cards,
// every fifth of those an edit with a 200-line diff; the rest prompts and replies with inline
// markdown, and status lines). Measured: showing it (building the view until its first frame
// is painted), appending one entry until the first frame that shows it (and the frames of the
// view easing down to it), one frame while scrolling, and the memory the transcript and its
// view hold.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/zelvio_chat_views_bench

#include "bench_stats.h"
#include "chat/views/shared_chat_view.h"
#include "state/app_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>

using namespace zelvio;

namespace {

constexpr int kEntries = 5000;
const QSize kViewSize(900, 800);

AgentDiffData diffOf(int lines, int seed)
{
    AgentDiffHunk hunk { 1 + seed, lines, 1 + seed, lines, {} };
    for (int i = 0; i < lines; ++i) {
        const auto type = i % 4 == 1 ? AgentDiffLine::LineType::Deletion
            : i % 4 == 2             ? AgentDiffLine::LineType::Addition
                                     : AgentDiffLine::LineType::Context;
        hunk.lines.append({ type, QStringLiteral("    const auto value%1 = compute(input, %2); // keep in step").arg(i).arg(seed) });
    }
    return AgentDiffData { QStringLiteral("src/module%1/file%1.cpp").arg(seed), false, { hunk } };
}

ChatMessage entry(int i, std::mt19937& random)
{
    const QDateTime time = QDateTime::currentDateTime();
    const QString id = QStringLiteral("entry-%1").arg(i);
    if (i % 4 == 0) {
        const QString name = i % 20 == 0 ? QStringLiteral("Edit") : (i % 8 == 0 ? QStringLiteral("Read") : QStringLiteral("Bash"));
        std::optional<AgentDiffData> diff;
        std::optional<ToolDetailData> detail;
        if (name == u"Edit")
            diff = diffOf(200, i);
        else if (name == u"Read")
            detail = ToolDetailData::fromRead(QStringLiteral("/repo/src/module/file%1.cpp").arg(i), 120, 400, 1);
        return ChatMessage(id, name + QStringLiteral(": file%1.cpp").arg(i), MessageType::tool(name, i % 12 != 0), time, true,
                           diff, detail, MessageStatus::Delivered);
    }
    const int words = 8 + int(random() % 80);
    QString text;
    for (int w = 0; w < words; ++w) {
        if (w % 13 == 5)
            text += QStringLiteral("**important** ");
        else if (w % 17 == 3)
            text += QStringLiteral("`code_span` ");
        else
            text += QStringLiteral("word%1 ").arg(random() % 1000);
    }
    if (i % 4 == 1)
        return ChatMessage(id, text, MessageType::user(), time, true, std::nullopt, std::nullopt, MessageStatus::Delivered);
    if (i % 16 == 3)
        return ChatMessage(id, QStringLiteral("Compacting conversation"), MessageType::status(), time, true, std::nullopt,
                           std::nullopt, MessageStatus::Delivered);
    return ChatMessage(id, text, MessageType::assistant(), time, true, std::nullopt, std::nullopt, MessageStatus::Delivered);
}

QList<ChatMessage> transcript()
{
    std::mt19937 random(7);
    QList<ChatMessage> messages;
    messages.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        messages.append(entry(i, random));
    return messages;
}

QUuid addSession(AppState& state, const QList<ChatMessage>& messages)
{
    const QUuid id = QUuid::createUuid();
    SessionSnapshot snapshot(id);
    snapshot.messages = messages;
    state.upsertSession(snapshot);
    return id;
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // /proc files report no size: read a line rather than "all".
    const QList<QByteArray> fields = statm.readLine().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of the calling (main) thread: unlike wall time, not stretched when a busy machine
// schedules the thread out. Every measured step runs on the main thread.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Warm fonts, glyph caches and the symbol pixmaps once, so that the first measured run is
// not the process's start-up.
void warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    AppState state;
    std::mt19937 random(1);
    QList<ChatMessage> few;
    for (int i = 0; i < 40; ++i)
        few.append(entry(i, random));
    SharedChatView view(&state, addSession(state, few));
    view.resize(kViewSize);
    view.show();
    QCoreApplication::processEvents();
    view.viewport()->repaint();
}

// First, while the heap holds nothing freed by other runs that would hide new allocations.
void BM_TranscriptMemory(benchmark::State& state)
{
    warmUp();
    for (auto _ : state) {
        const double before = residentMb();
        auto appState = std::make_unique<AppState>();
        const QUuid session = addSession(*appState, transcript());
        const double withTranscript = residentMb();
        auto view = std::make_unique<SharedChatView>(appState.get(), session);
        view->resize(kViewSize);
        view->show();
        QCoreApplication::processEvents();
        // Scroll through everything once, so every cache the view keeps is at its fullest.
        QScrollBar* bar = view->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += 700) {
            bar->setValue(value);
            view->viewport()->repaint();
        }
        const double withView = residentMb();
        state.counters["transcript_mb"] = withTranscript - before;
        state.counters["view_mb"] = withView - withTranscript;
        state.counters["total_mb"] = withView - before;
        state.counters["process_rss_mb"] = withView;
    }
}


BENCHMARK(BM_TranscriptMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ShowTranscript(benchmark::State& state)
{
    warmUp();
    const QList<ChatMessage> messages = transcript();
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    for (auto _ : state) {
        AppState appState;
        const QUuid session = addSession(appState, messages);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        SharedChatView view(&appState, session);
        view.resize(kViewSize);
        view.show();
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        samples.push_back(elapsedMs(timer));
        cpuSamples.push_back(threadCpuMs() - cpuStart);
    }
    state.counters["show_ms_p50"] = bench::percentile(samples, 0.5);
    state.counters["show_ms_max"] = bench::percentile(samples, 1.0);
    state.counters["show_cpu_ms_p50"] = bench::percentile(cpuSamples, 0.5);
}
BENCHMARK(BM_ShowTranscript)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_AppendAndScrollToIt(benchmark::State& state)
{
    warmUp();
    AppState appState;
    const QUuid session = addSession(appState, transcript());
    SharedChatView view(&appState, session);
    view.resize(kViewSize);
    view.show();
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    QScrollBar* bar = view.verticalScrollBar();
    std::mt19937 random(3);
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    std::vector<double> easeCpuSamples;
    int next = kEntries;
    for (auto _ : state) {
        const ChatMessage message = entry(next + (next % 4 == 0 ? 1 : 0), random);
        ++next;
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        appState.appendMessage(message, session);
        // The list's relayout and the first frame with the new entry, as the event loop runs them.
        QCoreApplication::processEvents();
        samples.push_back(elapsedMs(timer));
        cpuSamples.push_back(threadCpuMs() - cpuStart);
        // Then the view eases down to the entry for a fifth of a second: each of those frames
        // costs the main thread what its CPU time says (the waits between them are idle).
        state.PauseTiming();
        QElapsedTimer easing;
        easing.start();
        while (bar->value() != bar->maximum() && easing.elapsed() < 2000) {
            const double frameStart = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            easeCpuSamples.push_back(threadCpuMs() - frameStart);
        }
        state.ResumeTiming();
        if (bar->value() != bar->maximum())
            state.SkipWithError("the new entry was not scrolled into sight");
    }
    state.counters["append_ms_p50"] = bench::percentile(samples, 0.5);
    state.counters["append_ms_p99"] = bench::percentile(samples, 0.99);
    state.counters["append_cpu_ms_p50"] = bench::percentile(cpuSamples, 0.5);
    state.counters["append_cpu_ms_p99"] = bench::percentile(cpuSamples, 0.99);
    state.counters["ease_frame_cpu_ms_p50"] = bench::percentile(easeCpuSamples, 0.5);
    state.counters["ease_frame_cpu_ms_p99"] = bench::percentile(easeCpuSamples, 0.99);
}
BENCHMARK(BM_AppendAndScrollToIt)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

void BM_ScrollFrame(benchmark::State& state)
{
    warmUp();
    AppState appState;
    const QUuid session = addSession(appState, transcript());
    SharedChatView view(&appState, session);
    view.resize(kViewSize);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    view.viewport()->repaint();
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    int direction = 1;
    for (auto _ : state) {
        // A wheel notch's worth per frame, back and forth over the whole transcript.
        int value = bar->value() + direction * 60;
        if (value >= bar->maximum() || value <= 0)
            direction = -direction;
        value = std::clamp(value, 0, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        bar->setValue(value);
        QCoreApplication::processEvents();
        samples.push_back(elapsedMs(timer));
        cpuSamples.push_back(threadCpuMs() - cpuStart);
    }
    state.counters["frame_ms_p50"] = bench::percentile(samples, 0.5);
    state.counters["frame_ms_p90"] = bench::percentile(samples, 0.9);
    state.counters["frame_ms_p99"] = bench::percentile(samples, 0.99);
    state.counters["frame_cpu_ms_p50"] = bench::percentile(cpuSamples, 0.5);
    state.counters["frame_cpu_ms_p99"] = bench::percentile(cpuSamples, 0.99);
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(3000)->UseRealTime();



// One relayout of the whole list from the rows' cached heights: what a change of a row's height
// costs.
void BM_Relayout(benchmark::State& state)
{
    warmUp();
    AppState appState;
    const QUuid session = addSession(appState, transcript());
    SharedChatView view(&appState, session);
    view.resize(kViewSize);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        view.doItemsLayout();
}
BENCHMARK(BM_Relayout)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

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
