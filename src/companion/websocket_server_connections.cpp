// Connections of WebSocketServer: readiness, authentication status, closing, sending,
// broadcasting and terminal output.
#include "companion/websocket_server.h"

#include "companion/certificate_service.h"
#include "companion/incoming_message.h"
#include "companion/masked_frame_socket.h"
#include "companion/pairing_service.h"
#include "companion/ws_protocol.h"
#include "core/app_event.h"
#include "core/codable_value.h"
#include "core/log_categories.h"

#include <QHostInfo>
#include <utility>
#include <QTimer>
#include <QWebSocket>

namespace zelvio {

namespace {

// Takes a phone's TLS connection from its finished handshake to its end, and carries messages both
// ways. A new connection is entered in maps keyed by its id, told its authentication status, and
// then either serves, waits for pairing or is closed. Sending looks the socket up by id, so a
// message for an id already forgotten is dropped quietly; a send can itself close a connection
// whose backlog is too large. Terminal output is gathered per terminal and handed to the I/O
// thread in one flush, while other messages are encoded here. Received frames are decoded and
// passed on to the message handling.
QVariantMap authStatus(bool authenticated)
{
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
    // The length counts UTF-16 units: a name of 64 passes unchanged and one of 65 loses its last
    // unit.
    constexpr int maxLength = 64;
    return name.size() <= maxLength ? name : name.left(maxLength);
}

} // namespace

void WebSocketServer::connectionReady(QWebSocket* socket, const Accepted& accepted)
{
    const ConnectionId id = accepted.id;
    // The limits start at the unauthenticated value and are replaced in sendAuthStatus once the
    // device is known, so they must be set before the status is sent below.
    socket->setMaxAllowedIncomingMessageSize(quint64(m_config.unauthenticatedMessageLimit));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_config.unauthenticatedMessageLimit));
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& bytes) { receive(id, bytes, true); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) { receive(id, text.toUtf8(), false); });
    connect(socket, &QWebSocket::pong, this, [this, id](quint64, const QByteArray&) {
        qCDebug(lcWebSocketServer) << "Pong received";
        m_keepAlive->recordPong(id);
    });
    // Runs when the connection ends without closeConnection, which drops this handler. The maps
    // are cleared first so that the event carries the count without this connection; deleteLater
    // is needed because the socket is still emitting the signal.
    connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
        qCDebug(lcWebSocketServer) << "Connection cancelled";
        handleConnectionClosed(id);
        socket->deleteLater();
        queueEvent(AppEvent::remoteClientDisconnected(m_connections.size()));
    });

    qCInfo(lcWebSocketServer) << "Cliente conectado (TLS)";
    // The count is taken before the append, so the keep-alive starts with the first connection and
    // a second one does not start it again; handleConnectionClosed stops it with the last.
    const qsizetype before = m_connections.size();
    m_connections.append(id);
    m_sockets.insert(id, socket);
    m_frameSockets.insert(id, accepted.frames);
    if (before == 0) {
        m_keepAlive->start();
        qCInfo(lcWebSocketServer) << "Keep-alive iniciado";
    }
    setConnectedClients(m_connections.size());
    queueEvent(AppEvent::remoteClientConnected(m_connections.size()));
    sendAuthStatus(id, accepted.tls);
    if (accepted.tls.kind == TLSAuthResult::Kind::UnknownCertificate) {
        // Pairing takes a PIN typed by a person: a connection that is not done by then
        // gives its slot back.
        QTimer::singleShot(m_config.pairingTimeout, socket, [this, id] {
            if (!m_sockets.value(id) || isAuthenticated(id))
                return;
            qCInfo(lcWebSocketServer) << "Pairing not completed in time; closing the connection";
            closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("pairing timeout"));
        });
    }
}

// Acts on the handshake's result as well as reporting it: an unknown certificate is kept for
// pairing, a missing one closes the connection, and a trusted one gives the connection its rights.
void WebSocketServer::sendAuthStatus(ConnectionId id, const TLSAuthResult& tls)
{
    switch (tls.kind) {
    case TLSAuthResult::Kind::UnknownCertificate: {
        // handlePairingVerify takes the certificate from here, under the same id, when the PIN
        // arrives; the phone does not send it in a message.
        m_pendingPairingCertificates.insert(id, tls.certificate);
        m_pairingConnection = id;
        qCDebug(lcWebSocketServer) << "Unknown certificate: waiting for pairing_verify";
        QVariantMap message = authStatus(false);
        message.insert(QStringLiteral("reason"), QStringLiteral("pairing_required"));
        message.insert(QStringLiteral("hostname"), QHostInfo::localHostName());
        send(message, id);
        return;
    }
    case TLSAuthResult::Kind::NoCertificate: {
        qCDebug(lcWebSocketServer) << "Sin certificado - rechazando";
        QVariantMap message = authStatus(false);
        message.insert(QStringLiteral("reason"), QStringLiteral("no_certificate"));
        // The reply goes before the close, since closeConnection removes the socket from m_sockets
        // and a later send() would find nothing.
        send(message, id);
        closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no_certificate"));
        return;
    }
    case TLSAuthResult::Kind::Authenticated: {
        if (!m_certificateService)
            return;
        const auto& devices = m_certificateService->trustedDevices();
        const auto device = std::find_if(devices.begin(), devices.end(),
                                         [&](const auto& d) { return d.id == tls.deviceId; });
        if (device == devices.end())
            return;
        // A second connection of a device is allowed (two apps on one phone), but each is
        // authenticated by its own handshake only.
        m_authenticatedConnections.insert(id);
        m_unauthenticated.remove(id);
        m_connectionDeviceMap.insert(id, tls.deviceId);
        emit connectedDevicesChanged();
        m_keepAlive->recordActivity(id);
        if (QWebSocket* socket = m_sockets.value(id)) {
            socket->setMaxAllowedIncomingMessageSize(quint64(m_config.authenticatedMessageLimit));
            socket->setMaxAllowedIncomingFrameSize(quint64(m_config.authenticatedMessageLimit));
        }
        if (m_pairingService)
            m_pairingService->deviceConnected(tls.deviceId);
        qCInfo(lcWebSocketServer).noquote() << "Autenticado:" << cappedName(device->name);
        QVariantMap message = authStatus(true);
        message.insert(QStringLiteral("device_name"), device->name);
        send(message, id);
        // The signal comes after the status was sent, so state that its listeners send in answer
        // follows auth_status.
        emit connectionAuthenticated();
        return;
    }
    }
}

// Clears the entries of a connection without touching the socket itself. Both the peer's
// disconnect and closeConnection come here, and a second call for the same id does not report the
// device again.
void WebSocketServer::handleConnectionClosed(ConnectionId id)
{
    const auto device = m_connectionDeviceMap.constFind(id);
    if (device != m_connectionDeviceMap.constEnd()) {
        const QUuid deviceId = *device;
        m_connectionDeviceMap.remove(id);
        if (m_pairingService)
            m_pairingService->deviceDisconnected(deviceId);
        emit connectedDevicesChanged();
    }
    removeTerminalSubscriptions(id);
    m_authenticatedConnections.remove(id);
    m_pendingPairingCertificates.remove(id);
    m_unauthenticated.remove(id);
    m_keepAlive->forget(id);
    if (m_pairingConnection == id)
        m_pairingConnection.reset();
    m_connections.removeAll(id);
    m_sockets.remove(id);
    m_frameSockets.remove(id);
    setConnectedClients(m_connections.size());
    if (m_connections.isEmpty())
        m_keepAlive->stop();
}

void WebSocketServer::closeConnection(ConnectionId id, int closeCode, const QString& reason)
{
    closeConnection(id, closeCode, reason, m_config.closeGrace);
}

// Ends a connection in two stages: the server forgets it at once, then the socket gets the grace
// to finish the WebSocket close before it is cut. Calling it for an id already forgotten does
// nothing.
void WebSocketServer::closeConnection(ConnectionId id, int closeCode, const QString& reason, std::chrono::milliseconds grace)
{
    // Both pointers must be fetched before handleConnectionClosed, which empties the maps they
    // come from.
    QPointer<QWebSocket> socket = m_sockets.value(id);
    if (!socket)
        return;
    const QPointer<MaskedFrameSocket> frames = m_frameSockets.value(id);
    // The connection is gone for the server now: nothing more is sent to it or taken from
    // it, even when the peer never answers the close (a dead phone with a full buffer).
    handleConnectionClosed(id);
    queueEvent(AppEvent::remoteClientDisconnected(m_connections.size()));
    // Drops the handlers set in connectionReady, so a late disconnected signal does not clean up
    // or report the departure a second time; the next line puts back the deletion that went with
    // them.
    socket->disconnect(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
    // With the socket as context, a close that finishes early deletes the socket and the timer
    // does not fire.
    QTimer::singleShot(grace, socket, [socket, frames] {
        // A peer that takes nothing would hold a polite close forever: cut the TLS
        // connection itself.
        if (frames)
            frames->cut();
        socket->abort();
        socket->deleteLater();
    });
}

void WebSocketServer::send(const QVariantMap& message, ConnectionId id)
{
    QWebSocket* socket = m_sockets.value(id);
    if (!socket)
        return;
    auto encoded = CodableValue::dictionaryFromAny(message);
    if (!encoded) {
        qCCritical(lcWebSocketServer).noquote() << "Send failed:" << encoded.error().description;
        return;
    }
    sendEncoded(id, encoded.value());
}

void WebSocketServer::sendEncoded(ConnectionId id, const QByteArray& bytes)
{
    QWebSocket* socket = m_sockets.value(id);
    if (!socket || !takesMore(id, socket))
        return;
    const qint64 sent = socket->sendBinaryMessage(bytes);
    if (sent != bytes.size())
        qCCritical(lcWebSocketServer) << "Send failed: the connection took" << sent << "of" << bytes.size() << "bytes";
}

// Closes the connection as a side effect when it answers false, so its id is gone from the maps
// afterwards. The message about to be sent is not counted: with a limit of 100 bytes, 90 waiting
// lets a message of 50 through, and the next one finds about 140 and closes unless some has
// drained.
bool WebSocketServer::takesMore(ConnectionId id, QWebSocket* socket)
{
    // A phone that takes nothing any more (asleep, out of range) must not make its
    // messages pile up in memory until the keep-alive notices.
    if (socket->bytesToWrite() <= m_config.maxSendBacklog)
        return true;
    qCWarning(lcWebSocketServer) << "The phone does not take its messages; closing the connection";
    closeConnection(id, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("send backlog"));
    return false;
}

// Adds the message to the replay buffer before looking at the connections, so a phone that is away
// can ask for it later through resync. It is encoded once, and the same bytes go to each
// authenticated connection.
void WebSocketServer::broadcast(QVariantMap message)
{
    const QString type = messageTypeText(message);
    m_messageBuffer.add(message, WSProtocol::unbufferedTypes().contains(type));
    auto encoded = CodableValue::dictionaryFromAny(message);
    if (!encoded) {
        qCCritical(lcWebSocketServer).noquote() << "Send failed:" << encoded.error().description;
        return;
    }
    // A copy, because sendEncoded can close a connection over its backlog and so change
    // m_connections during the loop.
    const QList<ConnectionId> connections = m_connections;
    for (ConnectionId id : connections) {
        if (isAuthenticated(id))
            sendEncoded(id, encoded.value());
    }
}

// Collects output per terminal until the next flush; without a subscriber it is dropped here.
// Output x for A, y for B and z for A leaves two entries, A with the pieces x and z and B with y,
// so each terminal's order is kept.
void WebSocketServer::sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data)
{
    const QString key = terminalKey(sessionId, slot);
    const auto it = m_terminalSubscribers.constFind(key);
    if (it == m_terminalSubscribers.constEnd() || it->isEmpty())
        return;
    for (auto& pending : m_pendingTerminalOutput) {
        if (pending.first == key) {
            pending.second.append(data);
            return;
        }
    }
    m_pendingTerminalOutput.append({ key, { data } });
    scheduleTerminalFlush();
}

void WebSocketServer::scheduleTerminalFlush()
{
    // A running timer is left alone, or steady output would keep pushing the flush back.
    if (!m_terminalFlushTimer->isActive())
        m_terminalFlushTimer->start();
}

void WebSocketServer::flushTerminalOutput()
{
    m_terminalFlushTimer->stop();
    const auto pending = std::exchange(m_pendingTerminalOutput, {});
    QList<QPointer<TlsPump>> toWake;
    for (const auto& [key, pieces] : pending) {
        const auto it = m_terminalSubscribers.constFind(key);
        if (it == m_terminalSubscribers.constEnd() || it->isEmpty())
            continue;
        // The key is cut at its first colon, so a slot may hold colons itself: "ID:main:2" gives
        // session "ID" and slot "main:2".
        QVariantMap message {
            { QStringLiteral("type"), QStringLiteral("terminal_output") },
            { QStringLiteral("session_id"), key.section(u':', 0, 0) },
            { QStringLiteral("slot"), key.section(u':', 1) },
        };
        m_messageBuffer.add(message, true);
        // The output goes as it came; joining, encoding, framing and encrypting it happen
        // on the I/O thread, so a flood of output costs the window little more than the
        // terminal's own drawing.
        const QSet<ConnectionId> subscribers = *it;
        // The loop runs over a copy because takesMore can close a connection, which drops its
        // subscriptions meanwhile.
        for (ConnectionId id : subscribers) {
            QWebSocket* socket = m_sockets.value(id);
            MaskedFrameSocket* frames = m_frameSockets.value(id);
            if (!socket || !frames || !takesMore(id, socket))
                continue;
            // A WebSocket that is closing sends nothing more.
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            if (frames->queueBinaryMessage({ message, QStringLiteral("data"), pieces, qint64(socket->outgoingFrameSize()) }))
                toWake.append(frames->pump());
        }
    }
    if (toWake.isEmpty())
        return;
    QMetaObject::invokeMethod(m_ioContext, [toWake] {
        // On the I/O thread, where the pumps are deleted: a pump gone by now stays null.
        for (const QPointer<TlsPump>& pump : toWake) {
            if (pump)
                pump->writeOutbox();
        }
    }, Qt::QueuedConnection);
}

void WebSocketServer::forceUnsubscribeTerminal(const QUuid& sessionId, const QString& slot)
{
    // What the terminal wrote before the phone loses it still reaches the phone.
    flushTerminalOutput();
    const QString key = terminalKey(sessionId, slot);
    const auto it = m_terminalSubscribers.constFind(key);
    if (it == m_terminalSubscribers.constEnd() || it->isEmpty()) {
        qCDebug(lcWebSocketServer) << "No subscriber to unsubscribe";
        return;
    }
    // The id text is taken from the key, so the phone reads the same spelling here as in
    // terminal_output.
    const QVariantMap message {
        { QStringLiteral("type"), QStringLiteral("terminal_force_unsubscribe") },
        { QStringLiteral("session_id"), key.section(u':', 0, 0) },
        { QStringLiteral("slot"), slot },
    };
    for (ConnectionId id : *it)
        send(message, id);
    // Removed before the callback, so code that it runs finds the terminal without subscribers.
    m_terminalSubscribers.remove(key);
    if (onTerminalUnsubscribe)
        onTerminalUnsubscribe(sessionId, slot);
    qCDebug(lcWebSocketServer) << "Unsubscribed the terminal's previous subscriber:" << slot;
}

// Takes binary and text frames alike. Decoded text is kept for lastReceivedMessage before
// authentication is looked at, so messages refused later show there too.
void WebSocketServer::receive(ConnectionId id, const QByteArray& bytes, bool isBinary)
{
    if (!m_sockets.value(id))
        return;
    IncomingMessage incoming = decodeIncomingMessage(bytes, isBinary);
    if (incoming.text && incoming.outcome != IncomingMessage::Outcome::NotUtf8) {
        m_lastReceivedMessage = *incoming.text;
        emit lastReceivedMessageChanged();
    }
    switch (incoming.outcome) {
    case IncomingMessage::Outcome::Message:
        handleMessage(incoming.message, id);
        return;
    case IncomingMessage::Outcome::NotUtf8:
        return;
    case IncomingMessage::Outcome::PlainText:
        qCDebug(lcWebSocketServer) << "Plain text message ignored (JSON with a session_id is required)";
        return;
    case IncomingMessage::Outcome::TooDeep:
        qCWarning(lcWebSocketServer) << "Message nested too deeply; closing the connection";
        closeConnection(id, QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("nesting too deep"));
        return;
    case IncomingMessage::Outcome::BadMessagePack:
        qCCritical(lcWebSocketServer) << "Error parseando MessagePack";
        // Before authentication, anything but a well-formed request ends the connection.
        if (!isAuthenticated(id))
            closeConnection(id, QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("malformed message"));
        return;
    }
}

} // namespace zelvio
