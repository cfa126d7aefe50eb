#pragma once

#include "companion/companion_requests.h"
#include "companion/server_keep_alive.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <chrono>

class QTimer;

namespace zelvio {

class ConnectionRegistry;

// Which phone watches which terminal, and the terminal output on its way to them. Output
// of one event-loop turn (or flush interval) goes out as one message per terminal; the
// joining, encoding and encryption happen on the listener's I/O thread, woken through
// `ioContext`. Main thread only.
class TerminalMirror : public QObject {
    Q_OBJECT
public:
    TerminalMirror(ConnectionRegistry& registry, QObject* ioContext, std::chrono::milliseconds flushInterval,
                   QObject* parent = nullptr);

    void setRequests(CompanionRequests* requests) { m_requests = requests; }

    void sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data);
    // Sends the terminal output gathered so far now (it otherwise goes when the flush
    // interval has passed, by default at the end of the current event-loop turn).
    void flushTerminalOutput();
    void forceUnsubscribe(const QUuid& sessionId, const QString& slot);

    // A phone's terminal requests.
    void subscribe(const QVariantMap& message, ConnectionId id);
    void unsubscribe(const QVariantMap& message, ConnectionId id);
    void resize(const QVariantMap& message);
    void input(const QVariantMap& message);
    void close(const QVariantMap& message, ConnectionId id);
    // The connection is gone: terminals nobody watches any more are let go.
    void removeSubscriptions(ConnectionId id);

    const QHash<QString, QSet<ConnectionId>>& subscribers() const { return m_terminalSubscribers; }

    static QString terminalKey(const QUuid& sessionId, const QString& slot);

private:
    CompanionRequests& requests() const { return m_requests ? *m_requests : CompanionRequests::none(); }
    void scheduleFlush();

    ConnectionRegistry& m_registry;
    QObject* m_ioContext;   // the listener's, on the I/O thread: only posted to, never touched here
    CompanionRequests* m_requests = nullptr;
    QHash<QString, QSet<ConnectionId>> m_terminalSubscribers;
    // Output of each watched terminal since the last flush, in arrival order of terminals:
    // a burst of small pty reads becomes one message per turn.
    // The pieces stay as they came (shared, not copied); the I/O thread joins them.
    QList<QPair<QString, QList<QByteArray>>> m_pendingTerminalOutput;
    QTimer* m_flushTimer = nullptr;
};

} // namespace zelvio
