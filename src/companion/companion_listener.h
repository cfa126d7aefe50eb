#pragma once

#include "companion/companion_server_config.h"
#include "companion/connection_registry.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QSslSocket;
class QTcpServer;
class QTcpSocket;
class QThread;
class QWebSocketServer;

namespace zelvio {

class CertificateService;

// The companion server's front door: accepts TCP connections, runs each one's TLS
// handshake with our identity, reads the certificate it showed, admits it within the
// handshake and unauthenticated caps (shared fairly between addresses), and hands the
// socket, once its WebSocket upgrade is done, to the connection registry.
//
// Threads: this object, the listening socket and every socket until its handshake is
// classified live on the main thread. From then on the TLS socket lives on the I/O
// thread this object owns (started in the constructor, joined in the destructor), reached
// from the main thread only through its MaskedFrameSocket.
class CompanionListener : public QObject {
    Q_OBJECT
public:
    CompanionListener(const WebSocketServerConfig& config, ConnectionRegistry& registry, QObject* parent = nullptr);
    ~CompanionListener() override;

    void setCertificateService(CertificateService* service);

    // Listens anew on the configured address and port; false with errorString() on failure.
    bool listen();
    QString errorString() const;
    // Stops accepting; connections already accepted stay.
    void close();
    bool isListening() const { return m_listener != nullptr; }
    quint16 serverPort() const;

    // Drops every connection still in its TLS handshake or WebSocket upgrade.
    void abortPreparingSockets();
    // A ready connection left the server or was authenticated: it holds no slot any more.
    void forgetUnauthenticated(ConnectionId id) { m_unauthenticated.remove(id); }
    // Connections not authenticated: in their TLS handshake, or past it without a trusted
    // certificate.
    int unauthenticatedCount() const { return int(m_handshaking.size() + m_unauthenticated.size()); }

    // Lives on the I/O thread: one call on it wakes every pump a flush gave work.
    QObject* ioContext() const { return m_ioContext; }

private:
    void acceptSocket(qintptr descriptor);
    void classifyHandshake(QSslSocket* socket, ConnectionId id);
    // A socket from accept until its WebSocket is ready: forgotten once gone, or dropped.
    void forgetPreparing(ConnectionId id, const QString& key);
    void dropPreparing(ConnectionId id);
    // Closes an unauthenticated connection to make room for a newcomer, wherever it is.
    void evictUnauthenticated(ConnectionId id);
    void takeWebSocketConnections();

    const WebSocketServerConfig& m_config;   // the server's, which outlives this
    ConnectionRegistry& m_registry;
    QPointer<CertificateService> m_certificateService;
    QTcpServer* m_listener = nullptr;
    QWebSocketServer* m_webSockets = nullptr;

    ConnectionId m_nextConnectionId = 0;
    // Connections in their TLS handshake, with their peer address.
    QHash<ConnectionId, QString> m_handshaking;
    // Connections past TLS without a trusted certificate, until authenticated or closed.
    QHash<ConnectionId, QString> m_unauthenticated;
    // Handshakes done, waiting for their WebSocket upgrade; keyed "address|port".
    QHash<QString, ReadyConnection> m_acceptedByPeer;
    // Sockets from accept until their WebSocket is ready (their QWebSocket owns them then):
    // the TLS socket during its handshake, then the MaskedFrameSocket that took it over.
    QHash<ConnectionId, QPointer<QTcpSocket>> m_preparing;
    // Where every TLS socket lives once its handshake is done: encrypting and sending what
    // goes to the phones is kept off the main thread.
    QThread* m_ioThread = nullptr;
    QObject* m_ioContext = nullptr;
};

} // namespace zelvio
