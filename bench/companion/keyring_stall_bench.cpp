// The window's longest stall while the desktop keyring answers slowly: KDE's wallet daemon
// stood in for on a private D-Bus daemon, served by a thread of its own, answering the
// keyring's first question (its wallet's name) only after ZELVIO_WALLET_DELAY_MS (2000 by
// default) and refusing what follows. Each round makes a new store, reads one secret and
// runs the event loop, with a 1 ms timer watching the gaps between its turns, until the
// answer comes. Reports the longest gap of each round (max and median over the rounds),
// beside the same wait with no keyring call made, interleaved, for the machine's own share.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/zelvio_keyring_stall_bench

#include "bench_stats.h"
#include "platform/secrets/file_secret_store.h"
#include "platform/secrets/keyring_secret_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <memory>

using namespace zelvio;

namespace {

class SlowWallet : public QDBusVirtualObject {
public:
    explicit SlowWallet(int delayMs) : m_delayMs(delayMs) { }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("networkWallet")) {
            connection.send(message.createErrorReply(QStringLiteral("org.kde.KWallet.Error.Refused"), QStringLiteral("refused")));
            return true;
        }
        message.setDelayedReply(true);
        QTimer::singleShot(m_delayMs, this, [message, connection] {
            connection.send(message.createReply(QVariant(QStringLiteral("kdewallet"))));
        });
        return true;
    }

private:
    int m_delayMs;
};

struct PrivateWallet {
    QProcess daemon;
    QThread thread;
    SlowWallet* wallet = nullptr;
    QString address;

    bool start(int delayMs)
    {
        daemon.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000))
            return false;
        address = QString::fromUtf8(daemon.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
        thread.setObjectName(QStringLiteral("slow-wallet"));
        thread.start();
        wallet = new SlowWallet(delayMs);
        wallet->moveToThread(&thread);
        bool registered = false;
        QMetaObject::invokeMethod(wallet, [this, &registered] {
            QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("slow-wallet"));
            registered = connection.registerService(QStringLiteral("org.kde.kwalletd5"))
                && connection.registerVirtualObject(QStringLiteral("/modules/kwalletd5"), wallet);
        }, Qt::BlockingQueuedConnection);
        return registered;
    }

    ~PrivateWallet()
    {
        if (wallet)
            QMetaObject::invokeMethod(wallet, [this] { delete wallet; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

// The longest gap between the event loop's turns since it was made, seen by a 1 ms timer.
class StallWatch {
public:
    StallWatch()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_timer.start();
    }
    void turn()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_lastTurn);
        m_lastTurn = now;
    }
    qint64 longest() { turn(); return m_longest; }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastTurn = 0;
    qint64 m_longest = 0;
};

void BM_KeyringStall(benchmark::State& state)
{
    const int delayMs = qEnvironmentVariableIsSet("ZELVIO_WALLET_DELAY_MS") ? qEnvironmentVariableIntValue("ZELVIO_WALLET_DELAY_MS") : 2000;
    static PrivateWallet wallet;
    static const bool started = wallet.start(delayMs);
    if (!started) {
        state.SkipWithError("dbus-daemon is needed");
        return;
    }
    std::vector<double> stalls;
    std::vector<double> baselines;
    std::vector<double> answers;
    QTemporaryDir folder;
    for (auto _ : state) {
        // The same wait without the keyring first: what the machine's load alone costs the loop.
        {
            StallWatch watch;
            QEventLoop idle;
            QTimer::singleShot(delayMs, &idle, &QEventLoop::quit);
            idle.exec();
            baselines.push_back(double(watch.longest()));
        }
        KeyringSecretStore store(QStringLiteral("com.zelvio.bench"), std::make_unique<FileSecretStore>(folder.path()));
        StallWatch watch;
        QEventLoop loop;
        bool answered = false;
        store.read(QStringLiteral("identity"), [&](std::optional<QByteArray>) {
            answered = true;
            loop.quit();
        });
        watch.turn();
        QTimer::singleShot(delayMs + 30000, &loop, &QEventLoop::quit);
        if (!answered)
            loop.exec();
        stalls.push_back(double(watch.longest()));
        answers.push_back(double(watch.elapsed()));
    }
    state.counters["stall_max_ms"] = bench::percentile(stalls, 1.0);
    state.counters["stall_p50_ms"] = bench::percentile(stalls, 0.5);
    state.counters["idle_stall_max_ms"] = bench::percentile(baselines, 1.0);
    state.counters["idle_stall_p50_ms"] = bench::percentile(baselines, 0.5);
    state.counters["answer_p50_ms"] = bench::percentile(answers, 0.5);
    state.counters["wallet_delay_ms"] = delayMs;
}
BENCHMARK(BM_KeyringStall)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
