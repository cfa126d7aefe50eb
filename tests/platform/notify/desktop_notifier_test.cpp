// Desktop notifications against a stand-in notification service on a private D-Bus bus.

#include "platform/notify/desktop_notifier.h"

#include "../dbus/private_session_bus.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace zelvio;

namespace zelvio::test {

// Records Notify calls in the order they arrive. The class info gives the exported slot the
// interface name that callers address.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString application;
        QString summary;
        QString body;
    };
    QList<Shown> shown;

public slots:
    // The parameter types decide the D-Bus signature, here susssasa{sv}i. Unused arguments stay
    // unnamed but cannot be left out, or a standard call would no longer match the slot.
    uint Notify(const QString& application, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        shown.append(Shown { application, summary, body });
        // The id is the list's size after the append, so the first is 1; the notification
        // specification rules out 0.
        return uint(shown.size());
    }
};

} // namespace zelvio::test

namespace {

TEST(DesktopNotifier, ShowsTitleAndBodyAsPlainText)
{
    test::PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    test::FakeNotificationServer server;
    QDBusConnection serverSide = bus.connect(QStringLiteral("notifications"));
    // Name and object are in place before the notifier is built, so it finds a service from the
    // start.
    ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));

    DesktopNotifier notifier(bus.connect(QStringLiteral("app")));
    QSignalSpy shown(&notifier, &DesktopNotifier::shown);
    // The outer optional tells whether the callback ran at all, the inner one holds the failure
    // text. Shown is therefore a set outer value with an empty inner one.
    std::optional<std::optional<QString>> outcome;
    notifier.notify(QStringLiteral("Build done"), QStringLiteral("<a href=\"x\">tests</a> & more"),
                    [&](const std::optional<QString>& failure) { outcome = failure; });
    // Both ends live in this thread, so the request and its answer get through only while the wait
    // processes events.
    ASSERT_TRUE(test::waitFor([&] { return shown.count() == 1; }));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << "told as shown";
    ASSERT_EQ(server.shown.size(), 1);
    EXPECT_EQ(server.shown.at(0).application, QStringLiteral("Zelvio"));
    EXPECT_EQ(server.shown.at(0).summary, QStringLiteral("Build done"));
    // Servers that read markup in bodies get no tags or links from an agent's text.
    EXPECT_EQ(server.shown.at(0).body, QStringLiteral("&lt;a href=&quot;x&quot;&gt;tests&lt;/a&gt; &amp; more"));
}

TEST(DesktopNotifier, WithoutAServiceTheNotificationIsDropped)
{
    test::PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    // The bus itself works here, but nothing on it owns the notification name.
    DesktopNotifier notifier(bus.connect(QStringLiteral("lonely")));
    QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
    QSignalSpy shown(&notifier, &DesktopNotifier::shown);
    std::optional<std::optional<QString>> outcome;
    notifier.notify(QStringLiteral("Title"), QStringLiteral("Body"), [&](const std::optional<QString>& failure) { outcome = failure; });
    ASSERT_TRUE(test::waitFor([&] { return dropped.count() == 1; }));
    EXPECT_EQ(shown.count(), 0);
    // Both levels must be set: the callback ran, and it was given a reason.
    ASSERT_TRUE(outcome && *outcome) << "told as refused";
}

TEST(DesktopNotifier, WithoutABusNothingHappens)
{
    // Naming a connection that was never opened gives a disconnected object, not an error.
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("never-connected")));
    QSignalSpy dropped(&notifier, &DesktopNotifier::dropped);
    notifier.notify(QStringLiteral("Title"), QStringLiteral("Body"));
    // Checked with no wait, so the drop has to be signalled inside notify() itself. The call also
    // passes no callback, which must be accepted.
    EXPECT_EQ(dropped.count(), 1);
}

} // namespace

#include "desktop_notifier_test.moc"
