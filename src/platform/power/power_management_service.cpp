/*
 * Turns the chosen sleep-prevention mode into a logind inhibitor lock. apply() first releases the
 * held lock, then asks for the new kind; the answer arrives later and is kept only if its request
 * number is still the latest.
 */
#include "platform/power/power_management_service.h"

#include "core/log_categories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

namespace zelvio {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

PowerManagementService::PowerManagementService(QObject* parent)
    : PowerManagementService(QDBusConnection::systemBus(), parent)
{
}

PowerManagementService::PowerManagementService(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

PowerManagementService::~PowerManagementService()
{
    releaseAssertion();
}

void PowerManagementService::apply(SleepPreventionMode mode)
{
    if (mode == m_activeMode)
        return;
    releaseAssertion();
    if (mode == SleepPreventionMode::IdleOnly)
        createAssertion(QString::fromLatin1(idleOnlyLock));
    else if (mode == SleepPreventionMode::Always)
        createAssertion(QString::fromLatin1(alwaysLock));
    // The mode is recorded whether or not a lock is obtained, so applying it again does not retry.
    // Without a bus, assertionFailed comes before activeModeChanged.
    m_activeMode = mode;
    emit activeModeChanged();
}

void PowerManagementService::createAssertion(const QString& type)
{
    // From a fresh start, IdleOnly moves the counter to 1 on release and 2 here; a quick change to
    // Always moves it to 3 and 4, so the answer to request 2 is recognised as late.
    const quint64 request = ++m_request;
    if (!m_bus.isConnected()) {
        reportFailure(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager, QStringLiteral("Inhibit"));
    call << type << QStringLiteral("Zelvio") << QString::fromUtf8(assertionName) << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            if (request == m_request)
                reportFailure(reply.error().message());
            return;
        }
        // The reply closes its own descriptor when destroyed, so the lock needs a duplicate.
        // Starting at 3 keeps it off the standard streams and off 0, which stands for no lock;
        // close-on-exec keeps child processes from holding the lock open.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            if (request == m_request)
                reportFailure(QStringLiteral("the inhibitor lock came without a usable descriptor"));
            return;
        }
        // The second test covers createAssertion() called while a lock is held: the held one stays
        // and the new one is closed.
        if (request != m_request || m_hasAssertion) {
            // Released or replaced while logind answered: never hold the late lock.
            ::close(fd);
            return;
        }
        m_assertionID = fd;
        // A lock obtained lets the next failure be logged again.
        m_failureLogged = false;
        setHasAssertion(true);
    });
}

void PowerManagementService::releaseAssertion()
{
    // Moves on even when nothing is held, so that a pending answer becomes late.
    ++m_request;
    if (!m_hasAssertion)
        return;
    ::close(m_assertionID);
    m_assertionID = 0;
    setHasAssertion(false);
}

void PowerManagementService::setHasAssertion(bool has)
{
    if (m_hasAssertion == has)
        return;
    m_hasAssertion = has;
    emit hasAssertionChanged();
}

void PowerManagementService::reportFailure(const QString& reason)
{
    if (!m_failureLogged) {
        m_failureLogged = true;
        qCWarning(lcPlatformServices, "Sleep prevention unavailable: %s", qPrintable(reason));
    }
    emit assertionFailed(reason);
}

} // namespace zelvio
