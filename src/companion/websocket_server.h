#pragma once

#include "companion/companion_server_config.h"
#include "companion/message_buffer.h"
#include "companion/server_keep_alive.h"
#include "companion/websocket_server_protocol.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace zelvio {

class AppState;
class CertificateService;
class CompanionListener;
class CompanionRequests;
class ConnectionRegistry;
class MessageRouter;
class PairingService;
class ServiceAdvertiser;
class TerminalMirror;
struct AppEvent;

// The companion server: a TLS WebSocket listener for paired phones, with MessagePack
// messages, per-connection certificate authentication, replay of missed messages and the
// keep-alive. This object starts, retries and stops it and owns its four parts:
//   CompanionListener   accept, TLS, admission, and the I/O thread the TLS sockets move to;
//   ConnectionRegistry  the ready connections, their authentication, sending and closing;
//   MessageRouter       what phones send, handed to the one CompanionRequests object;
//   TerminalMirror      terminal subscriptions and their output.
// All of them live on the main thread; only the TLS sockets behind the ready connections
// (and the pumps that run them) live on the I/O thread, which the listener joins when the
// server goes. What phones ask for reaches the application through the CompanionRequests
// set once by the container; without one, requests are dropped.
class WebSocketServer : public QObject, public WebSocketServerProtocol {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY isRetryingChanged)
    Q_PROPERTY(qint64 connectedClients READ connectedClients NOTIFY connectedClientsChanged)
    Q_PROPERTY(QString lastReceivedMessage READ lastReceivedMessage NOTIFY lastReceivedMessageChanged)
public:
    explicit WebSocketServer(WebSocketServerConfig config = {}, QObject* parent = nullptr);
    ~WebSocketServer() override;

    // Wiring, done once by the container.
    void setPairingService(PairingService* service);
    void setCertificateService(CertificateService* service);
    void setAppState(AppState* state);
    void setAdvertiser(ServiceAdvertiser* advertiser);
    // Not owned; whoever sets it clears it (nullptr) before it goes.
    void setRequests(CompanionRequests* requests);

    // Observed state.
    bool isRunning() const { return m_isRunning; }
    bool isRetrying() const { return m_isRetrying; }
    // Why the last try to listen failed, empty once a listener is up (or none was tried).
    QString listenError() const { return m_listenError; }
    QHostAddress listenAddress() const { return m_config.address; }
    qint64 connectedClients() const override;
    QString lastReceivedMessage() const;
    std::optional<QUuid> selectedSessionId() const;
    // Names of the trusted devices behind the current connections, in connection order.
    QStringList connectedDevices() const;
    // The trusted device of each authenticated connection, in connection order.
    QList<QUuid> connectionDeviceIds() const;
    // How long an unpaired phone's connections stay open for the goodbye to reach it.
    std::chrono::milliseconds unpairCloseDelay() const { return m_config.unpairCloseDelay; }
    quint16 serverPort() const;
    const MessageBuffer& messageBuffer() const;
    ServerKeepAlive& keepAlive();
    const QSet<ConnectionId>& authenticatedConnections() const;
    const QHash<QString, QSet<ConnectionId>>& terminalSubscribers() const;
    // Connections not authenticated: in their TLS handshake, or past it without a trusted
    // certificate.
    int unauthenticatedCount() const;

    // Lifecycle. start() answers once the listener is up or has failed (or at once when
    // nothing is to start); it creates the identity first when there is none.
    void start(std::function<void()> done = {});
    void stop();
    void startBonjourAdvertising();
    void stopBonjourAdvertising();
    // Tells the device's phones they were unpaired, then closes their connections.
    void unpairDevice(const QUuid& deviceId);
    // Closes every connection, authenticated or not, and keeps listening.
    void disconnectAll();

    // WebSocketServerProtocol.
    void broadcast(QVariantMap message) override;
    void sendSessionList() override;
    void sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data) override;
    void forceUnsubscribeTerminal(const QUuid& sessionId, const QString& slot);
    // Sends the terminal output gathered so far now (it otherwise goes when the flush
    // interval has passed, by default at the end of the current event-loop turn).
    void flushTerminalOutput();

    static QString terminalKey(const QUuid& sessionId, const QString& slot);

    // Answers the request being handled now (from inside a request) with an "error"
    // message; nothing outside a request.
    void replyError(const QString& code, const QString& message);

signals:
    void isRunningChanged();
    void isRetryingChanged();
    void connectedClientsChanged();
    void lastReceivedMessageChanged();
    void connectedDevicesChanged();
    // A phone's connection was authenticated: it needs the full current state.
    void connectionAuthenticated();

private:
    void setIsRunning(bool running);
    void setIsRetrying(bool retrying);
    void listen();
    void finishStart();
    void scheduleRetry();
    void cancelRetryTask();

    WebSocketServerConfig m_config;
    // The parts, made in this order and taken down in the destructor in a fixed order:
    // the listener joins the I/O thread before the registry lets the sockets go.
    std::unique_ptr<ConnectionRegistry> m_registry;
    std::unique_ptr<CompanionListener> m_listener;
    std::unique_ptr<TerminalMirror> m_mirror;
    std::unique_ptr<MessageRouter> m_router;

    QPointer<PairingService> m_pairingService;
    QPointer<CertificateService> m_certificateService;
    ServiceAdvertiser* m_advertiser = nullptr;

    bool m_isRunning = false;
    bool m_isRetrying = false;
    QString m_listenError;
    bool m_isStarting = false;
    // Bumped by stop(): a start still waiting for its identity then ends without listening.
    quint64 m_startGeneration = 0;
    // Everyone who called start() while it was in progress, answered when it ends.
    std::vector<std::function<void()>> m_startWaiters;
    QTimer* m_retryTimer = nullptr;
};

} // namespace zelvio
