#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <variant>

namespace zelvio {

class CertificateService;
class SecretStore;

namespace pairing {
struct AwaitingPairing {
    QString pin;
    bool operator==(const AwaitingPairing&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Paired {
    bool operator==(const Paired&) const = default;
};
} // namespace pairing

using PairingState = std::variant<pairing::AwaitingPairing, pairing::Idle, pairing::Paired>;

// The state's name without its PIN, for logs.
QString describeWithoutPin(const PairingState& state);

struct RemoteAccessInfo {
    QString type;
    QString hostname;
    quint16 port = 0;

    bool operator==(const RemoteAccessInfo&) const = default;

    static std::optional<RemoteAccessInfo> fromJson(const QByteArray& json);
    QByteArray toJson() const;
};

// Pairing mode with its six-digit PIN, the phones connected now, and the remote-access
// record. Main thread only.
class PairingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool bonjourPublished READ bonjourPublished WRITE setBonjourPublished NOTIFY bonjourPublishedChanged)
public:
    static constexpr auto keychainRemoteKey = "com.zelvio.pairing.remote";
    static constexpr auto keychainDeviceIdKey = "com.zelvio.device.id";
    static constexpr auto serviceType = "_zelvio._tcp";
    static constexpr auto serviceDomain = "local.";

    // `secrets` may be null (no remote-access record then).
    PairingService(CertificateService& certificateService, SecretStore* secrets, QObject* parent = nullptr);

    const PairingState& state() const { return m_state; }
    void setState(const PairingState& state);
    const QSet<QUuid>& connectedDeviceIds() const { return m_connectedDeviceIds; }
    void setConnectedDeviceIds(const QSet<QUuid>& ids);
    const std::optional<RemoteAccessInfo>& remoteAccess() const { return m_remoteAccess; }
    bool bonjourPublished() const { return m_bonjourPublished; }
    void setBonjourPublished(bool published);
    // Set when DNS-SD cannot advertise here: the phone must be given the address.
    bool isBonjourUnavailable() const { return m_bonjourUnavailable; }
    void setBonjourUnavailable(bool unavailable);
    quint16 serverPort() const { return m_serverPort; }
    void setServerPort(quint16 port) { m_serverPort = port; }

    void deviceConnected(const QUuid& id);
    void deviceDisconnected(const QUuid& id);
    void startPairingMode();
    void cancelPairing();
    void completePairing();
    void unpairAll();
    // Reads the remote-access record from the secret store, the first time only: the
    // keyring is asked when the companion link starts, not when the service is made.
    void loadRemoteAccess();

    // The PIN of pairing mode, or nothing.
    std::optional<QString> currentPin() const;

    // Six characters '0'..'9', each equally likely; `randomWord` gives 64-bit words.
    static QString generatePIN(const std::function<quint64()>& randomWord);
    static QString generatePIN();

    // Where pairing mode draws its PIN's words: the system's secure generator unless set
    // (a seam for tests).
    std::function<quint64()> randomWord;

signals:
    void stateChanged();
    void connectedDeviceIdsChanged();
    void remoteAccessChanged();
    void bonjourPublishedChanged();
    void bonjourUnavailableChanged();

private:
    QString deviceName(const QUuid& id) const;

    CertificateService& m_certificateService;
    SecretStore* m_secrets;
    PairingState m_state = pairing::Idle {};
    QSet<QUuid> m_connectedDeviceIds;
    std::optional<RemoteAccessInfo> m_remoteAccess;
    bool m_remoteAccessRead = false;
    bool m_bonjourPublished = false;
    bool m_bonjourUnavailable = false;
    quint16 m_serverPort = 8765;
};

} // namespace zelvio
