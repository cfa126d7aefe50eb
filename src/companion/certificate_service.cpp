/*
 * Keeps the application's own key and self-signed certificate, and the list of devices it trusts.
 * The identity lives as PEM text in the secret store and is read or written asynchronously; the
 * device list is a JSON file read in the constructor. A stored identity that cannot be read while
 * devices are trusted sets m_identityError, which blocks generateIdentity() until the error is
 * cleared. Each change to the list replaces it, saves the file and rebuilds a digest cache, and
 * trustedDeviceId() answers from that cache alone, under a lock.
 */
#include "companion/certificate_service.h"

#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "platform/secrets/secret_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace zelvio {

namespace {

// Seconds from 1970 to 2001-01-01 UTC, the epoch of "addedAt".
constexpr double referenceDateOffset = 978307200.0;
// 3650 * 86400 seconds. The value also fits a 32-bit long, which is what Windows has.
constexpr long validitySeconds = 315360000;   // 3650 days

// The free function is part of the type, so each pointer below releases its object on every early
// return in createIdentity().
template<typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The BIO still owns the memory behind `data`, so the bytes are copied here and outlive it.
    return QByteArray(data, int(size));
}

} // namespace

QString CertificateError::localizedDescription() const
{
    switch (kind) {
    case CertificateErrorKind::KeychainError: return L10n::certKeychainError(status);
    case CertificateErrorKind::KeyGenerationFailed: return L10n::certKeyGenerationFailed();
    case CertificateErrorKind::CertificateGenerationFailed: return L10n::certGenerationFailed();
    case CertificateErrorKind::IdentityNotFound: return L10n::certIdentityNotFound();
    case CertificateErrorKind::CertificateInvalid: return L10n::certInvalid();
    case CertificateErrorKind::EncodingFailed: return L10n::certEncodingFailed();
    }
    // Reached only if `kind` holds a value outside the cases above.
    return {};
}

CertificateService::CertificateService(SecretStore* secrets, QString trustedDevicesPath, QObject* parent)
    : QObject(parent)
    , m_secrets(secrets)
    , m_trustedDevicesPath(std::move(trustedDevicesPath))
{
    // The cache is built from the list, so loading comes first. The identity is not read here;
    // that waits for loadIdentity().
    loadTrustedDevices();
    rebuildTrustedCertificatesCache();
}

CertificateService::~CertificateService() = default;

QString CertificateService::defaultTrustedDevicesPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zelvio");
    // The folder is created as a side effect of asking for the path.
    QDir().mkpath(folder);
    return folder + QStringLiteral("/trusted_devices.json");
}

// Builds the certificate with OpenSSL, then carries key and certificate over to Qt's types as PEM.
// The signature covers the other fields, so version, serial, dates, names and public key must all
// be set before signing.
Result<CertificateService::Identity, CertificateError> CertificateService::createIdentity(const QString& commonName)
{
    const CertificateError buildFailed { CertificateErrorKind::CertificateGenerationFailed };
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return Failure(CertificateError { CertificateErrorKind::KeyGenerationFailed });
    X509Ptr certificate(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3.
    if (!certificate || !X509_set_version(certificate.get(), 2))
        return Failure(buildFailed);

    // A positive serial from 20 random bytes, leading zero bytes dropped.
    unsigned char serialBytes[20];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
        return Failure(buildFailed);
    int first = 0;
    // Stopping at 19 leaves at least the last byte for the number. If only the first two bytes are
    // zero, `first` ends at 2 and 18 bytes are converted.
    while (first < 19 && serialBytes[first] == 0)
        ++first;
    BignumPtr serial(BN_bin2bn(serialBytes + first, int(sizeof serialBytes) - first, nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        return Failure(buildFailed);

    time_t now = time(nullptr);
    // Both ends are counted from the same `now`, so the span is exactly 3650 days, a little less
    // than ten calendar years.
    if (!X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &now)
        || !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, validitySeconds, &now))
        return Failure(buildFailed);

    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    // `name` points into the certificate, so the entry is added in place. The issuer is copied
    // from it afterwards, which makes the certificate self-signed. OpenSSL refuses a common name
    // that is empty or longer than 64 characters, and such a name ends here as
    // CertificateGenerationFailed.
    if (!X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(cn.constData()), int(cn.size()), -1, 0)
        || !X509_set_issuer_name(certificate.get(), name)
        || !X509_set_pubkey(certificate.get(), key.get())
        || !X509_sign(certificate.get(), key.get(), EVP_sha256())) {
        qCCritical(lcCertificate) << "Error creating certificate";
        return Failure(buildFailed);
    }

    BioPtr keyBio(BIO_new(BIO_s_mem()));
    BioPtr certBio(BIO_new(BIO_s_mem()));
    // No cipher is given, so QSslKey can read the text back without a passphrase.
    if (!keyBio || !certBio || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
        || !PEM_write_bio_X509(certBio.get(), certificate.get()))
        return Failure(CertificateError { CertificateErrorKind::EncodingFailed });

    Identity identity { QSslKey(bioBytes(keyBio.get()), QSsl::Ec, QSsl::Pem), QSslCertificate(bioBytes(certBio.get()), QSsl::Pem) };
    // Qt reports text it cannot parse as a null object, not as an error, so it has to be checked
    // before the identity is handed out.
    if (identity.key.isNull() || identity.certificate.isNull())
        return Failure(CertificateError { CertificateErrorKind::EncodingFailed });
    return identity;
}

// The signal tells of presence only: replacing one identity with another leaves hasIdentity() true
// and emits nothing.
void CertificateService::setIdentity(std::optional<Identity> identity)
{
    const bool had = hasIdentity();
    m_identity = std::move(identity);
    if (had != hasIdentity())
        emit hasIdentityChanged();
}

void CertificateService::setIdentityError(std::optional<CertificateError> error)
{
    if (m_identityError == error)
        return;
    m_identityError = error;
    emit identityErrorChanged();
}

// Calls made while a read is running join it: each `done` is queued and a single reply serves them
// all. Without a store, `done` runs before this method returns. A call after loading has finished
// reads the store again.
void CertificateService::loadIdentity(std::function<void()> done)
{
    if (!m_secrets) {
        m_identityLoaded = true;
        if (done)
            done();
        return;
    }
    m_identityWaiters.push_back(std::move(done));
    if (m_identityReading)
        return;
    m_identityReading = true;
    // The reply may come after the service is gone. The pointer is null then, and the waiting
    // callbacks are not called.
    QPointer<CertificateService> self = this;
    m_secrets->readWithStatus(QString::fromLatin1(identityLabel), [self](SecretStore::ReadResult read) {
        if (!self)
            return;
        // Both flags change before any signal or callback, so code that runs from them sees the
        // load as finished and can start another.
        self->m_identityLoaded = true;
        self->m_identityReading = false;
        std::optional<CertificateError> problem;
        // A status other than Found or Unreadable is no problem in itself: the current identity
        // stays as it is and the error is cleared.
        if (read.status == SecretStore::ReadStatus::Found) {
            // One secret holds both PEM blocks, as generateIdentity() writes them, so the same
            // bytes are parsed once for the key and once for the certificate.
            const QSslKey key(read.secret, QSsl::Ec, QSsl::Pem);
            const QList<QSslCertificate> certificates = QSslCertificate::fromData(read.secret, QSsl::Pem);
            if (!key.isNull() && !certificates.isEmpty()) {
                self->setIdentity(Identity { key, certificates.first() });
            } else {
                qCCritical(lcCertificate) << "getIdentity failed: the stored identity cannot be read";
                problem = CertificateError { CertificateErrorKind::CertificateInvalid };
            }
        } else if (read.status == SecretStore::ReadStatus::Unreadable) {
            qCCritical(lcCertificate) << "getIdentity failed: the secret store could not be read, error" << read.error;
            problem = CertificateError { CertificateErrorKind::KeychainError, read.error };
        }
        // Without paired phones nothing depends on the old identity, and a new one may
        // take its place.
        if (problem && self->m_trustedDevices.isEmpty())
            problem.reset();
        self->setIdentityError(problem);
        // The queue is emptied before anyone is called. A waiter that calls loadIdentity() then
        // adds to a new queue instead of changing the one being walked.
        const std::vector<std::function<void()>> waiters = std::exchange(self->m_identityWaiters, {});
        emit self->identityLoaded();
        for (const auto& waiter : waiters) {
            if (waiter)
                waiter();
        }
    });
}

std::optional<QByteArray> CertificateService::getCertificateData() const
{
    if (!m_identity)
        return std::nullopt;
    return m_identity->certificate.toDer();
}

// Replaces the identity, even a present one, but only once the store has accepted the new one; a
// failed write leaves the current identity in use. The check of m_identityError means something
// only after loadIdentity() has finished, since that is where the error is found.
void CertificateService::generateIdentity(const QString& name, std::function<void(Result<QByteArray, CertificateError>)> done)
{
    if (m_identityError) {
        qCCritical(lcCertificate) << "No new identity: the stored one could not be read and paired phones depend on it";
        if (done)
            done(Failure(*m_identityError));
        return;
    }
    auto created = createIdentity(name);
    if (!created) {
        if (done)
            done(Failure(created.error()));
        return;
    }
    Identity identity = std::move(created).value();
    const QByteArray pem = identity.key.toPem() + identity.certificate.toPem();
    // Without a store the identity lasts only as long as this object.
    if (!m_secrets) {
        setIdentity(identity);
        if (done)
            done(identity.certificate.toDer());
        return;
    }
    QPointer<CertificateService> self = this;
    // The lambda keeps its own copies because the write may finish after this method has returned.
    // If the service has been destroyed by then, `done` is not called.
    m_secrets->write(QString::fromLatin1(identityLabel), pem, [self, identity, name, done = std::move(done)](bool ok) {
        if (!self)
            return;
        if (!ok) {
            qCCritical(lcCertificate) << "Error saving key";
            // The store reports only success or failure, so there is no real error code to pass on
            // and -1 is used.
            if (done)
                done(Failure(CertificateError { CertificateErrorKind::KeychainError, -1 }));
            return;
        }
        self->setIdentity(identity);
        qCInfo(lcCertificate).noquote() << "Identity generated:" << name;
        if (done)
            done(identity.certificate.toDer());
    });
}

// Memory is cleared at once, without waiting for the store to finish removing. Clearing the error
// as well lets generateIdentity() work again. The trusted devices are left alone.
void CertificateService::deleteIdentity()
{
    if (m_secrets)
        m_secrets->remove(QString::fromLatin1(identityLabel), {});
    setIdentity(std::nullopt);
    setIdentityError(std::nullopt);
    qCInfo(lcCertificate) << "Identity deleted";
}

// Only swaps the list and emits. Callers must follow it with saveTrustedDevices() and
// rebuildTrustedCertificatesCache(), or the file and the lookups keep the old list.
void CertificateService::setTrustedDevices(const QList<TrustedDevice>& devices)
{
    m_trustedDevices = devices;
    emit trustedDevicesChanged();
}

// Pairing again updates a record instead of adding one: the first entry with the same id or the
// same certificate is replaced in place, with a new time. If the list holds id 1 with certificate
// X, adding id 1 with Y leaves just 1 with Y, and X is no longer recognised. Success means the
// list in memory was changed; a failed save is only logged.
Result<Ok, CertificateError> CertificateService::addTrustedDevice(const QUuid& id, const QString& name, const QByteArray& certificateDER)
{
    if (QSslCertificate(certificateDER, QSsl::Der).isNull())
        return Failure(CertificateError { CertificateErrorKind::CertificateInvalid });
    TrustedDevice record { id, name, certificateDER, QDateTime::currentDateTimeUtc() };
    QList<TrustedDevice> devices = m_trustedDevices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const TrustedDevice& device) {
        return device.id == id || device.certificateDER == certificateDER;
    });
    if (it != devices.end())
        *it = record;
    else
        devices.append(record);
    setTrustedDevices(devices);
    saveTrustedDevices();
    rebuildTrustedCertificatesCache();
    qCInfo(lcCertificate).noquote() << "Trusted device added:" << name;
    return Ok {};
}

// An id that is not in the list removes nothing, yet the signal, the save and the rebuild still
// happen.
void CertificateService::removeTrustedDevice(const QUuid& id)
{
    QList<TrustedDevice> devices = m_trustedDevices;
    devices.removeIf([&](const TrustedDevice& device) { return device.id == id; });
    setTrustedDevices(devices);
    saveTrustedDevices();
    rebuildTrustedCertificatesCache();
    qCInfo(lcCertificate) << "Trusted device removed";
}

void CertificateService::removeAllTrustedDevices()
{
    setTrustedDevices({});
    // No phone depends on an unreadable identity any more.
    setIdentityError(std::nullopt);
    saveTrustedDevices();
    rebuildTrustedCertificatesCache();
    qCInfo(lcCertificate) << "All trusted devices removed";
}

std::optional<QUuid> CertificateService::trustedDeviceId(const QByteArray& certificateDER) const
{
    // The digest covers the whole DER encoding, so only a byte-for-byte equal certificate matches.
    // It is computed before the lock is taken to keep the locked part short.
    const QByteArray digest = QCryptographicHash::hash(certificateDER, QCryptographicHash::Sha256);
    std::lock_guard lock(m_trustedCertificatesLock);
    const auto it = m_trustedCertificatesCache.constFind(digest);
    if (it == m_trustedCertificatesCache.constEnd())
        return std::nullopt;
    return *it;
}

// The new table is filled without the lock and swapped in under it, so a lookup sees either the
// old table or the new one, never a half-filled one. The device list itself is read without the
// lock, so call this from the thread that changes the list.
void CertificateService::rebuildTrustedCertificatesCache()
{
    QHash<QByteArray, QUuid> cache;
    for (const TrustedDevice& device : m_trustedDevices)
        cache.insert(QCryptographicHash::hash(device.certificateDER, QCryptographicHash::Sha256), device.id);
    std::lock_guard lock(m_trustedCertificatesLock);
    m_trustedCertificatesCache = std::move(cache);
}

QByteArray CertificateService::encodeTrustedDevices(const QList<TrustedDevice>& devices)
{
    QJsonArray array;
    for (const TrustedDevice& device : devices) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), upperUuidText(device.id));
        object.insert(QStringLiteral("name"), device.name);
        object.insert(QStringLiteral("certificateDER"), QString::fromLatin1(device.certificateDER.toBase64()));
        // Stored as seconds since 2001, with milliseconds as the fraction. One day after that
        // epoch is 978393600000 ms, which becomes 978393600.0 - 978307200.0 = 86400.0.
        object.insert(QStringLiteral("addedAt"), double(device.addedAt.toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// All or nothing: one entry with a missing field, a wrong type or a bad value rejects the whole
// list. loadTrustedDevices() then treats the file as unreadable, so a device is not silently
// dropped at the next save.
std::optional<QList<CertificateService::TrustedDevice>> CertificateService::decodeTrustedDevices(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<TrustedDevice> devices;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue der = object.value(QStringLiteral("certificateDER"));
        const QJsonValue addedAt = object.value(QStringLiteral("addedAt"));
        // toObject() gives an empty object for anything that is not one, so the fields above can
        // be read first and everything tested together here.
        if (!value.isObject() || !id.isString() || !name.isString() || !der.isString() || !addedAt.isDouble())
            return std::nullopt;
        const std::optional<QUuid> uuid = uuidFromText(id.toString());
        // By default Qt skips characters that are not base64, which would turn damaged text into
        // different bytes; with this option it fails instead.
        auto decoded = QByteArray::fromBase64Encoding(der.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!uuid || !decoded)
            return std::nullopt;
        // Reverses the encoding: 86400.0 becomes 978393600000 ms. The cast drops any fraction of a
        // millisecond.
        const qint64 msecs = qint64((addedAt.toDouble() + referenceDateOffset) * 1000.0);
        devices.append(TrustedDevice { *uuid, name.toString(), *decoded, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) });
    }
    return devices;
}

void CertificateService::loadTrustedDevices()
{
    QFile file(m_trustedDevicesPath);
    // No file means no device has been saved yet, which is not an error, so the flag for an
    // unreadable file stays unset.
    if (!file.exists()) {
        m_trustedDevices.clear();
        return;
    }
    std::optional<QList<TrustedDevice>> devices;
    if (file.open(QIODevice::ReadOnly))
        devices = decodeTrustedDevices(file.readAll());
    // A file that cannot be opened and one that cannot be decoded both end here with no list. The
    // flag makes the next save move the file aside first.
    if (!devices) {
        qCCritical(lcCertificate) << "Error loading devices: the file cannot be read as a device list";
        m_trustedFileUnreadable = true;
        m_trustedDevices.clear();
        return;
    }
    m_trustedDevices = *devices;
    qCInfo(lcCertificate) << "Loaded" << m_trustedDevices.size() << "trusted devices";
}

void CertificateService::saveTrustedDevices()
{
    if (m_trustedFileUnreadable) {
        // Keep what the user had: a file we could not read is never overwritten.
        const QString aside = m_trustedDevicesPath + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // If the file has disappeared meanwhile there is nothing to keep and saving goes on. If
        // the rename fails, the flag stays set, so the next save tries again before it writes.
        if (QFile::exists(m_trustedDevicesPath) && !QFile::rename(m_trustedDevicesPath, aside)) {
            qCCritical(lcCertificate) << "Error saving devices: the unreadable file could not be moved aside";
            return;
        }
        m_trustedFileUnreadable = false;
    }
    QDir().mkpath(QFileInfo(m_trustedDevicesPath).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit(), so an interrupted
    // save leaves the previous list whole.
    QSaveFile file(m_trustedDevicesPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCCritical(lcCertificate) << "Error saving devices:" << file.errorString();
        return;
    }
    // Set before the contents are written, so the list is limited to its owner from the first
    // byte.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(encodeTrustedDevices(m_trustedDevices));
    // A failed write is remembered by QSaveFile and makes commit() fail, so this one check covers
    // both steps.
    if (!file.commit())
        qCCritical(lcCertificate) << "Error saving devices:" << file.errorString();
}

} // namespace zelvio
