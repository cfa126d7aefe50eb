// The real `zelvio` program ended by the desktop: a termination signal ends it as the Quit
// command does, and the sessions it was running come back at the next start.

#include "sessions/session_manager.h"
#include "sessions/session_store.h"
#include "shell/zelvio_app.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace zelvio;

namespace {

// A private home whose settings hold two saved shell sessions. Their "login shell" notes
// each start in the session's own folder and then waits for its terminal to close.
class TerminationSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        for (const char* sub : { "/.config/Zelvio", "/.local/share", "/.cache", "/run", "/bin" })
            ASSERT_TRUE(QDir().mkpath(home.path() + QLatin1String(sub)));
        QFile::setPermissions(home.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        shell = home.path() + QStringLiteral("/bin/login-shell");
        QFile script(shell);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho started >> \"$PWD/starts\"\nexec cat > /dev/null\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QString settingsPath = home.path() + QStringLiteral("/.config/Zelvio/Zelvio.conf");
        SessionStore store(settingsPath);
        QStringList running;
        for (int i = 0; i < 2; ++i) {
            const QString folder = home.path() + QStringLiteral("/project%1").arg(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            SessionConfig config;
            config.id = QUuid::createUuid();
            config.name = QStringLiteral("session %1").arg(i);
            config.type = SessionType::Shell;
            config.workingDirectory = SessionConfig::directoryUrl(folder);
            config.createdAt = TaskDate::now();
            config.sortOrder = i;
            store.saveSession(config);
            folders.append(folder);
            running.append(config.id.toString(QUuid::WithoutBraces).toUpper());
        }
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        settings.setValue(QLatin1String(ZelvioApp::restoreSessionsKey), true);
        // The two sessions were running when the application last ended.
        settings.setValue(QLatin1String(SessionManager::lastRunningSessionIdsKey), running);
    }

    void startApp()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("SHELL"), shell);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setWorkingDirectory(home.path());
        app.start(QStringLiteral(ZELVIO_BINARY_DIR "/bin/zelvio"), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    // Whether each session's shell has started `count` times so far.
    bool eachSessionStarted(int count) const
    {
        for (const QString& folder : folders) {
            QFile starts(folder + QStringLiteral("/starts"));
            if (!starts.open(QIODevice::ReadOnly) || starts.readAll().count('\n') < count)
                return false;
        }
        return true;
    }

    void endWith(int signal)
    {
        ASSERT_EQ(::kill(pid_t(app.processId()), signal), 0);
        ASSERT_TRUE(app.waitForFinished(test::kWaitTimeoutMs));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }

    QTemporaryDir home;
    QString shell;
    QStringList folders;
    QProcess app;
};

TEST_F(TerminationSignalTest, EachSignalEndsTheAppLikeQuitAndTheSessionsComeBack)
{
    // A logout, then a shutdown, then Ctrl+C: every start restores both sessions.
    int starts = 0;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT }) {
        SCOPED_TRACE(::strsignal(signal));
        startApp();
        ++starts;
        ASSERT_TRUE(test::waitFor([&] { return eachSessionStarted(starts); }));
        endWith(signal);
        if (testing::Test::HasFailure())
            return;
    }
}

} // namespace
