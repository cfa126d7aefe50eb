#include "companion/server_keep_alive.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

class KeepAliveTest : public ::testing::Test {
protected:
    qint64 now = 0;
    ServerKeepAlive keepAlive { KeepAliveConfig {}, [this] { return now; } };
    QList<ConnectionId> pinged;
    QList<ConnectionId> timedOut;

    void SetUp() override
    {
        keepAlive.onSendPing = [this](ConnectionId id) {
            pinged.append(id);
            keepAlive.recordPingSent(id);
        };
        keepAlive.onTimeout = [this](ConnectionId id) { timedOut.append(id); };
    }

    void checkAt(qint64 seconds)
    {
        now = seconds * 1000;
        keepAlive.checkConnections();
    }
};

TEST_F(KeepAliveTest, ASilentPhoneIsPingedAtThirtySecondsAndTimedOutAfterMoreThanThirtyMore)
{
    keepAlive.recordActivity(1);
    checkAt(20);
    EXPECT_TRUE(pinged.isEmpty());
    checkAt(30);   // exactly 30 s of silence earns a ping
    EXPECT_EQ(pinged, QList<ConnectionId> { 1 });
    checkAt(50);   // a ping in flight is never repeated
    EXPECT_EQ(pinged.size(), 1);
    checkAt(60);   // exactly 30 s pending is not yet a time-out
    EXPECT_TRUE(timedOut.isEmpty());
    checkAt(61);
    EXPECT_EQ(timedOut, QList<ConnectionId> { 1 });
}

TEST_F(KeepAliveTest, APongOrActivityKeepsThePhoneAlive)
{
    keepAlive.recordActivity(1);
    keepAlive.recordActivity(2);
    checkAt(30);
    ASSERT_EQ(pinged.size(), 2);
    now = 35000;
    keepAlive.recordPong(1);
    checkAt(64);
    EXPECT_EQ(timedOut, QList<ConnectionId> { 2 });
    // The timed-out one may get a ping request in the same check; the server finds it closed.
    EXPECT_EQ(pinged.size(), 3);
    checkAt(65);
    EXPECT_EQ(pinged.size(), 4);
    EXPECT_EQ(pinged.last(), 1u);   // 30 s after its pong
}

TEST_F(KeepAliveTest, ForgottenAndUnknownConnectionsAreNeitherPingedNorTimedOut)
{
    keepAlive.recordActivity(1);
    keepAlive.forget(1);
    checkAt(100);
    EXPECT_TRUE(pinged.isEmpty());
    EXPECT_TRUE(timedOut.isEmpty());
    keepAlive.recordActivity(3);
    keepAlive.start();
    EXPECT_TRUE(keepAlive.lastActivityTime().isEmpty());
    EXPECT_TRUE(keepAlive.isRunning());
    keepAlive.stop();
    EXPECT_FALSE(keepAlive.isRunning());
}

} // namespace
} // namespace zelvio
