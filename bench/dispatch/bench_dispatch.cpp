// processEvent for one tool call (toolStarted, then toolFinished) on a session whose
// transcript already holds 10, 1,000 or 10,000 entries, with the thinking entry last as it
// is while the agent works. The real chat handler writes the transcript into the real
// application state; no state-machine adapters. Time is per event (two per iteration).
// The transcript is trimmed back to its size between iterations, outside the timing. The
// trim shortens the list through updateSession, so the state recounts the session's ids
// there; what that pass leaves in the caches still shows a little in the 10,000 figure, while
// the same events on a transcript left to grow cost the same at every size.

#include "chat/chat_event_handler.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <random>

using namespace zelvio;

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

void BM_ToolEventPair(benchmark::State& bench)
{
    const int size = int(bench.range(0));
    AppState state;
    const QUuid session = QUuid::createUuid();
    state.upsertSession(SessionSnapshot(session));
    state.updateSessionMessages(session, transcript(size));
    ChatEventHandler chat(&state);
    ActionDispatcher dispatcher(state, {});
    dispatcher.setChatEventHandler(&chat);

    ToolInfo tool;
    tool.name = QStringLiteral("Edit");
    tool.input = QStringLiteral(R"({"file_path":"/home/dev/app/src/main.cpp","old_string":"a","new_string":"b"})");
    tool.diffData = AgentDiffData { QStringLiteral("/home/dev/app/src/main.cpp"), false,
                                    { AgentDiffHunk { 3, 1, 3, 1,
                                                      { { AgentDiffLine::LineType::Deletion, "a" },
                                                        { AgentDiffLine::LineType::Addition, "b" } } } } };
    int call = size;
    for (auto _ : bench) {
        tool.toolUseId = toolUseId(++call);
        dispatcher.processEvent(AppEvent::toolStarted(session, tool));
        dispatcher.processEvent(AppEvent::toolFinished(session, tool, true));

        bench.PauseTiming();
        state.updateSession(session, [](SessionSnapshot& s) { s.messages.remove(s.messages.size() - 2); });
        bench.ResumeTiming();
    }
    if (state.messages(session).size() != size + 1)
        bench.SkipWithError("the transcript did not keep its size");
    bench.SetItemsProcessed(bench.iterations() * 2);
}

} // namespace

BENCHMARK(BM_ToolEventPair)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
