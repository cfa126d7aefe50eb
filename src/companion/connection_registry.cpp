/*
 * Keeps the companion server's upgraded connections from the moment the listener hands one over
 * until it is closed. add() wires the socket to this object, fills the tables and sends the first
 * auth_status, which grants a trusted device its rights, keeps an unknown certificate for pairing,
 * or refuses the phone. The tables are keyed by connection id, and an id leaves the socket table
 * through forget(), before the closing handshake has finished. Sending can itself close a
 * connection whose backlog is too large, so loops that send or close run over copies, and an id
 * has to be looked up again after such a call.
 */
#include "companion/connection_registry.h"

#include "companion/certificate_service.h"
#include "companion/incoming_message.h"
#include "companion/masked_frame_socket.h"
#include "companion/pairing_service.h"
#include "companion/ws_protocol.h"
#include "core/codable_value.h"
#include "core/log_categories.h"

#include <QHostInfo>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace zelvio {

namespace {

QVariantMap authStatus(bool authenticated)
{
    // The versions go out with refusals too, so a phone can compare them before it is paired.
    return QVariantMap {
        { QStringLiteral("type"), QStringLiteral("auth_status") },
        { QStringLiteral("authenticated"), authenticated },
        { QStringLiteral("protocol_version"), WSProtocol::protocolVersion },
        { QStringLiteral("min_protocol_version"), WSProtocol::minProtocolVersion },
        { QStringLiteral("app_version"), WSProtocol::appVersion() },
    };
}

// Names are capped so a phone cannot flood the views or the log with one.
QString cappedName(const QString& name)
{
    // Counted in UTF-16 units: a name of 70 loses its last 6, one of 64 stays whole.
    constexpr int maxLength = 64;
    return name.size() <= maxLength ? name : name.left(maxLength);
}

} // namespace

ConnectionRegistry::ConnectionRegistry(const WebSocketServerConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
{
    m_keepAlive = new ServerKeepAlive(m_config.keepAlive, m_config.clock, this);
    // Both callbacks are put off to the next event-loop turn, because closing a connection calls
    // back into m_keepAlive (forget(), perhaps stop()) while it may still be walking its own
    // records. By then the id may be gone, so the two handlers check it again.
    m_keepAlive->onTimeout = [this](ConnectionId id) {
        QTimer::singleShot(0, this, [this, id] { keepAliveTimedOut(id); });
    };
    m_keepAlive->onSendPing = [this](ConnectionId id) {
        QTimer::singleShot(0, this, [this, id] { sendPing(id); });
    };
}

void ConnectionRegistry::setCertificateService(CertificateService* service)
{
    m_certificateService = service;
}

void ConnectionRegistry::setPairingService(PairingService* service)
{
    m_pairingService = service;
}

bool ConnectionRegistry::contains(ConnectionId id) const
{
    // An unknown id and an id whose socket has been destroyed both give a null pointer, so both
    // count as absent.
    return !m_sockets.value(id).isNull();
}

QWebSocket* ConnectionRegistry::socket(ConnectionId id) const
{
    return m_sockets.value(id);
}

MaskedFrameSocket* ConnectionRegistry::frames(ConnectionId id) const
{
    return m_frameSockets.value(id);
}

ConnectionRegistry::~ConnectionRegistry()
{
    // The child sockets are deleted later, by ~QObject, when the tables their handlers use no
    // longer exist; so the handlers are taken off here, while m_sockets can still be walked.
    detachSockets();
}

void ConnectionRegistry::detachSockets()
{
    // Sockets go with their parent; nothing must call back into a half-destroyed server.
    for (const QPointer<QWebSocket>& socket : std::as_const(m_sockets)) {
        if (socket)
            socket->disconnect(this);
    }
}

void ConnectionRegistry::add(QWebSocket* socket, const ReadyConnection& ready)
{
    const ConnectionId id = ready.id;
    socket->setParent(this);
    // A connection starts with the small limit (8 KiB by default) whatever its certificate;
    // sendAuthStatus() raises both limits once the device is found among the trusted ones.
    socket->setMaxAllowedIncomingMessageSize(quint64(m_config.unauthenticatedMessageLimit));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_config.unauthenticatedMessageLimit));
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& bytes) { emit messageReceived(id, bytes, true); });
    // Text is turned back into UTF-8 so both kinds leave as bytes through one signal; the flag
    // keeps the difference for the decoder.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& text) { emit messageReceived(id, text.toUtf8(), false); });
    connect(socket, &QWebSocket::pong, this, [this, id](quint64, const QByteArray&) {
        qCDebug(lcWebSocketServer) << "Pong received";
        m_keepAlive->recordPong(id);
    });
    // Runs when the connection ends without closeConnection() or dropAll(), since both take this
    // handler off first. The socket is still emitting here, hence deleteLater() and not delete.
    connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
        qCDebug(lcWebSocketServer) << "Connection cancelled";
        forget(id);
        socket->deleteLater();
        emit clientDisconnected(m_connections.size());
    });

    qCInfo(lcWebSocketServer) << "Client connected (TLS)";
    // Taken before the append, so the keep-alive starts on the step from none to one and not again
    // for a second phone; forget() stops it when the list is empty.
    const qsizetype before = m_connections.size();
    m_connections.append(id);
    m_sockets.insert(id, socket);
    m_frameSockets.insert(id, ready.frames);
    m_addresses.insert(id, ready.address);
    if (before == 0) {
        m_keepAlive->start();
        qCInfo(lcWebSocketServer) << "Keep-alive started";
    }
    emit connectedClientsChanged();
    emit clientConnected(m_connections.size());
    // Needs the tables filled above, as send() finds the socket by id. A phone without a
    // certificate is closed and forgotten again inside this call, so the id may be gone
    // afterwards.
    sendAuthStatus(id, ready.tls);
    if (ready.tls.kind == TLSAuthResult::Kind::UnknownCertificate) {
        // Pairing takes a PIN typed by a person: a connection that is not done by then
        // gives its slot back.
        QTimer::singleShot(m_config.pairingTimeout, socket, [this, id] {
            // The timer goes with the socket, its context object. A connection already forgotten
            // whose socket is still closing is caught by contains().
            if (!contains(id) || isAuthenticated(id))
                return;
            qCInfo(lcWebSocketServer) << "Pairing not completed in time; closing the connection";
            closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("pairing timeout"));
        });
    }
}

void ConnectionRegistry::sendAuthStatus(ConnectionId id, const TLSAuthResult& tls)
{
    switch (tls.kind) {
    case TLSAuthResult::Kind::UnknownCertificate: {
        // Stored before the phone is told to pair, so its answer finds the certificate through
        // takePendingCertificate(). forget() drops it if the phone leaves first.
        m_pendingPairingCertificates.insert(id, tls.certificate);
        qCDebug(lcWebSocketServer) << "Unknown certificate: waiting for pairing_verify";
        QVariantMap message = authStatus(false);
        message.insert(QStringLiteral("reason"), QStringLiteral("pairing_required"));
        message.insert(QStringLiteral("hostname"), QHostInfo::localHostName());
        send(message, id);
        return;
    }
    case TLSAuthResult::Kind::NoCertificate: {
        qCDebug(lcWebSocketServer) << "No certificate: refused";
        QVariantMap message = authStatus(false);
        message.insert(QStringLiteral("reason"), QStringLiteral("no_certificate"));
        send(message, id);
        // The message is queued ahead of the close frame, so a phone that keeps reading learns the
        // reason first.
        closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no_certificate"));
        return;
    }
    case TLSAuthResult::Kind::Authenticated: {
        if (!m_certificateService)
            return;
        const auto& devices = m_certificateService->trustedDevices();
        // The handshake result carries only the device's id, so the name for the log and the
        // answer comes from the trusted list.
        const auto device = std::find_if(devices.begin(), devices.end(),
                                         [&](const auto& d) { return d.id == tls.deviceId; });
        if (device == devices.end())
            return;
        // A second connection of a device is allowed (two apps on one phone), but each is
        // authenticated by its own handshake only.
        m_authenticatedConnections.insert(id);
        m_connectionDeviceMap.insert(id, tls.deviceId);
        // Emitted after both tables are filled, so a listener that calls connectedDevices()
        // already finds this phone.
        emit connectedDevicesChanged();
        m_keepAlive->recordActivity(id);
        if (QWebSocket* socket = m_sockets.value(id)) {
            // From here the phone may send large messages (4 MiB by default). Both limits must
            // rise together, or the smaller frame limit would still refuse a large message sent as
            // one frame.
            socket->setMaxAllowedIncomingMessageSize(quint64(m_config.authenticatedMessageLimit));
            socket->setMaxAllowedIncomingFrameSize(quint64(m_config.authenticatedMessageLimit));
        }
        if (m_pairingService)
            m_pairingService->deviceConnected(tls.deviceId);
        qCInfo(lcWebSocketServer).noquote() << "Authenticated:" << cappedName(device->name);
        QVariantMap message = authStatus(true);
        message.insert(QStringLiteral("device_name"), device->name);
        send(message, id);
        // Comes after auth_status, so any state a listener sends in response reaches the phone
        // behind the answer that it is authenticated.
        emit connectionAuthenticated();
        return;
    }
    }
}

std::optional<QByteArray> ConnectionRegistry::takePendingCertificate(ConnectionId id)
{
    const auto it = m_pendingPairingCertificates.constFind(id);
    if (it == m_pendingPairingCertificates.constEnd())
        return std::nullopt;
    // Copied out before the erase, which invalidates the iterator. A second call for the same id
    // finds nothing.
    const QByteArray certificate = *it;
    m_pendingPairingCertificates.erase(it);
    return certificate;
}

QStringList ConnectionRegistry::connectedDevices() const
{
    QStringList names;
    if (!m_certificateService)
        return names;
    // Gives one name per connection, in order of connection id: a device with two apps connected
    // is listed twice, and one no longer in the trusted list is left out.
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

void ConnectionRegistry::forget(ConnectionId id)
{
    // Skipped when unpairConnection() has already removed the entry, so the pairing service is not
    // told twice that the device left. The id is copied because remove() invalidates the iterator.
    const auto device = m_connectionDeviceMap.constFind(id);
    if (device != m_connectionDeviceMap.constEnd()) {
        const QUuid deviceId = *device;
        m_connectionDeviceMap.remove(id);
        if (m_pairingService)
            m_pairingService->deviceDisconnected(deviceId);
        emit connectedDevicesChanged();
    }
    // Emitted while the socket, frames and address are still in their tables, so a listener can
    // look them up one last time.
    emit connectionGone(id);
    m_authenticatedConnections.remove(id);
    m_pendingPairingCertificates.remove(id);
    m_keepAlive->forget(id);
    // Forgetting an id that is no longer listed announces no change in the client count.
    const bool wasListed = m_connections.removeAll(id) > 0;
    m_sockets.remove(id);
    m_frameSockets.remove(id);
    m_addresses.remove(id);
    if (wasListed)
        emit connectedClientsChanged();
    if (m_connections.isEmpty())
        m_keepAlive->stop();
}

void ConnectionRegistry::closeConnection(ConnectionId id, int closeCode, const QString& reason,
                                         std::optional<std::chrono::milliseconds> grace)
{
    // Both pointers are fetched before forget() empties the tables they come from. They are
    // QPointers because either object may be destroyed before the grace timer fires. An id without
    // a socket ends here, so closing twice does nothing.
    QPointer<QWebSocket> socket = m_sockets.value(id);
    if (!socket)
        return;
    const QPointer<MaskedFrameSocket> frames = m_frameSockets.value(id);
    // The connection is gone for the server now: nothing more is sent to it or taken from
    // it, even when the peer never answers the close (a dead phone with a full buffer).
    forget(id);
    emit clientDisconnected(m_connections.size());
    // Without this the socket's later disconnected signal would run forget() and announce the
    // departure a second time. What remains for the socket is to delete itself.
    socket->disconnect(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
    // The socket is the timer's context, so one that finishes its handshake and is deleted sooner
    // takes the timer with it. Without a `grace` the wait is closeGrace, 1000 ms by default.
    QTimer::singleShot(grace.value_or(m_config.closeGrace), socket, [socket, frames] {
        // A peer that takes nothing would hold a polite close forever: cut the TLS
        // connection itself.
        if (frames)
            frames->cut();
        socket->abort();
        socket->deleteLater();
    });
}

void ConnectionRegistry::disconnectAll()
{
    // A copy, because closeConnection() removes ids from m_connections as the loop runs.
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections)
        closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("reset"));
}

bool ConnectionRegistry::dropAll()
{
    // Every connection is cleaned up now, so each paired device is reported gone even
    // though its socket reports its own closing later.
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections) {
        QPointer<QWebSocket> socket = m_sockets.value(id);
        forget(id);
        if (socket) {
            // Taken off after forget(), which has already reported the connection gone. Unlike
            // closeConnection(), this path sets no grace timer, since deleteLater() ends the
            // socket at the event loop's next chance, and it emits no clientDisconnected: the
            // caller gets the return value instead.
            socket->disconnect(this);
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    }
    m_connections.clear();
    m_authenticatedConnections.clear();
    m_connectionDeviceMap.clear();
    m_pendingPairingCertificates.clear();
    m_keepAlive->stop();
    return !connections.isEmpty();
}

void ConnectionRegistry::unpairDevice(const QUuid& deviceId)
{
    // A copy, because closeConnection() takes entries out of the map during the loop. The grace is
    // the larger of the two configured delays, so 1000 ms by default; unpairCloseDelay counts only
    // when it exceeds closeGrace.
    const QMap<ConnectionId, QUuid> devices = m_connectionDeviceMap;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it.value() != deviceId || !contains(it.key()))
            continue;
        const ConnectionId id = it.key();
        // Must precede closeConnection(), since send() drops whatever is meant for a forgotten id.
        send(QVariantMap { { QStringLiteral("type"), QStringLiteral("unpaired") },
                           { QStringLiteral("message"), QStringLiteral("Este dispositivo ha sido desvinculado") } },
             id);
        // The message goes out before the close; the phone has this long to take both.
        closeConnection(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("unpaired"),
                        std::max(m_config.unpairCloseDelay, m_config.closeGrace));
        qCInfo(lcWebSocketServer).noquote() << "Device disconnected:" << deviceId.toString(QUuid::WithoutBraces).toUpper();
    }
}

void ConnectionRegistry::unpairConnection(ConnectionId id)
{
    const auto it = m_connectionDeviceMap.constFind(id);
    if (it == m_connectionDeviceMap.constEnd())
        return;
    // Copied, as the entry is erased below and the id is needed to the end.
    const QUuid deviceId = *it;
    if (m_certificateService)
        m_certificateService->removeTrustedDevice(deviceId);
    m_authenticatedConnections.remove(id);
    // With its entry gone, this connection is passed over by the unpairDevice() call at the end.
    // If a device holds connections 4 and 7 and 4 asks, 4 is closed without an "unpaired" message,
    // while 7 gets the message and is then closed.
    m_connectionDeviceMap.remove(id);
    emit connectedDevicesChanged();
    if (m_pairingService)
        m_pairingService->deviceDisconnected(deviceId);
    closeConnection(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("unpaired"));
    // The phone's other connections (a second app on it) lose their rights with it, and are
    // told so as the desktop's unpairing tells them.
    unpairDevice(deviceId);
}

void ConnectionRegistry::send(const QVariantMap& message, ConnectionId id)
{
    if (!contains(id))
        return;
    // A message that cannot be encoded is logged and dropped; the connection stays open.
    auto encoded = CodableValue::dictionaryFromAny(message);
    if (!encoded) {
        qCCritical(lcWebSocketServer).noquote() << "Send failed:" << encoded.error().description;
        return;
    }
    sendEncoded(id, encoded.value());
}

void ConnectionRegistry::sendEncoded(ConnectionId id, const QByteArray& bytes)
{
    QWebSocket* socket = m_sockets.value(id);
    // takesMore() may close the connection, so on false the socket must not be used further.
    if (!socket || !takesMore(id, socket))
        return;
    const qint64 sent = socket->sendBinaryMessage(bytes);
    if (sent != bytes.size())
        qCCritical(lcWebSocketServer) << "Send failed: the connection took" << sent << "of" << bytes.size() << "bytes";
}

bool ConnectionRegistry::takesMore(ConnectionId id, QWebSocket* socket)
{
    // A phone that takes nothing any more (asleep, out of range) must not make its
    // messages pile up in memory until the keep-alive notices.
    if (socket->bytesToWrite() <= m_config.maxSendBacklog)
        return true;
    // The backlog is measured before the new message is added: a connection at exactly the limit
    // still takes one more, so the unsent bytes can pass the limit by that message.
    qCWarning(lcWebSocketServer) << "The phone does not take its messages; closing the connection";
    closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("send backlog"));
    return false;
}

void ConnectionRegistry::broadcast(QVariantMap message)
{
    const QString type = messageTypeText(message);
    // Done before encoding, so the number is part of what is sent, and before looking at the
    // connections, so a message is kept for replay even when no phone is there.
    m_messageBuffer.add(message, WSProtocol::unbufferedTypes().contains(type));
    auto encoded = CodableValue::dictionaryFromAny(message);
    if (!encoded) {
        qCCritical(lcWebSocketServer).noquote() << "Send failed:" << encoded.error().description;
        return;
    }
    // A copy, because sendEncoded() may close a connection and change m_connections. The message
    // is encoded once and the same bytes go to each receiver.
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections) {
        if (isAuthenticated(id))
            sendEncoded(id, encoded.value());
    }
}

void ConnectionRegistry::keepAliveTimedOut(ConnectionId id)
{
    // The call comes a turn after the timeout was noticed, and the connection may have closed
    // since.
    if (!contains(id))
        return;
    qCDebug(lcWebSocketServer) << "Keep-alive timed out: closing the connection";
    closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("keep-alive timeout"));
}

void ConnectionRegistry::sendPing(ConnectionId id)
{
    QWebSocket* socket = m_sockets.value(id);
    // A phone still waiting to pair is not pinged; the pairing timeout limits its stay instead.
    if (!socket || !isAuthenticated(id))
        return;
    qCDebug(lcWebSocketServer) << "Sending ping";
    // Recorded before the ping leaves, so a pong cannot arrive ahead of its record.
    m_keepAlive->recordPingSent(id);
    socket->ping();
}

} // namespace zelvio
