#include "platform/secrets/file_secret_store.h"
#include "platform/secrets/keyring_secret_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelvio {
namespace {

unsigned modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

TEST(FileSecretStore, SecretsArePrivateFilesInAPrivateFolderAndNamesStayInside)
{
    const QString folder = test::makeTempDir(QStringLiteral("secrets")) + QStringLiteral("/store");
    FileSecretStore store(folder);
    ASSERT_TRUE(store.writeNow(QStringLiteral("com.zelvio.identity"), QByteArray("key material")));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.pathFor(QStringLiteral("com.zelvio.identity"))), 0600u);
    EXPECT_EQ(store.readNow(QStringLiteral("com.zelvio.identity")), QByteArray("key material"));
    EXPECT_TRUE(store.pathFor(QStringLiteral("../../escape")).startsWith(folder + u'/'));
    EXPECT_FALSE(store.pathFor(QStringLiteral("../../escape")).contains(QStringLiteral("/../")));
    store.removeNow(QStringLiteral("com.zelvio.identity"));
    EXPECT_FALSE(store.readNow(QStringLiteral("com.zelvio.identity")));
}

TEST(FileSecretStore, AnswersComeLaterNeverInsideTheCall)
{
    FileSecretStore store(test::makeTempDir(QStringLiteral("secrets")));
    bool answered = false;
    store.write(QStringLiteral("a"), QByteArray("1"), [&](bool ok) {
        EXPECT_TRUE(ok);
        answered = true;
    });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(test::waitFor([&] { return answered; }));
}

TEST(FileSecretStore, ASecretThatCannotBeReadIsToldFromOneThatIsNotStored)
{
    const QString folder = test::makeTempDir(QStringLiteral("secrets"));
    FileSecretStore store(folder);
    ASSERT_TRUE(store.writeNow(QStringLiteral("stored"), QByteArray("pem")));
    // Something that is there but cannot be read as a file, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(store.pathFor(QStringLiteral("unreadable"))));
    const struct {
        const char* name;
        SecretStore::ReadStatus status;
        QByteArray secret;
    } cases[] = {
        { "stored", SecretStore::ReadStatus::Found, "pem" },
        { "absent", SecretStore::ReadStatus::NotStored, {} },
        { "unreadable", SecretStore::ReadStatus::Unreadable, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SecretStore::ReadResult> result;
        store.readWithStatus(QString::fromLatin1(c.name), [&](SecretStore::ReadResult r) { result = r; });
        ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->secret, c.secret);
    }
}

// Reads back through the store's asynchronous interface.
std::optional<QByteArray> readBack(SecretStore& store, const QString& name)
{
    bool done = false;
    std::optional<QByteArray> value;
    store.read(name, [&](std::optional<QByteArray> v) {
        value = v;
        done = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return done; }, 30000));
    return value;
}

TEST(KeyringSecretStore, WithoutASessionBusTheFileStoreTakesOver)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString folder = test::makeTempDir(QStringLiteral("fallback"));
    KeyringSecretStore store(QStringLiteral("com.zelvio.certificates"), std::make_unique<FileSecretStore>(folder));
    EXPECT_TRUE(store.usesFallback());
    bool written = false;
    store.write(QStringLiteral("com.zelvio.identity"), QByteArray("pem"), [&](bool ok) { written = ok; });
    EXPECT_TRUE(test::waitFor([&] { return written; }));
    EXPECT_EQ(readBack(store, QStringLiteral("com.zelvio.identity")), QByteArray("pem"));
    EXPECT_EQ(modeOf(folder + QStringLiteral("/com.zelvio.identity")), 0600u);
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

TEST(KeyringSecretStore, ABusWithoutASecretServiceFallsBackOnTheFirstCall)
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon is needed for this test";
    ASSERT_TRUE(test::waitFor([&] { return bus.canReadLine(); }, 10000));
    const QByteArray address = bus.readLine().trimmed();
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        const QString folder = test::makeTempDir(QStringLiteral("fallback"));
        KeyringSecretStore store(QStringLiteral("com.zelvio.certificates"), std::make_unique<FileSecretStore>(folder));
        EXPECT_FALSE(store.usesFallback());
        // Calls made before the keyring's first answer wait for it, then go to the files.
        bool written = false;
        store.write(QStringLiteral("k"), QByteArray("v"), [&](bool ok) { written = ok; });
        int answered = 0;
        std::optional<QByteArray> other;
        store.read(QStringLiteral("other"), [&](std::optional<QByteArray> v) {
            other = v;
            ++answered;
        });
        bool removed = false;
        store.remove(QStringLiteral("gone"), [&] { removed = true; });
        EXPECT_TRUE(test::waitFor([&] { return written && answered == 1 && removed; }, 30000));
        EXPECT_TRUE(store.usesFallback());
        EXPECT_FALSE(other);
        EXPECT_EQ(readBack(store, QStringLiteral("k")), QByteArray("v"));
    }
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    bus.terminate();
    bus.waitForFinished(5000);
}

} // namespace
} // namespace zelvio
