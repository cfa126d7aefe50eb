// Terminal mirroring to paired phones: three phones (Node, ws, @msgpack/msgpack, each its
// own process) each subscribed to one mirror of a terminal whose program writes 10 MB/s.
// Measures the delay from the program's write to the phone's receipt (p50, p99; this
// includes any backlog in the pty when the terminal cannot keep up), the delay from the
// application's pty read to the phone's receipt (the link's own share), the application's
// CPU share at 10 MB/s with and without the phones, and the desktop terminal's own
// throughput (a flood, as fast as it reads) without the phones and with them, in rounds
// that alternate which comes first so both see the same machine load; the figures are the
// medians of the rounds (ZELVIO_BENCH_ROUNDS, 5 by default), with the load average.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/zelvio_companion_bench

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/websocket_server.h"
#include "platform/secrets/file_secret_store.h"
#include "sessions/terminal/embedded_terminal_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

using namespace zelvio;

namespace {

constexpr int kPhones = 3;
constexpr double kRateBytesPerSecond = 10.0 * 1024 * 1024;
constexpr int kSeconds = 5;
constexpr qint64 kFloodBytes = 40 * 1024 * 1024;

// A writer of stamped 100-byte lines: at `rate` bytes per second for `seconds`, or as fast
// as it can (rate 0) for `total` bytes.
QStringList writerArguments(double rate, int seconds, qint64 total)
{
    const QString script = QStringLiteral(
        "import os, sys, time\n"
        "rate, seconds, total = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])\n"
        "filler = b'x' * 73 + b'\\r\\n'\n"
        "chunk_lines = 160\n"
        "start = time.monotonic(); written = 0\n"
        "while True:\n"
        "    if rate and time.monotonic() - start >= seconds: break\n"
        "    if not rate and written >= total: break\n"
        "    stamp = b'T%019d;' % time.monotonic_ns()\n"
        "    block = (stamp + filler) * chunk_lines\n"
        "    os.write(1, block); written += len(block)\n"
        "    if rate:\n"
        "        ahead = written / rate - (time.monotonic() - start)\n"
        "        if ahead > 0: time.sleep(ahead)\n");
    return { QStringLiteral("-c"), script, QString::number(rate, 'f', 0), QString::number(seconds), QString::number(total) };
}

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double mainThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop as the application does, asleep until something happens (a timer
// wakes it now and then for the time-out), until `done`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double loadAverage()
{
    double load[1] = { -1 };
    getloadavg(load, 1);
    return load[0];
}

struct Phone {
    std::unique_ptr<QProcess> process;
    QByteArray output;
};

struct Rig {
    QTemporaryDir folder;
    std::unique_ptr<FileSecretStore> secrets;
    std::unique_ptr<CertificateService> certificates;
    std::unique_ptr<PairingService> pairing;
    std::unique_ptr<WebSocketServer> server;
    QUuid session = QUuid::createUuid();

    Rig()
    {
        secrets = std::make_unique<FileSecretStore>(folder.path() + QStringLiteral("/secrets"));
        certificates = std::make_unique<CertificateService>(secrets.get(), folder.path() + QStringLiteral("/trusted.json"));
        pairing = std::make_unique<PairingService>(*certificates, secrets.get());
        WebSocketServerConfig config;
        config.address = QHostAddress::LocalHost;
        config.port = 0;
        // The stand-in phones share the machine with the terminal and fall behind a flood;
        // the server would drop them at the usual backlog limit, and the rest of the run would
        // mirror nothing. Every byte goes to them here, so the figures are those of mirroring
        // all of it.
        config.maxSendBacklog = qint64(8) * 1024 * 1024 * 1024;
        // ZELVIO_BENCH_FLUSH_MS=8 gathers terminal output for 8 ms before it goes, for comparison.
        if (qEnvironmentVariableIsSet("ZELVIO_BENCH_FLUSH_MS"))
            config.terminalFlushInterval = std::chrono::milliseconds(qEnvironmentVariableIntValue("ZELVIO_BENCH_FLUSH_MS"));
        server = std::make_unique<WebSocketServer>(config);
        server->setCertificateService(certificates.get());
        server->setPairingService(pairing.get());
        bool started = false;
        server->start([&] { started = true; });
        spinUntil([&] { return started; }, 20000);
    }

    // A paired phone subscribed to `slot`.
    Phone connectPhone(int index, const QString& slot)
    {
        const QString cert = folder.path() + QStringLiteral("/phone%1-cert.pem").arg(index);
        const QString key = folder.path() + QStringLiteral("/phone%1-key.pem").arg(index);
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                                                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                                                   QStringLiteral("-subj"), QStringLiteral("/CN=phone") });
        openssl.waitForFinished(20000);
        QFile file(cert);
        file.open(QIODevice::ReadOnly);
        const auto trusted = certificates->addTrustedDevice(QUuid::createUuid(), QStringLiteral("phone %1").arg(index),
                                                            QSslCertificate::fromData(file.readAll(), QSsl::Pem).first().toDer());
        // An untrusted phone is refused at the handshake, and the run would time nothing.
        if (!trusted)
            qFatal("Phone %d could not be trusted: %s", index, qPrintable(trusted.error().localizedDescription()));
        Phone phone { std::make_unique<QProcess>(), {} };
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZELVIO_NODE_MODULES"), QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules"));
        phone.process->setProcessEnvironment(environment);
        phone.process->start(QStringLiteral("node"), { QStringLiteral(ZELVIO_SOURCE_DIR "/bench/companion/latency_client.mjs"),
                                                       QStringLiteral("wss://127.0.0.1:%1").arg(server->serverPort()), cert, key,
                                                       session.toString(QUuid::WithoutBraces).toUpper(), slot });
        phone.process->waitForStarted(10000);
        QProcess* process = phone.process.get();
        spinUntil([&] { return process->canReadLine() || process->state() == QProcess::NotRunning; }, 20000);
        process->readLine();
        return phone;
    }
};

struct TerminalRun {
    double seconds = 0;
    qint64 bytes = 0;
    double cpuSeconds = 0;
    double mainThreadCpuSeconds = 0;   // the GUI thread's share: the terminal's own thread
};

// Runs the writer in the real built-in terminal (pty, libvterm, shown view) and hands each
// output chunk to `onOutput`.
TerminalRun runTerminal(const QStringList& writer, qint64 expectBytes, const std::function<void(const QByteArray&)>& onOutput)
{
    EmbeddedTerminalProvider terminal;
    terminal.terminalView()->resize(900, 600);
    terminal.terminalView()->show();
    TerminalRun run;
    terminal.onOutputData = [&](const QByteArray& bytes) {
        run.bytes += bytes.size();
        if (onOutput)
            onOutput(bytes);
    };
    const double cpuBefore = processCpuSeconds();
    const double mainCpuBefore = mainThreadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    terminal.start(QStringLiteral("/usr/bin/python3"), writer, std::nullopt, std::nullopt);
    spinUntil([&] { return (expectBytes && run.bytes >= expectBytes) || (!expectBytes && !terminal.isRunning() && timer.elapsed() > 500); },
              120000);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpuBefore;
    run.mainThreadCpuSeconds = mainThreadCpuSeconds() - mainCpuBefore;
    terminal.stop();
    return run;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_TerminalMirroringToThreePhones(benchmark::State& state)
{
    Rig rig;
    const int rounds = std::max(1, qEnvironmentVariableIntValue("ZELVIO_BENCH_ROUNDS") ?: 5);
    for (auto _ : state) {
        const double loadBefore = loadAverage();
        std::vector<Phone> phones;
        QStringList mirrorSlots;
        for (int i = 0; i < kPhones; ++i) {
            mirrorSlots << QStringLiteral("mirror%1").arg(i);
            phones.push_back(rig.connectPhone(i, mirrorSlots.last()));
        }
        // When the application read each stamp from the pty.
        QHash<QByteArray, qint64> readAt;
        bool recordReads = false;
        auto mirror = [&](const QByteArray& bytes) {
            if (recordReads) {
                const qint64 now = monotonicNs();
                for (qsizetype at = bytes.indexOf('T'); at >= 0 && at + 21 <= bytes.size(); at = bytes.indexOf('T', at + 1)) {
                    // A block of lines shares one stamp and may span chunks: keep its first read.
                    if (bytes.at(at + 20) == ';' && !readAt.contains(bytes.mid(at + 1, 19)))
                        readAt.insert(bytes.mid(at + 1, 19), now);
                }
            }
            for (const QString& slot : mirrorSlots)
                rig.server->sendTerminalOutput(rig.session, slot, bytes);
        };
        // The phones stay connected throughout; only the mirrored runs send them anything.
        // Throughput, and the application's processor time per MB: on a machine whose
        // other processors are busy (here with the stand-in phones too) the second tells
        // what mirroring itself costs the desktop.
        std::vector<double> aloneRates, mirroredRates, ratios, cpuRatios, mainCpuRatios;
        for (int round = 0; round < rounds; ++round) {
            double alone = 0, mirrored = 0, aloneCpu = 0, mirroredCpu = 0, aloneMainCpu = 0, mirroredMainCpu = 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool withPhones = (turn == 0) == (round % 2 == 1);
                const TerminalRun run = runTerminal(writerArguments(0, 0, kFloodBytes), kFloodBytes, withPhones ? std::function(mirror) : nullptr);
                (withPhones ? mirrored : alone) = double(run.bytes) / run.seconds / 1048576.0;
                (withPhones ? mirroredCpu : aloneCpu) = run.cpuSeconds / (double(run.bytes) / 1048576.0);
                (withPhones ? mirroredMainCpu : aloneMainCpu) = run.mainThreadCpuSeconds / (double(run.bytes) / 1048576.0);
            }
            aloneRates.push_back(alone);
            mirroredRates.push_back(mirrored);
            ratios.push_back(mirrored / alone);
            cpuRatios.push_back(aloneCpu / mirroredCpu);
            mainCpuRatios.push_back(aloneMainCpu / mirroredMainCpu);
        }
        const TerminalRun pacedAlone = runTerminal(writerArguments(kRateBytesPerSecond, kSeconds, 0), 0, {});
        for (Phone& phone : phones)
            phone.process->write("scan\n");
        recordReads = true;
        const TerminalRun paced = runTerminal(writerArguments(kRateBytesPerSecond, kSeconds, 0), 0, mirror);

        // A phone dropped on the way got less than everything: the figures would not be
        // those of mirroring.
        const qint64 connectedAfterRuns = rig.server->connectedClients();
        std::vector<double> latencies;       // writer's stamp to the phone
        std::vector<double> linkLatencies;   // application's pty read to the phone
        qint64 received = 0;
        for (Phone& phone : phones) {
            phone.process->closeWriteChannel();
            phone.process->waitForFinished(60000);
            const QList<QByteArray> lines = phone.process->readAllStandardOutput().split('\n');
            for (const QByteArray& line : lines) {
                const QJsonObject report = QJsonDocument::fromJson(line).object();
                if (!report.contains(QStringLiteral("arrivals")))
                    continue;
                received += report.value(QStringLiteral("bytes")).toInteger();
                for (const QJsonValue& value : report.value(QStringLiteral("arrivals")).toArray()) {
                    const QByteArray stamp = value.toArray().at(0).toString().toLatin1();
                    const qint64 arrived = value.toArray().at(1).toString().toLongLong();
                    const auto read = readAt.constFind(stamp);
                    if (read == readAt.constEnd())
                        continue;
                    latencies.push_back(double(arrived - stamp.toLongLong()) / 1e6);
                    linkLatencies.push_back(double(arrived - *read) / 1e6);
                }
            }
        }
        state.counters["rounds"] = rounds;
        state.counters["load_average"] = (loadBefore + loadAverage()) / 2;
        state.counters["alone_MBps"] = median(aloneRates);
        state.counters["mirrored_MBps"] = median(mirroredRates);
        state.counters["throughput_ratio"] = median(ratios);
        state.counters["throughput_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["throughput_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        // Processor time per MB alone over the same with the phones (1: mirroring is free).
        state.counters["cpu_per_MB_ratio"] = median(cpuRatios);
        // The same for the GUI thread alone, where the terminal does its work: on a machine
        // with processors to spare, the throughput ratio the mirroring leaves the terminal.
        state.counters["gui_thread_cpu_per_MB_ratio"] = median(mainCpuRatios);
        state.counters["paced_MBps"] = double(paced.bytes) / paced.seconds / 1048576.0;
        state.counters["latency_p50_ms"] = percentile(latencies, 0.50);
        state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
        state.counters["link_latency_p50_ms"] = percentile(linkLatencies, 0.50);
        state.counters["link_latency_p99_ms"] = percentile(linkLatencies, 0.99);
        state.counters["latency_samples"] = double(latencies.size());
        state.counters["app_cpu_percent_at_10MBps"] = 100.0 * paced.cpuSeconds / paced.seconds;
        state.counters["app_cpu_percent_at_10MBps_alone"] = 100.0 * pacedAlone.cpuSeconds / pacedAlone.seconds;
        state.counters["phones_received_MB"] = double(received) / 1048576.0;
        state.counters["phones_connected_at_end"] = double(connectedAfterRuns);
    }
}
BENCHMARK(BM_TerminalMirroringToThreePhones)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
