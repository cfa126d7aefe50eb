/*
 * Checks how a pairing PIN is drawn, how the pairing state moves, what unpairing clears and which
 * remote-access records decode. The fixture gives a test its own folder with a file-backed secret
 * store and a trust list, so tests leave nothing behind for one another. Random words are fed in
 * by hand, to generatePIN directly or through randomWord, which makes the expected PINs exact.
 * Whether a device is trusted decides where a cancelled pairing ends.
 */
#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "platform/secrets/file_secret_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

class PairingServiceTest : public ::testing::Test {
protected:
    // The order of these members matters: the store lies inside the folder, and the certificate
    // service takes a pointer to the store.
    QString folder = test::makeTempDir(QStringLiteral("pairing"));
    FileSecretStore secrets { folder + QStringLiteral("/secrets") };
    CertificateService certificates { &secrets, folder + QStringLiteral("/trusted.json") };

    void trustOne()
    {
        ASSERT_TRUE(certificates.addTrustedDevice(QUuid::createUuid(), QStringLiteral("p"),
                                                  CertificateService::createIdentity(QStringLiteral("p"))->certificate.toDer()));
    }
};

TEST_F(PairingServiceTest, PinIsSixDigitsWithLeadingZerosKeptAndBiasedWordsRejected)
{
    // 0 gives digit 0 with low part 0 (< 6: rejected); 2^64/10 + 1 gives digit 1 with a low
    // part of 4 (rejected); then words that give 0, 0, 7, ...
    const quint64 tenth = std::numeric_limits<quint64>::max() / 10 + 1;
    // A word is multiplied by ten: the high 64 bits are the digit, and the low 64 bits must reach
    // 2^64 mod 10, which is 6. The word 1 gives digit 0 with low part 10 and passes; tenth * 7
    // gives 7 with low part 28. Eight words less two rejected make six digits.
    QList<quint64> words { 0, tenth, 1, 1, tenth * 7, tenth * 3, tenth * 9, tenth * 5 };
    const QString pin = PairingService::generatePIN([&] { return words.takeFirst(); });
    EXPECT_EQ(pin, QStringLiteral("007395"));
    EXPECT_TRUE(words.isEmpty());

    QHash<QChar, int> counts;
    for (int i = 0; i < 2000; ++i) {
        const QString drawn = PairingService::generatePIN();
        ASSERT_EQ(drawn.size(), 6);
        for (QChar c : drawn) {
            ASSERT_TRUE(c >= u'0' && c <= u'9');
            ++counts[c];
        }
    }
    for (auto it = counts.begin(); it != counts.end(); ++it)
        EXPECT_NEAR(it.value(), 1200, 200) << QString(it.key()).toStdString();
}

TEST_F(PairingServiceTest, StatesFollowTheOperations)
{
    PairingService service(certificates, &secrets);
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(service.state()));
    // Words of seven tenths of the range give the digit 7, of three tenths the digit 3.
    const quint64 tenth = std::numeric_limits<quint64>::max() / 10 + 1;
    quint64 word = tenth * 7;
    // The lambda reads word by reference, so a later assignment to word changes the next PIN
    // without setting randomWord again.
    service.randomWord = [&] { return word; };
    service.startPairingMode();
    EXPECT_EQ(service.currentPin(), QStringLiteral("777777"));
    // A second start draws a new PIN: the first stops matching at once.
    word = tenth * 3;
    service.startPairingMode();
    EXPECT_EQ(service.currentPin(), QStringLiteral("333333"));
    service.cancelPairing();
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(service.state()));
    trustOne();
    service.cancelPairing();
    EXPECT_TRUE(std::holds_alternative<pairing::Paired>(service.state()));
    EXPECT_TRUE(std::holds_alternative<pairing::Paired>(PairingService(certificates, &secrets).state()));
}

TEST_F(PairingServiceTest, UnpairAllForgetsDevicesRemoteAccessAndPairingMode)
{
    ASSERT_TRUE(secrets.writeNow(QString::fromLatin1(PairingService::keychainRemoteKey),
                                 R"({"type":"manual","hostname":"mac.example","port":8765})"));
    trustOne();
    PairingService service(certificates, &secrets);
    service.loadRemoteAccess();
    ASSERT_TRUE(test::waitFor([&] { return service.remoteAccess().has_value(); }));
    EXPECT_EQ(service.remoteAccess()->port, 8765);
    // Makes the connected list non-empty first; otherwise the check after unpairAll would hold
    // even if that list were left alone.
    service.deviceConnected(certificates.trustedDevices().first().id);
    service.startPairingMode();
    service.unpairAll();
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(service.state()));
    EXPECT_TRUE(certificates.trustedDevices().isEmpty());
    EXPECT_TRUE(service.connectedDeviceIds().isEmpty());
    EXPECT_FALSE(service.remoteAccess());
    EXPECT_FALSE(secrets.readNow(QString::fromLatin1(PairingService::keychainRemoteKey)));
}

TEST(RemoteAccessInfo, DecodingNeedsAllThreeKeysAndAPortInRange)
{
    // An unknown key is ignored and port 1 is accepted. A missing port, or 70000, which is above
    // the 16-bit limit of 65535, gives no value.
    EXPECT_TRUE(RemoteAccessInfo::fromJson(R"({"type":"tailscale","hostname":"h","port":1,"x":2})"));
    EXPECT_FALSE(RemoteAccessInfo::fromJson(R"({"type":"tailscale","hostname":"h"})"));
    EXPECT_FALSE(RemoteAccessInfo::fromJson(R"({"type":"tailscale","hostname":"h","port":70000})"));
}

} // namespace
} // namespace zelvio
