#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUuid>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvio {

class SecretStore;

enum class CertificateErrorKind {
    KeychainError, KeyGenerationFailed, CertificateGenerationFailed, IdentityNotFound,
    CertificateInvalid, EncodingFailed
};

struct CertificateError {
    CertificateErrorKind kind = CertificateErrorKind::CertificateGenerationFailed;
    qint32 status = 0;   // for KeychainError

    QString localizedDescription() const;
    bool operator==(const CertificateError&) const = default;
};

// The Mac's TLS identity for the companion link (a P-256 key with a self-signed
// certificate, the key kept in the secret store) and the phones that may connect.
//
// Main thread, except trustedDeviceId(), which the TLS handshake check may call from any
// thread: it reads a cache of its own under a lock.
class CertificateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasIdentity READ hasIdentity NOTIFY hasIdentityChanged)
public:
    struct TrustedDevice {
        QUuid id;
        QString name;
        QByteArray certificateDER;
        QDateTime addedAt;

        // Records are identified by id alone.
        bool operator==(const TrustedDevice& other) const { return id == other.id; }
    };

    struct Identity {
        QSslKey key;
        QSslCertificate certificate;
    };

    static constexpr auto identityLabel = "com.zelvio.identity";

    // Loads the trusted devices from `trustedDevicesPath`; the identity is read from the
    // secret store by loadIdentity().
    CertificateService(SecretStore* secrets, QString trustedDevicesPath, QObject* parent = nullptr);
    ~CertificateService() override;

    // "<data folder>/Zelvio/trusted_devices.json", creating the folder.
    static QString defaultTrustedDevicesPath();

    bool hasIdentity() const { return m_identity.has_value(); }
    const QList<TrustedDevice>& trustedDevices() const { return m_trustedDevices; }

    // Reads the stored identity (once the answer came, getIdentity() reflects it). Calls
    // made while a read is under way wait for that read's answer: the keyring is asked once.
    void loadIdentity(std::function<void()> done);
    bool isIdentityLoaded() const { return m_identityLoaded; }
    // Set when the stored identity could not be read (a locked or failing keyring, a
    // damaged entry) while phones are paired with it: no new identity replaces it then,
    // and the next loadIdentity() tries again. The text is for the user.
    std::optional<CertificateError> identityError() const { return m_identityError; }
    // False while an identity that paired phones depend on is stored but unreadable.
    bool mayCreateIdentity() const { return !m_identityError; }
    std::optional<Identity> getIdentity() const { return m_identity; }
    std::optional<QByteArray> getCertificateData() const;

    // Makes a new key and certificate, stores them (replacing any) and reports the
    // certificate's DER bytes.
    void generateIdentity(const QString& name, std::function<void(Result<QByteArray, CertificateError>)> done);
    void deleteIdentity();

    Result<Ok, CertificateError> addTrustedDevice(const QUuid& id, const QString& name, const QByteArray& certificateDER);
    void removeTrustedDevice(const QUuid& id);
    void removeAllTrustedDevices();
    // The device whose certificate has the same SHA-256 digest of its DER bytes. Any thread.
    std::optional<QUuid> trustedDeviceId(const QByteArray& certificateDER) const;

    // The self-signed certificate of a new P-256 key, as the identity's PEM (key then
    // certificate). No I/O.
    static Result<Identity, CertificateError> createIdentity(const QString& commonName);

    // Trusted devices file form.
    static QByteArray encodeTrustedDevices(const QList<TrustedDevice>& devices);
    static std::optional<QList<TrustedDevice>> decodeTrustedDevices(const QByteArray& json);

    const QString& trustedDevicesPath() const { return m_trustedDevicesPath; }

signals:
    void hasIdentityChanged();
    void identityErrorChanged();
    void trustedDevicesChanged();
    // A read of the stored identity answered (found, absent or unreadable).
    void identityLoaded();

private:
    void setIdentity(std::optional<Identity> identity);
    void setIdentityError(std::optional<CertificateError> error);
    void setTrustedDevices(const QList<TrustedDevice>& devices);
    void loadTrustedDevices();
    void saveTrustedDevices();
    void rebuildTrustedCertificatesCache();

    SecretStore* m_secrets;
    QString m_trustedDevicesPath;
    std::optional<Identity> m_identity;
    bool m_identityLoaded = false;
    // Waiting for the read under way; empty when none is.
    std::vector<std::function<void()>> m_identityWaiters;
    bool m_identityReading = false;
    std::optional<CertificateError> m_identityError;
    QList<TrustedDevice> m_trustedDevices;
    // The file could not be read: it is moved aside before anything overwrites it.
    bool m_trustedFileUnreadable = false;
    mutable std::mutex m_trustedCertificatesLock;
    // SHA-256 of each trusted certificate's DER to its device.
    QHash<QByteArray, QUuid> m_trustedCertificatesCache;
};

} // namespace zelvio
