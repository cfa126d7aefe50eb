#pragma once

#include "companion/companion_server_config.h"
#include "companion/message_buffer.h"
#include "companion/server_keep_alive.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <optional>

class QWebSocket;

namespace zelvio {

class CertificateService;
class MaskedFrameSocket;
class PairingService;

// A connection whose WebSocket upgrade is done, as the listener hands it over.
struct ReadyConnection {
    ConnectionId id = 0;
    TLSAuthResult tls;
    QPointer<MaskedFrameSocket> frames;
    QString address;   // the peer's, as admission counted it
};

// The ready connections of the companion server: who is authenticated as which trusted
// device, sending to one connection or to every authenticated one (numbered for replay),
// closing, the keep-alive and the send backlog. Main thread only; it owns the QWebSockets
// (their MaskedFrameSockets go with them, the TLS sockets behind those live on the
// listener's I/O thread).
class ConnectionRegistry : public QObject {
    Q_OBJECT
public:
    explicit ConnectionRegistry(const WebSocketServerConfig& config, QObject* parent = nullptr);
    ~ConnectionRegistry() override;

    void setCertificateService(CertificateService* service);
    void setPairingService(PairingService* service);

    // Takes the socket over and answers the phone with its authentication status.
    void add(QWebSocket* socket, const ReadyConnection& ready);

    bool contains(ConnectionId id) const;
    bool isAuthenticated(ConnectionId id) const { return m_authenticatedConnections.contains(id); }
    QWebSocket* socket(ConnectionId id) const;
    MaskedFrameSocket* frames(ConnectionId id) const;
    // The peer address a connection came from.
    QString address(ConnectionId id) const { return m_addresses.value(id); }
    // The certificate an unknown phone showed, once: a pairing answer consumes it.
    std::optional<QByteArray> takePendingCertificate(ConnectionId id);

    void send(const QVariantMap& message, ConnectionId id);
    // Numbers the message, keeps it for replay unless its type is unbuffered, and sends it
    // to every authenticated connection.
    void broadcast(QVariantMap message);
    // Whether the connection may take more, or has left so much unsent that it is closed.
    bool takesMore(ConnectionId id, QWebSocket* socket);

    // Removes the connection at once and starts its closing handshake; the socket is cut
    // when the peer has not finished it after `grace` (by default the configured one).
    void closeConnection(ConnectionId id, int closeCode, const QString& reason,
                         std::optional<std::chrono::milliseconds> grace = std::nullopt);
    // Closes every connection politely, keeping none.
    void disconnectAll();
    // Forgets every connection now, each reported gone, and lets their sockets go; true
    // when there was any.
    bool dropAll();
    // Tells the device's phones they were unpaired, then closes their connections.
    void unpairDevice(const QUuid& deviceId);
    // The phone of this connection asked to be forgotten: its trust goes, and every
    // connection of the device with it.
    void unpairConnection(ConnectionId id);
    // Lets every socket go without another call into this object.
    void detachSockets();

    qint64 connectedClients() const { return m_connections.size(); }
    QStringList connectedDevices() const;
    QList<QUuid> connectionDeviceIds() const { return m_connectionDeviceMap.values(); }
    const QSet<ConnectionId>& authenticatedConnections() const { return m_authenticatedConnections; }
    MessageBuffer& messageBuffer() { return m_messageBuffer; }
    const MessageBuffer& messageBuffer() const { return m_messageBuffer; }
    ServerKeepAlive& keepAlive() { return *m_keepAlive; }

signals:
    void connectedClientsChanged();
    void connectedDevicesChanged();
    // A phone's connection was authenticated: it needs the full current state.
    void connectionAuthenticated();
    // A connection was added (the count is the new one).
    void clientConnected(qint64 count);
    // A connection went away by itself or was closed (the count is the new one).
    void clientDisconnected(qint64 count);
    // The connection is being forgotten: whatever else holds it lets go now.
    void connectionGone(ConnectionId id);
    void messageReceived(ConnectionId id, const QByteArray& bytes, bool isBinary);

private:
    void sendAuthStatus(ConnectionId id, const TLSAuthResult& tls);
    void sendEncoded(ConnectionId id, const QByteArray& bytes);
    void forget(ConnectionId id);
    void keepAliveTimedOut(ConnectionId id);
    void sendPing(ConnectionId id);

    const WebSocketServerConfig& m_config;   // the server's, which outlives this
    QPointer<CertificateService> m_certificateService;
    QPointer<PairingService> m_pairingService;
    MessageBuffer m_messageBuffer;
    ServerKeepAlive* m_keepAlive = nullptr;

    // Ready connections in arrival order, and their sockets.
    QList<ConnectionId> m_connections;
    QHash<ConnectionId, QPointer<QWebSocket>> m_sockets;
    // What stands between each ready connection's WebSocket and its TLS socket.
    QHash<ConnectionId, QPointer<MaskedFrameSocket>> m_frameSockets;
    QHash<ConnectionId, QString> m_addresses;
    QSet<ConnectionId> m_authenticatedConnections;
    QMap<ConnectionId, QUuid> m_connectionDeviceMap;
    QHash<ConnectionId, QByteArray> m_pendingPairingCertificates;
};

} // namespace zelvio
