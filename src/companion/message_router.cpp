/*
 * Turns each message from a phone into calls on the session requests, the terminal mirror, the
 * pairing and certificate services or the connection registry, and sends the replies. receive()
 * decodes and deals with malformed input, handleMessage() holds back what an unauthenticated
 * connection may not ask, and dispatchMessage() picks the handler by type. replyError() reaches a
 * phone only while such a dispatch is running. The selected session kept here is what
 * sendSessionList() falls back to when the list names no active one. Wrong PINs are tallied per
 * address and in total, both for the PIN currently expected.
 */
#include "companion/message_router.h"

#include "companion/certificate_service.h"
#include "companion/companion_requests.h"
#include "companion/connection_registry.h"
#include "companion/incoming_message.h"
#include "companion/pairing_service.h"
#include "companion/terminal_mirror.h"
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

const QString kSessionId = QStringLiteral("session_id");

// replyError() and handleHello() add a `code` to this map; the refusal in handleMessage() goes out
// without one.
QVariantMap errorReply(const QString& text)
{
    return QVariantMap { { QStringLiteral("type"), QStringLiteral("error") }, { QStringLiteral("message"), text } };
}

} // namespace

MessageRouter::MessageRouter(const WebSocketServerConfig& config, ConnectionRegistry& registry, TerminalMirror& mirror,
                             QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_registry(registry)
    , m_mirror(mirror)
{
}

// Until a service is set no PIN is expected, so a pairing_verify that brings a certificate is
// answered as a wrong PIN.
void MessageRouter::setPairingService(PairingService* service)
{
    m_pairingService = service;
}

// Without this service even the right PIN ends in pairing_failed, since the device cannot be
// stored, and pairing_status reports no trusted devices.
void MessageRouter::setCertificateService(CertificateService* service)
{
    m_certificateService = service;
}

// Without a state, handlePermissionResponse() still passes the decision on but does not record the
// picked answers.
void MessageRouter::setAppState(AppState* state)
{
    m_appState = state;
}

// Captures a copy of the event and processes it from the event loop, after the caller has
// returned. With `this` as the timer's context, the call is dropped if the router is destroyed
// first.
void MessageRouter::queueEvent(const AppEvent& event)
{
    QTimer::singleShot(0, this, [this, event] {
        requests().processEvent(event);
    });
}

void MessageRouter::receive(ConnectionId id, const QByteArray& bytes, bool isBinary)
{
    // Input for an id the registry does not hold is dropped before it can change the last received
    // text or draw a reply.
    if (!m_registry.contains(id))
        return;
    IncomingMessage incoming = decodeIncomingMessage(bytes, isBinary);
    // Binary messages carry no text and leave the last one in place. Plain text that is not JSON
    // is still recorded, although the switch below then ignores it.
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
    // Closes the connection whether or not it is authenticated; malformed MessagePack costs only
    // an unauthenticated one its connection.
    case IncomingMessage::Outcome::TooDeep:
        qCWarning(lcWebSocketServer) << "Message nested too deeply; closing the connection";
        m_registry.closeConnection(id, QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("nesting too deep"));
        return;
    case IncomingMessage::Outcome::BadMessagePack:
        qCCritical(lcWebSocketServer) << "Could not parse MessagePack";
        // Before authentication, anything but a well-formed request ends the connection.
        if (!m_registry.isAuthenticated(id))
            m_registry.closeConnection(id, QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("malformed message"));
        return;
    }
}

void MessageRouter::handleMessage(const QVariantMap& message, ConnectionId id)
{
    const QString typeText = messageTypeText(message);
    const bool authenticated = m_registry.isAuthenticated(id);
    // Messages that arrive before authentication are not recorded as activity.
    if (authenticated)
        m_registry.keepAlive().recordActivity(id);
    if (!authenticated && typeText != QLatin1String("pairing_verify") && typeText != QLatin1String("pairing_status")) {
        // The type is text chosen by the peer, so at most 64 characters of it reach the log.
        qCDebug(lcWebSocketServer).noquote() << "Message '" + typeText.left(64) + "' refused: not authenticated";
        m_registry.send(errorReply(QStringLiteral("Autenticación requerida")), id);
        return;
    }
    // Marks whom replyError() answers, for the length of this call only. Work a handler defers
    // with a timer normally runs after the reset, so an error raised there has no requester and is
    // not sent.
    m_currentRequester = id;
    dispatchMessage(message, typeText, id);
    m_currentRequester.reset();
}

void MessageRouter::replyError(const QString& code, const QString& text)
{
    if (!m_currentRequester)
        return;
    QVariantMap reply = errorReply(text);
    reply.insert(QStringLiteral("code"), code);
    m_registry.send(reply, *m_currentRequester);
}

// The cases that read a session id themselves give up without a reply when it is absent or not a
// UUID. handleUserMessage() and handlePermissionResponse() carry on without one.
void MessageRouter::dispatchMessage(const QVariantMap& message, const QString& typeText, ConnectionId id)
{
    using Type = WSProtocolMessageType;
    const Type type = wsProtocolMessageTypeFromString(typeText);
    switch (type) {
    case Type::Unknown:
        qCDebug(lcWebSocketServer).noquote() << "Unknown message type:" << typeText.left(64);
        return;
    case Type::Hello:
        return handleHello(message, id);
    case Type::PairingVerify:
        return handlePairingVerify(message, id);
    case Type::PairingStatus:
        return sendPairingStatus(id);
    case Type::UnpairRequest:
        return m_registry.unpairConnection(id);
    case Type::UserMessage:
        return handleUserMessage(message, id);
    case Type::CancelExecution: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId) {
            qCDebug(lcWebSocketServer) << "cancelExecution without a session_id";
            return;
        }
        requests().cancelExecution(*sessionId);
        return;
    }
    case Type::GetSessions:
        // No list is sent from here; the request only becomes an event, processed once this
        // message is done.
        queueEvent(AppEvent::sessionsUpdated());
        return;
    case Type::SelectSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        // Stored before selectSession() runs, so a session list sent during that call can already
        // fall back to the new choice.
        m_selectedSessionId = sessionId;
        requests().selectSession(*sessionId);
        queueEvent(AppEvent::remoteSessionSelected(*sessionId));
        return;
    }
    case Type::CloseSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        // Forgotten before the close, so a list sent during closeSession() does not fall back to
        // the session that is going away.
        m_selectedSessionId.reset();
        requests().closeSession(*sessionId);
        return;
    }
    case Type::RestartSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (sessionId)
            requests().restartSession(*sessionId);
        return;
    }
    case Type::DeleteSession: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        m_selectedSessionId.reset();
        requests().deleteSession(*sessionId);
        return;
    }
    case Type::PermissionResponse:
        return handlePermissionResponse(message);
    case Type::AskUserQuestionAnswer: {
        const auto sessionId = readSessionId(message, kSessionId);
        if (!sessionId)
            return;
        // A missing index, or one that is not an integer such as 1.5 or "2", counts as 0.
        const qint64 optionIndex = readWholeNumber(message, QStringLiteral("option_index")).value_or(0);
        const AppAction action = action::AnswerAskUserQuestion { *sessionId, optionIndex };
        // The action is copied into the callback, because the local one is gone by the time the
        // event loop runs it.
        QTimer::singleShot(0, this, [this, action] {
            requests().dispatch(action);
        });
        return;
    }
    case Type::VoiceState:
        return handleVoiceState(message);
    case Type::TerminalSubscribe:
        return m_mirror.subscribe(message, id);
    case Type::TerminalUnsubscribe:
        return m_mirror.unsubscribe(message, id);
    case Type::TerminalResize:
        return m_mirror.resize(message);
    case Type::TerminalUserInput:
        return m_mirror.input(message);
    case Type::TerminalClose:
        return m_mirror.close(message, id);
    case Type::Resync: {
        // A missing or negative number becomes 0, which asks for the whole buffer because
        // numbering starts at 1. The clamp has to come before the cast: -1 turned into quint64
        // would be the largest value, and no kept message is greater than that.
        const qint64 last = readWholeNumber(message, QStringLiteral("last_seq")).value_or(0);
        return resync(quint64(std::max<qint64>(last, 0)), id);
    }
    case Type::Ping:
        queueEvent(AppEvent::remotePing());
        return;
    // Types the enum knows but that have no case above are ignored, without the log line that
    // Unknown gets.
    default:
        return;
    }
}

// Checks both directions: the phone's version against the minimum accepted here, and the phone's
// own minimum against the version spoken here. A missing field counts as 1. A compatible phone
// gets no reply at all. The gate in handleMessage() means this runs only for authenticated
// connections.
void MessageRouter::handleHello(const QVariantMap& message, ConnectionId id)
{
    const qint64 protocol = readWholeNumber(message, QStringLiteral("protocol_version")).value_or(1);
    const qint64 minimum = readWholeNumber(message, QStringLiteral("min_protocol_version")).value_or(1);
    qCDebug(lcWebSocketServer) << "Hello: protocol" << protocol << "min" << minimum;
    QString text;
    // Tested first, so if both checks would fail the phone is told to update itself.
    if (protocol < WSProtocol::minProtocolVersion) {
        qCCritical(lcWebSocketServer) << "Incompatible client: protocol" << protocol << "< min" << WSProtocol::minProtocolVersion;
        text = QStringLiteral("Actualiza la app móvil para conectar con esta versión de Zelvio");
    } else if (minimum > WSProtocol::protocolVersion) {
        qCCritical(lcWebSocketServer) << "Incompatible server: protocol" << WSProtocol::protocolVersion << "< client min" << minimum;
        text = QStringLiteral("Actualiza Zelvio en tu Mac para conectar con esta versión de la app móvil");
    } else {
        return;
    }
    QVariantMap reply = errorReply(text);
    reply.insert(QStringLiteral("code"), QStringLiteral("protocol_incompatible"));
    reply.insert(QStringLiteral("server_protocol"), WSProtocol::protocolVersion);
    reply.insert(QStringLiteral("server_min_protocol"), WSProtocol::minProtocolVersion);
    // The reply goes before the close so that the phone can learn the reason and both version
    // numbers.
    m_registry.send(reply, id);
    m_registry.closeConnection(id, QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("protocol_incompatible"));
}

// Without both a text and a message id nothing is acknowledged or run, since the acknowledgement
// is matched to the prompt by that id.
void MessageRouter::handleUserMessage(const QVariantMap& message, ConnectionId id)
{
    const auto text = readText(message, QStringLiteral("text"));
    const auto messageId = readText(message, QStringLiteral("message_id"));
    if (!text || !messageId)
        return;
    const bool isVoice = readBool(message, QStringLiteral("is_voice")).value_or(false);
    // A missing session id does not stop the prompt: the acknowledgement then carries an empty id,
    // and remotePrompt() gets no session.
    const auto sessionId = readSessionId(message, kSessionId);
    if (!sessionId)
        qCDebug(lcWebSocketServer) << "userMessage without a session_id; the phone always sends one";
    // Sent before the prompt is handed over, so it confirms receipt and says nothing about the
    // outcome.
    m_registry.send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("user_message_ack") },
             { QStringLiteral("message_id"), *messageId },
             { kSessionId, sessionId ? upperUuidText(*sessionId) : QString() },
             { QStringLiteral("status"), QStringLiteral("received") },
         },
         id);
    requests().remotePrompt(*text, sessionId, isVoice, messageId);
}

// Stores the options picked for a pending question, if there are any, and then passes the decision
// on. A missing `granted` counts as a refusal and a missing `always` as false.
void MessageRouter::handlePermissionResponse(const QVariantMap& message)
{
    const bool granted = readBool(message, QStringLiteral("granted")).value_or(false);
    const bool always = readBool(message, QStringLiteral("always")).value_or(false);
    const auto sessionId = readSessionId(message, kSessionId);
    const QVariant answers = message.value(QStringLiteral("option_answers"));
    if (sessionId && answers.typeId() == QMetaType::QVariantList && m_appState) {
        QList<qint64> picked;
        // readWholeNumber() looks values up by key, so each list element is put under a throwaway
        // key to be held to the same rule as a field. From [1, "x", 3] the picked list becomes 1,
        // 3.
        QVariantMap probe;
        for (const QVariant& element : answers.toList()) {
            probe.insert(QStringLiteral("v"), element);
            if (const auto number = readWholeNumber(probe, QStringLiteral("v")))
                picked.append(*number);
        }
        if (!picked.isEmpty()) {
            // Has to happen before permissionResponse() below, so that the answers are already in
            // the session when the decision is handled. A session without a pending question is
            // left as it is.
            m_appState->updateSession(*sessionId, [&](SessionSnapshot& snapshot) {
                if (snapshot.pendingAskUserQuestion)
                    snapshot.pendingAskUserQuestion->answers = picked;
            });
        }
    }
    requests().permissionResponse(granted, always, sessionId, readText(message, QStringLiteral("tool_use_id")));
}

// A readable `handoff` text takes precedence: `active` is then not looked at, and values other
// than the two known ones do nothing. An `active` that is false or absent does nothing either.
void MessageRouter::handleVoiceState(const QVariantMap& message)
{
    if (const auto handoff = readText(message, QStringLiteral("handoff"))) {
        if (*handoff == QLatin1String("request")) {
            requests().remoteHandoffRequest();
        } else if (*handoff == QLatin1String("response")) {
            requests().remoteHandoffResponse();
        }
        return;
    }
    if (readBool(message, QStringLiteral("active")).value_or(false))
        requests().remoteVoiceActivated();
}

// Sends the kept messages after the given number, oldest first, then a closing summary. If 150 was
// the last number given out and none skipped the buffer, `after` = 120 resends 121 to 150 and
// reports a missed_count of 30. Messages already pushed out of the buffer, or never kept, are not
// in that count.
void MessageRouter::resync(quint64 after, ConnectionId id)
{
    // This is a copy of the matching entries, so the loop does not depend on the buffer staying
    // unchanged while it sends.
    const QList<QVariantMap> missed = m_registry.messageBuffer().messages(after);
    for (const QVariantMap& message : missed)
        m_registry.send(message, id);
    m_registry.send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("resync_complete") },
             { QStringLiteral("last_seq"), QVariant::fromValue<quint64>(m_registry.messageBuffer().nextSequenceNumber() - 1) },
             { QStringLiteral("missed_count"), qint64(missed.size()) },
         },
         id);
}

// Broadcasts the sessions and projects, followed by the active session's history when there is
// one. The list goes first, so the phone knows the session before its events arrive.
void MessageRouter::sendSessionList()
{
    if (!m_requests) {
        qCDebug(lcWebSocketServer) << "sendSessionList: nothing answers for the sessions";
        return;
    }
    const CompanionRequests::SessionList list = m_requests->sessionList();
    // The active session named by the list wins over the one remembered from the phone's last
    // selection; with neither, the id is sent as empty text.
    const std::optional<QUuid> selected = list.activeSessionId ? list.activeSessionId : m_selectedSessionId;
    qCDebug(lcWebSocketServer) << "Sending" << list.sessions.size() << "sessions," << list.projects.size() << "projects";
    QVariantList sessions(list.sessions.begin(), list.sessions.end());
    QVariantList projects(list.projects.begin(), list.projects.end());
    m_registry.broadcast(QVariantMap {
        { QStringLiteral("type"), QStringLiteral("sessions") },
        { QStringLiteral("sessions"), sessions },
        { QStringLiteral("projects"), projects },
        { QStringLiteral("selected_session_id"), selected ? upperUuidText(*selected) : QString() },
    });
    // With no active session the remembered selection stays as it is and no history follows.
    if (!list.activeSessionId)
        return;
    // Becomes the fallback for later lists that name no active session.
    m_selectedSessionId = list.activeSessionId;
    const QList<QVariantMap> history = m_requests->history(*list.activeSessionId);
    if (history.isEmpty())
        return;
    m_registry.broadcast(QVariantMap {
        { QStringLiteral("type"), QStringLiteral("session_history") },
        { kSessionId, upperUuidText(*list.activeSessionId) },
        { QStringLiteral("events"), QVariantList(history.begin(), history.end()) },
    });
    qCDebug(lcWebSocketServer) << "Sent a history of" << history.size() << "messages for the active session";
}

// Pairs a phone in a fixed order: PIN and certificate present, PIN correct, device stored, server
// certificate read, success sent, pairing completed. Each failure answers pairing_failed and
// returns, so no later step runs on a half-finished pairing.
void MessageRouter::handlePairingVerify(const QVariantMap& message, ConnectionId id)
{
    const auto pin = readText(message, QStringLiteral("pin"));
    // A request without a PIN leaves the certificate waiting for the next one.
    const std::optional<QByteArray> certificate = pin ? m_registry.takePendingCertificate(id) : std::nullopt;
    auto failed = [&](const QString& text) {
        m_registry.send(QVariantMap { { QStringLiteral("type"), QStringLiteral("pairing_failed") }, { QStringLiteral("error"), text } }, id);
    };
    if (!pin || !certificate) {
        qCCritical(lcWebSocketServer) << "pairing_verify with no TLS certificate waiting";
        failed(QStringLiteral("No certificate received during TLS handshake"));
        return;
    }
    QString deviceName = readText(message, QStringLiteral("device_name")).value_or(QStringLiteral("Dispositivo iOS"));
    // The name comes from the phone, so it is cut before it is stored with the device and logged.
    deviceName = deviceName.left(64);

    const std::optional<QString> expected = m_pairingService ? m_pairingService->currentPin() : std::nullopt;
    // The tallies belong to one PIN. When a different one is on offer they start again from zero,
    // so mistakes in an earlier pairing do not bar anyone from this one.
    if (expected && m_wrongPinsFor != *expected) {
        m_wrongPinsFor = *expected;
        m_wrongPinsByAddress.clear();
        m_wrongPins = 0;
    }
    // Counting by address instead of connection id means that reconnecting does not bring fresh
    // tries. With a limit of 3, three wrong PINs raise the tally to 3 and the fourth attempt is
    // barred.
    const QString address = m_registry.address(id);
    // An address that guessed wrong too often is not heard any more in this pairing, right
    // PIN or not, so it learns nothing from trying.
    const bool barred = m_wrongPinsByAddress.value(address) >= m_config.maxWrongPinsPerAddress;
    // No PIN on offer, a barred address and a wrong PIN all get the same answer, so the reply does
    // not tell which of them applied.
    if (!expected || barred || *pin != *expected) {
        failed(QStringLiteral("PIN incorrecto"));
        // Only the lack of an expected PIN cancels the pairing at this point; after a wrong one,
        // countWrongPin() decides.
        if (!expected && m_pairingService)
            m_pairingService->cancelPairing();
        // A barred address adds nothing more, which keeps one address from using up the total
        // alone. With limits of 3 per address and 10 overall, it takes at least four addresses to
        // reach the total.
        if (expected && !barred)
            countWrongPin(address);
        // A wrong PIN costs the guesser, not the pairing: another try needs a new connection
        // and its own TLS handshake.
        m_registry.closeConnection(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("wrong pin"));
        return;
    }
    const QUuid deviceId = QUuid::createUuid();
    // The device must be stored before success is reported, or the phone would believe in a
    // pairing that this side does not know. The null test also covers the use of the service
    // below.
    if (!m_certificateService || !m_certificateService->addTrustedDevice(deviceId, deviceName, *certificate)) {
        failed(QStringLiteral("Error guardando certificado"));
        return;
    }
    const std::optional<QByteArray> serverCertificate = m_certificateService->getCertificateData();
    if (!serverCertificate) {
        failed(QStringLiteral("Error obteniendo certificado del servidor"));
        return;
    }
    m_registry.send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("pairing_success") },
             { QStringLiteral("device_id"), upperUuidText(deviceId) },
             { QStringLiteral("server_certificate"), QString::fromLatin1(serverCertificate->toBase64()) },
             { QStringLiteral("mac_name"), QHostInfo::localHostName().isEmpty() ? QStringLiteral("Mac") : QHostInfo::localHostName() },
             { QStringLiteral("hostname"), QHostInfo::localHostName() },
             { QStringLiteral("reconnect"), true },
         },
         id);
    // Reached only after the success reply has been handed over; the failures above return earlier
    // and do not complete the pairing.
    if (m_pairingService)
        m_pairingService->completePairing();
    qCInfo(lcWebSocketServer).noquote() << "Pairing completed:" << deviceName;
}

// Expects the caller to have matched the tallies to the current PIN and ruled out barred
// addresses. An address not seen before starts at 0 and becomes 1 here.
void MessageRouter::countWrongPin(const QString& address)
{
    ++m_wrongPinsByAddress[address];
    ++m_wrongPins;
    qCInfo(lcWebSocketServer) << "Wrong pairing PIN;" << m_wrongPins << "in this pairing";
    // With a limit of 10, the ninth wrong PIN returns here and the tenth goes on to cancel the
    // pairing.
    if (m_wrongPins < m_config.maxWrongPins || !m_pairingService)
        return;
    // So many guesses from so many places: the PIN is retired before it can be found.
    qCWarning(lcWebSocketServer) << "Too many wrong pairing PINs; the pairing is cancelled";
    m_pairingService->cancelPairing();
}

// One of the two requests accepted before authentication, so a phone can find out whether it still
// has to pair.
void MessageRouter::sendPairingStatus(ConnectionId id)
{
    m_registry.send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("pairing_status") },
             { QStringLiteral("is_authenticated"), m_registry.isAuthenticated(id) },
             { QStringLiteral("has_trusted_devices"), m_certificateService && !m_certificateService->trustedDevices().isEmpty() },
         },
         id);
}

} // namespace zelvio
