/*
 * Runs a dbus-daemon as a child process, reads the address it prints and hands out named
 * connections to it, which the destructor closes before it stops the daemon.
 */
#include "private_session_bus.h"

namespace zelvio::test {

PrivateSessionBus::PrivateSessionBus()
{
    // Descriptor 1 is standard output, where the address is read; --nofork keeps the daemon this
    // object's own child, so terminate() reaches it.
    m_daemon.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000))
        return;
    // The daemon prints its address once it accepts connections.
    while (m_daemon.state() == QProcess::Running && !m_daemon.canReadLine())
        m_daemon.waitForReadyRead(5000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    m_daemon.waitForFinished(3000);
}

QDBusConnection PrivateSessionBus::connect(const QString& name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace zelvio::test
