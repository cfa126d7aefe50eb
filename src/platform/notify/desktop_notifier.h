#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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
    // `done`, if given, hears whether the service took it (no failure) or why not.
    void notify(const QString& title, const QString& body,
                std::function<void(const std::optional<QString>& failure)> done = {});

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
