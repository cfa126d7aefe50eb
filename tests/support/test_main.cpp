// The main of every test executable: a private HOME and XDG folders, test-mode standard
// paths, and a QApplication so that widget tests and event-loop tests run alike. The program
// ends normally: process-wide engines shut down, the private home removed, exit handlers run.

#include "core/process_shutdown.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelvio-test-XXXXXX"));
    const QString root = home.path();
    const auto setDir = [&](const char* variable, const QString& sub) {
        const QString path = root + sub;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, path.toLocal8Bit());
    };
    setDir("HOME", QString());
    setDir("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    setDir("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    setDir("XDG_CACHE_HOME", QStringLiteral("/.cache"));
    setDir("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The shared speech engines' threads end here, while the application object they post to
    // still exists; the test home is removed as `home` goes out of scope.
    zelvio::shutdownProcessEngines();
    return result;
}
