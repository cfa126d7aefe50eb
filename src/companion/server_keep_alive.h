#pragma once

#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

namespace zelvio {

// A phone connection, named by a number given once per connection and never reused.
using ConnectionId = quint64;

struct KeepAliveConfig {
    std::chrono::milliseconds checkInterval { 20000 };
    std::chrono::milliseconds inactivityTimeout { 30000 };
    std::chrono::milliseconds pongTimeout { 30000 };
};

// Finds phones that vanished without closing: pings a connection silent for
// inactivityTimeout and reports one whose ping went unanswered for more than pongTimeout.
// The server owns the connections; this holds the clocks. Main thread only.
class ServerKeepAlive : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;   // milliseconds, monotonic

    explicit ServerKeepAlive(KeepAliveConfig config = {}, Clock clock = {}, QObject* parent = nullptr);
    ~ServerKeepAlive() override;

    void start();
    void stop();
    bool isRunning() const;
    void recordActivity(ConnectionId id);
    void recordPingSent(ConnectionId id);
    void recordPong(ConnectionId id);
    void forget(ConnectionId id);
    void checkConnections();

    qint64 now() const { return m_clock(); }
    const QHash<ConnectionId, qint64>& pendingPongs() const { return m_pendingPongs; }
    const QHash<ConnectionId, qint64>& lastActivityTime() const { return m_lastActivityTime; }
    const KeepAliveConfig& config() const { return m_config; }

    // Both queue their request: the server acts after the check has returned.
    std::function<void(ConnectionId)> onTimeout;
    std::function<void(ConnectionId)> onSendPing;

private:
    KeepAliveConfig m_config;
    Clock m_clock;
    QTimer* m_timer = nullptr;
    QHash<ConnectionId, qint64> m_pendingPongs;
    QHash<ConnectionId, qint64> m_lastActivityTime;
};

} // namespace zelvio
