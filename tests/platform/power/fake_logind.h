#pragma once

#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>

namespace zelvio::test {

// logind's Inhibit call as a test sees it: every lock handed out is the write end of a
// pipe whose read end the fake keeps, so it can tell when the holder has closed its lock.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Lock {
        QString what;
        QString who;
        QString why;
        QString mode;
        int readEnd = -1;
    };

    ~FakeLogind() override;

    const QList<Lock>& locks() const { return m_locks; }
    // Whether every copy of the lock's descriptor has been closed.
    bool isReleased(int index) const;
    int heldCount() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    QList<Lock> m_locks;
};

} // namespace zelvio::test
