#pragma once

// The two service containers as the application builds them, on a private home: the real
// hook server (on a free port, not started), real sessions in real pseudo-terminals, and a
// sound card that is a file. The "login shell" of these sessions is a small script that
// records every byte typed into its terminal, so tests read exactly what was typed.

#include "agents/hooks/hook_token.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "doubles/file_audio_backend.h"
#include "sessions/session_manager.h"
#include "shell/platform_services.h"
#include "shell/shared_services.h"
#include "shell/zelvio_app.h"
#include "state/app_state.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace zelvio::test {

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// Writes `text` as an executable script and returns its path.
inline QString writeScript(const QString& folder, const QString& name, const QByteArray& text)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The platform container's settings for a test: a hook socket of its own, a private settings file,
// no waits between launch steps, and agents looked for only in `agentFolder`.
inline PlatformServicesConfig testPlatformConfig(const QString& agentFolder)
{
    PlatformServicesConfig config;
    config.hookServer.socketPath = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio/hook.sock");
    config.hookServer.readTimeoutMs = 2000;
    config.sessionSettingsPath = makeTempDir(QStringLiteral("settings")) + QStringLiteral("/Zelvio.conf");
    config.hookToken = HookToken::generate();
    config.sessions.homeDir = testHome();
    config.sessions.startDelay = std::chrono::milliseconds(0);
    config.sessions.unregisterDelay = std::chrono::milliseconds(0);
    config.sessions.restoreSpacing = std::chrono::milliseconds(0);
    config.hooksInstaller.homeDir = testHome();
    config.agentDetector.homeDir = testHome();
    config.agentDetector.systemFolders = {};
    config.agentDetector.pathFolders = QStringList { agentFolder };
    return config;
}

// The whole application for a test on a private home, set up as `zelvio` sets itself up where
// agents notice: one hook token for the server, the token file and every child, and the hook
// socket in the private folder where the hook scripts and the bridge look for it. No buses, no
// tray, a companion port of the system's choosing; each exit status lands in `exitCodes`.
inline ZelvioAppOptions applicationOptions(const PlatformServicesConfig& platform, QList<int>& exitCodes)
{
    ZelvioAppOptions options;
    options.shared.audioBackend = std::make_shared<audio::FileAudioBackend>(audio::FileAudioBackendConfig {});
    options.platform = platform;
    options.platform.hookToken = HookToken::establish();
    options.platform.hookServer.socketPath = QString();
    options.systemBus = QDBusConnection(QStringLiteral("no-system-bus"));
    options.sessionBus = QDBusConnection(QStringLiteral("no-session-bus"));
    options.useTrayIcon = false;
    options.companionPort = 0;
    options.exitApplication = [&exitCodes](int code) { exitCodes.append(code); };
    return options;
}

inline QString recordingShellScript(const QString& folder)
{
    // Raw mode: Escape, digits and Return reach the recorder unchanged. A "screen.txt" in the
    // folder is shown first, as a program's prompt would be. What is typed shows on the screen,
    // as in a program's input line; started as an agent (through "-c"), it asks for bracketed
    // paste, as the agents do.
    return writeScript(folder, QStringLiteral("recorder"),
                       "#!/bin/sh\n[ -f ./screen.txt ] && cat ./screen.txt\nstty raw -echo\n"
                       "[ \"$3\" = -c ] && printf '\\033[?2004h'\nexec tee ./typed.bin\n");
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripts = makeTempDir(QStringLiteral("scripts"));
        recorder = std::make_unique<ScopedEnvironment>("SHELL", recordingShellScript(scripts).toLocal8Bit());
        makeContainers();
    }

    void TearDown() override
    {
        platform.reset();
        shared.reset();
    }

    virtual void adjust(PlatformServicesConfig&) { }

    void makeContainers()
    {
        PlatformServicesConfig config = testPlatformConfig(scripts);
        adjust(config);
        audio::FileAudioBackendConfig sound;
        backend = std::make_shared<audio::FileAudioBackend>(sound);
        SharedServicesConfig sharedConfig;
        sharedConfig.audioBackend = backend;
        shared = std::make_unique<SharedServices>(sharedConfig);
        platform = std::make_unique<PlatformServices>(*shared, config);
    }

    SessionManager& sessions() const { return *platform->sessionManager(); }
    AppState& state() const { return *platform->appState(); }
    ActionDispatcher& dispatcher() const { return *platform->actionDispatcher(); }

    SessionConfig saved(const QString& name, SessionType type = SessionType::Shell,
                        std::optional<AgentProviderType> provider = std::nullopt)
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = type;
        config.agentProvider = provider;
        config.workingDirectory = SessionConfig::directoryUrl(makeTempDir(QStringLiteral("project")));
        config.createdAt = TaskDate::now();
        config.sortOrder = sessions().savedSessions().size();
        sessions().store().saveSession(config);
        sessions().loadSessions();
        return config;
    }

    // Launches the record and waits until its program runs.
    ZelvioSession* launch(const SessionConfig& config)
    {
        sessions().launchSession(config, false);
        ZelvioSession* session = sessions().runningSession(config.id);
        EXPECT_TRUE(session);
        if (!session)
            return nullptr;
        EXPECT_TRUE(waitFor([&] { return session->terminalProvider()->isRunning() && QFile::exists(typedPath(config)); }, 10000));
        return session;
    }

    static QString typedPath(const SessionConfig& config)
    {
        return config.workingDirectoryPath() + QStringLiteral("/typed.bin");
    }

    static QByteArray typed(const SessionConfig& config)
    {
        QFile file(typedPath(config));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    static bool waitForTyped(const SessionConfig& config, const QByteArray& expected)
    {
        return waitFor([&] { return typed(config) == expected; }, 5000);
    }

    QString scripts;
    std::unique_ptr<ScopedEnvironment> recorder;
    std::shared_ptr<audio::FileAudioBackend> backend;
    std::unique_ptr<SharedServices> shared;
    std::unique_ptr<PlatformServices> platform;
};

} // namespace zelvio::test
