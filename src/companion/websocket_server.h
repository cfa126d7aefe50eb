#pragma once

#include "companion/message_buffer.h"
#include "companion/server_keep_alive.h"
#include "companion/websocket_server_protocol.h"
#include "core/app_action.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QSslSocket;
class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace zelvio {

class AppState;
class CertificateService;
class MaskedFrameSocket;
class PairingService;
class ServiceAdvertiser;
struct AppEvent;

// What one connection's own TLS handshake showed.
struct TLSAuthResult {
    enum class Kind { Authenticated, UnknownCertificate, NoCertificate };
    Kind kind = Kind::NoCertificate;
    QUuid deviceId;          // Authenticated
    QByteArray certificate;  // UnknownCertificate: DER

    bool operator==(const TLSAuthResult&) const = default;
};

struct WebSocketServerConfig {
    QHostAddress address = QHostAddress::Any;
    quint16 port = 8765;   // 0 picks a free port (tests)
    std::chrono::milliseconds retryInterval { 10000 };
    // For the TLS handshake and for the WebSocket upgrade, each: long enough for a phone
    // on power-saving Wi-Fi, short enough that a stalled client soon frees its slot.
    std::chrono::milliseconds handshakeTimeout { 5000 };
    // How long an upgraded connection may stay unauthenticated (pairing) before it is cut.
    std::chrono::milliseconds pairingTimeout { 30000 };
    std::chrono::milliseconds unpairCloseDelay { 500 };
    // How long a connection being closed may take over its closing handshake before it is
    // cut; it leaves the connected list at once.
    std::chrono::milliseconds closeGrace { 1000 };
    // Terminal output is gathered this long before it goes out (0: until the end of the
    // event-loop turn). Waiting longer makes fewer, larger messages but delays the phone
    // and sends in bursts, and costs no less processor time per MB.
    std::chrono::milliseconds terminalFlushInterval { 0 };
    qint64 unauthenticatedMessageLimit = 8 * 1024;
    qint64 authenticatedMessageLimit = 4 * 1024 * 1024;
    // Bytes a connection may leave unsent before it is taken for gone.
    qint64 maxSendBacklog = 32 * 1024 * 1024;
    // TLS handshakes in progress (no certificate seen yet).
    int maxPendingHandshakes = 32;
    int maxPendingHandshakesPerAddress = 8;
    // Connections past TLS without a trusted certificate; a trusted one never counts.
    int maxUnauthenticatedConnections = 8;
    int maxUnauthenticatedPerAddress = 2;
    // Wrong PINs in one pairing: an address past its share is no longer heard, and past the
    // total the pairing is cancelled (20 guesses find a six-digit PIN once in 50,000 pairings).
    int maxWrongPinsPerAddress = 3;
    int maxWrongPins = 20;
    KeepAliveConfig keepAlive {};
    ServerKeepAlive::Clock clock {};
};

// The companion server: a TLS WebSocket listener for paired phones, with MessagePack
// messages, per-connection certificate authentication, replay of missed messages and the
// keep-alive. Main thread only. What phones ask for reaches the application through the
// callbacks below, set once by the container; an unset callback drops its request.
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

    std::function<void(const AppEvent&)> onProcessEvent;
    std::function<void(const AppAction&)> onDispatch;

    std::function<void(const QString& text, std::optional<QUuid> sessionId, bool isVoice, std::optional<QString> messageId)> onRemotePrompt;
    struct SessionList {
        QList<QVariantMap> sessions;
        QList<QVariantMap> projects;
        std::optional<QUuid> activeSessionId;
    };
    std::function<SessionList()> onGetSessions;
    std::function<void(const QUuid&)> onSelectSession;
    // `toolUseId`: the request the phone answered ("tool_use_id"), when it names one.
    std::function<void(bool granted, bool always, std::optional<QUuid> sessionId, std::optional<QString> toolUseId)>
        onPermissionResponse;
    std::function<void(std::optional<QUuid>)> onCancelExecution;
    std::function<void(const QUuid&)> onCloseSession;
    std::function<void(const QUuid&)> onRestartSession;
    std::function<void(const QUuid&)> onDeleteSession;
    std::function<QList<QVariantMap>(const QUuid&)> onGetHistory;
    std::function<std::optional<QByteArray>(const QUuid&, const QString& slot, ConnectionId subscriber,
                                            std::optional<qint64> cols, std::optional<qint64> rows)> onTerminalSubscribe;
    std::function<void(const QUuid&, const QString& slot)> onTerminalUnsubscribe;
    std::function<void(const QUuid&, const QString& slot, qint64 cols, qint64 rows)> onTerminalResize;
    std::function<void(const QUuid&, const QString& slot, const QString& input)> onTerminalInput;
    std::function<void(const QUuid&, const QString& slot)> onTerminalClose;
    std::function<void()> onRemoteVoiceActivated;
    std::function<void()> onRemoteHandoffRequest;
    std::function<void()> onRemoteHandoffResponse;

    // Observed state.
    bool isRunning() const { return m_isRunning; }
    bool isRetrying() const { return m_isRetrying; }
    // Why the last try to listen failed, empty once a listener is up (or none was tried).
    QString listenError() const { return m_listenError; }
    QHostAddress listenAddress() const { return m_config.address; }
    qint64 connectedClients() const override { return m_connectedClients; }
    QString lastReceivedMessage() const { return m_lastReceivedMessage; }
    std::optional<QUuid> selectedSessionId() const { return m_selectedSessionId; }
    // Names of the trusted devices behind the current connections, in connection order.
    QStringList connectedDevices() const;
    // The trusted device of each authenticated connection, in connection order.
    QList<QUuid> connectionDeviceIds() const { return m_connectionDeviceMap.values(); }
    // How long an unpaired phone's connections stay open for the goodbye to reach it.
    std::chrono::milliseconds unpairCloseDelay() const { return m_config.unpairCloseDelay; }
    quint16 serverPort() const;
    const MessageBuffer& messageBuffer() const { return m_messageBuffer; }
    ServerKeepAlive& keepAlive() { return *m_keepAlive; }
    const QSet<ConnectionId>& authenticatedConnections() const { return m_authenticatedConnections; }
    const QHash<QString, QSet<ConnectionId>>& terminalSubscribers() const { return m_terminalSubscribers; }
    // Connections not authenticated: in their TLS handshake, or past it without a trusted
    // certificate.
    int unauthenticatedCount() const { return int(m_handshaking.size() + m_unauthenticated.size()); }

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

    // Answers the request being handled now (from inside a callback) with an "error"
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
    struct Accepted {
        ConnectionId id = 0;
        TLSAuthResult tls;
        QPointer<MaskedFrameSocket> frames;
    };

    // Lifecycle (websocket_server.cpp).
    void setIsRunning(bool running);
    void setIsRetrying(bool retrying);
    void setConnectedClients(qint64 count);
    void listen();
    void finishStart();
    void scheduleRetry();
    void cancelRetryTask();
    void acceptSocket(qintptr descriptor);
    void classifyHandshake(QSslSocket* socket, ConnectionId id);
    // A socket from accept until its WebSocket is ready: forgotten once gone, or dropped.
    void forgetPreparing(ConnectionId id, const QString& key);
    void dropPreparing(ConnectionId id);
    // Closes an unauthenticated connection to make room for a newcomer, wherever it is.
    void evictUnauthenticated(ConnectionId id);
    void takeWebSocketConnections();
    // Drops every connection still in its TLS handshake or WebSocket upgrade.
    void abortPreparingSockets();
    void keepAliveTimedOut(ConnectionId id);
    void sendPing(ConnectionId id);
    void queueEvent(const AppEvent& event);

    // Connections (websocket_server_connections.cpp).
    void connectionReady(QWebSocket* socket, const Accepted& accepted);
    void sendAuthStatus(ConnectionId id, const TLSAuthResult& tls);
    void handleConnectionClosed(ConnectionId id);
    // Removes the connection at once and starts its closing handshake; the socket is cut
    // when the peer has not finished it after `grace`.
    void closeConnection(ConnectionId id, int closeCode, const QString& reason);
    void closeConnection(ConnectionId id, int closeCode, const QString& reason, std::chrono::milliseconds grace);
    void scheduleTerminalFlush();
    void send(const QVariantMap& message, ConnectionId id);
    void sendEncoded(ConnectionId id, const QByteArray& bytes);
    // Whether the connection may take more, or has left so much unsent that it is closed.
    bool takesMore(ConnectionId id, QWebSocket* socket);
    void receive(ConnectionId id, const QByteArray& bytes, bool isBinary);

    // Messages (websocket_server_messages.cpp).
    void handleMessage(const QVariantMap& message, ConnectionId id);
    void dispatchMessage(const QVariantMap& message, const QString& type, ConnectionId id);
    void handleHello(const QVariantMap& message, ConnectionId id);
    void handleUserMessage(const QVariantMap& message, ConnectionId id);
    void handlePermissionResponse(const QVariantMap& message);
    void handleVoiceState(const QVariantMap& message);
    void resync(quint64 after, ConnectionId id);
    void handlePairingVerify(const QVariantMap& message, ConnectionId id);
    void countWrongPin(const QString& address);
    void sendPairingStatus(ConnectionId id);
    void handleUnpairRequest(ConnectionId id);

    // Terminals (websocket_server_terminal.cpp).
    void handleTerminalSubscribe(const QVariantMap& message, ConnectionId id);
    void handleTerminalUnsubscribe(const QVariantMap& message, ConnectionId id);
    void handleTerminalResize(const QVariantMap& message);
    void handleTerminalInput(const QVariantMap& message);
    void handleTerminalClose(const QVariantMap& message, ConnectionId id);
    void removeTerminalSubscriptions(ConnectionId id);

    bool isAuthenticated(ConnectionId id) const { return m_authenticatedConnections.contains(id); }

    WebSocketServerConfig m_config;
    QPointer<PairingService> m_pairingService;
    QPointer<CertificateService> m_certificateService;
    QPointer<AppState> m_appState;
    ServiceAdvertiser* m_advertiser = nullptr;

    bool m_isRunning = false;
    bool m_isRetrying = false;
    QString m_listenError;
    bool m_isStarting = false;
    // Bumped by stop(): a start still waiting for its identity then ends without listening.
    quint64 m_startGeneration = 0;
    // Everyone who called start() while it was in progress, answered when it ends.
    std::vector<std::function<void()>> m_startWaiters;
    qint64 m_connectedClients = 0;
    QString m_lastReceivedMessage;
    std::optional<QUuid> m_selectedSessionId;
    // The connection whose request is being handled, for replyError().
    std::optional<ConnectionId> m_currentRequester;

    QTcpServer* m_listener = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    QTimer* m_retryTimer = nullptr;
    MessageBuffer m_messageBuffer;
    ServerKeepAlive* m_keepAlive = nullptr;

    ConnectionId m_nextConnectionId = 0;
    // Ready connections in arrival order, and their sockets.
    QList<ConnectionId> m_connections;
    QHash<ConnectionId, QPointer<QWebSocket>> m_sockets;
    // What stands between each ready connection's WebSocket and its TLS socket.
    QHash<ConnectionId, QPointer<MaskedFrameSocket>> m_frameSockets;
    QSet<ConnectionId> m_authenticatedConnections;
    QMap<ConnectionId, QUuid> m_connectionDeviceMap;
    std::optional<ConnectionId> m_pairingConnection;
    QHash<ConnectionId, QByteArray> m_pendingPairingCertificates;
    // Wrong PINs given for the PIN shown now, by peer address and in all.
    QString m_wrongPinsFor;
    QHash<QString, int> m_wrongPinsByAddress;
    int m_wrongPins = 0;
    QHash<QString, QSet<ConnectionId>> m_terminalSubscribers;
    // Output of each watched terminal since the last flush, in arrival order of terminals:
    // a burst of small pty reads becomes one message per turn.
    // The pieces stay as they came (shared, not copied); the I/O thread joins them.
    QList<QPair<QString, QList<QByteArray>>> m_pendingTerminalOutput;
    QTimer* m_terminalFlushTimer = nullptr;
    // Connections in their TLS handshake, with their peer address.
    QHash<ConnectionId, QString> m_handshaking;
    // Connections past TLS without a trusted certificate, until authenticated or closed.
    QHash<ConnectionId, QString> m_unauthenticated;
    // Handshakes done, waiting for their WebSocket upgrade; keyed "address|port".
    QHash<QString, Accepted> m_acceptedByPeer;
    // Sockets from accept until their WebSocket is ready (their QWebSocket owns them then):
    // the TLS socket during its handshake, then the MaskedFrameSocket that took it over.
    QHash<ConnectionId, QPointer<QTcpSocket>> m_preparing;
    // Where every TLS socket lives once its handshake is done: encrypting and sending what
    // goes to the phones is kept off the main thread.
    QThread* m_ioThread = nullptr;
    // Lives on the I/O thread: one call on it wakes every pump a flush gave work.
    QObject* m_ioContext = nullptr;
};

} // namespace zelvio
