/*
 * Sends each notification as an asynchronous D-Bus call and reports its outcome twice, first to
 * the caller's callback and then as a signal. Without a bus both happen before notify() returns;
 * otherwise they wait for the reply, which a watcher owned by the notifier receives.
 */
#include "platform/notify/desktop_notifier.h"

#include "core/log_categories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace zelvio {

DesktopNotifier::DesktopNotifier(QObject* parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void DesktopNotifier::notify(const QString& title, const QString& body,
                             std::function<void(const std::optional<QString>& failure)> done)
{
    if (!m_bus.isConnected()) {
        if (done)
            done(QStringLiteral("no session bus"));
        emit dropped(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // The explicit integer types matter, as D-Bus matches the signature exactly. Id 0 replaces no
    // earlier notification and -1 leaves the display time to the server. A body "a < b" is sent as
    // "a &lt; b".
    call << QString::fromLatin1(applicationName) << quint32(0) << QString() << title << body.toHtmlEscaped()
         << QStringList() << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, done = std::move(done)] {
        // Deleted later, not now, because this runs inside the watcher's own signal.
        watcher->deleteLater();
        // The typed reply also turns an answer of the wrong type into an error.
        const QDBusPendingReply<quint32> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcPlatformServices, "Notification not shown: %s", qPrintable(reply.error().message()));
            if (done)
                done(reply.error().message());
            emit dropped(reply.error().message());
            return;
        }
        if (done)
            done(std::nullopt);
        emit shown(reply.value());
    });
}

} // namespace zelvio
