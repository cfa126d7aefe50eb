// One application per user: a second instance reaches the first over the local socket.

#include "shell/single_instance.h"

#include "test_support.h"

#include <QFileInfo>
#include <QtConcurrent>
#include <gtest/gtest.h>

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

} // namespace
