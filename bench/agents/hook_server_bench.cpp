// Hook events through the real server on its Unix socket: throughput with 1, 10 and 100 clients
// posting at once, and how long the acknowledgement takes while the subscriber is slow.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "agents/hooks/agent_hook_server.h"
#include "bench_stats.h"

using namespace zelvio;

namespace {

using zelvio::bench::percentile;

const QByteArray token(64, 'c');

// The index goes only into tool_use_id, so requests differ in nothing but that id and the length
// it adds.
QByteArray hookRequest(int index)
{
    const QByteArray body = R"({"session_id":"bench","cwd":"/work/app","hook_event_name":"PreToolUse","tool_name":"Bash","tool_use_id":"toolu_)"
        + QByteArray::number(index) + R"(","tool_input":{"command":"make -j4 test && git status --short"}})";
    return "POST /claude-event HTTP/1.1\r\nHost: localhost\r\nX-Zelvio-Token: " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One request on a fresh connection, as the hook script does; returns microseconds from
// `since` (by default, now) until the whole acknowledgement was read, or -1.
double postOnce(const QString& socketPath, const QByteArray& request,
                std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now())
{
    // The default argument is evaluated at each call, so without `since` the time starts at the
    // call. A caller with a schedule passes an earlier moment, and the delay before sending is
    // then included.
    const auto started = since;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min(sizeof address.sun_path - 1, size_t(path.size())));
    // Stays -1 unless the connection, the full send and the expected reply all succeed; callers
    // take a negative value as a failed request.
    double micros = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[256];
        qsizetype total = 0;
        ssize_t n;
        // The reply may arrive in pieces, so the bytes are summed until the server closes the
        // connection.
        while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
            total += n;
        // The reply is judged by its length alone: if the server's acknowledgement changes size,
        // every request here counts as failed.
        if (total == 59)
            micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    }
    ::close(fd);
    return micros;
}

// Owns a running server and its folder. The constructor returns only once the server reports that
// it is running, turning the event loop meanwhile, so clients can connect straight away.
struct Server {
    Server()
    {
        AgentHookServerConfig config;
        config.socketPath = folder + QStringLiteral("/zelvio/hook.sock");
        server = std::make_unique<AgentHookServer>(config);
        server->setToken(token);
        server->setRawEventLogger(nullptr);
        server->start();
        while (!server->isRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~Server()
    {
        // Members are destroyed after this body, so without the explicit reset the folder would be
        // removed while the server still existed.
        server.reset();
        QDir(folder).removeRecursively();
    }
    // The process id keeps parallel runs apart. Fixtures within one process share the path, so
    // only one may exist at a time.
    const QString folder = QDir::tempPath() + QStringLiteral("/zelvio-bench-") + QString::number(::getpid());
    std::unique_ptr<AgentHookServer> server;
};

void BM_HookEventsConcurrentClients(benchmark::State& state)
{
    const int clients = int(state.range(0));
    // The work stays near 3,000 requests whatever the client count: 100 clients send 30 each. The
    // lower bound of 1 matters only above 3,000 clients.
    const int perClient = std::max(1, 3000 / clients);
    const int total = clients * perClient;
    Server fixture;
    QObject context;
    std::atomic<int> delivered { 0 };
    // Subscribed once for all iterations, which is why the count is set back to 0 at the start of
    // each.
    fixture.server->subscribe(&context, [&](const ClaudeEvent&, const QString&) { ++delivered; });
    const QByteArray request = hookRequest(1);

    std::vector<double> latencies;
    std::mutex latenciesLock;
    int failures = 0;
    for (auto _ : state) {
        delivered = 0;
        std::vector<std::thread> threads;
        std::atomic<int> failed { 0 };
        std::atomic<int> finished { 0 };
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                // Each client collects its own samples and takes the lock once at the end, so
                // waiting for the lock never falls between measured requests.
                std::vector<double> mine;
                for (int i = 0; i < perClient; ++i) {
                    const double micros = postOnce(fixture.server->socketPath(), request);
                    if (micros < 0)
                        ++failed;
                    else
                        mine.push_back(micros);
                    // Counted after `failed`, and for failures too. Once finished reaches the
                    // total, failed is final: with 2 failures in 3,000, the loop below waits for
                    // 2,998 deliveries.
                    ++finished;
                }
                std::lock_guard lock(latenciesLock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        // Subscribers run on this thread: keep its event loop turning until all arrived.
        while (finished < total || delivered < total - failed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A client still merges its samples after its last request is counted, so the join must
        // come before latencies is read.
        for (auto& thread : threads)
            thread.join();
        failures += failed;
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["events/s"] = benchmark::Counter(double(state.iterations() * total), benchmark::Counter::kIsRate);
    // Samples are in microseconds and pooled over all iterations.
    state.counters["ack_p50_ms"] = percentile(latencies, 0.50) / 1000.0;
    state.counters["ack_p99_ms"] = percentile(latencies, 0.99) / 1000.0;
    state.counters["failed"] = failures;
}
BENCHMARK(BM_HookEventsConcurrentClients)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 1,000 events per second for two seconds while every event costs the subscriber 2 ms:
// the subscriber falls behind by design, and the acknowledgement must not. Requests go out
// on a fixed schedule and each latency counts from its scheduled moment, so a stall of the
// server also delays, and shows in, the requests queued behind it.
void BM_AckLatencyAt1000PerSecondWithSlowSubscriber(benchmark::State& state)
{
    Server fixture;
    QObject context;
    std::atomic<int> delivered { 0 };
    // The busy wait holds this thread as real work would. At 2 ms each, 2,000 events need 4 s but
    // are sent in about 2 s, so a backlog builds up; with argument 0 the wait ends at once and
    // gives the baseline.
    fixture.server->subscribe(&context, [&](const ClaudeEvent&, const QString&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.range(0));
        while (std::chrono::steady_clock::now() < until) { }
        ++delivered;
    });
    const int total = 2000;
    std::vector<double> latencies;
    for (auto _ : state) {
        delivered = 0;
        // Only the client thread writes the samples, and they are read after its join, so no lock
        // is needed.
        latencies.clear();
        std::atomic<bool> done { false };
        std::atomic<int> acknowledged { 0 };
        std::thread client([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < total; ++i) {
                // A request due at 10 ms but sent at 14 ms and acknowledged at 14.3 ms counts as
                // 4.3 ms. When the moment has already passed, sleep_until returns at once and the
                // client catches up.
                const auto scheduled = start + std::chrono::microseconds(1000 * i);
                const QByteArray request = hookRequest(i);
                std::this_thread::sleep_until(scheduled);
                const double micros = postOnce(fixture.server->socketPath(), request, scheduled);
                if (micros >= 0) {
                    latencies.push_back(micros);
                    ++acknowledged;
                }
            }
            // Set last, so that once it is seen, acknowledged no longer changes.
            done = true;
        });
        // Goes on after the client has finished, until the subscriber has worked off its backlog;
        // failed requests are not waited for.
        while (!done || delivered < acknowledged)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.join();
    }
    // A value below 2,000 means that some requests failed.
    state.counters["acks"] = double(latencies.size());
    state.counters["ack_p50_ms"] = percentile(latencies, 0.50) / 1000.0;
    state.counters["ack_p99_ms"] = percentile(latencies, 0.99) / 1000.0;
    state.counters["ack_max_ms"] = percentile(latencies, 1.0) / 1000.0;
}
BENCHMARK(BM_AckLatencyAt1000PerSecondWithSlowSubscriber)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
