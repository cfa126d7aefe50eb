#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace zelvio {

// A trusted (paired) phone as the devices page shows it.
struct PairedDevice {
    QUuid id;
    QString name;
    QDateTime addedAt;
};

// The stored remote-access entry: "tailscale", "zerotier", "manual" or another type.
struct RemoteAccessEntry {
    QString type;
    QString hostname;
    quint16 port = 0;
};

// What the settings pages need of the companion link: the trusted phones, the connections of
// the companion server, unpairing and the pairing sheet. The container implements it over the
// pairing service, the certificate service and the server; `changed` redraws the pages.
class DevicesLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Open client connections of the companion server (a phone connected twice counts twice).
    virtual int connectedClients() const = 0;
    virtual QList<PairedDevice> trustedDevices() const = 0;
    virtual QSet<QUuid> connectedDeviceIds() const = 0;
    // The trusted device of each authenticated connection, in the server's order.
    virtual QList<QUuid> connectionDeviceIds() const = 0;
    virtual std::optional<RemoteAccessEntry> remoteAccess() const = 0;

    // Tells every open connection of the device that it was unpaired. `sent` runs once the
    // messages have left (at once when the device has no connection), so the server can be
    // stopped without cutting them off.
    virtual void unpairDevice(const QUuid& id, std::function<void()> sent) = 0;
    virtual void removeTrustedDevice(const QUuid& id) = 0;
    // Forgets every trusted device and the stored pairing data.
    virtual void unpairAll() = 0;
    virtual void deleteIdentity() = 0;
    virtual void stopServer() = 0;
    virtual void openPairingSheet() = 0;

signals:
    void changed();
};

} // namespace zelvio
