/*
 * Exercises CertificateService against real files in a temporary folder: making a self-signed
 * identity, keeping it in a FileSecretStore, and keeping the trusted devices in a JSON file. The
 * persistence tests let one service write and then build another over the same store and path, so
 * the second has to answer from disk and not from the first one's memory. Identity calls report
 * through callbacks, so those tests wait on a flag, while trusted device calls are checked as soon
 * as they return.
 */
#include "companion/certificate_service.h"
#include "platform/secrets/file_secret_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSslCertificateExtension>
#include <QSslKey>

#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelvio {
namespace {

class CertificateServiceTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so folder has to stay above path and secrets,
    // which are built from it.
    QString folder = test::makeTempDir(QStringLiteral("certs"));
    // The fixture does not create the Zelvio subfolder, so a test that writes this file by hand
    // has to make the folder first.
    QString path = folder + QStringLiteral("/Zelvio/trusted_devices.json");
    FileSecretStore secrets { folder + QStringLiteral("/secrets") };

    // The private key is dropped with the temporary identity, because trust is tested on the DER
    // bytes alone.
    QByteArray someCertificate(const QString& name)
    {
        return CertificateService::createIdentity(name)->certificate.toDer();
    }
};

TEST_F(CertificateServiceTest, CreatedIdentityMatchesTheProfile)
{
    const auto identity = CertificateService::createIdentity(QStringLiteral("Zelvio-host"));
    ASSERT_TRUE(identity);
    const QSslCertificate& certificate = identity->certificate;
    EXPECT_EQ(certificate.version(), QByteArray("3"));
    EXPECT_EQ(certificate.subjectInfo(QSslCertificate::CommonName), QStringList { QStringLiteral("Zelvio-host") });
    EXPECT_EQ(certificate.issuerInfo(QSslCertificate::CommonName), QStringList { QStringLiteral("Zelvio-host") });
    // 3650 days of 86400 seconds, that is ten years without leap days.
    EXPECT_EQ(certificate.effectiveDate().secsTo(certificate.expiryDate()), 315360000);
    EXPECT_TRUE(certificate.extensions().isEmpty());
    EXPECT_TRUE(certificate.isSelfSigned());
    EXPECT_EQ(identity->key.algorithm(), QSsl::Ec);
    // Qt gives the serial as hex pairs joined by colons, so the colons go before the bytes are
    // counted. X.509 allows at most 20.
    EXPECT_LE(QByteArray::fromHex(certificate.serialNumber().replace(':', "")).size(), 20);
}

TEST_F(CertificateServiceTest, GeneratedIdentityIsStoredAndReadBackByANewService)
{
    QByteArray der;
    {
        CertificateService service(&secrets, path);
        bool done = false;
        service.generateIdentity(QStringLiteral("Zelvio-a"), [&](Result<QByteArray, CertificateError> result) {
            // A failed ASSERT leaves only this lambda, so done stays false and the wait below
            // fails as well.
            ASSERT_TRUE(result);
            der = result.value();
            done = true;
        });
        ASSERT_TRUE(test::waitFor([&] { return done; }));
        EXPECT_TRUE(service.hasIdentity());
    }
    const QString file = secrets.pathFor(QString::fromLatin1(CertificateService::identityLabel));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CertificateService reopened(&secrets, path);
    bool loaded = false;
    reopened.loadIdentity([&] { loaded = true; });
    ASSERT_TRUE(test::waitFor([&] { return loaded; }));
    EXPECT_EQ(reopened.getCertificateData(), der);
}

TEST_F(CertificateServiceTest, TrustedDevicesPinExactBytesAndReplaceByIdOrCertificate)
{
    CertificateService service(&secrets, path);
    const QByteArray a = someCertificate(QStringLiteral("a"));
    const QByteArray b = someCertificate(QStringLiteral("b"));
    const QUuid first = QUuid::createUuid();
    ASSERT_TRUE(service.addTrustedDevice(first, QStringLiteral("A"), a));
    EXPECT_EQ(service.trustedDeviceId(a), first);
    QByteArray changed = a;
    // Flipping the lowest bit of the last byte keeps the length and touches only the end of the
    // signature, so a match on subject, key or size would wrongly accept it.
    changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
    EXPECT_FALSE(service.trustedDeviceId(changed));

    const QUuid second = QUuid::createUuid();
    // The same certificate under a new id replaces the old entry: the count stays 1 and the lookup
    // gives the second id.
    ASSERT_TRUE(service.addTrustedDevice(second, QStringLiteral("A again"), a));
    ASSERT_EQ(service.trustedDevices().size(), 1);
    EXPECT_EQ(service.trustedDeviceId(a), second);
    // The same id with another certificate also replaces the entry, and the former certificate
    // stops being trusted.
    ASSERT_TRUE(service.addTrustedDevice(second, QStringLiteral("B"), b));
    EXPECT_EQ(service.trustedDevices().size(), 1);
    EXPECT_FALSE(service.trustedDeviceId(a));

    EXPECT_FALSE(service.addTrustedDevice(QUuid::createUuid(), QStringLiteral("bad"), QByteArray("not a certificate")));
    EXPECT_EQ(service.trustedDevices().size(), 1);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CertificateService reopened(&secrets, path);
    ASSERT_EQ(reopened.trustedDevices().size(), 1);
    EXPECT_EQ(reopened.trustedDevices().first().name, QStringLiteral("B"));
    EXPECT_EQ(reopened.trustedDeviceId(b), second);
}

TEST_F(CertificateServiceTest, AnUnreadableFileIsMovedAsideBeforeAnythingIsSaved)
{
    QDir().mkpath(folder + QStringLiteral("/Zelvio"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This is valid JSON, but its entry has a malformed id and lacks the other fields, so it
        // does not decode as a device list.
        file.write("[{\"id\":\"nope\"}]");
    }
    CertificateService service(&secrets, path);
    EXPECT_TRUE(service.trustedDevices().isEmpty());
    ASSERT_TRUE(service.addTrustedDevice(QUuid::createUuid(), QStringLiteral("new"), someCertificate(QStringLiteral("n"))));
    // The name ends in a varying suffix, hence the wildcard.
    const QStringList aside = QDir(folder + QStringLiteral("/Zelvio")).entryList({ QStringLiteral("trusted_devices.json.unreadable-*") });
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder + QStringLiteral("/Zelvio/") + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[{\"id\":\"nope\"}]"));
    EXPECT_EQ(CertificateService(&secrets, path).trustedDevices().size(), 1);
}

TEST_F(CertificateServiceTest, FileFormUsesUpperCaseIdsBase64AndReferenceDateSeconds)
{
    const QUuid id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // The length is given explicitly, and the two bytes 01 02 become AQI= in base64.
    const CertificateService::TrustedDevice device { id, QStringLiteral("Phone"), QByteArray("\x01\x02", 2),
                                                     QDateTime::fromSecsSinceEpoch(978307200 + 10, Qt::UTC) };
    const QByteArray json = CertificateService::encodeTrustedDevices({ device });
    // QUuid prints lower case inside braces by default, so the file form differs from its plain
    // toString().
    EXPECT_TRUE(json.contains("\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""));
    EXPECT_TRUE(json.contains("\"certificateDER\":\"AQI=\""));
    EXPECT_TRUE(json.contains("\"addedAt\":10"));
    const auto decoded = CertificateService::decodeTrustedDevices(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first().addedAt, device.addedAt);
    // The entry has no addedAt, and one incomplete entry makes the whole decode fail.
    EXPECT_FALSE(CertificateService::decodeTrustedDevices("[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"name\":\"x\",\"certificateDER\":\"AQI=\"}]"));
}

} // namespace
} // namespace zelvio
