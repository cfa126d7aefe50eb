#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace zelvio {

// Shows desktop notifications through the session's notification service
// (org.freedesktop.Notifications). Without a session bus or without a service that answers,
// a notification is dropped without a word: the desktop simply has none to show.
//
// The call is never waited for on the main thread. Main thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // `bus`: where the notification service answers (the session bus by default).
    explicit DesktopNotifier(QObject* parent = nullptr);
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Title and body are shown as plain text: the body is escaped, since servers that
    // support body markup would otherwise read tags and links from it.
    void notify(const QString& title, const QString& body);

    static constexpr const char* applicationName = "Zelvio";

signals:
    // The service took the notification and gave it this identifier.
    void shown(quint32 id);
    // The service is missing or refused it.
    void dropped(const QString& reason);

private:
    QDBusConnection m_bus;
};

} // namespace zelvio
