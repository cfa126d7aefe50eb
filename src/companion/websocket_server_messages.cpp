// Incoming companion messages: the authentication gate, dispatch by type, the session,
// prompt, permission, voice and resync requests, and the pairing requests.
#include "companion/websocket_server.h"

#include "companion/certificate_service.h"
#include "companion/incoming_message.h"
#include "companion/pairing_service.h"
#include "companion/ws_protocol.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "state/app_state.h"

#include <QHostInfo>
#include <QTimer>
#include <QWebSocket>

namespace zelvio {

namespace {

// Handles what phones send, once decoded. handleMessage lets an unauthenticated connection through
// for the two pairing types alone, marks the connection as the current requester and dispatches by
// type; the handlers check their fields and pass the request on through callbacks, queued events
// or a reply. Pairing links several steps: the certificate kept at the handshake and the PIN are
// both needed, within the limits on wrong guesses, before a device becomes trusted, and the phone
// then reconnects to be authenticated. The remembered session selection is shared between the
// session requests and sendSessionList, which broadcasts.
const QString kSessionId = QStringLiteral("session_id");

QVariantMap errorReply(const QString& text)
{
    return QVariantMap { { QStringLiteral("type"), QStringLiteral("error") }, { QStringLiteral("message"), text } };
}

} // namespace

// Gate for incoming messages. The requester is set just for the synchronous dispatch, so
// replyError() works inside a handler or callback and does nothing from work that runs later.
void WebSocketServer::handleMessage(const QVariantMap& message, ConnectionId id)
{
    const QString typeText = messageTypeText(message);
    const bool authenticated = isAuthenticated(id);
    if (authenticated)
        m_keepAlive->recordActivity(id);
    // Any other type, hello included, is answered with an error while the connection stays open
    // for pairing.
    if (!authenticated && typeText != QLatin1String("pairing_verify") && typeText != QLatin1String("pairing_status")) {
        qCDebug(lcWebSocketServer).noquote() << "Mensaje '" + typeText.left(64) + "' rechazado - no autenticado";
        send(errorReply(QStringLiteral("Autenticación requerida")), id);
        return;
    }
    m_currentRequester = id;
    dispatchMessage(message, typeText, id);
    m_currentRequester.reset();
}

void WebSocketServer::replyError(const QString& code, const QString& text)
{
    if (!m_currentRequester)
        return;
    QVariantMap reply = errorReply(text);
    reply.insert(QStringLiteral("code"), code);
    send(reply, *m_currentRequester);
}

// The session requests here return without a reply when session_id is missing or unreadable. Known
// types that have no case end in the default and are ignored.
void WebSocketServer::dispatchMessage(const QVariantMap& message, const QString& typeText, ConnectionId id)
{
    using Type = WSProtocolMessageType;
    const Type type = wsProtocolMessageTypeFromString(typeText);
    switch (type) {
    case Type::Unknown:
        qCDebug(lcWebSocketServer).noquote() << "Tipo desconocido:" << typeText.left(64);
        return;
    case Type::Hello:
        return handleHello(message, id);
    case Type::PairingVerify:
        return handlePairingVerify(message, id);
    case Type::PairingStatus:
        return sendPairingStatus(id);
    case Type::UnpairRequest:
        return handleUnpairRequest(id);
    case Type::UserMessage:
        return handleUserMessage(message, id);
    case Type::CancelExecution: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId) {
            qCDebug(lcWebSocketServer) << "cancelExecution without a session_id";
            return;
        }
        if (onCancelExecution)
            onCancelExecution(*sessionId);
        return;
    }
    case Type::GetSessions:
        queueEvent(AppEvent::sessionsUpdated());
        return;
    case Type::SelectSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        m_selectedSessionId = sessionId;
        if (onSelectSession)
            onSelectSession(*sessionId);
        queueEvent(AppEvent::remoteSessionSelected(*sessionId));
        return;
    }
    case Type::CloseSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        m_selectedSessionId.reset();
        if (onCloseSession)
            onCloseSession(*sessionId);
        return;
    }
    case Type::RestartSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (sessionId && onRestartSession)
            onRestartSession(*sessionId);
        return;
    }
    case Type::DeleteSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        m_selectedSessionId.reset();
        if (onDeleteSession)
            onDeleteSession(*sessionId);
        return;
    }
    case Type::PermissionResponse:
        return handlePermissionResponse(message);
    case Type::AskUserQuestionAnswer: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        const qint64 optionIndex = readWholeNumber(message, QStringLiteral("option_index")).value_or(0);
        const AppAction action = action::AnswerAskUserQuestion { *sessionId, optionIndex };
        // Runs on a later event-loop turn, with the action copied into the lambda; by then
        // m_currentRequester is cleared, so replyError() cannot answer this request.
        QTimer::singleShot(0, this, [this, action] {
            if (onDispatch)
                onDispatch(action);
        });
        return;
    }
    case Type::VoiceState:
        return handleVoiceState(message);
    case Type::TerminalSubscribe:
        return handleTerminalSubscribe(message, id);
    case Type::TerminalUnsubscribe:
        return handleTerminalUnsubscribe(message, id);
    case Type::TerminalResize:
        return handleTerminalResize(message);
    case Type::TerminalUserInput:
        return handleTerminalInput(message);
    case Type::TerminalClose:
        return handleTerminalClose(message, id);
    case Type::Resync: {
        const qint64 last = readWholeNumber(message, QStringLiteral("last_seq")).value_or(0);
        // Clamped before the cast: -5 becomes 0, where a direct conversion to unsigned would give
        // a huge number and so miss the buffered messages.
        return resync(quint64(std::max<qint64>(last, 0)), id);
    }
    case Type::Ping:
        queueEvent(AppEvent::remotePing());
        return;
    default:
        return;
    }
}

// Refuses a phone when either side is too old for the other. With a server at protocol 3 and
// minimum 2, a phone at 1 fails the first test; one at 5 that needs at least 4 fails the second;
// one at 4 that needs 3 passes and gets no reply. An absent version counts as 1.
void WebSocketServer::handleHello(const QVariantMap& message, ConnectionId id)
{
    const qint64 protocol = readWholeNumber(message, QStringLiteral("protocol_version")).value_or(1);
    const qint64 minimum = readWholeNumber(message, QStringLiteral("min_protocol_version")).value_or(1);
    qCDebug(lcWebSocketServer) << "Hello: protocolo=" << protocol << "min=" << minimum;
    QString text;
    if (protocol < WSProtocol::minProtocolVersion) {
        qCCritical(lcWebSocketServer) << "Cliente incompatible: protocolo" << protocol << "< min" << WSProtocol::minProtocolVersion;
        text = QStringLiteral("Actualiza la app móvil para conectar con esta versión de Zelvio");
    } else if (minimum > WSProtocol::protocolVersion) {
        qCCritical(lcWebSocketServer) << "Servidor incompatible: protocolo" << WSProtocol::protocolVersion << "< client min" << minimum;
        text = QStringLiteral("Actualiza Zelvio en tu Mac para conectar con esta versión de la app móvil");
    } else {
        return;
    }
    QVariantMap reply = errorReply(text);
    reply.insert(QStringLiteral("code"), QStringLiteral("protocol_incompatible"));
    reply.insert(QStringLiteral("server_protocol"), WSProtocol::protocolVersion);
    reply.insert(QStringLiteral("server_min_protocol"), WSProtocol::minProtocolVersion);
    // Sent before closing, because closeConnection makes the id unknown to send().
    send(reply, id);
    closeConnection(id, QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("protocol_incompatible"));
}

// Acknowledges the message before handing it over, so the phone's receipt does not depend on what
// the callback does. Without text or message_id there is neither acknowledgement nor prompt.
void WebSocketServer::handleUserMessage(const QVariantMap& message, ConnectionId id)
{
    const auto text = readText(message, QStringLiteral("text"));
    const auto messageId = readText(message, QStringLiteral("message_id"));
    if (!text || !messageId)
        return;
    const bool isVoice = readBool(message, QStringLiteral("is_voice")).value_or(false);
    const auto sessionId = readSessionId(message, kSessionId);
    if (!sessionId)
        qCDebug(lcWebSocketServer) << "userMessage without a session_id; the phone always sends one";
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("user_message_ack") },
             { QStringLiteral("message_id"), *messageId },
             { kSessionId, sessionId ? upperUuidText(*sessionId) : QString() },
             { QStringLiteral("status"), QStringLiteral("received") },
         },
         id);
    if (onRemotePrompt)
        onRemotePrompt(*text, sessionId, isVoice, messageId);
}

void WebSocketServer::handlePermissionResponse(const QVariantMap& message)
{
    // An absent or unreadable granted counts as a refusal, and always as false.
    const bool granted = readBool(message, QStringLiteral("granted")).value_or(false);
    const bool always = readBool(message, QStringLiteral("always")).value_or(false);
    const auto sessionId = readSessionId(message, kSessionId);
    const QVariant answers = message.value(QStringLiteral("option_answers"));
    if (sessionId && answers.typeId() == QMetaType::QVariantList && m_appState) {
        QList<qint64> picked;
        QVariantMap probe;
        for (const QVariant& element : answers.toList()) {
            // readWholeNumber reads from a map by key, so each element is put into a one-entry map
            // to be held to the same number rules. What is not a whole number is skipped.
            probe.insert(QStringLiteral("v"), element);
            if (const auto number = readWholeNumber(probe, QStringLiteral("v")))
                picked.append(*number);
        }
        if (!picked.isEmpty()) {
            // Stored before the callback below, so the answers are in the session when the
            // response is acted on; an empty selection leaves earlier answers as they were.
            m_appState->updateSession(*sessionId, [&](SessionSnapshot& snapshot) {
                if (snapshot.pendingAskUserQuestion)
                    snapshot.pendingAskUserQuestion->answers = picked;
            });
        }
    }
    if (onPermissionResponse)
        onPermissionResponse(granted, always, sessionId, readText(message, QStringLiteral("tool_use_id")));
}

// A handoff field decides the message: with it present, active is not read, and a value other than
// request or response does nothing.
void WebSocketServer::handleVoiceState(const QVariantMap& message)
{
    if (const auto handoff = readText(message, QStringLiteral("handoff"))) {
        if (*handoff == QLatin1String("request")) {
            if (onRemoteHandoffRequest)
                onRemoteHandoffRequest();
        } else if (*handoff == QLatin1String("response")) {
            if (onRemoteHandoffResponse)
                onRemoteHandoffResponse();
        }
        return;
    }
    if (readBool(message, QStringLiteral("active")).value_or(false) && onRemoteVoiceActivated)
        onRemoteVoiceActivated();
}

// Replays to the requesting connection alone, in the order the buffer returns, then marks the end.
// last_seq is the newest number given out: if the next is 18, the phone gets 17 and can name it in
// its next resync. missed_count is the number of messages selected for replay.
void WebSocketServer::resync(quint64 after, ConnectionId id)
{
    const QList<QVariantMap> missed = m_messageBuffer.messages(after);
    for (const QVariantMap& message : missed)
        send(message, id);
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("resync_complete") },
             { QStringLiteral("last_seq"), QVariant::fromValue<quint64>(m_messageBuffer.nextSequenceNumber() - 1) },
             { QStringLiteral("missed_count"), qint64(missed.size()) },
         },
         id);
}

// Broadcasts the list to the authenticated phones, and after it the active session's history when
// there is some. Without an active session the second part is skipped.
void WebSocketServer::sendSessionList()
{
    if (!onGetSessions) {
        qCDebug(lcWebSocketServer) << "sendSessionList: onGetSessions es nil";
        return;
    }
    const SessionList list = onGetSessions();
    const std::optional<QUuid> selected = list.activeSessionId ? list.activeSessionId : m_selectedSessionId;
    qCDebug(lcWebSocketServer) << "Sending" << list.sessions.size() << "sessions," << list.projects.size() << "projects";
    QVariantList sessions(list.sessions.begin(), list.sessions.end());
    QVariantList projects(list.projects.begin(), list.projects.end());
    broadcast(QVariantMap {
        { QStringLiteral("type"), QStringLiteral("sessions") },
        { QStringLiteral("sessions"), sessions },
        { QStringLiteral("projects"), projects },
        { QStringLiteral("selected_session_id"), selected ? upperUuidText(*selected) : QString() },
    });
    if (!list.activeSessionId)
        return;
    // Brings the remembered selection in line with the application, so a later list without an
    // active session still names this one.
    m_selectedSessionId = list.activeSessionId;
    if (!onGetHistory)
        return;
    const QList<QVariantMap> history = onGetHistory(*list.activeSessionId);
    if (history.isEmpty())
        return;
    broadcast(QVariantMap {
        { QStringLiteral("type"), QStringLiteral("session_history") },
        { kSessionId, upperUuidText(*list.activeSessionId) },
        { QStringLiteral("events"), QVariantList(history.begin(), history.end()) },
    });
    qCDebug(lcWebSocketServer) << "Sent a history of" << history.size() << "messages for the active session";
}

// Turns a certificate from the handshake into a trusted device when the PIN matches. One
// connection gets one try: the certificate is consumed before the PIN is compared, and a wrong PIN
// closes the connection.
void WebSocketServer::handlePairingVerify(const QVariantMap& message, ConnectionId id)
{
    const auto pin = readText(message, QStringLiteral("pin"));
    const auto pending = m_pendingPairingCertificates.constFind(id);
    auto failed = [&](const QString& text) {
        send(QVariantMap { { QStringLiteral("type"), QStringLiteral("pairing_failed") }, { QStringLiteral("error"), text } }, id);
    };
    if (!pin || pending == m_pendingPairingCertificates.constEnd()) {
        qCCritical(lcWebSocketServer) << "pairing_verify with no TLS certificate waiting";
        failed(QStringLiteral("No certificate received during TLS handshake"));
        return;
    }
    const QByteArray certificate = *pending;
    m_pendingPairingCertificates.remove(id);
    QString deviceName = readText(message, QStringLiteral("device_name")).value_or(QStringLiteral("Dispositivo iOS"));
    deviceName = deviceName.left(64);

    const std::optional<QString> expected = m_pairingService ? m_pairingService->currentPin() : std::nullopt;
    // A new PIN means a new pairing, so the counts of the previous one do not carry over; an
    // address trying again under the same PIN keeps its count.
    if (expected && m_wrongPinsFor != *expected) {
        m_wrongPinsFor = *expected;
        m_wrongPinsByAddress.clear();
        m_wrongPins = 0;
    }
    // Read now, because closing the connection removes its entry from m_unauthenticated.
    const QString address = m_unauthenticated.value(id);
    // An address that guessed wrong too often is not heard any more in this pairing, right
    // PIN or not, so it learns nothing from trying.
    const bool barred = m_wrongPinsByAddress.value(address) >= m_config.maxWrongPinsPerAddress;
    if (!expected || barred || *pin != *expected) {
        failed(QStringLiteral("PIN incorrecto"));
        if (!expected && m_pairingService)
            m_pairingService->cancelPairing();
        // Barred tries are not counted, so one address adds no more than its own limit to the
        // total. With limits of 3 and 10, cancelling takes at least four addresses: 3 + 3 + 3 + 1.
        if (expected && !barred)
            countWrongPin(address);
        // A wrong PIN costs the guesser, not the pairing: another try needs a new connection
        // and its own TLS handshake.
        closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("wrong pin"));
        return;
    }
    const QUuid deviceId = QUuid::createUuid();
    if (!m_certificateService || !m_certificateService->addTrustedDevice(deviceId, deviceName, certificate)) {
        failed(QStringLiteral("Error guardando certificado"));
        return;
    }
    const std::optional<QByteArray> serverCertificate = m_certificateService->getCertificateData();
    if (!serverCertificate) {
        failed(QStringLiteral("Error obteniendo certificado del servidor"));
        return;
    }
    // This connection is not authenticated by the success: reconnect asks for a new one, whose
    // handshake can then find the certificate among the trusted devices.
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("pairing_success") },
             { QStringLiteral("device_id"), upperUuidText(deviceId) },
             { QStringLiteral("server_certificate"), QString::fromLatin1(serverCertificate->toBase64()) },
             { QStringLiteral("mac_name"), QHostInfo::localHostName().isEmpty() ? QStringLiteral("Mac") : QHostInfo::localHostName() },
             { QStringLiteral("hostname"), QHostInfo::localHostName() },
             { QStringLiteral("reconnect"), true },
         },
         id);
    if (m_pairingService)
        m_pairingService->completePairing();
    qCInfo(lcWebSocketServer).noquote() << "Pairing completado:" << deviceName;
}

// Counts a wrong guess for its address and for the pairing as a whole. The address count silences
// one guesser; the total stops guesses spread over many addresses.
void WebSocketServer::countWrongPin(const QString& address)
{
    ++m_wrongPinsByAddress[address];
    ++m_wrongPins;
    qCInfo(lcWebSocketServer) << "Wrong pairing PIN;" << m_wrongPins << "in this pairing";
    if (m_wrongPins < m_config.maxWrongPins || !m_pairingService)
        return;
    // So many guesses from so many places: the PIN is retired before it can be found.
    qCWarning(lcWebSocketServer) << "Too many wrong pairing PINs; the pairing is cancelled";
    m_pairingService->cancelPairing();
}

// Allowed before authentication, so a phone can learn whether it needs to pair. Without a
// certificate service, has_trusted_devices is false.
void WebSocketServer::sendPairingStatus(ConnectionId id)
{
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("pairing_status") },
             { QStringLiteral("is_authenticated"), isAuthenticated(id) },
             { QStringLiteral("has_trusted_devices"), m_certificateService && !m_certificateService->trustedDevices().isEmpty() },
         },
         id);
}

// A phone unpairs the device behind its own connection and cannot name another: the id comes from
// the handshake, not from the message. A connection without a device is ignored.
void WebSocketServer::handleUnpairRequest(ConnectionId id)
{
    const auto it = m_connectionDeviceMap.constFind(id);
    if (it == m_connectionDeviceMap.constEnd())
        return;
    const QUuid deviceId = *it;
    if (m_certificateService)
        m_certificateService->removeTrustedDevice(deviceId);
    m_authenticatedConnections.remove(id);
    // The connection's device entry goes before closeConnection, whose cleanup would otherwise
    // report the device as disconnected a second time.
    m_connectionDeviceMap.remove(id);
    emit connectedDevicesChanged();
    if (m_pairingService)
        m_pairingService->deviceDisconnected(deviceId);
    closeConnection(id, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("unpaired"));
    // The phone's other connections (a second app on it) lose their rights with it, and are
    // told so as the desktop's unpairing tells them.
    unpairDevice(deviceId);
}

} // namespace zelvio
