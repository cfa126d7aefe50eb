#include "companion/companion_link.h"

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/remote_sync_service.h"
#include "platform/dnssd/avahi_advertiser.h"
#include "platform/secrets/file_secret_store.h"
#include "platform/secrets/keyring_secret_store.h"

#include <QStandardPaths>

namespace zelvio {

CompanionLink::CompanionLink(WebSocketServerConfig config, Paths paths, QObject* parent)
    : QObject(parent)
{
    if (paths.secretsFolder.isEmpty())
        paths.secretsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zelvio/secrets");
    if (paths.trustedDevices.isEmpty())
        paths.trustedDevices = CertificateService::defaultTrustedDevicesPath();
    m_secrets = std::make_unique<KeyringSecretStore>(QStringLiteral("com.zelvio.certificates"),
                                                     std::make_unique<FileSecretStore>(paths.secretsFolder));
    m_certificates = std::make_unique<CertificateService>(m_secrets.get(), paths.trustedDevices);
    m_pairing = std::make_unique<PairingService>(*m_certificates, m_secrets.get());
    m_pairing->setServerPort(config.port);
    m_advertiser = std::make_unique<AvahiAdvertiser>();
    m_server = std::make_unique<WebSocketServer>(std::move(config));
    m_server->setCertificateService(m_certificates.get());
    m_server->setPairingService(m_pairing.get());
    m_server->setAdvertiser(m_advertiser.get());
    m_remoteSync = std::make_unique<RemoteSyncService>();
    m_remoteSync->configure(m_server.get());
    m_certificates->loadIdentity({});
}

CompanionLink::~CompanionLink()
{
    // The server reports to the pairing service while it closes its connections.
    m_remoteSync.reset();
    m_server.reset();
}

} // namespace zelvio
