#pragma once

#include "companion/websocket_server.h"

#include <QObject>
#include <memory>

namespace zelvio {

class CertificateService;
class PairingService;
class RemoteSyncService;
class SecretStore;
class ServiceAdvertiser;

// The companion link's long-lived services, built in their order and wired to each other:
// the secret store (desktop keyring, else private files), the certificate service, the
// pairing service, the DNS-SD advertiser, the WebSocket server and the remote mirroring.
// The containers hold one for the life of the process; CompanionWiring connects it to the
// rest of the application.
class CompanionLink : public QObject {
    Q_OBJECT
public:
    struct Paths {
        QString trustedDevices;   // empty: CertificateService::defaultTrustedDevicesPath()
        QString secretsFolder;    // empty: "<data folder>/Zelvio/secrets"
    };

    explicit CompanionLink(WebSocketServerConfig config = {}, Paths paths = {}, QObject* parent = nullptr);
    // With the given secret store instead of the desktop keyring (`paths.secretsFolder` unused).
    CompanionLink(WebSocketServerConfig config, Paths paths, std::unique_ptr<SecretStore> secrets, QObject* parent = nullptr);
    ~CompanionLink() override;

    SecretStore& secrets() const { return *m_secrets; }
    CertificateService& certificates() const { return *m_certificates; }
    PairingService& pairing() const { return *m_pairing; }
    WebSocketServer& server() const { return *m_server; }
    RemoteSyncService& remoteSync() const { return *m_remoteSync; }

private:
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<CertificateService> m_certificates;
    std::unique_ptr<PairingService> m_pairing;
    std::unique_ptr<ServiceAdvertiser> m_advertiser;
    std::unique_ptr<WebSocketServer> m_server;
    std::unique_ptr<RemoteSyncService> m_remoteSync;
};

} // namespace zelvio
