/*
 * Helpers for tests: folders under the private home, event-loop waits, thread names and fixture
 * files.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace zelvio::test {

QString testHome()
{
    return qEnvironmentVariable("HOME");
}

QString makeTempDir(const QString& prefix)
{
    // Shared by all prefixes, so numbers do not restart: "a-1" may be followed by "b-2".
    static int counter = 0;
    QDir base(testHome() + QStringLiteral("/tmp"));
    base.mkpath(QStringLiteral("."));
    for (;;) {
        const QString name = prefix + QStringLiteral("-") + QString::number(++counter);
        // mkdir() fails for an existing folder, so the loop moves on to the next number and never
        // hands out a used one.
        if (base.mkdir(name))
            return base.absoluteFilePath(name);
    }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Asks once more, as the condition may have come true since the last check.
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Yields the CPU to other threads when no events are pending.
        QTest::qSleep(1);
    }
    return true;
}

QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) // a thread may end while it is read
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

QString fixturePath(const QString& relativePath)
{
    return QStringLiteral(ZELVIO_FIXTURES_DIR) + QLatin1Char('/') + relativePath;
}

QByteArray readFixture(const QString& relativePath)
{
    QFile file(fixturePath(relativePath));
    // A fixture that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace zelvio::test
