/*
 * Checks DevicesSettingsView against a FakeDevicesLink instead of a running server. A test fills
 * the link's public fields, builds a page on it, clicks the page's buttons, then compares the
 * link's ordered list of recorded calls and the widgets found by object name. The fixture's
 * addDevice emits no change signal, so phones are added before the page is built. Where an
 * unpaired phone has an open connection, flushSends has to run before a server stop can be
 * expected.
 */
#include "ui/settings/devices_settings_view.h"

#include "l10n/l10n.h"
#include "settings_fixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace zelvio {
namespace {

class DevicesSettingsTest : public testing::Test {
protected:
    // Keeps the fake's separate records in step: a connected phone goes into the id set, gets one
    // entry in the connection list and raises the client count. The returned copy carries the id
    // that rowOf and id() need to find the phone again.
    PairedDevice addDevice(const QString& name, bool connected)
    {
        PairedDevice device { QUuid::createUuid(), name, QDateTime::currentDateTimeUtc() };
        link.devices.append(device);
        if (connected) {
            link.connectedIds.insert(device.id);
            link.connections.append(device.id);
            ++link.clients;
        }
        return device;
    }
    QString id(const PairedDevice& device) const { return device.id.toString(QUuid::WithoutBraces); }
    QWidget* rowOf(DevicesSettingsView& page, const PairedDevice& device)
    {
        // Row object names hold the id in upper case, while the recorded calls keep the lower case
        // that QUuid produces, so the conversion belongs to this lookup alone.
        return page.deviceRows()->findChild<QWidget*>(QStringLiteral("device_") + id(device).toUpper());
    }

    test::FakeDevicesLink link;
};

TEST_F(DevicesSettingsTest, ListsPhonesWithTheirConnectionState)
{
    const PairedDevice near = addDevice(QStringLiteral("<b>Ana's phone</b>"), true);
    const PairedDevice far = addDevice(QStringLiteral("Old phone"), false);
    link.connections.append(near.id); // connected twice: two connections
    ++link.clients;
    DevicesSettingsView page(&link);
    // Two clients come from one phone here. The status counts connections, so it must start with 2
    // although the id set holds a single entry.
    EXPECT_TRUE(page.statusLabel()->text().startsWith(QStringLiteral("2 ")));
    QWidget* nearRow = rowOf(page, near);
    QWidget* farRow = rowOf(page, far);
    ASSERT_TRUE(nearRow && farRow);
    // The name contains markup characters; plain text format makes the label show them literally
    // instead of in bold.
    EXPECT_EQ(nearRow->findChild<QLabel*>(QStringLiteral("name"))->textFormat(), Qt::PlainText);
    EXPECT_NE(nearRow->findChild<QLabel*>(QStringLiteral("connectedBadge")), nullptr);
    EXPECT_EQ(farRow->findChild<QLabel*>(QStringLiteral("connectedBadge")), nullptr);
    // isVisibleTo tells whether the widget would appear if the page were shown, so the test never
    // has to show the page.
    EXPECT_TRUE(page.unpairAllButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.remoteSection()->isVisibleTo(&page));
}

TEST_F(DevicesSettingsTest, UnpairingTheLastPhoneStopsTheServerOnlyAfterItWasTold)
{
    const PairedDevice phone = addDevice(QStringLiteral("Phone"), true);
    DevicesSettingsView page(&link);
    rowOf(page, phone)->findChild<QToolButton*>(QStringLiteral("unpairButton"))->click();
    // The phone is connected, so the fake holds back the sent callback. The stop must not be
    // recorded yet, even though the device has already been removed.
    EXPECT_EQ(link.calls, (QStringList { QStringLiteral("unpairDevice ") + id(phone), QStringLiteral("removeTrustedDevice ") + id(phone) }));
    link.flushSends();
    EXPECT_EQ(link.calls.last(), QStringLiteral("stopServer"));
    EXPECT_EQ(page.statusLabel()->text(), L10n::lookup(QStringLiteral("waiting_connection")));
    EXPECT_NE(page.deviceRows()->findChild<QLabel*>(QStringLiteral("noDevices")), nullptr);
    EXPECT_FALSE(page.unpairAllButton()->isVisibleTo(&page));
}

TEST_F(DevicesSettingsTest, UnpairingOneOfTwoKeepsTheServer)
{
    const PairedDevice first = addDevice(QStringLiteral("First"), false);
    addDevice(QStringLiteral("Second"), false);
    DevicesSettingsView page(&link);
    rowOf(page, first)->findChild<QToolButton*>(QStringLiteral("unpairButton"))->click();
    // Neither phone has a connection, so the fake ran the sent callback inside unpairDevice. A
    // wrong stop would be recorded by now without flushSends.
    EXPECT_FALSE(link.calls.contains(QStringLiteral("stopServer")));
    EXPECT_EQ(link.devices.size(), 1);
}

TEST_F(DevicesSettingsTest, UnpairAllTellsEachConnectionThenForgetsAndStops)
{
    const PairedDevice a = addDevice(QStringLiteral("A"), true);
    const PairedDevice b = addDevice(QStringLiteral("B"), true);
    addDevice(QStringLiteral("C"), false);
    DevicesSettingsView page(&link);
    page.unpairAllButton()->click();
    // The third phone has no connection and gets no message; the other two are told in the order
    // of the connection list.
    EXPECT_EQ(link.calls, (QStringList { QStringLiteral("unpairDevice ") + id(a), QStringLiteral("unpairDevice ") + id(b),
                                         QStringLiteral("unpairAll") }));
    link.flushSends();
    EXPECT_EQ(link.calls.last(), QStringLiteral("stopServer"));
    // Two callbacks ran, each after its own "sent" entry. A single stopServer that is also the
    // last entry proves that the stop waited for the second one.
    EXPECT_EQ(link.calls.count(QStringLiteral("stopServer")), 1);
}

TEST_F(DevicesSettingsTest, UnpairAllWithNothingConnectedStopsAtOnce)
{
    addDevice(QStringLiteral("A"), false);
    DevicesSettingsView page(&link);
    page.unpairAll();
    EXPECT_EQ(link.calls, (QStringList { QStringLiteral("unpairAll"), QStringLiteral("stopServer") }));
}

TEST_F(DevicesSettingsTest, RemoteAccessLabels)
{
    EXPECT_EQ(DevicesSettingsView::remoteAccessLabel(QStringLiteral("tailscale")), QStringLiteral("Tailscale"));
    EXPECT_EQ(DevicesSettingsView::remoteAccessLabel(QStringLiteral("zerotier")), QStringLiteral("ZeroTier"));
    // A name without a spelling of its own gets a capital on each word; by that rule "zerotier"
    // would have become "Zerotier".
    EXPECT_EQ(DevicesSettingsView::remoteAccessLabel(QStringLiteral("my vpn box")), QStringLiteral("My Vpn Box"));
    EXPECT_EQ(DevicesSettingsView::remoteAccessSymbol(QStringLiteral("Tailscale")), QStringLiteral("antenna.radiowaves.left.and.right"));

    link.remote = RemoteAccessEntry { QStringLiteral("wireguard"), QStringLiteral("box.example"), 8443 };
    DevicesSettingsView page(&link);
    EXPECT_TRUE(page.remoteSection()->isVisibleTo(&page));
    EXPECT_EQ(page.remoteSection()->findChild<QLabel*>(QStringLiteral("remoteLabel"))->text(), QStringLiteral("Wireguard"));
    EXPECT_EQ(page.remoteSection()->findChild<QLabel*>(QStringLiteral("remoteAddress"))->text(), QStringLiteral("box.example:8443"));
}

TEST_F(DevicesSettingsTest, SectionHeadersShowTheirSymbols)
{
    link.remote = RemoteAccessEntry { QStringLiteral("tailscale"), QStringLiteral("box.example"), 8443 };
    DevicesSettingsView page(&link);
    test::expectSectionHeaders(page, {
        { "statusSection", "antenna.radiowaves.left.and.right", "connection_status" },
        { "phonesSection", "iphone", "ios_remote_control" },
        { "remoteSection", "globe", "remote_access" },
    });
}

TEST_F(DevicesSettingsTest, WithoutALinkThePageSaysSoAndOffersNothing)
{
    DevicesSettingsView page(nullptr);
    EXPECT_FALSE(page.pairButton()->isEnabled());
    EXPECT_FALSE(page.unpairAllButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.statusLabel()->text().isEmpty());
}

TEST_F(DevicesSettingsTest, PairButtonOpensTheSheet)
{
    DevicesSettingsView page(&link);
    page.pairButton()->click();
    EXPECT_EQ(link.calls, QStringList { QStringLiteral("openPairingSheet") });
}

} // namespace
} // namespace zelvio
