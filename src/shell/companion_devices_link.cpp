/*
 * Presents the companion link's server, certificate and pairing services as the DevicesLink that
 * the settings pages use. Four change signals from those services are folded into the single
 * changed signal; no values are cached, so each read asks the services again. The link is held
 * through a guarded pointer: once it is gone, reads give empty values and commands to it do
 * nothing.
 */
#include "shell/companion_devices_link.h"

#include "companion/certificate_service.h"
#include "companion/companion_link.h"
#include "companion/pairing_service.h"
#include "companion/websocket_server.h"

#include <QTimer>

namespace zelvio {

CompanionDevicesLink::CompanionDevicesLink(CompanionLink& link, std::function<void()> openPairingSheet, QObject* parent)
    : DevicesLink(parent)
    , m_link(&link)
    , m_openPairingSheet(std::move(openPairingSheet))
{
    connect(&link.server(), &WebSocketServer::connectedClientsChanged, this, &DevicesLink::changed);
    connect(&link.server(), &WebSocketServer::connectedDevicesChanged, this, &DevicesLink::changed);
    connect(&link.certificates(), &CertificateService::trustedDevicesChanged, this, &DevicesLink::changed);
    connect(&link.pairing(), &PairingService::remoteAccessChanged, this, &DevicesLink::changed);
}

int CompanionDevicesLink::connectedClients() const
{
    return m_link ? int(m_link->server().connectedClients()) : 0;
}

QList<PairedDevice> CompanionDevicesLink::trustedDevices() const
{
    QList<PairedDevice> devices;
    if (!m_link)
        return devices;
    for (const CertificateService::TrustedDevice& device : m_link->certificates().trustedDevices())
        devices.append(PairedDevice { device.id, device.name, device.addedAt });
    return devices;
}

// One phone can appear several times in the connection list; the set folds those into one entry.
QSet<QUuid> CompanionDevicesLink::connectedDeviceIds() const
{
    const QList<QUuid> ids = connectionDeviceIds();
    return QSet<QUuid>(ids.begin(), ids.end());
}

QList<QUuid> CompanionDevicesLink::connectionDeviceIds() const
{
    return m_link ? m_link->server().connectionDeviceIds() : QList<QUuid> {};
}

std::optional<RemoteAccessEntry> CompanionDevicesLink::remoteAccess() const
{
    if (!m_link || !m_link->pairing().remoteAccess())
        return std::nullopt;
    const RemoteAccessInfo& info = *m_link->pairing().remoteAccess();
    return RemoteAccessEntry { info.type, info.hostname, info.port };
}

// An empty callback is allowed. A given one runs at once when there is no link or the phone is not
// connected, else after the server's close delay. The timer is tied to this object, so destroying
// it first drops the callback.
void CompanionDevicesLink::unpairDevice(const QUuid& id, std::function<void()> sent)
{
    if (!m_link) {
        if (sent)
            sent();
        return;
    }
    // Must be read before unpairing, which can change the connections; it decides whether there is
    // a goodbye to wait for.
    const bool isConnected = connectedDeviceIds().contains(id);
    m_link->server().unpairDevice(id);
    if (!sent)
        return;
    if (!isConnected) {
        sent();
        return;
    }
    // The server keeps the phone's connections open this long so the goodbye reaches it.
    QTimer::singleShot(m_link->server().unpairCloseDelay(), this, std::move(sent));
}

void CompanionDevicesLink::removeTrustedDevice(const QUuid& id)
{
    if (m_link)
        m_link->certificates().removeTrustedDevice(id);
}

void CompanionDevicesLink::unpairAll()
{
    if (!m_link)
        return;
    m_link->pairing().unpairAll();
    // A phone already in is trusted by its connection, not by the list: with the list
    // gone it must not stay in control.
    m_link->server().disconnectAll();
}

void CompanionDevicesLink::deleteIdentity()
{
    if (m_link)
        m_link->certificates().deleteIdentity();
}

void CompanionDevicesLink::stopServer()
{
    if (m_link)
        m_link->server().stop();
}

// Does not need the link, only the callback given at construction.
void CompanionDevicesLink::openPairingSheet()
{
    if (m_openPairingSheet)
        m_openPairingSheet();
}

} // namespace zelvio
