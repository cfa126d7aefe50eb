#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace zelvio::test {

// A D-Bus daemon of the test's own (`dbus-daemon --session`), so services that the desktop
// provides (logind, notifications) can be stood in for without touching the machine's buses.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new named connection to the private bus; each plays one process's part.
    QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace zelvio::test
