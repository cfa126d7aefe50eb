// A Claude Code session resumed on an 8 MiB transcript (about 14,000 entries): the longest
// time the main thread's event loop went without turning while the resume ran, from the
// SessionStart hook posted to the real hook server until the chat holds the history.
// A 1 ms timer on the main thread is the stall monitor: a gap between its ticks beyond
// 1 ms is time the window could not draw or take input. The same monitor runs for 200 ms
// before each resume: on a loaded machine the scheduler alone makes gaps (idle_stall_ms).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "agents/claude/claude_code_provider.h"
#include "agents/hooks/agent_hook_server.h"
#include "chat/chat_event_handler.h"
#include "core/uuid_text.h"
#include "state/app_state.h"

using namespace zelvio;

namespace {

// These 64 bytes go both to server.setToken() and into the X-Zelvio-Token header that post()
// writes, so the two sides cannot drift apart as long as both use this constant.
const QByteArray token(64, 'c');

// Turns of a working session as the agent records them: prompt, a sentence, a call and its
// structured result, a reply.
QByteArray transcriptOf(qint64 bytes)
{
    QByteArray text;
    const QByteArray filler(600, 'x');
    // The size is tested only between turns, so the text ends on a whole turn and may pass `bytes`
    // by less than one turn.
    for (int turn = 0; text.size() < bytes; ++turn) {
        // The turn number keeps ids apart and ties records together: turn 7 writes u7, a7, b7 and
        // t7, where a7 and b7 share msg_7, and b7 and t7 share toolu_7.
        const QByteArray n = QByteArray::number(turn);
        const QByteArray stamp = "2030-01-01T10:00:00.000Z";
        text += R"({"type":"user","uuid":"u)" + n + R"(","timestamp":")" + stamp + R"(","message":{"role":"user","content":"please fix test )" + n + R"("}})" "\n";
        text += R"({"type":"assistant","uuid":"a)" + n + R"(","timestamp":")" + stamp + R"(","message":{"id":"msg_)" + n
            + R"(","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"I will look at it. )" + filler + R"("}],"usage":{"input_tokens":1200,"output_tokens":85}}})" "\n";
        text += R"({"type":"assistant","uuid":"b)" + n + R"(","timestamp":")" + stamp + R"(","message":{"id":"msg_)" + n
            + R"(","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":"toolu_)" + n
            + R"(","name":"Edit","input":{"file_path":"/work/app/src/main.cpp","old_string":"a","new_string":"b"}}]}})" "\n";
        text += R"({"type":"user","uuid":"t)" + n + R"(","timestamp":")" + stamp + R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" + n
            + R"(","content":"The file was updated."}]},"toolUseResult":{"filePath":"/work/app/src/main.cpp","oldString":"a","newString":"b","structuredPatch":[{"oldStart":3,"oldLines":1,"newStart":3,"newLines":1,"lines":["-a","+b"]}]}})" "\n";
    }
    return text;
}

// Blocks until the server closes the connection, so it runs on a thread of its own: on the main
// thread the wait itself would show up as a stall.
void post(const QString& socketPath, const QByteArray& body)
{
    const QByteArray request = "POST /claude-event HTTP/1.1\r\nHost: localhost\r\nX-Zelvio-Token: " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const QByteArray path = QFile::encodeName(socketPath);
    // Zeroing the struct and copying one byte less than the field holds keeps the path terminated.
    // On Linux the field has 108 bytes, so a socket path must fit in 107.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min(sizeof address.sun_path - 1, size_t(path.size())));
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; without it SIGPIPE
    // would end the whole benchmark process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[256];
        // The reply is read and dropped. The loop ends on 0 (the peer closed) or -1 (an error).
        while (::recv(fd, buffer, sizeof(buffer), 0) > 0) { }
    }
    ::close(fd);
}

// All iterations share one server and one transcript file, but each gets its own session, state
// and provider. The stall and handover counters keep the worst iteration; resume_ms and entries
// keep the last one.
void BM_ResumeStallOfTheMainThread(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString transcript = folder.path() + QStringLiteral("/session.jsonl");
    {
        // The block closes the file, which flushes QFile's buffer, before anything reads the
        // transcript.
        QFile file(transcript);
        file.open(QIODevice::WriteOnly);
        file.write(transcriptOf(state.range(0) * 1024 * 1024));
    }
    AgentHookServerConfig config;
    config.socketPath = folder.path() + QStringLiteral("/run/hook.sock");
    AgentHookServer server(config);
    server.setToken(token);
    server.start();
    QElapsedTimer ready;
    ready.start();
    while (!server.isRunning() && ready.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    double longestStallMs = 0;
    double resumeMs = 0;
    qint64 entries = 0;
    double loadMs = 0;
    double idleStallMs = 0;
    for (auto _ : state) {
        const QUuid sessionId = QUuid::createUuid();
        zelvio::AppState appState;
        appState.upsertSession(zelvio::SessionSnapshot(sessionId));
        zelvio::ChatEventHandler chat(&appState);
        // Declared after appState and chat, so it is destroyed before them: its event callback
        // holds a reference to chat.
        zelvio::ClaudeCodeProvider provider(zelvio::upperUuidText(sessionId), QStringLiteral("/work/app"), &server);
        bool loaded = false;
        // This only raises a flag. The monitor's next tick leaves the loop, so the gap in which
        // the history was placed is still measured; quitting from here would lose it.
        QObject::connect(&chat, &zelvio::ChatEventHandler::agentHistoryPlaced, [&] {
            entries = appState.messages(sessionId).size();
            loaded = true;
        });
        // The dispatcher's part of the road: the history goes straight into the chat.
        provider.openEventStream({ [&](const zelvio::AppEvent& event) {
                                      // Other events are ignored. The timer covers just the
                                      // synchronous call, in milliseconds.
                                      if (const auto* history = std::get_if<zelvio::event::SessionHistory>(&event.type)) {
                                          QElapsedTimer took;
                                          took.start();
                                          chat.loadAgentHistory(sessionId, history->entries);
                                          loadMs = std::max(loadMs, double(took.nsecsElapsed()) / 1e6);
                                      }
                                  },
                                   [] {} });
        // Started after openEventStream(), so the callback is in place before the provider runs.
        provider.start();

        // The session_id is the agent's own and differs from sessionId above; cwd matches the
        // directory the provider was given.
        const QByteArray body = QJsonDocument(QJsonObject {
                                                  { "session_id", "bench-agent" },
                                                  { "cwd", "/work/app" },
                                                  { "hook_event_name", "SessionStart" },
                                                  { "source", "resume" },
                                                  { "transcript_path", transcript },
                                              })
                                    .toJson(QJsonDocument::Compact);
        QEventLoop loop;
        QElapsedTimer clock;
        QTimer monitor;
        // Qt's default coarse timers may shift their ticks to save wake-ups, and such a shift
        // would count as a stall.
        monitor.setTimerType(Qt::PreciseTimer);
        qint64 lastTick = 0;
        double stall = 0;
        double idle = 0;
        bool resuming = false;
        std::thread poster;
        clock.start();
        QObject::connect(&monitor, &QTimer::timeout, &loop, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Ticks at 5.0 ms and 9.5 ms give 4.5 - 1.0 = 3.5 ms of stall. An early tick gives a
            // negative gap, which the maximum, starting at 0, ignores.
            const double gap = double(now - lastTick) / 1e6 - 1.0;
            lastTick = now;
            if (!resuming) {
                idle = std::max(idle, gap);
                if (now < 200'000'000)
                    return;
                resuming = true;
                // The clock and lastTick must be reset together. With lastTick left at 200.4 ms, a
                // first tick at 1.2 ms would give a gap of -200.2 ms and hide a real stall.
                clock.restart();
                lastTick = 0;
                poster = std::thread([&] { post(server.socketPath(), body); });
                return;
            }
            // Taken before the flag is tested, so the last gap counts too.
            stall = std::max(stall, gap);
            if (loaded)
                loop.quit();
        });
        monitor.start(1);
        loop.exec();
        // The loop can only quit after the idle phase has started this thread, so it is joinable
        // here. The join also keeps body alive for as long as post() uses it.
        poster.join();
        resumeMs = double(clock.nsecsElapsed()) / 1e6;
        longestStallMs = std::max(longestStallMs, stall);
        idleStallMs = std::max(idleStallMs, idle);
        provider.stop();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["idle_stall_ms"] = idleStallMs;
    state.counters["resume_ms"] = resumeMs;
    state.counters["entries"] = double(entries);
    state.counters["chat_handover_ms"] = loadMs;
}
// The argument is the transcript's size in MiB. Real time is used because the resume also waits on
// other threads and on timers.
BENCHMARK(BM_ResumeStallOfTheMainThread)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
