#pragma once

// Helpers of the companion tests: client certificates made with the openssl command, a
// real phone (Node with ws and @msgpack/msgpack) driven line by line, and a server with
// its identity, trust store and pairing service in a temporary folder.

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/websocket_server.h"
#include "platform/secrets/file_secret_store.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>

namespace zelvio::test {

struct ClientCertificate {
    QString certPath;
    QString keyPath;
    QByteArray der;
};

// A self-signed P-256 certificate made by the openssl command.
ClientCertificate makeClientCertificate(const QString& folder, const QString& name);

// Bare connections that hold a server slot without behaving as a phone.
struct RawConnections {
    enum class Send { Nothing, Upgrade, Drip };
    int count = 1;
    bool tls = true;
    const ClientCertificate* certificate = nullptr;
    QString localAddress;   // a loopback address such as "127.0.0.2"; empty: any
    Send send = Send::Nothing;
    int dripMs = 50;
};

class PhoneClient {
public:
    PhoneClient();
    ~PhoneClient();

    void connectTo(quint16 port, const ClientCertificate* certificate, bool autoPong = true, const QString& localAddress = {});
    // Stops reading from the connection (a phone gone to sleep), and goes on again.
    void pause();
    void resume();
    // One frame without the mask every client frame must carry.
    void sendUnmasked(const QByteArray& payload, bool binary);
    // Opens bare connections instead of a WebSocket; their events are rawOpen, rawData
    // and rawClose, each with the connection's index.
    void openRaw(quint16 port, const RawConnections& connections);
    // The next event of that name.
    std::optional<QJsonObject> waitForNamedEvent(const QString& name, int timeoutMs = 5000);
    void send(const QJsonObject& message);
    void sendText(const QString& text);
    void sendRaw(const QByteArray& bytes, bool binary);
    void close();

    // Waits for the next event that matches (events before it stay queued for later waits).
    std::optional<QJsonObject> waitForEvent(const std::function<bool(const QJsonObject&)>& match, int timeoutMs = 5000);
    // The next binary message of that type.
    std::optional<QJsonObject> waitForMessage(const QString& type, int timeoutMs = 5000);
    std::optional<QJsonObject> waitForClose(int timeoutMs = 5000);
    bool isOpen(int timeoutMs = 5000);
    // Every event of that name so far (consumed or not).
    QList<QJsonObject> eventsNamed(const QString& name) const;
    // Every decoded message received so far of that type (consumed or not).
    QList<QJsonObject> messagesOfType(const QString& type) const;
    // Waits until the phone has seen everything sent before: a round trip through the
    // server with a request that is always answered.
    bool sync(int timeoutMs = 5000);

private:
    void command(const QJsonObject& command);
    void readLines();

    QProcess m_process;
    QByteArray m_partial;
    QList<QJsonObject> m_pending;
    QList<QJsonObject> m_all;
};

// Seconds since 1970 → MessagePack-friendly JSON helpers.
QJsonObject message(const QString& type, const QJsonObject& fields = {});

// The desktop keyring as it is while locked: reads fail, writes and removals go through
// to the files underneath. Answers come later, as every store's do.
class LockedKeyring : public SecretStore {
public:
    explicit LockedKeyring(FileSecretStore& files) : m_files(files) { }
    bool locked = true;

    void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) override;
    void readWithStatus(const QString& name, std::function<void(ReadResult)> done) override;
    void write(const QString& name, const QByteArray& secret, std::function<void(bool)> done) override;
    void remove(const QString& name, std::function<void()> done) override;

private:
    FileSecretStore& m_files;
};

class CompanionServerHarness {
public:
    explicit CompanionServerHarness(WebSocketServerConfig config = {});
    ~CompanionServerHarness();

    bool start();
    // Pairs a new phone with the PIN and returns its certificate; the phone's connection
    // used for pairing is closed again.
    ClientCertificate pairPhone(const QString& name);

    QString folder;
    std::unique_ptr<FileSecretStore> secrets;
    std::unique_ptr<CertificateService> certificates;
    std::unique_ptr<PairingService> pairing;
    std::unique_ptr<WebSocketServer> server;
};

} // namespace zelvio::test
