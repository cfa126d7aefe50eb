// Sleep prevention against a stand-in logind on a private D-Bus bus: the lock kinds, one lock
// at a time, release by closing, and the behaviour without logind.

#include "platform/power/power_management_service.h"

#include "../dbus/private_session_bus.h"
#include "fake_logind.h"
#include "test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Counts the warnings that contain a text, while it lives.
class WarningCounter {
public:
    // Qt takes a plain function pointer as message handler, so the lambda cannot capture and its
    // text and count have to be static. Only one counter can therefore live at a time: a second
    // would replace the text and reset the count of the first.
    explicit WarningCounter(QString text)
    {
        s_text = std::move(text);
        s_count = 0;
        // The handler does not pass messages on, so log output stays silent until the destructor
        // puts the previous handler back.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg && message.contains(s_text))
                ++s_count;
        });
    }
    ~WarningCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    static inline QString s_text;
    static inline int s_count = 0;
    QtMessageHandler m_previous = nullptr;
};

class PowerManagementTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests can use service
    // without a null check.
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        QDBusConnection logindSide = bus.connect(QStringLiteral("logind"));
        ASSERT_TRUE(logindSide.registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(logindSide.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                              QDBusConnection::ExportAllSlots));
        // Built last, when the login name and object are already on the bus, so the first request
        // finds someone to answer.
        service = std::make_unique<PowerManagementService>(bus.connect(QStringLiteral("app")));
    }

    // Waits for both ends: the fake has handed out the lock and the service has received it. The
    // fake's list only grows, so count means locks taken since the start, not locks held now.
    bool waitForLocks(int count)
    {
        return test::waitFor([&] { return logind.locks().size() >= count && service->hasAssertion(); });
    }

    // Members are destroyed in reverse order: the service first, while the fake is still there,
    // then the fake, and the bus with its connections last.
    test::PrivateSessionBus bus;
    test::FakeLogind logind;
    std::unique_ptr<PowerManagementService> service;
};

TEST(SleepPreventionMode, TextsAreExactAndCaseSensitive)
{
    EXPECT_EQ(toString(SleepPreventionMode::Never), QStringLiteral("never"));
    EXPECT_EQ(toString(SleepPreventionMode::IdleOnly), QStringLiteral("idleOnly"));
    EXPECT_EQ(toString(SleepPreventionMode::Always), QStringLiteral("always"));
    for (const SleepPreventionMode mode : allSleepPreventionModes())
        EXPECT_EQ(sleepPreventionModeFromString(toString(mode)), mode);
    // The entry with a leading space shows that the text is not trimmed before it is compared.
    for (const char* text : { "Never", "idleonly", "ALWAYS", "", " always" })
        EXPECT_FALSE(sleepPreventionModeFromString(QString::fromLatin1(text))) << text;
}

TEST_F(PowerManagementTest, NeverRightAfterConstructionAsksNothing)
{
    service->apply(SleepPreventionMode::Never);
    // Without this turn of the event loop a request that was sent could not have reached the fake
    // yet, and the empty list would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(logind.locks().isEmpty());
    EXPECT_FALSE(service->hasAssertion());
    EXPECT_EQ(service->assertionID(), 0);
}

TEST_F(PowerManagementTest, EachModeTakesItsLockKindWithTheAssertionName)
{
    service->apply(SleepPreventionMode::IdleOnly);
    ASSERT_TRUE(waitForLocks(1));
    EXPECT_EQ(logind.locks().at(0).what, QStringLiteral("idle"));
    EXPECT_EQ(logind.locks().at(0).mode, QStringLiteral("block"));
    EXPECT_EQ(logind.locks().at(0).why, QString::fromUtf8(PowerManagementService::assertionName));
    EXPECT_GT(service->assertionID(), 0);

    service->apply(SleepPreventionMode::Always);
    ASSERT_TRUE(waitForLocks(2));
    // A colon joins lock kinds in logind's Inhibit call, so one lock covers both sleep and idle.
    EXPECT_EQ(logind.locks().at(1).what, QStringLiteral("sleep:idle"));
    // The idle lock went before the sleep lock came: never two at once.
    EXPECT_TRUE(test::waitFor([&] { return logind.isReleased(0); }));
    EXPECT_EQ(logind.heldCount(), 1);
    EXPECT_EQ(service->activeMode(), SleepPreventionMode::Always);
}

// The second apply() comes before any answer to the first, so the service must compare with the
// mode it was asked for, not with a lock it already holds.
TEST_F(PowerManagementTest, TheSameModeTwiceTakesOneLock)
{
    service->apply(SleepPreventionMode::Always);
    service->apply(SleepPreventionMode::Always);
    ASSERT_TRUE(waitForLocks(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(logind.locks().size(), 1);
}

TEST_F(PowerManagementTest, NeverReleasesTheLock)
{
    service->apply(SleepPreventionMode::Always);
    ASSERT_TRUE(waitForLocks(1));
    service->apply(SleepPreventionMode::Never);
    // The service's own state changes inside apply() and needs no wait. The fake sees the release
    // only when the last copy of the descriptor is closed, which can take a moment longer.
    EXPECT_FALSE(service->hasAssertion());
    EXPECT_EQ(service->assertionID(), 0);
    EXPECT_EQ(service->activeMode(), SleepPreventionMode::Never);
    EXPECT_TRUE(test::waitFor([&] { return logind.isReleased(0); }));
}

TEST_F(PowerManagementTest, AModeChangedBeforeLogindAnsweredNeverHoldsTwoLocks)
{
    service->apply(SleepPreventionMode::IdleOnly);
    service->apply(SleepPreventionMode::Always); // before the first answer arrived
    // Both requests reach the fake, so two locks are listed although only one may stay open.
    ASSERT_TRUE(test::waitFor([&] { return logind.locks().size() == 2 && service->hasAssertion(); }));
    // The first lock arrives after its mode was given up, so the service has to close it on
    // arrival.
    EXPECT_TRUE(test::waitFor([&] { return logind.isReleased(0); })) << "the late idle lock was kept";
    EXPECT_EQ(logind.heldCount(), 1);
}

TEST_F(PowerManagementTest, DestroyingTheServiceReleasesItsLock)
{
    service->apply(SleepPreventionMode::IdleOnly);
    ASSERT_TRUE(waitForLocks(1));
    service.reset();
    EXPECT_TRUE(test::waitFor([&] { return logind.isReleased(0); }));
}

TEST(PowerManagementWithoutLogind, KeepsTheModeAndTriesAgainOnTheNextChange)
{
    test::PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    PowerManagementService service(bus.connect(QStringLiteral("no-logind")));
    QSignalSpy failures(&service, &PowerManagementService::assertionFailed);
    WarningCounter warnings(QStringLiteral("Sleep prevention unavailable"));

    service.apply(SleepPreventionMode::Always);
    // A failed request keeps the chosen mode but no lock, so activeMode() and hasAssertion()
    // disagree here on purpose.
    ASSERT_TRUE(test::waitFor([&] { return failures.count() == 1; }));
    EXPECT_EQ(service.activeMode(), SleepPreventionMode::Always);
    EXPECT_FALSE(service.hasAssertion());

    // The wait below expects two failures in all: one from the first Always and one from IdleOnly,
    // none from this repeat.
    service.apply(SleepPreventionMode::Always); // same mode: no retry
    service.apply(SleepPreventionMode::IdleOnly);
    ASSERT_TRUE(test::waitFor([&] { return failures.count() == 2; }));
    EXPECT_EQ(warnings.count(), 1) << "logged once";
}

TEST(PowerManagementWithoutBus, LogsAndCarriesOn)
{
    PowerManagementService service(QDBusConnection(QStringLiteral("never-connected")));
    QSignalSpy failures(&service, &PowerManagementService::assertionFailed);
    service.apply(SleepPreventionMode::IdleOnly);
    // Checked with no wait: with no bus to ask, the failure has to be signalled inside apply().
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(service.activeMode(), SleepPreventionMode::IdleOnly);
    EXPECT_FALSE(service.hasAssertion());
}

} // namespace
