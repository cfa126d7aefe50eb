// One application per user: a second instance reaches the first over the local socket.

#include "shell/single_instance.h"

#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelvio;

namespace {

TEST(SingleInstance, ALaterInstanceAsksTheFirstForItsWindow)
{
    const QString path = test::makeTempDir(QStringLiteral("instance")) + QStringLiteral("/zelvio/instance");
    SingleInstance first(path);
    int activations = 0;
    first.onActivationRequested = [&] { ++activations; };
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);

    // The second instance blocks before it has an event loop; the first must keep serving.
    QFuture<bool> second = QtConcurrent::run([path] { return SingleInstance(path).activateRunningInstance(3000); });
    EXPECT_TRUE(test::waitForResult(second, 5000));
    EXPECT_TRUE(test::waitFor([&] { return activations == 1; }));
}

TEST(SingleInstance, WithoutARunningInstanceTheSocketLeftBehindIsTakenOver)
{
    const QString path = test::makeTempDir(QStringLiteral("stale")) + QStringLiteral("/instance");
    {
        SingleInstance crashed(path);
        ASSERT_TRUE(crashed.listen());
    }
    // A process that died leaves its socket file; nobody answers on it.
    QFile stale(path);
    stale.open(QIODevice::WriteOnly);
    stale.close();
    SingleInstance next(path);
    EXPECT_FALSE(next.activateRunningInstance(200));
    EXPECT_TRUE(next.listen());
    EXPECT_TRUE(next.isListening());
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A link where the private folder goes is never followed: the folder it points at keeps its
// mode and gets no socket, and this process does not start there.
TEST(SingleInstance, ALinkInPlaceOfTheFolderIsNeverFollowed)
{
    const QString outside = test::makeTempDir(QStringLiteral("outside"));
    ::chmod(QFile::encodeName(outside).constData(), 0755);
    const QString runtime = test::makeTempDir(QStringLiteral("runtime"));
    ASSERT_TRUE(QFile::link(outside, runtime + QStringLiteral("/zelvio")));
    SingleInstance instance(runtime + QStringLiteral("/zelvio/instance"));
    EXPECT_FALSE(instance.checkPlace());
    EXPECT_FALSE(instance.activateRunningInstance(200));
    EXPECT_FALSE(instance.listen());
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Another user's program on the instance socket is not ours to ask: it cannot make this
// process end as though Zelvio were already running, and nothing starts beside it.
TEST(SingleInstance, AnotherUsersListenerIsNeverTakenForARunningInstance)
{
    if (::geteuid() != 0) {
        std::cerr << "not root: skipped (giving the socket to another user needs chown)\n";
        return;
    }
    const QString path = test::makeTempDir(QStringLiteral("foreign")) + QStringLiteral("/zelvio/instance");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::lchown(encoded.constData(), 65534, 65534), 0);

    SingleInstance instance(path);
    const auto place = instance.checkPlace();
    ASSERT_FALSE(place);
    EXPECT_TRUE(place.error().contains(QLatin1String("another user"))) << place.error().toStdString();
    EXPECT_FALSE(instance.activateRunningInstance(200));
    EXPECT_FALSE(instance.listen());
    ::close(listener);
}

} // namespace
