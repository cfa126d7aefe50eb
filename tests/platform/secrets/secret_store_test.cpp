/*
 * Exercises two ways to keep secrets: private files in a folder, and the desktop keyring, which
 * hands over to such a folder when it cannot be used. The file tests check modes, names and read
 * results on disk. The keyring tests steer the store through the session bus address in the
 * environment: no bus, a wallet that refuses, and a bus with no secret service. Answers come
 * through callbacks that write to the test's local variables, so each test waits for them before
 * it looks.
 */
#include "platform/secrets/file_secret_store.h"
#include "platform/secrets/keyring_secret_store.h"
#include "../dbus/private_session_bus.h"
#include "test_support.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelvio {
namespace {

// Returns 0 when the path cannot be examined, which equals none of the expected modes, so a
// missing file fails the check.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type bits and keeps the permissions: a regular file's 0100600 becomes 0600.
    return info.st_mode & 0777;
}

TEST(FileSecretStore, SecretsArePrivateFilesInAPrivateFolderAndNamesStayInside)
{
    // The last part of the path does not exist yet, so the 0700 checked below comes from the store
    // and not from the temporary folder.
    const QString folder = test::makeTempDir(QStringLiteral("secrets")) + QStringLiteral("/store");
    FileSecretStore store(folder);
    ASSERT_TRUE(store.writeNow(QStringLiteral("com.zelvio.identity"), QByteArray("key material")));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.pathFor(QStringLiteral("com.zelvio.identity"))), 0600u);
    EXPECT_EQ(store.readNow(QStringLiteral("com.zelvio.identity")), QByteArray("key material"));
    // The prefix alone is not enough: folder/../../escape also starts with the folder. The next
    // check rules out the parent steps.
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
    // No events have been processed since the call, so a true value here would mean the callback
    // ran inside write().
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
    // Found is the one status that comes with bytes; the other two leave the secret empty, so only
    // the status tells them apart.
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
        // A fresh optional for each case, so an answer to the previous name cannot pass for this
        // one.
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
    // Kept apart from the value, because an empty optional is itself an answer: nothing is stored
    // under that name.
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
    // The variable belongs to the whole process, so it is kept here and put back at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString folder = test::makeTempDir(QStringLiteral("fallback"));
    KeyringSecretStore store(QStringLiteral("com.zelvio.certificates"), std::make_unique<FileSecretStore>(folder));
    // True before any call: without a bus address the choice falls in the constructor, so the
    // variable has to be removed before the store is built.
    EXPECT_TRUE(store.usesFallback());
    bool written = false;
    store.write(QStringLiteral("com.zelvio.identity"), QByteArray("pem"), [&](bool ok) { written = ok; });
    EXPECT_TRUE(test::waitFor([&] { return written; }));
    EXPECT_EQ(readBack(store, QStringLiteral("com.zelvio.identity")), QByteArray("pem"));
    // The fallback file carries the secret's name directly inside the folder and is as private as
    // one the file store writes itself.
    EXPECT_EQ(modeOf(folder + QStringLiteral("/com.zelvio.identity")), 0600u);
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// KDE's wallet daemon, served by the thread that runs the test: the one a window's would
// be. It names its wallet and refuses everything after.
class FakeWallet : public QDBusVirtualObject {
public:
    // Method names in the order they arrive, so a test can tell how far the keyring got.
    QStringList calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls.append(message.member());
        if (message.member() == QLatin1String("networkWallet"))
            connection.send(message.createReply(QVariant(QStringLiteral("kdewallet"))));
        else
            connection.send(message.createErrorReply(QStringLiteral("org.kde.KWallet.Error.Refused"), QStringLiteral("refused")));
        // True tells Qt that the message was dealt with; on false Qt would answer with an error of
        // its own.
        return true;
    }
};

// Sets an environment variable for one scope. It remembers whether the variable existed, so one
// that was unset is removed again and not left behind as empty.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_saved(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Holds the pointer, not a copy, so the name has to outlive the object; string literals do.
    const char* m_name;
    QByteArray m_saved;
    bool m_wasSet;
};

// Runs before the tests below in one process: the keyring speaks on the first session bus
// the process met, for the whole of its life.
//
// KDE's wallet is asked from the keyring's own thread and its answers still reach the store:
// it names its wallet, the keyring goes on to open it, and the refusal sends the secrets
// to the files.
TEST(KeyringSecretStore, AWalletThatRefusesSendsTheSecretsToTheFiles)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon is needed for this test";
    // All three variables must be set before the store is built; they are put back in reverse
    // order when the test ends.
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    const ScopedVariable desktop("XDG_CURRENT_DESKTOP", "KDE");
    const ScopedVariable version("KDE_SESSION_VERSION", "5");
    FakeWallet wallet;
    QDBusConnection walletConnection = bus.connect(QStringLiteral("fake-wallet"));
    ASSERT_TRUE(walletConnection.registerService(QStringLiteral("org.kde.kwalletd5")));
    ASSERT_TRUE(walletConnection.registerVirtualObject(QStringLiteral("/modules/kwalletd5"), &wallet));

    const QString folder = test::makeTempDir(QStringLiteral("fallback"));
    KeyringSecretStore store(QStringLiteral("com.zelvio.certificates"), std::make_unique<FileSecretStore>(folder));
    bool answered = false;
    store.read(QStringLiteral("com.zelvio.identity"), [&](std::optional<QByteArray>) { answered = true; });
    EXPECT_FALSE(answered);
    ASSERT_TRUE(test::waitFor([&] { return answered; }, 40000));
    // A fallback alone could also come from a failure at the first question. The open call shows
    // that the wallet's name arrived and that the keyring went on from there.
    EXPECT_TRUE(wallet.calls.contains(QStringLiteral("open"))) << wallet.calls.join(u' ').toStdString();
    EXPECT_TRUE(store.usesFallback());
    // The wallet object is destroyed before the bus closes its connections, so its path is taken
    // off the connection first.
    walletConnection.unregisterObject(QStringLiteral("/modules/kwalletd5"));
}

TEST(KeyringSecretStore, ABusWithoutASecretServiceFallsBackOnTheFirstCall)
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon is needed for this test";
    // Waits for a complete line, so the address read next cannot be cut short.
    ASSERT_TRUE(test::waitFor([&] { return bus.canReadLine(); }, 10000));
    const QByteArray address = bus.readLine().trimmed();
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        // The inner scope ends the store's life while its bus still runs and the variable still
        // points there.
        const QString folder = test::makeTempDir(QStringLiteral("fallback"));
        KeyringSecretStore store(QStringLiteral("com.zelvio.certificates"), std::make_unique<FileSecretStore>(folder));
        // The bus answers, so the store starts out with the keyring and learns only from the first
        // call that no service is there.
        EXPECT_FALSE(store.usesFallback());
        // Calls made before the keyring's first answer wait for it, then go to the files.
        bool written = false;
        store.write(QStringLiteral("k"), QByteArray("v"), [&](bool ok) { written = ok; });
        // A count and not a flag, so an answer given twice, once by the keyring and once by the
        // files, would not pass as one.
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
        // Shows that the write that had to wait was carried out on the files and not just reported
        // as done.
        EXPECT_EQ(readBack(store, QStringLiteral("k")), QByteArray("v"));
    }
    // An empty value is taken to mean that the variable was not set, so it is removed again.
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    bus.terminate();
    bus.waitForFinished(5000);
}

} // namespace
} // namespace zelvio
