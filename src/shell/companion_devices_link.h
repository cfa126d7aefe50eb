#pragma once

#include "ui/settings/devices_link.h"

#include <QPointer>
#include <functional>

namespace zelvio {

class CompanionLink;

// The settings pages' view of the companion link: the trusted phones, the server's
// connections, unpairing and the pairing sheet, over the link's own services.
class CompanionDevicesLink : public DevicesLink {
    Q_OBJECT
public:
    // `openPairingSheet` shows the pairing sheet (the window's business).
    CompanionDevicesLink(CompanionLink& link, std::function<void()> openPairingSheet, QObject* parent = nullptr);

    int connectedClients() const override;
    QList<PairedDevice> trustedDevices() const override;
    QSet<QUuid> connectedDeviceIds() const override;
    QList<QUuid> connectionDeviceIds() const override;
    std::optional<RemoteAccessEntry> remoteAccess() const override;
    void unpairDevice(const QUuid& id, std::function<void()> sent) override;
    void removeTrustedDevice(const QUuid& id) override;
    void unpairAll() override;
    void deleteIdentity() override;
    void stopServer() override;
    void openPairingSheet() override;

private:
    QPointer<CompanionLink> m_link;
    std::function<void()> m_openPairingSheet;
};

} // namespace zelvio
