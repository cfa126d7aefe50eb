/*
 * Takes each TCP connection through three stages, tracked by one id: TLS handshake, WebSocket
 * upgrade, handover to the connection registry. acceptSocket() starts the handshake with the
 * stored identity, classifyHandshake() sorts the client by its certificate and wraps the socket,
 * and takeWebSocketConnections() matches the upgraded socket to its earlier result by
 * "address|port". The id sits in one map per stage, so every exit path has to release its entries;
 * destruction of the socket is the last catch, through forgetPreparing(). The identity must exist
 * before connections arrive, since acceptSocket() refuses them without one.
 */
#include "companion/companion_listener.h"

#include "companion/certificate_service.h"
#include "companion/connection_admission.h"
#include "companion/connection_registry.h"
#include "companion/masked_frame_socket.h"
#include "core/log_categories.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace zelvio {

namespace {

// Hands every accepted descriptor to the listener instead of queueing a socket.
class DescriptorListener : public QTcpServer {
public:
    // Has to be set before listen(), or the first descriptors find no handler.
    std::function<void(qintptr)> onDescriptor;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (onDescriptor)
            onDescriptor(descriptor);
    }
};

// The port keeps connections from one address apart: two from the same phone on ports 50000 and
// 50001 get two keys. Both the storing and the looking up side must build the key here, or an
// upgraded socket won't find its TLS result.
QString peerKey(const QHostAddress& address, quint16 port)
{
    return address.toString() + u'|' + QString::number(port);
}

} // namespace

CompanionListener::CompanionListener(const WebSocketServerConfig& config, ConnectionRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_registry(registry)
{
    // Non-secure because TLS is already done when a socket gets here. This server never listens
    // itself; it only upgrades the sockets passed to handleConnection().
    m_webSockets = new QWebSocketServer(QStringLiteral("Zelvio"), QWebSocketServer::NonSecureMode, this);
    m_webSockets->setHandshakeTimeout(int(m_config.handshakeTimeout.count()));
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &CompanionListener::takeWebSocketConnections);
    m_ioThread = new QThread;
    m_ioThread->setObjectName(QStringLiteral("companion-io"));
    // Has no parent, as a QObject with a parent can't be moved to another thread. It is deleted
    // through the thread's finished signal, since deferred deletions still run while a QThread
    // ends.
    m_ioContext = new QObject;
    m_ioContext->moveToThread(m_ioThread);
    connect(m_ioThread, &QThread::finished, m_ioContext, &QObject::deleteLater);
    m_ioThread->start();
}

// Deleting a socket emits destroyed, which runs forgetPreparing() and edits m_preparing. The map
// is therefore swapped for an empty one first, so the loop walks a copy that nothing changes.
CompanionListener::~CompanionListener()
{
    // Sockets still in their handshake or upgrade go now, with their timers.
    for (const QPointer<QTcpSocket>& socket : std::exchange(m_preparing, {}))
        delete socket.data();
    // The TLS sockets on the I/O thread go with it.
    m_ioThread->quit();
    // Deleting a QThread that still runs is fatal, so the join comes first.
    m_ioThread->wait();
    delete m_ioThread;
}

void CompanionListener::setCertificateService(CertificateService* service)
{
    // Held by a QPointer: once the service is destroyed, acceptSocket() refuses newcomers and
    // classifyHandshake() recognises no certificate as trusted.
    m_certificateService = service;
}

bool CompanionListener::listen()
{
    delete m_listener;
    auto* listener = new DescriptorListener;
    listener->setParent(this);
    listener->onDescriptor = [this](qintptr descriptor) { acceptSocket(descriptor); };
    // Kept even when listen() fails, so that errorString() can still report why.
    m_listener = listener;
    qCDebug(lcWebSocketServer) << "Listener made on port" << m_config.port;
    return m_listener->listen(m_config.address, m_config.port);
}

QString CompanionListener::errorString() const
{
    return m_listener ? m_listener->errorString() : QString();
}

void CompanionListener::close()
{
    if (!m_listener)
        return;
    m_listener->close();
    m_listener->deleteLater();
    // From here errorString() is empty and serverPort() is 0. Accepted sockets aren't children of
    // the listener, so they survive it.
    m_listener = nullptr;
}

quint16 CompanionListener::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void CompanionListener::acceptSocket(qintptr descriptor)
{
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = socket->peerAddress().toString();
    // Whose certificate it is shows only once the handshake is done, so a paired phone
    // competes for these slots with everyone: the table is shared fairly between addresses.
    const Admission admission = admitConnection(m_handshaking, address, m_config.maxPendingHandshakes,
                                                m_config.maxPendingHandshakesPerAddress);
    if (!admission.admitted || !m_certificateService || !m_certificateService->getIdentity()) {
        qCDebug(lcWebSocketServer) << "Too many TLS handshakes in progress; refused";
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (admission.evict) {
        qCDebug(lcWebSocketServer) << "TLS handshake slots full; the oldest of the busiest address gives way";
        // dropPreparing() leaves this map alone, and the destroyed signal comes only after the
        // deferred deletion. Removing the entry here frees the slot before the newcomer takes it.
        m_handshaking.remove(*admission.evict);
        dropPreparing(*admission.evict);
    }
    qCInfo(lcWebSocketServer) << "New TLS connection";
    // Ids start at 1 and aren't reused, so a late timer or signal of an old connection can't hit a
    // newer one.
    const ConnectionId id = ++m_nextConnectionId;
    m_handshaking.insert(id, address);
    m_preparing.insert(id, socket);
    // Taken while the socket is connected: once it has closed, its peer address and port are gone,
    // but forgetPreparing() still needs them.
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
    connect(socket, &QObject::destroyed, this, [this, id, key] { forgetPreparing(id, key); });

    // Read anew for each connection, so a regenerated identity applies to the next handshake
    // without listening again.
    const auto identity = *m_certificateService->getIdentity();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    // Asks for the client's certificate but lets the handshake succeed without one or with one
    // that doesn't verify. Phones that aren't paired yet must get through, and trust is decided
    // later by trustedDeviceId().
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(configuration);
    // The socket moves to the I/O thread once its handshake is classified; that must not
    // happen inside one of its own signals, so the classification waits for the next turn.
    QPointer<QSslSocket> guard = socket;
    connect(socket, &QSslSocket::encrypted, this, [this, guard, id] {
        QTimer::singleShot(0, this, [this, guard, id] {
            if (guard)
                classifyHandshake(guard, id);
        });
    });
    // Until it moves on, the socket is ours; from then on its MaskedFrameSocket's.
    auto drop = [socket] {
        // One failure can raise both errorOccurred and disconnected; a second abort() and
        // deleteLater() do no harm.
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QSslSocket::disconnected, this, drop);
    connect(socket, &QSslSocket::errorOccurred, this, drop);
    // A client that never finishes its TLS handshake, or then its upgrade, holds a slot only
    // this long for each; a request sent one byte at a time gains nothing.
    QTimer::singleShot(m_config.handshakeTimeout, this, [this, id] {
        // classifyHandshake() removes the id from this map, so a finished handshake makes this
        // timer do nothing. The upgrade then runs against a timer of its own.
        if (m_handshaking.contains(id))
            dropPreparing(id);
    });
    socket->startServerEncryption();
}

void CompanionListener::forgetPreparing(ConnectionId id, const QString& key)
{
    m_preparing.remove(id);
    m_handshaking.remove(id);
    m_unauthenticated.remove(id);
    // The same address and port may already belong to a newer connection. If id 4 is destroyed
    // late while the key holds id 9, the entry must stay.
    if (m_acceptedByPeer.value(key).id == id)
        m_acceptedByPeer.remove(key);
}

void CompanionListener::dropPreparing(ConnectionId id)
{
    // Taking the entry out makes a second call for the same id a no-op; a socket already deleted
    // reads as null here.
    QTcpSocket* socket = m_preparing.take(id);
    if (!socket)
        return;
    // A wrapped TLS socket lives on the I/O thread and is ended through its wrapper; abort() is
    // called directly only on a socket still in its handshake.
    if (auto* frames = qobject_cast<MaskedFrameSocket*>(socket))
        frames->cut();
    else
        socket->abort();
    socket->deleteLater();
}

void CompanionListener::evictUnauthenticated(ConnectionId id)
{
    qCDebug(lcWebSocketServer) << "Slots for unauthenticated connections full; the oldest of the busiest address gives way";
    // Removed at once rather than when the connection is really gone, so the newcomer doesn't push
    // the map over its cap.
    m_unauthenticated.remove(id);
    if (m_registry.contains(id)) {
        m_registry.closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
        return;
    }
    dropPreparing(id);
}

void CompanionListener::classifyHandshake(QSslSocket* socket, ConnectionId id)
{
    m_handshaking.remove(id);
    // The client may have gone in the event loop turn between the encrypted signal and this call.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        dropPreparing(id);
        return;
    }
    // Stays as constructed when the client showed no certificate.
    TLSAuthResult result;
    const QSslCertificate certificate = socket->peerCertificate();
    if (certificate.isNull()) {
        qCDebug(lcWebSocketServer) << "TLS: no certificate (pairing mode)";
    } else {
        const QByteArray der = certificate.toDer();
        qCDebug(lcWebSocketServer) << "TLS: the client sent a certificate";
        const std::optional<QUuid> deviceId = m_certificateService ? m_certificateService->trustedDeviceId(der) : std::nullopt;
        if (deviceId) {
            qCInfo(lcWebSocketServer) << "TLS: trusted certificate, device authenticated";
            result = TLSAuthResult { TLSAuthResult::Kind::Authenticated, *deviceId, {} };
        } else {
            qCDebug(lcWebSocketServer) << "TLS: unknown certificate, pairing required";
            result = TLSAuthResult { TLSAuthResult::Kind::UnknownCertificate, {}, der };
        }
    }
    // Only connections without a trusted certificate count against the caps, so they can
    // never keep a paired phone out.
    if (result.kind != TLSAuthResult::Kind::Authenticated) {
        const QString address = socket->peerAddress().toString();
        const Admission admission = admitConnection(m_unauthenticated, address, m_config.maxUnauthenticatedConnections,
                                                    m_config.maxUnauthenticatedPerAddress);
        if (!admission.admitted) {
            qCDebug(lcWebSocketServer) << "Too many connections waiting for authentication; refused";
            dropPreparing(id);
            return;
        }
        if (admission.evict)
            evictUnauthenticated(*admission.evict);
        m_unauthenticated.insert(id, address);
    }
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
    // From here on the main thread reaches the TLS socket only through `frames`.
    socket->disconnect(this);
    auto* frames = new MaskedFrameSocket(socket, m_ioThread);
    // Replaces the TLS socket under the same id, so dropPreparing() now finds the wrapper.
    m_preparing.insert(id, frames);
    connect(frames, &QObject::destroyed, this, [this, id, key] { forgetPreparing(id, key); });
    m_acceptedByPeer.insert(key, ReadyConnection { id, result, frames, socket->peerAddress().toString() });
    // The socket may outlive the server (its QWebSocket lets it go later).
    QPointer<CompanionListener> self = this;
    // With `frames` as context the timer dies with the socket. A finished upgrade has already
    // taken the key out of m_acceptedByPeer, so the id no longer matches and nothing is closed.
    QTimer::singleShot(m_config.handshakeTimeout, frames, [self, id, key] {
        if (!self || self->m_acceptedByPeer.value(key).id != id)
            return;
        qCDebug(lcWebSocketServer) << "WebSocket upgrade not done in time; closed";
        self->m_acceptedByPeer.remove(key);
        self->dropPreparing(id);
    });
    QPointer<MaskedFrameSocket> guard = frames;
    // The WebSocket protocol requires clients to mask their frames. A connection in the registry
    // gets a proper close code; one still upgrading can't receive it and is simply cut.
    frames->onUnmaskedFrame = [self, guard, id] {
        qCWarning(lcWebSocketServer) << "Frame without a mask from the phone; closing the connection";
        if (self && self->m_registry.contains(id)) {
            self->m_registry.closeConnection(id, QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("unmasked frame"));
            return;
        }
        if (!guard)
            return;
        guard->cut();
        guard->deleteLater();
    };
    // Comes last: takeWebSocketConnections() needs the m_acceptedByPeer entry, and the handlers
    // above must be in place before the upgrade is read.
    m_webSockets->handleConnection(frames);
}

void CompanionListener::takeWebSocketConnections()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket* socket = m_webSockets->nextPendingConnection();
        if (!socket)
            continue;
        const QString key = peerKey(socket->peerAddress(), socket->peerPort());
        const auto it = m_acceptedByPeer.constFind(key);
        // No entry means the upgrade came after its timeout or after the connection was dropped,
        // so there is no TLS result to vouch for it.
        if (it == m_acceptedByPeer.constEnd()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Copied, because erasing invalidates the iterator.
        const ReadyConnection accepted = *it;
        m_acceptedByPeer.erase(it);
        // The registry takes over from here; left in the map, abortPreparingSockets() would cut a
        // live connection.
        m_preparing.remove(accepted.id);
        m_registry.add(socket, accepted);
    }
}

void CompanionListener::abortPreparingSockets()
{
    // A copy of the keys, since dropPreparing() removes entries during the loop.
    const QList<ConnectionId> preparing = m_preparing.keys();
    for (ConnectionId id : preparing)
        dropPreparing(id);
    m_handshaking.clear();
    m_unauthenticated.clear();
    m_acceptedByPeer.clear();
}

} // namespace zelvio
