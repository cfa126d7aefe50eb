/*
 * Decides from two tables of clock readings, last activity and unanswered pings, when a connection
 * needs a ping and when it counts as gone. The server feeds the tables through the record calls; a
 * timer runs the check, which answers through two callbacks. The check only asks for a ping, so
 * the ping counts as pending once recordPingSent is called.
 */
#include "companion/server_keep_alive.h"

#include "core/log_categories.h"

#include <QElapsedTimer>
#include <QTimer>

namespace zelvio {

namespace {

qint64 monotonicMilliseconds()
{
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

} // namespace

ServerKeepAlive::ServerKeepAlive(KeepAliveConfig config, Clock clock, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_clock(clock ? std::move(clock) : Clock(&monotonicMilliseconds))
{
}

ServerKeepAlive::~ServerKeepAlive() = default;

void ServerKeepAlive::start()
{
    // Stopping first also empties both tables, so a connection recorded before the start is
    // unwatched until it is recorded again.
    stop();
    m_timer = new QTimer(this);
    m_timer->setInterval(m_config.checkInterval);
    connect(m_timer, &QTimer::timeout, this, &ServerKeepAlive::checkConnections);
    m_timer->start();
}

void ServerKeepAlive::stop()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_pendingPongs.clear();
    m_lastActivityTime.clear();
}

bool ServerKeepAlive::isRunning() const
{
    return m_timer != nullptr;
}

void ServerKeepAlive::recordActivity(ConnectionId id)
{
    m_lastActivityTime.insert(id, m_clock());
}

void ServerKeepAlive::recordPingSent(ConnectionId id)
{
    m_pendingPongs.insert(id, m_clock());
}

void ServerKeepAlive::recordPong(ConnectionId id)
{
    m_pendingPongs.remove(id);
    m_lastActivityTime.insert(id, m_clock());
}

void ServerKeepAlive::forget(ConnectionId id)
{
    m_pendingPongs.remove(id);
    m_lastActivityTime.remove(id);
}

void ServerKeepAlive::checkConnections()
{
    const qint64 now = m_clock();
    // The loop walks a copy because it removes entries from the table itself.
    const auto pongs = m_pendingPongs;
    for (auto it = pongs.begin(); it != pongs.end(); ++it) {
        const qint64 elapsed = now - it.value();
        if (elapsed > m_config.pongTimeout.count()) {
            qCInfo(lcWebSocketServer) << "Pong timeout after" << elapsed / 1000 << "s";
            m_pendingPongs.remove(it.key());
            if (onTimeout)
                onTimeout(it.key());
        }
    }
    const auto activity = m_lastActivityTime;
    for (auto it = activity.begin(); it != activity.end(); ++it) {
        if (m_pendingPongs.contains(it.key()))
            continue;
        const qint64 elapsed = now - it.value();
        // With the default config and checks at multiples of 20 s, a phone last heard at 0 s is
        // pinged at 40 s; if no pong comes, 20 s have passed at 60 s and it is reported at 80 s.
        if (elapsed >= m_config.inactivityTimeout.count()) {
            qCDebug(lcWebSocketServer) << "Sending ping (inactive for" << elapsed / 1000 << "s)";
            if (onSendPing)
                onSendPing(it.key());
        }
    }
}

} // namespace zelvio
