// The transcript watcher following a transcript that grows to 100 MB at 10 MB/s in appends
// every 10 ms: how long after an append its last line is reported (one sample per append,
// about a thousand), and whether memory stays flat.
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "agents/claude/claude_transcript_watcher.h"
#include "bench_stats.h"

using namespace zelvio;

namespace {

using zelvio::bench::percentile;

qint64 nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Kilobytes of this process's resident memory ("VmRSS" or "VmHWM").
long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// A realistic assistant line of about 2 KB whose text carries the moment it was written.
QByteArray lineWrittenAt(qint64 micros)
{
    static const QByteArray filler = QByteArray(1800, 'x');
    return R"({"type":"assistant","timestamp":"2030-01-01T10:00:05.000Z","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"at=)"
        + QByteArray::number(micros) + " " + filler
        + R"("}],"usage":{"input_tokens":1200,"output_tokens":85,"cache_read_input_tokens":40000}}})" + "\n";
}

void BM_TranscriptWatcherLagWhileGrowing(benchmark::State& state)
{
    const qint64 totalBytes = state.range(0) * 1024 * 1024;
    const qint64 bytesPerSecond = 10 * 1024 * 1024;
    const int tickMs = 10;
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/session.jsonl");
    QFile(path).open(QIODevice::WriteOnly);

    std::vector<double> lags;
    long rssAfterWarmup = 0;
    long rssEnd = 0;
    for (auto _ : state) {
        ClaudeTranscriptWatcherConfig config;
        config.clock = [] { return QDateTime::fromString(QStringLiteral("2030-01-01T10:00:00.000Z"), Qt::ISODateWithMs); };
        ClaudeTranscriptWatcher watcher(config);
        // Every line of an append carries the moment of that append; the append's lag is the
        // time until its last line arrives.
        std::map<qint64, qint64> lastReportOfAppend;
        std::atomic<qint64> reported { 0 };
        watcher.onAssistantMessage = [&](const QString& text, const std::optional<QDateTime>&) {
            const qint64 written = text.mid(3, text.indexOf(QLatin1Char(' ')) - 3).toLongLong();
            lastReportOfAppend[written] = nowMicros();
            ++reported;
        };
        watcher.start(path);

        std::atomic<bool> done { false };
        std::atomic<qint64> linesWritten { 0 };
        std::thread writer([&] {
            QFile file(path);
            file.open(QIODevice::Append | QIODevice::Unbuffered);
            const qint64 perTick = bytesPerSecond * tickMs / 1000;
            const auto start = std::chrono::steady_clock::now();
            qint64 written = 0;
            for (int tick = 0; written < totalBytes; ++tick) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * tickMs));
                QByteArray chunk;
                const qint64 stamp = nowMicros();
                qint64 lines = 0;
                while (chunk.size() < perTick) {
                    chunk += lineWrittenAt(stamp);
                    ++lines;
                }
                file.write(chunk);
                linesWritten += lines;
                written += chunk.size();
            }
            done = true;
        });
        // A real event loop that sleeps between events, as the application's does.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (rssAfterWarmup == 0 && reported > 5000)
                rssAfterWarmup = statusKilobytes("VmRSS:");
            if (done && reported >= linesWritten)
                loop.quit();
        });
        check.start(20);
        loop.exec();
        writer.join();
        rssEnd = statusKilobytes("VmRSS:");
        watcher.stop();
        for (const auto& [written, reportedAt] : lastReportOfAppend)
            lags.push_back(double(reportedAt - written) / 1000.0);
    }
    if (lags.size() < 50)
        return state.SkipWithError("fewer than 50 appends were reported: no meaningful p99");
    state.SetBytesProcessed(state.iterations() * totalBytes);
    state.counters["lag_p50_ms"] = percentile(lags, 0.50);
    state.counters["lag_p99_ms"] = percentile(lags, 0.99);
    state.counters["lag_max_ms"] = percentile(lags, 1.0);
    state.counters["rss_warm_MB"] = double(rssAfterWarmup) / 1024.0;
    state.counters["rss_end_MB"] = double(rssEnd) / 1024.0;
    state.counters["appends"] = double(lags.size());
}
BENCHMARK(BM_TranscriptWatcherLagWhileGrowing)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
