#pragma once

#include "companion/companion_requests.h"
#include "companion/companion_server_config.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace zelvio {

class AppState;
class CertificateService;
class ConnectionRegistry;
class PairingService;
class TerminalMirror;
struct AppEvent;

// Reads what a phone sent, lets only pairing requests past before authentication, and
// hands each request to its handler: the pairing ones are answered here, terminal ones go
// to the terminal mirror, the rest to the application's one CompanionRequests object (an
// unset one drops them). Main thread only.
class MessageRouter : public QObject {
    Q_OBJECT
public:
    MessageRouter(const WebSocketServerConfig& config, ConnectionRegistry& registry, TerminalMirror& mirror,
                  QObject* parent = nullptr);

    void setRequests(CompanionRequests* requests) { m_requests = requests; }
    void setPairingService(PairingService* service);
    void setCertificateService(CertificateService* service);
    void setAppState(AppState* state);

    void receive(ConnectionId id, const QByteArray& bytes, bool isBinary);
    // Answers the request being handled now (from inside a request) with an "error"
    // message; nothing outside a request.
    void replyError(const QString& code, const QString& message);
    void sendSessionList();
    // Hands the event to the application on the next turn.
    void queueEvent(const AppEvent& event);

    QString lastReceivedMessage() const { return m_lastReceivedMessage; }
    std::optional<QUuid> selectedSessionId() const { return m_selectedSessionId; }

signals:
    void lastReceivedMessageChanged();

private:
    CompanionRequests& requests() const { return m_requests ? *m_requests : CompanionRequests::none(); }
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

    const WebSocketServerConfig& m_config;   // the server's, which outlives this
    ConnectionRegistry& m_registry;
    TerminalMirror& m_mirror;
    CompanionRequests* m_requests = nullptr;
    QPointer<PairingService> m_pairingService;
    QPointer<CertificateService> m_certificateService;
    QPointer<AppState> m_appState;

    QString m_lastReceivedMessage;
    std::optional<QUuid> m_selectedSessionId;
    // The connection whose request is being handled, for replyError().
    std::optional<ConnectionId> m_currentRequester;
    // Wrong PINs given for the PIN shown now, by peer address and in all.
    QString m_wrongPinsFor;
    QHash<QString, int> m_wrongPinsByAddress;
    int m_wrongPins = 0;
};

} // namespace zelvio
