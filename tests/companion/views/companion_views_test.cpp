/*
 * Checks the connection chip and the pairing sheet as a user would meet them, through their texts,
 * visibility and clicks. The sheet tests run a real server from the shared harness: showing the
 * sheet starts the server if needed, pairing mode follows once it listens, and the PIN appears
 * after that. Starting is asynchronous, so tests wait on conditions before reading the sheet.
 * Cancelling undoes the start and the pairing mode, while a paired phone closes the sheet and
 * leaves the server up.
 */
#include "companion/views/device_connection_indicator.h"
#include "companion/views/pairing_sheet_view.h"
#include "companion_test_support.h"
#include "l10n/l10n.h"
#include "platform/dnssd/service_advertiser.h"
#include "test_support.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

TEST(DeviceConnectionIndicator, StateFollowsClientsDevicesAndTrust)
{
    using namespace connection;
    EXPECT_EQ(deviceConnectionState(0, {}, false), DeviceConnectionState(NotPaired {}));
    EXPECT_EQ(deviceConnectionState(0, {}, true), DeviceConnectionState(Disconnected {}));
    EXPECT_EQ(deviceConnectionState(1, { QStringLiteral("Ana") }, true), DeviceConnectionState(Connected { QStringLiteral("Ana") }));
    // A connected client without a known name falls back to a localized text instead of an empty
    // label.
    EXPECT_EQ(deviceConnectionState(1, {}, true), DeviceConnectionState(Connected { L10n::lookup(QStringLiteral("ios_connected")) }));
    // Equal names are not merged: two phones both called A still count as two.
    EXPECT_EQ(deviceConnectionState(2, { QStringLiteral("A"), QStringLiteral("A") }, true), DeviceConnectionState(ConnectedMultiple { 2 }));
    // Both sides carry a one, but different alternatives of the variant never compare equal.
    EXPECT_NE(DeviceConnectionState(Connected { QStringLiteral("1") }), DeviceConnectionState(ConnectedMultiple { 1 }));
}

TEST(DeviceConnectionIndicator, ShowsItsTextOnOneLineAndRunsTheTapOnce)
{
    int taps = 0;
    // Far too long for the 200 pixel chip and ending in markup: text() must return the name uncut,
    // and the labels must show the tags as typed characters.
    const QString longName = QString(200, u'x') + QStringLiteral("<b>tail</b>");
    DeviceConnectionIndicator chip(connection::Connected { longName }, QStringLiteral("iphone"), [&] { ++taps; });
    chip.resize(200, 40);
    chip.show();
    EXPECT_EQ(chip.text(), longName);
    const auto labels = chip.findChildren<QLabel*>();
    for (const QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    chip.setState(connection::ConnectedMultiple { 2 });
    EXPECT_EQ(chip.text(), L10n::devicesConnected(2));
}

class PairingSheetTest : public ::testing::Test {
protected:
    test::CompanionServerHarness harness;
};

TEST_F(PairingSheetTest, OpeningStartsTheServerThenPairingModeAndShowsTheAddressWithoutDnsSd)
{
    PairingSheetView sheet(*harness.pairing, *harness.server, *harness.certificates);
    sheet.show();
    // The limit is generous because a first start also has to create the server's identity before
    // it can listen.
    ASSERT_TRUE(test::waitFor([&] { return harness.pairing->currentPin().has_value(); }, 20000));
    EXPECT_TRUE(harness.server->isRunning());
    const QString pin = *harness.pairing->currentPin();
    QStringList expected;
    for (QChar c : pin)
        expected << QString(c);
    EXPECT_EQ(sheet.pinBoxTexts(), expected);
    EXPECT_EQ(sheet.statusText(), L10n::lookup(QStringLiteral("pairing_waiting_for_phone")));
    EXPECT_TRUE(sheet.addressText().contains(QStringLiteral("127.0.0.1:%1").arg(harness.server->serverPort())))
        << qPrintable(sheet.addressText());

    // Reopening keeps the PIN.
    sheet.hide();
    sheet.show();
    // Starting pairing mode again would draw a new PIN, so showing the sheet a second time must
    // leave a pairing in progress alone.
    EXPECT_EQ(harness.pairing->currentPin(), pin);

    sheet.cancelAndDismiss();
    EXPECT_FALSE(harness.server->isRunning());
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(harness.pairing->state()));
}

// The sheet opened while the launch's start is still under way waits for that start: no
// PIN for a server that does not listen yet, and the address once it does.
TEST_F(PairingSheetTest, OpenedDuringTheLaunchStartItAdvertisesOnlyOnceTheServerListens)
{
    // Stands in for the DNS-SD daemon: records what is published and confirms it.
    struct RecordingAdvertiser : ServiceAdvertiser {
        // Keeps the published ports in order, so that one comparison shows both how often publish
        // ran and with which port.
        QList<quint16> ports;
        void publish(const QString&, const QString&, const QString&, quint16 port) override
        {
            ports << port;
            // Confirms from inside publish, so the server must cope with the answer arriving
            // before its own call has returned.
            if (onPublishedChanged)
                onPublishedChanged(true, QStringLiteral("Zelvio._zelvio._tcp.local."));
        }
        void withdraw() override { }
    } advertiser;
    // Set before start, because the port is published as soon as the server listens.
    harness.server->setAdvertiser(&advertiser);

    harness.server->start();
    PairingSheetView sheet(*harness.pairing, *harness.server, *harness.certificates);
    sheet.show();
    EXPECT_FALSE(harness.pairing->currentPin()) << "pairing mode before the listener exists";
    ASSERT_TRUE(test::waitFor([&] { return harness.pairing->currentPin().has_value(); }, 20000));
    EXPECT_TRUE(harness.server->isRunning());
    EXPECT_EQ(advertiser.ports, QList<quint16> { harness.server->serverPort() });
    // The confirmed publication is what changes this text; without an advertiser the sheet says it
    // is waiting for the phone.
    EXPECT_EQ(sheet.statusText(), L10n::lookup(QStringLiteral("visible_to_ios")));
    EXPECT_EQ(sheet.pinBoxTexts().join(QString()), *harness.pairing->currentPin());
    sheet.cancelAndDismiss();
    // The advertiser is a local that dies before the harness, so the server must let go of its
    // pointer here.
    harness.server->setAdvertiser(nullptr);
}

TEST_F(PairingSheetTest, CancelWhileTheServerStartsLeavesPairingModeOff)
{
    PairingSheetView sheet(*harness.pairing, *harness.server, *harness.certificates);
    sheet.show();
    ASSERT_FALSE(harness.server->isRunning());
    sheet.cancelAndDismiss();
    // The start that was under way ends without listening, and without pairing mode.
    ASSERT_TRUE(test::waitFor([&] { return harness.certificates->hasIdentity(); }, 20000));
    // A condition that is never true makes this a plain wait of 100 ms, time for a late answer
    // from the cancelled start to do its damage.
    test::waitFor([] { return false; }, 100);
    EXPECT_FALSE(harness.server->isRunning());
    EXPECT_FALSE(harness.pairing->currentPin());
    EXPECT_TRUE(harness.start());
    // A later start by someone else must not revive the request of the cancelled sheet.
    EXPECT_FALSE(harness.pairing->currentPin());
}

TEST_F(PairingSheetTest, APairedPhoneClosesTheSheetAndTheServerKeepsRunning)
{
    ASSERT_TRUE(harness.start());
    PairingSheetView sheet(*harness.pairing, *harness.server, *harness.certificates);
    sheet.show();
    // No wait is needed: the server already listens, so show turns pairing mode on before it
    // returns.
    ASSERT_TRUE(harness.pairing->currentPin());
    harness.pairPhone(QStringLiteral("phone"));
    EXPECT_TRUE(test::waitFor([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(harness.server->isRunning());
}

// A port another program holds: the sheet names the failure, offers no PIN for a server
// nobody can reach, and shows the PIN once a later try listens.
TEST_F(PairingSheetTest, AListenerThatCannotBeMadeIsNamedUntilATryListens)
{
    QTcpServer squatter;
    // Port 0 lets the system pick a free port; the server under test is then configured with that
    // same number and cannot bind it.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = squatter.serverPort();
    // Short, so that the server's own retry succeeds soon after the port is released; nobody calls
    // start again.
    config.retryInterval = std::chrono::milliseconds(20);
    WebSocketServer server(config);
    server.setCertificateService(harness.certificates.get());
    server.setPairingService(harness.pairing.get());

    PairingSheetView sheet(*harness.pairing, server, *harness.certificates);
    sheet.show();
    ASSERT_TRUE(test::waitFor([&] { return !server.listenError().isEmpty(); }, 20000));
    EXPECT_TRUE(sheet.statusText().contains(server.listenError())) << qPrintable(sheet.statusText());
    EXPECT_NE(sheet.statusText(), L10n::lookup(QStringLiteral("starting")));
    EXPECT_FALSE(harness.pairing->currentPin()) << "a PIN for a server that does not listen";
    EXPECT_TRUE(sheet.addressText().isEmpty());

    squatter.close();
    ASSERT_TRUE(test::waitFor([&] { return server.isRunning(); }, 20000));
    ASSERT_TRUE(test::waitFor([&] { return harness.pairing->currentPin().has_value(); }));
    EXPECT_EQ(sheet.pinBoxTexts().join(QString()), *harness.pairing->currentPin());
    EXPECT_EQ(sheet.statusText(), L10n::lookup(QStringLiteral("pairing_waiting_for_phone")));
    EXPECT_TRUE(sheet.addressText().contains(QStringLiteral("127.0.0.1:%1").arg(config.port)));
    sheet.cancelAndDismiss();
    EXPECT_FALSE(server.isRunning());
}

TEST_F(PairingSheetTest, AnIdentityThatCannotBeReadIsShownInsteadOfAPin)
{
    // A phone is paired with the identity the server made; at the next start the keyring
    // is locked.
    ASSERT_TRUE(harness.start());
    harness.pairPhone(QStringLiteral("phone"));
    harness.server->stop();
    test::LockedKeyring keyring(*harness.secrets);
    // Uses the trust file of the first server, so this service knows a phone is paired although it
    // cannot read the identity.
    CertificateService certificates(&keyring, harness.folder + QStringLiteral("/trusted_devices.json"));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    WebSocketServer server(config);
    server.setCertificateService(&certificates);
    server.setPairingService(harness.pairing.get());

    PairingSheetView sheet(*harness.pairing, server, certificates);
    sheet.show();
    ASSERT_TRUE(test::waitFor([&] { return certificates.identityError().has_value(); }, 20000));
    EXPECT_EQ(sheet.statusText(), QStringLiteral("Could not access the keyring (error 9)."));
    EXPECT_FALSE(server.isRunning());
    // The server's start has answered by now: the error is set on its way to the answer.
    EXPECT_FALSE(harness.pairing->currentPin()) << "a PIN for a server that cannot run";
    // The boxes must be blank too, as a PIN left on screen would invite an attempt that cannot
    // succeed.
    EXPECT_TRUE(sheet.pinBoxTexts().join(QString()).isEmpty());
    sheet.cancelAndDismiss();
}

} // namespace
} // namespace zelvio
