#pragma once

#include "platform/power/sleep_prevention_mode.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace zelvio {

// Keeps the machine awake as the chosen sleep-prevention mode asks, with at most one logind
// inhibitor lock: the lock is a file descriptor that logind hands out and that holds while it
// stays open, so releasing it is closing it.
//
// Asking logind is a D-Bus call that is answered later; the service never waits for it on
// the main thread. A mode changed again before the answer came closes the late lock at
// once, so the process never holds two. Without a bus or without logind the failure is
// logged once, the chosen mode is kept, and the next change of mode tries again.
//
// Main thread only.
class PowerManagementService : public QObject {
    Q_OBJECT
    Q_PROPERTY(zelvio::SleepPreventionMode activeMode READ activeMode NOTIFY activeModeChanged)
    Q_PROPERTY(bool hasAssertion READ hasAssertion NOTIFY hasAssertionChanged)

public:
    static constexpr const char* assertionName = "Zelvio: Mantener sistema activo";
    // logind's lock kinds for the two modes that hold one.
    static constexpr const char* idleOnlyLock = "idle";
    static constexpr const char* alwaysLock = "sleep:idle";

    // `bus` is where logind answers (the system bus by default).
    explicit PowerManagementService(QObject* parent = nullptr);
    explicit PowerManagementService(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PowerManagementService() override;

    SleepPreventionMode activeMode() const { return m_activeMode; }
    bool hasAssertion() const { return m_hasAssertion; }
    // The held lock's file descriptor; 0 while none is held.
    int assertionID() const { return m_assertionID; }

    // Makes the held lock match `mode`; the same mode again does nothing.
    void apply(SleepPreventionMode mode);
    // Asks logind for one lock of the given kind ("idle", "sleep:idle").
    void createAssertion(const QString& type);
    // Closes the held lock, if any, and drops an answer still on its way.
    void releaseAssertion();

signals:
    void activeModeChanged();
    void hasAssertionChanged();
    // A lock request ended without a lock (logind missing, refused, or no bus).
    void assertionFailed(const QString& reason);

private:
    void setHasAssertion(bool has);
    void reportFailure(const QString& reason);

    QDBusConnection m_bus;
    SleepPreventionMode m_activeMode = SleepPreventionMode::Never;
    bool m_hasAssertion = false;
    int m_assertionID = 0;
    quint64 m_request = 0;        // moved on by every request and release; late answers compare it
    bool m_failureLogged = false;
};

} // namespace zelvio
