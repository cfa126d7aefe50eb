#include "companion/websocket_server.h"

#include "companion/certificate_service.h"
#include "companion/connection_admission.h"
#include "companion/masked_frame_socket.h"
#include "companion/pairing_service.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "platform/dnssd/service_advertiser.h"
#include "state/app_state.h"

#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace zelvio {

namespace {

// Hands every accepted descriptor to the server instead of queueing a socket.
class DescriptorListener : public QTcpServer {
public:
    std::function<void(qintptr)> onDescriptor;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (onDescriptor)
            onDescriptor(descriptor);
    }
};

QString peerKey(const QHostAddress& address, quint16 port)
{
    return address.toString() + u'|' + QString::number(port);
}

QString hostName()
{
    const QString name = QHostInfo::localHostName();
    return name.isEmpty() ? QStringLiteral("Mac") : name;
}

} // namespace

WebSocketServer::WebSocketServer(WebSocketServerConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    m_keepAlive = new ServerKeepAlive(m_config.keepAlive, m_config.clock, this);
    m_keepAlive->onTimeout = [this](ConnectionId id) {
        QTimer::singleShot(0, this, [this, id] { keepAliveTimedOut(id); });
    };
    m_keepAlive->onSendPing = [this](ConnectionId id) {
        QTimer::singleShot(0, this, [this, id] { sendPing(id); });
    };
    m_webSockets = new QWebSocketServer(QStringLiteral("Zelvio"), QWebSocketServer::NonSecureMode, this);
    m_webSockets->setHandshakeTimeout(int(m_config.handshakeTimeout.count()));
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &WebSocketServer::takeWebSocketConnections);
    m_terminalFlushTimer = new QTimer(this);
    m_terminalFlushTimer->setSingleShot(true);
    m_terminalFlushTimer->setTimerType(Qt::PreciseTimer);
    m_terminalFlushTimer->setInterval(m_config.terminalFlushInterval);
    connect(m_terminalFlushTimer, &QTimer::timeout, this, &WebSocketServer::flushTerminalOutput);
    m_ioThread = new QThread;
    m_ioThread->setObjectName(QStringLiteral("companion-io"));
    m_ioContext = new QObject;
    m_ioContext->moveToThread(m_ioThread);
    connect(m_ioThread, &QThread::finished, m_ioContext, &QObject::deleteLater);
    m_ioThread->start();
}

WebSocketServer::~WebSocketServer()
{
    // Sockets still in their handshake or upgrade go now, with their timers.
    for (const QPointer<QTcpSocket>& socket : std::exchange(m_preparing, {}))
        delete socket.data();
    // Sockets go with their parent; nothing must call back into a half-destroyed server.
    for (const QPointer<QWebSocket>& socket : std::as_const(m_sockets)) {
        if (socket)
            socket->disconnect(this);
    }
    // The TLS sockets on the I/O thread go with it.
    m_ioThread->quit();
    m_ioThread->wait();
    delete m_ioThread;
}

void WebSocketServer::setPairingService(PairingService* service)
{
    m_pairingService = service;
}

void WebSocketServer::setCertificateService(CertificateService* service)
{
    m_certificateService = service;
}

void WebSocketServer::setAppState(AppState* state)
{
    m_appState = state;
}

void WebSocketServer::setAdvertiser(ServiceAdvertiser* advertiser)
{
    m_advertiser = advertiser;
    if (!m_advertiser)
        return;
    QPointer<WebSocketServer> self = this;
    m_advertiser->onPublishedChanged = [self](bool published, const QString& description) {
        if (!self || !self->m_pairingService)
            return;
        if (published)
            qCInfo(lcWebSocketServer).noquote() << "Bonjour publicado:" << description;
        self->m_pairingService->setBonjourPublished(published);
    };
    m_advertiser->onUnavailable = [self](const QString& reason) {
        if (!self || !self->m_pairingService)
            return;
        qCInfo(lcWebSocketServer).noquote() << "DNS-SD unavailable, pairing goes by address:" << reason;
        self->m_pairingService->setBonjourUnavailable(true);
    };
}

void WebSocketServer::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void WebSocketServer::setIsRetrying(bool retrying)
{
    if (m_isRetrying == retrying)
        return;
    m_isRetrying = retrying;
    emit isRetryingChanged();
}

void WebSocketServer::setConnectedClients(qint64 count)
{
    if (m_connectedClients == count)
        return;
    m_connectedClients = count;
    emit connectedClientsChanged();
}

quint16 WebSocketServer::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QStringList WebSocketServer::connectedDevices() const
{
    QStringList names;
    if (!m_certificateService)
        return names;
    for (const QUuid& deviceId : m_connectionDeviceMap) {
        for (const auto& device : m_certificateService->trustedDevices()) {
            if (device.id == deviceId) {
                names.append(device.name);
                break;
            }
        }
    }
    return names;
}

QString WebSocketServer::terminalKey(const QUuid& sessionId, const QString& slot)
{
    return sessionId.toString(QUuid::WithoutBraces).toUpper() + u':' + slot;
}

void WebSocketServer::queueEvent(const AppEvent& event)
{
    QTimer::singleShot(0, this, [this, event] {
        if (onProcessEvent)
            onProcessEvent(event);
    });
}

void WebSocketServer::start(std::function<void()> done)
{
    qCDebug(lcWebSocketServer) << "start() llamado - isRunning:" << m_isRunning;
    if (m_isRunning) {
        qCDebug(lcWebSocketServer) << "Already running";
        if (done)
            done();
        return;
    }
    // A second caller waits for the start in progress: it is answered with the listener's
    // outcome, never before the listener exists.
    if (m_isStarting) {
        qCDebug(lcWebSocketServer) << "A start is in progress; waiting for it";
        if (done)
            m_startWaiters.push_back(std::move(done));
        return;
    }
    if (!m_certificateService) {
        qCCritical(lcWebSocketServer) << "Cannot start the server: no certificate service";
        if (done)
            done();
        return;
    }
    m_isStarting = true;
    if (done)
        m_startWaiters.push_back(std::move(done));
    QPointer<WebSocketServer> self = this;
    const quint64 generation = m_startGeneration;
    auto finish = [self, generation](bool listenNow) {
        // A start that stop() ended has answered its callers already.
        if (!self || self->m_startGeneration != generation)
            return;
        if (!listenNow) {
            self->finishStart();
            return;
        }
        self->listen();
    };
    auto withIdentity = [self, finish] {
        if (!self || !self->m_certificateService)
            return finish(false);
        if (self->m_certificateService->hasIdentity()) {
            qCDebug(lcWebSocketServer) << "Identidad TLS disponible, configurando listener...";
            return finish(true);
        }
        qCDebug(lcWebSocketServer) << "No hay identidad TLS - generando...";
        self->m_certificateService->generateIdentity(QStringLiteral("Zelvio-") + hostName(),
            [self, finish](Result<QByteArray, CertificateError> result) {
                if (!result) {
                    qCCritical(lcWebSocketServer).noquote() << "Error generando identidad:" << result.error().localizedDescription();
                    return finish(false);
                }
                qCDebug(lcWebSocketServer) << "Identidad generada, reintentando start...";
                finish(true);
            });
    };
    // An identity that could not be read is read again: the keyring may be open now.
    if (m_certificateService->isIdentityLoaded() && !m_certificateService->identityError())
        withIdentity();
    else
        m_certificateService->loadIdentity(withIdentity);
}

void WebSocketServer::finishStart()
{
    m_isStarting = false;
    // A waiter may start or stop the server again: answer the ones waiting now, once each.
    const std::vector<std::function<void()>> waiters = std::exchange(m_startWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

void WebSocketServer::listen()
{
    delete m_listener;
    auto* listener = new DescriptorListener;
    listener->setParent(this);
    listener->onDescriptor = [this](qintptr descriptor) { acceptSocket(descriptor); };
    m_listener = listener;
    qCDebug(lcWebSocketServer) << "Listener made on port" << m_config.port;
    if (!m_listener->listen(m_config.address, m_config.port)) {
        setIsRunning(false);
        m_keepAlive->stop();
        qCCritical(lcWebSocketServer).noquote() << "Error:" << m_listener->errorString();
        m_listenError = m_listener->errorString();
        scheduleRetry();
        finishStart();
        return;
    }
    m_listenError.clear();
    setIsRunning(true);
    qCInfo(lcWebSocketServer) << "Listening for TLS on port" << m_listener->serverPort();
    finishStart();
}

void WebSocketServer::scheduleRetry()
{
    cancelRetryTask();
    setIsRetrying(true);
    qCDebug(lcWebSocketServer) << "Retrying in" << m_config.retryInterval.count() / 1000 << "seconds";
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
        setIsRetrying(false);
        qCDebug(lcWebSocketServer) << "Retrying to listen";
        start();
    });
    m_retryTimer->start(m_config.retryInterval);
}

void WebSocketServer::cancelRetryTask()
{
    if (m_retryTimer) {
        m_retryTimer->stop();
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
    }
    setIsRetrying(false);
}

void WebSocketServer::stop()
{
    ++m_startGeneration;
    cancelRetryTask();
    m_keepAlive->stop();
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    // Every connection is cleaned up now, so each paired device is reported gone even
    // though its socket reports its own closing later.
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections) {
        QPointer<QWebSocket> socket = m_sockets.value(id);
        handleConnectionClosed(id);
        if (socket) {
            socket->disconnect(this);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    }
    abortPreparingSockets();
    m_connections.clear();
    m_authenticatedConnections.clear();
    m_connectionDeviceMap.clear();
    m_pendingPairingCertificates.clear();
    setIsRunning(false);
    setIsRetrying(false);
    setConnectedClients(0);
    if (m_pairingService)
        m_pairingService->setBonjourPublished(false);
    if (!connections.isEmpty())
        queueEvent(AppEvent::remoteClientDisconnected(0));
    qCInfo(lcWebSocketServer) << "Detenido";
    // Callers waiting for a start that will not listen now learn that it is over.
    if (m_isStarting)
        finishStart();
}

void WebSocketServer::acceptSocket(qintptr descriptor)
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
        m_handshaking.remove(*admission.evict);
        dropPreparing(*admission.evict);
    }
    qCInfo(lcWebSocketServer) << "New TLS connection";
    const ConnectionId id = ++m_nextConnectionId;
    m_handshaking.insert(id, address);
    m_preparing.insert(id, socket);
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
    connect(socket, &QObject::destroyed, this, [this, id, key] { forgetPreparing(id, key); });

    const auto identity = *m_certificateService->getIdentity();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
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
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QSslSocket::disconnected, this, drop);
    connect(socket, &QSslSocket::errorOccurred, this, drop);
    // A client that never finishes its TLS handshake, or then its upgrade, holds a slot only
    // this long for each; a request sent one byte at a time gains nothing.
    QTimer::singleShot(m_config.handshakeTimeout, this, [this, id] {
        if (m_handshaking.contains(id))
            dropPreparing(id);
    });
    socket->startServerEncryption();
}

void WebSocketServer::forgetPreparing(ConnectionId id, const QString& key)
{
    m_preparing.remove(id);
    m_handshaking.remove(id);
    m_unauthenticated.remove(id);
    if (m_acceptedByPeer.value(key).id == id)
        m_acceptedByPeer.remove(key);
}

void WebSocketServer::dropPreparing(ConnectionId id)
{
    QTcpSocket* socket = m_preparing.take(id);
    if (!socket)
        return;
    if (auto* frames = qobject_cast<MaskedFrameSocket*>(socket))
        frames->cut();
    else
        socket->abort();
    socket->deleteLater();
}

void WebSocketServer::evictUnauthenticated(ConnectionId id)
{
    qCDebug(lcWebSocketServer) << "Slots for unauthenticated connections full; the oldest of the busiest address gives way";
    m_unauthenticated.remove(id);
    if (m_sockets.value(id)) {
        closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
        return;
    }
    dropPreparing(id);
}

void WebSocketServer::classifyHandshake(QSslSocket* socket, ConnectionId id)
{
    m_handshaking.remove(id);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        dropPreparing(id);
        return;
    }
    TLSAuthResult result;
    const QSslCertificate certificate = socket->peerCertificate();
    if (certificate.isNull()) {
        qCDebug(lcWebSocketServer) << "TLS: Sin certificado (modo pairing)";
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
    m_preparing.insert(id, frames);
    connect(frames, &QObject::destroyed, this, [this, id, key] { forgetPreparing(id, key); });
    m_acceptedByPeer.insert(key, Accepted { id, result, frames });
    // The socket may outlive the server (its QWebSocket lets it go later).
    QPointer<WebSocketServer> self = this;
    QTimer::singleShot(m_config.handshakeTimeout, frames, [self, id, key] {
        if (!self || self->m_acceptedByPeer.value(key).id != id)
            return;
        qCDebug(lcWebSocketServer) << "WebSocket upgrade not done in time; closed";
        self->m_acceptedByPeer.remove(key);
        self->dropPreparing(id);
    });
    QPointer<MaskedFrameSocket> guard = frames;
    frames->onUnmaskedFrame = [self, guard, id] {
        qCWarning(lcWebSocketServer) << "Frame without a mask from the phone; closing the connection";
        if (self && self->m_sockets.value(id)) {
            self->closeConnection(id, QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("unmasked frame"));
            return;
        }
        if (!guard)
            return;
        guard->cut();
        guard->deleteLater();
    };
    m_webSockets->handleConnection(frames);
}

void WebSocketServer::takeWebSocketConnections()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket* socket = m_webSockets->nextPendingConnection();
        if (!socket)
            continue;
        const QString key = peerKey(socket->peerAddress(), socket->peerPort());
        const auto it = m_acceptedByPeer.constFind(key);
        if (it == m_acceptedByPeer.constEnd()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const Accepted accepted = *it;
        m_acceptedByPeer.erase(it);
        m_preparing.remove(accepted.id);
        socket->setParent(this);
        connectionReady(socket, accepted);
    }
}

void WebSocketServer::startBonjourAdvertising()
{
    qCDebug(lcWebSocketServer) << "startBonjourAdvertising llamado - isRunning:" << m_isRunning;
    if (!m_isRunning || !m_listener) {
        qCDebug(lcWebSocketServer) << "Cannot start DNS-SD advertising; running:" << m_isRunning;
        return;
    }
    if (!m_advertiser) {
        if (m_pairingService)
            m_pairingService->setBonjourUnavailable(true);
        return;
    }
    qCInfo(lcWebSocketServer) << "Starting DNS-SD advertising";
    m_advertiser->publish(hostName(), QString::fromLatin1(PairingService::serviceType),
                          QString::fromLatin1(PairingService::serviceDomain), m_listener->serverPort());
}

void WebSocketServer::stopBonjourAdvertising()
{
    if (m_advertiser)
        m_advertiser->withdraw();
    if (m_pairingService)
        m_pairingService->setBonjourPublished(false);
    qCInfo(lcWebSocketServer) << "Bonjour detenido";
}

void WebSocketServer::unpairDevice(const QUuid& deviceId)
{
    const QMap<ConnectionId, QUuid> devices = m_connectionDeviceMap;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it.value() != deviceId || !m_sockets.value(it.key()))
            continue;
        const ConnectionId id = it.key();
        send(QVariantMap { { QStringLiteral("type"), QStringLiteral("unpaired") },
                           { QStringLiteral("message"), QStringLiteral("Este dispositivo ha sido desvinculado") } },
             id);
        // The message goes out before the close; the phone has this long to take both.
        closeConnection(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("unpaired"),
                        std::max(m_config.unpairCloseDelay, m_config.closeGrace));
        qCInfo(lcWebSocketServer).noquote() << "Dispositivo desconectado:" << deviceId.toString(QUuid::WithoutBraces).toUpper();
    }
}

void WebSocketServer::disconnectAll()
{
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections)
        closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("reset"));
    abortPreparingSockets();
}

void WebSocketServer::abortPreparingSockets()
{
    const QList<ConnectionId> preparing = m_preparing.keys();
    for (ConnectionId id : preparing)
        dropPreparing(id);
    m_handshaking.clear();
    m_unauthenticated.clear();
    m_acceptedByPeer.clear();
}

void WebSocketServer::keepAliveTimedOut(ConnectionId id)
{
    if (!m_sockets.value(id))
        return;
    qCDebug(lcWebSocketServer) << "Keep-alive timed out: closing the connection";
    closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("keep-alive timeout"));
}

void WebSocketServer::sendPing(ConnectionId id)
{
    QWebSocket* socket = m_sockets.value(id);
    if (!socket || !isAuthenticated(id))
        return;
    qCDebug(lcWebSocketServer) << "Sending ping";
    m_keepAlive->recordPingSent(id);
    socket->ping();
}

} // namespace zelvio
