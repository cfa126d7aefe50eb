#pragma once

#include "agents/opencode/opencode_sse_event.h"
#include "agents/opencode/opencode_sse_parser.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace zelvio {

struct OpenCodeSSEClientConfig {
    // Attempts allowed in a row without receiving data.
    int maxConnectionAttempts = 10;
    // Time a new transfer may take to deliver its first data before it counts as failed.
    std::chrono::milliseconds connectionTimeout { 2'000 };
    // Pause before a reconnection.
    std::chrono::milliseconds retryDelay { 1'000 };
    qsizetype maxEventBytes = OpenCodeSSEParser::defaultMaxEventBytes;
};

// Follows the OpenCode agent's event stream (GET /event): cuts it into events, delivers them in
// order through eventReceived and reconnects after a lost connection. A transfer that brings
// no data within connectionTimeout, or that the server answers outside 2xx, counts as a failed
// attempt; after maxConnectionAttempts failed attempts in a row the client stops and says so
// through failed(). Lives on the thread that creates it; nothing in it blocks that thread.
// Signals are emitted from the event loop, never from inside start() or disconnect(), so a
// receiver may call disconnect() or delete the client.
class OpenCodeSSEClient : public QObject {
    Q_OBJECT

public:
    OpenCodeSSEClient(const QString& host, int port, QObject* parent = nullptr);
    OpenCodeSSEClient(const QString& host, int port, OpenCodeSSEClientConfig config, QObject* parent = nullptr);
    ~OpenCodeSSEClient() override;

    QUrl baseURL() const { return m_baseURL; }

    // Starts following the stream; does nothing while it is already followed.
    void start();
    // Stops everything: no further request, no further signal (events received but not yet
    // delivered are dropped). Safe to call more than once.
    void disconnect();

    bool isRunning() const { return m_isRunning; }
    // True from the first data of the current transfer until that transfer ends.
    bool isConnected() const { return m_isConnected; }
    int connectionAttempts() const { return m_connectionAttempts; }

signals:
    void eventReceived(const zelvio::OpenCodeSSEEvent& event);
    // The client gave up: maxConnectionAttempts attempts in a row brought no data. The stream
    // is over; start() begins a new run.
    void failed(const QString& reason);

private:
    void connectOnce();
    void handleData(QNetworkReply* reply);
    void handleCompletion(QNetworkReply* reply);
    void handleWatchdog();
    void deliver(QList<OpenCodeSSEEvent> events);

    QUrl m_baseURL;
    OpenCodeSSEClientConfig m_config;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_watchdog = nullptr;
    QTimer* m_retryTimer = nullptr;
    OpenCodeSSEParser m_parser;
    bool m_isRunning = false;
    bool m_isConnected = false;
    bool m_watchdogFired = false;
    int m_connectionAttempts = 0;
    // Changes whenever a run starts or stops, so deliveries posted for an earlier run are dropped.
    quint64 m_run = 0;
};

} // namespace zelvio
