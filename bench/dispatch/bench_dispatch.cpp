// processEvent for one tool call (toolStarted, then toolFinished) on a session whose
// transcript already holds 10, 1,000 or 10,000 entries, with the thinking entry last as it
// is while the agent works. The dispatcher is built as the application builds it: the real
// chat handler writes the transcript into the real application state, and the voice and
// session state-machine adapters see every event. Time is per event: each of the two events
// is timed on its own, and the tool ids and events are made before the clock starts. The
// call's entry is then removed again with the transcript operation that costs what it
// removes (timed on its own as `trim`), so every call sees the same size.
//
// BM_ToolEventCostBySize runs the three sizes in alternating rounds in one process and
// reports the median time per event of each and their ratios to the smallest, so that load
// on the machine shifts every size alike.
#include "chat/chat_event_handler.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"

#include <QUuid>
#include <benchmark/benchmark.h>

#include "bench_stats.h"

#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace zelvio;
using zelvio::bench::percentile;

namespace {

// Claude Code's ids: one length and one prefix, then base-62 text, so comparing two of
// them is never cut short by their size.
QString toolUseId(int index)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::mt19937_64 random(quint64(index) + 1);
    QString id = QStringLiteral("toolu_01");
    for (int i = 0; i < 22; ++i)
        id.append(QLatin1Char(digits[random() % 62]));
    return id;
}

QList<ChatMessage> transcript(int size)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QList<ChatMessage> messages;
    messages.reserve(size + 1);
    for (int i = 0; i < size; ++i) {
        const QDateTime at = start.addSecs(i);
        switch (i % 4) {
        case 0:
            messages.append(ChatMessage(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                        QStringLiteral("Please look at file %1").arg(i), MessageType::user(), at, true,
                                        std::nullopt, std::nullopt, MessageStatus::Delivered));
            break;
        case 3:
            messages.append(ChatMessage(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                        QStringLiteral("Here is what I found in file %1.").arg(i),
                                        MessageType::assistant(), at, true, std::nullopt, std::nullopt,
                                        MessageStatus::Delivered));
            break;
        default:
            messages.append(ChatMessage(toolUseId(i), QStringLiteral("Read: file%1.cpp").arg(i),
                                        MessageType::tool(QStringLiteral("Read"), true), at, true, std::nullopt,
                                        std::nullopt, MessageStatus::Delivered));
            break;
        }
    }
    messages.append(ChatMessage::thinkingIndicator(start.addSecs(size)));
    return messages;
}

// The two state-machine adapters, made as the application's container makes them.
ActionDispatcher::AdapterFactory appAdapters()
{
    ActionDispatcher::AdapterFactory factory;
    factory.makeVoiceAdapter = [](AppState& state) -> std::unique_ptr<VoiceServicesAdapter> {
        return std::make_unique<VoiceConversationAdapter>(&state);
    };
    factory.makeSessionAdapter = [](AppState& state) -> std::unique_ptr<SessionFSMAdapter> {
        return std::make_unique<SessionMachineAdapter>(&state);
    };
    return factory;
}

// One session with a transcript of `size` entries and the dispatcher that feeds it.
class ToolEventBench {
public:
    explicit ToolEventBench(int size)
        : m_size(size)
    {
        m_state.upsertSession(SessionSnapshot(m_session));
        m_state.updateSessionMessages(m_session, transcript(size));
        m_dispatcher.setChatEventHandler(&m_chat);
        m_tool.name = QStringLiteral("Edit");
        m_tool.input = QStringLiteral(R"({"file_path":"/home/dev/app/src/main.cpp","old_string":"a","new_string":"b"})");
        m_tool.diffData = AgentDiffData { QStringLiteral("/home/dev/app/src/main.cpp"), false,
                                          { AgentDiffHunk { 3, 1, 3, 1,
                                                            { { AgentDiffLine::LineType::Deletion, "a" },
                                                              { AgentDiffLine::LineType::Addition, "b" } } } } };
        // Each call's entry is trimmed away again, so a pool of ids can be used round.
        for (int i = 0; i < 1024; ++i)
            m_ids.push_back(toolUseId(size + 1 + i));
    }

    struct Call {
        double started;   // nanoseconds of each step
        double finished;
        double trim;
    };

    // Runs one tool call and takes its entry out again.
    Call runToolCall()
    {
        m_tool.toolUseId = m_ids[m_next++ % m_ids.size()];
        const AppEvent started = AppEvent::toolStarted(m_session, m_tool);
        const AppEvent finished = AppEvent::toolFinished(m_session, m_tool, true);
        const auto t0 = std::chrono::steady_clock::now();
        m_dispatcher.processEvent(started);
        const auto t1 = std::chrono::steady_clock::now();
        m_dispatcher.processEvent(finished);
        const auto t2 = std::chrono::steady_clock::now();
        m_state.removeMessages(m_session, m_size, 1);
        const auto t3 = std::chrono::steady_clock::now();
        return { std::chrono::duration<double, std::nano>(t1 - t0).count(),
                 std::chrono::duration<double, std::nano>(t2 - t1).count(),
                 std::chrono::duration<double, std::nano>(t3 - t2).count() };
    }

    bool keptItsSize() const { return m_state.messages(m_session).size() == m_size + 1; }

private:
    const int m_size;
    AppState m_state;
    const QUuid m_session = QUuid::createUuid();
    ChatEventHandler m_chat { &m_state };
    ActionDispatcher m_dispatcher { m_state, appAdapters() };
    ToolInfo m_tool;
    std::vector<QString> m_ids;
    std::size_t m_next = 0;
};

void BM_ToolEvent(benchmark::State& bench)
{
    ToolEventBench subject(int(bench.range(0)));
    std::vector<double> trims;
    for (auto _ : bench) {
        const ToolEventBench::Call call = subject.runToolCall();
        bench.SetIterationTime((call.started + call.finished) / 2 / 1e9);
        trims.push_back(call.trim);
    }
    bench.counters["trim_us_p50"] = percentile(trims, 0.5) / 1000.0;
    if (!subject.keptItsSize())
        bench.SkipWithError("the transcript did not keep its size");
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ToolEvent)->Arg(10)->Arg(1'000)->Arg(10'000)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ToolEventCostBySize(benchmark::State& bench)
{
    constexpr int kCallsPerRound = 100;
    const int sizes[] = { 10, 1'000, 10'000 };
    std::vector<std::unique_ptr<ToolEventBench>> subjects;
    for (int size : sizes)
        subjects.push_back(std::make_unique<ToolEventBench>(size));
    std::vector<std::vector<double>> perEvent(subjects.size());
    std::vector<std::vector<double>> perTrim(subjects.size());
    for (auto _ : bench) {
        for (std::size_t s = 0; s < subjects.size(); ++s) {
            for (int i = 0; i < kCallsPerRound; ++i) {
                const ToolEventBench::Call call = subjects[s]->runToolCall();
                perEvent[s].push_back(call.started);
                perEvent[s].push_back(call.finished);
                perTrim[s].push_back(call.trim);
            }
        }
    }
    for (const auto& subject : subjects) {
        if (!subject->keptItsSize())
            return bench.SkipWithError("a transcript did not keep its size");
    }
    const double smallest = percentile(perEvent[0], 0.5);
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        const double median = percentile(perEvent[s], 0.5);
        const QString size = QString::number(sizes[s]);
        bench.counters[("us_per_event_" + size).toStdString()] = median / 1000.0;
        bench.counters[("us_per_trim_" + size).toStdString()] = percentile(perTrim[s], 0.5) / 1000.0;
        if (s > 0)
            bench.counters[("ratio_" + size + "_to_10").toStdString()] = smallest > 0 ? median / smallest : 0;
    }
}
// Twenty rounds of a hundred tool calls per size.
BENCHMARK(BM_ToolEventCostBySize)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
