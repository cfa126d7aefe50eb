/*
 * Shared support for the settings page tests: a fixture with clean local and synced settings, an
 * in-memory DevicesLink, and a check of section headers. The fixture's readers fetch values from
 * storage instead of asking the page, so a test sees what was really saved. The fake link appends
 * the commands it receives to one list, which lets tests compare their order, and emits changed
 * when a command alters its state. Unpair callbacks for connected phones wait until flushSends
 * runs them.
 */
#pragma once

#include "platform/synced/synced_store.h"
#include "state/cloud_settings_service.h"
#include "test_support.h"
#include "l10n/l10n.h"
#include "ui/settings/devices_link.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace zelvio::test {

// Empty local settings, and synced settings in a real store file of their own.
class SettingsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        QSettings().sync();
        storePath = makeTempDir() + QStringLiteral("/synced.json");
        store = std::make_unique<SyncedStore>(storePath);
        cloud = std::make_unique<CloudSettingsService>(store.get(), std::nullopt, true, false);
    }
    void TearDown() override
    {
        // The service was given a plain pointer to the store, so it has to go first, while the
        // store still exists.
        cloud.reset();
        store.reset();
        QSettings().clear();
    }

    // What the store file holds once its pending writes are done.
    QJsonObject storedSyncedValues()
    {
        // Reading before the pending writes are done could return old values. A file that cannot
        // be opened, or that holds no JSON object, gives an empty object.
        store->synchronize();
        waitFor([&] { return !store->hasPendingWrites(); });
        QFile file(storePath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The settings file as a fresh reader sees it.
    static QVariant storedValue(const QString& key)
    {
        // A key that was never stored gives an invalid QVariant, which toBool() reads as false and
        // toString() as empty text.
        QSettings settings;
        settings.sync();
        return settings.value(key);
    }

    QString storePath;
    std::unique_ptr<SyncedStore> store;
    std::unique_ptr<CloudSettingsService> cloud;
};

// The companion link at its edge: records every call in order. Unpair messages are "sent"
// only when the test says so, as a real server sends them later on its own queue.
class FakeDevicesLink : public DevicesLink {
public:
    int connectedClients() const override { return clients; }
    QList<PairedDevice> trustedDevices() const override { return devices; }
    QSet<QUuid> connectedDeviceIds() const override { return connectedIds; }
    QList<QUuid> connectionDeviceIds() const override { return connections; }
    std::optional<RemoteAccessEntry> remoteAccess() const override { return remote; }

    void unpairDevice(const QUuid& id, std::function<void()> sent) override
    {
        calls << QStringLiteral("unpairDevice ") + id.toString(QUuid::WithoutBraces);
        // Without a connection there is nothing to wait for, so the callback runs before this call
        // returns. Otherwise it is kept for flushSends, and the caller sees the call return first.
        if (!connections.contains(id)) {
            sent();
            return;
        }
        pendingSends.push_back(std::move(sent));
    }
    void removeTrustedDevice(const QUuid& id) override
    {
        calls << QStringLiteral("removeTrustedDevice ") + id.toString(QUuid::WithoutBraces);
        devices.removeIf([&](const PairedDevice& device) { return device.id == id; });
        emit changed();
    }
    // Forgets the phones but leaves clients and connections as they are; those end with
    // stopServer.
    void unpairAll() override
    {
        calls << QStringLiteral("unpairAll");
        devices.clear();
        connectedIds.clear();
        remote.reset();
        emit changed();
    }
    void deleteIdentity() override { calls << QStringLiteral("deleteIdentity"); }
    void stopServer() override
    {
        calls << QStringLiteral("stopServer");
        clients = 0;
        connections.clear();
        emit changed();
    }
    void openPairingSheet() override { calls << QStringLiteral("openPairingSheet"); }

    void flushSends()
    {
        // Taking the list out first keeps the loop valid if a callback unpairs another phone and
        // so adds to pendingSends. The clear() puts the moved-from vector into a known state.
        auto sends = std::move(pendingSends);
        pendingSends.clear();
        for (auto& sent : sends) {
            calls << QStringLiteral("sent");
            sent();
        }
    }

    // Nothing derives this count from the connection list, so a test that adds a connection must
    // raise it as well.
    int clients = 0;
    QList<PairedDevice> devices;
    QSet<QUuid> connectedIds;
    QList<QUuid> connections;
    std::optional<RemoteAccessEntry> remote;
    QStringList calls;
    std::vector<std::function<void()>> pendingSends;
};

// A page section's header as the user reads it: its symbol, drawn, before its title.
struct SectionHeader {
    const char* section; // the section's object name
    const char* symbol;
    const char* titleKey;
};

// A null pixmap has height 0 and gives false. One pixel that is not fully transparent is enough,
// so a pixmap filled with a single opaque colour also counts as drawn.
inline bool hasDrawnPixels(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

inline void expectSectionHeaders(const QWidget& page, std::initializer_list<SectionHeader> headers)
{
    for (const SectionHeader& header : headers) {
        // Names the section in each failure below, since the failing lines are the same for all
        // headers. The ASSERT checks return from this helper alone: later headers are skipped, but
        // the calling test goes on.
        SCOPED_TRACE(header.section);
        auto* section = page.findChild<QWidget*>(QString::fromLatin1(header.section));
        ASSERT_NE(section, nullptr);
        auto* mark = section->findChild<QLabel*>(QStringLiteral("headerSymbol"));
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->property("symbol").toString(), QString::fromLatin1(header.symbol));
        EXPECT_TRUE(hasDrawnPixels(mark->pixmap())) << "no drawing for " << header.symbol;
        auto* title = section->findChild<QLabel*>(QStringLiteral("headerText"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), L10n::lookup(QString::fromLatin1(header.titleKey)));
    }
}

} // namespace zelvio::test
