#include "companion/companion_link.h"

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/remote_sync_service.h"
#include "platform/dnssd/avahi_advertiser.h"
#include "platform/secrets/file_secret_store.h"
#include "platform/secrets/keyring_secret_store.h"

#include <QStandardPaths>

namespace zelvio {

namespace {

std::unique_ptr<SecretStore> desktopKeyring(QString secretsFolder)
{
    if (secretsFolder.isEmpty())
        secretsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zelvio/secrets");
    return std::make_unique<KeyringSecretStore>(QStringLiteral("com.zelvio.certificates"),
                                                std::make_unique<FileSecretStore>(secretsFolder));
}

} // namespace

CompanionLink::CompanionLink(WebSocketServerConfig config, Paths paths, QObject* parent)
    : CompanionLink(std::move(config), paths, desktopKeyring(paths.secretsFolder), parent)
{
}

CompanionLink::CompanionLink(WebSocketServerConfig config, Paths paths, std::unique_ptr<SecretStore> secrets, QObject* parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
{
    if (paths.trustedDevices.isEmpty())
        paths.trustedDevices = CertificateService::defaultTrustedDevicesPath();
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
    // Nothing is read from the keyring until the server starts and needs the identity; the
    // remote-access record follows that read, so a keyring that asks the user (to unlock or
    // create a wallet) asks once.
    PairingService* pairing = m_pairing.get();
    connect(m_certificates.get(), &CertificateService::identityLoaded, pairing, [pairing] { pairing->loadRemoteAccess(); });
}

CompanionLink::~CompanionLink()
{
    // The server reports to the pairing service while it closes its connections.
    m_remoteSync.reset();
    m_server.reset();
}

} // namespace zelvio
