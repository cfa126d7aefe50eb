#pragma once

#include "core/protocols/weak_service.h"
#include "core/token_usage.h"
#include "sessions/session_config.h"
#include "sessions/session_scheduler.h"
#include "sessions/terminal_provider.h"
#include "sessions/terminal_typing.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace zelvio {

class AgentProvider;
class TaskStore;
class TTSServiceProtocol;
struct LaunchSpec;

struct ZelvioSessionTimings {
    // How long typed text may take to show on the terminal; after it, its Return is not
    // pressed (text that shows but waits for a permission answer keeps waiting).
    std::chrono::milliseconds typedTextCeiling { 30000 };
    // Between the interrupts of a stop and the terminal's own stop.
    std::chrono::milliseconds terminalStopDelay { 100 };
};

// One running work session: a coding agent or a login shell in its own terminal, with its
// agent provider and its task list. Its owner (the session manager) fills in the fields,
// sets the callbacks and starts it; the session reports that the user pressed Return in
// its terminal, that its program ended by itself, or that it could not start.
//
// Main thread only. Delayed work holds the session weakly.
class ZelvioSession : public QObject, public TerminalProviderDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isGitRepository READ isGitRepository NOTIFY isGitRepositoryChanged)
    Q_PROPERTY(int gitChangesCount READ gitChangesCount NOTIFY gitChangesCountChanged)
    Q_PROPERTY(zelvio::TokenUsage tokenUsage READ tokenUsage WRITE setTokenUsage NOTIFY tokenUsageChanged)
    Q_PROPERTY(std::optional<qint64> apiPort READ apiPort WRITE setApiPort NOTIFY apiPortChanged)
    Q_PROPERTY(zelvio::ZelvioSession* shellSession READ shellSession WRITE setShellSession NOTIFY shellSessionChanged)

public:
    using TerminalFactory = std::function<std::unique_ptr<TerminalProvider>()>;
    // Calls `done` on the main thread with the number of changed files, or nothing when
    // the folder is no git repository.
    using GitStatusProbe = std::function<void(const QString& directory, std::function<void(std::optional<int>)> done)>;

    // A terminal from `terminalFactory` (a detached one that never runs when it gives none).
    ZelvioSession(SessionConfig config, TerminalFactory terminalFactory, QObject* parent = nullptr);
    ~ZelvioSession() override;

    QUuid id() const { return m_config.id; }
    const SessionConfig& config() const { return m_config; }

    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool running);
    bool isGitRepository() const { return m_isGitRepository; }
    int gitChangesCount() const { return m_gitChangesCount; }
    const TokenUsage& tokenUsage() const { return m_tokenUsage; }
    void setTokenUsage(const TokenUsage& usage);
    std::optional<qint64> apiPort() const { return m_apiPort; }
    void setApiPort(std::optional<qint64> port);
    std::optional<QString> executablePath() const { return m_executablePath; }
    void setExecutablePath(const std::optional<QString>& path) { m_executablePath = path; }
    // Settings an OpenCode agent is started with, on top of the user's own.
    const QJsonObject& openCodeConfig() const { return m_openCodeConfig; }
    void setOpenCodeConfig(const QJsonObject& config) { m_openCodeConfig = config; }
    // The agent's own MCP configuration file for this session.
    std::optional<QString> mcpConfigPath() const { return m_mcpConfigPath; }
    void setMcpConfigPath(const std::optional<QString>& path) { m_mcpConfigPath = path; }
    std::optional<QString> agentSettingsPath() const { return m_agentSettingsPath; }
    void setAgentSettingsPath(const std::optional<QString>& path) { m_agentSettingsPath = path; }

    // Made on first use, for the session's folder and identifier.
    TaskStore* taskStore();

    TerminalProvider* terminalProvider() const { return m_terminal.get(); }
    TerminalProviderType terminalProviderType() const { return TerminalProviderType::BuiltIn; }

    const std::shared_ptr<AgentProvider>& agentProvider() const { return m_agentProvider; }
    void setAgentProvider(std::shared_ptr<AgentProvider> provider) { m_agentProvider = std::move(provider); }

    // Held weakly; only whether it is there matters here (the agent then answers in the
    // user's speech language).
    void setTtsService(TTSServiceProtocol* service);
    bool hasSpeechService() const { return bool(m_ttsService); }
    // The language the agent should answer in: nothing without a speech service.
    std::optional<QString> speechLanguageCode() const;
    std::function<QString()> onGetSpeechLanguage;

    // Goes into the environment of the session's programs.
    QByteArray hookToken() const { return m_hookToken; }
    void setHookToken(const QByteArray& token) { m_hookToken = token; }

    // The settings file the agent's permission mode is read from (empty: the application's).
    void setSettingsPath(const QString& path) { m_settingsPath = path; }
    std::unique_ptr<QSettings> openSettings() const;

    void setTimings(const ZelvioSessionTimings& timings);
    void setScheduler(ScheduleFunction scheduler);
    void setGitStatusProbe(GitStatusProbe probe) { m_gitStatusProbe = std::move(probe); }

    std::function<void(const QUuid&)> onSessionClosed;
    std::function<void(const QUuid&)> onUserInput;
    // The program could not be started at all; the session is not running.
    std::function<void(const QUuid&, const QString& reason)> onStartFailed;
    // Output of the companion shell, for the phone (slot "shell").
    std::function<void(const QUuid&, const QByteArray&)> onShellOutput;
    // Whether the agent now waits for a permission answer.
    std::function<bool(const QUuid&)> onIsWaitingPermission;

    // Both return whether the program started (or, for an agent whose login environment is
    // still being read, is starting: a start that fails then is reported through
    // onStartFailed).
    bool startAgent();
    bool startShell();
    // Types outside text (a prompt, a transcript, a task) without its control characters,
    // then presses Return once the text shows on the screen (see TerminalTyping): one text
    // after the other, an agent's only once it reads its keys itself, and nothing while the
    // session waits for a permission answer.
    void sendText(const QString& text);
    // The agent's permission state may have changed: text held back for it may go now.
    void permissionStateChanged();
    // A prompt: over the agent's own interface when it takes prompts directly and is ready
    // (typed into the terminal when that fails), else typed.
    void sendMessage(const QString& text, bool isVoice);
    // Stops the companion shell, interrupts the program twice and stops the terminal a
    // moment later. A second call does nothing.
    void stop();
    ZelvioSession* ensureShellSession();
    ZelvioSession* shellSession() const { return m_shellSession; }
    // Replacing or clearing the companion shell drops the old one.
    void setShellSession(ZelvioSession* session);
    void refreshGitStatus();
    // How the program ended by itself: its exit status when the terminal reported one.
    std::optional<int> exitCode() const { return m_exitCode; }
    // The last `count` lines with text on the terminal's screen, without colours or cursor moves.
    QString lastTerminalLines(int count) const;

    // TerminalProviderDelegate
    void terminalProcessDidExit(int exitCode) override;
    void terminalDidResize(int cols, int rows) override { }
    void terminalDidBecomeReady() override { }
    void terminalDidReceiveUserInput() override;
    void terminalDidShowOutput() override;

signals:
    void isRunningChanged();
    void isGitRepositoryChanged();
    void gitChangesCountChanged();
    void tokenUsageChanged();
    void apiPortChanged();
    void shellSessionChanged();
    // The terminal drew new output.
    void terminalOutputShown();
    // The task list could not be saved in the session's folder (see TaskStore::saveFailed).
    void tasksNotSaved(const QString& reason);

private:
    bool startTerminal(const LaunchSpec& spec, const char* what);
    void startAgentWith(const LaunchSpec& spec, quint64 start);
    void handleTerminalExit();
    void schedule(std::chrono::milliseconds delay, std::function<void()> work);

    SessionConfig m_config;
    TerminalFactory m_terminalFactory;
    std::unique_ptr<TerminalProvider> m_terminal;
    bool m_isRunning = false;
    bool m_isStopping = false;
    // Counts starts, so that a login environment read for an earlier one starts nothing.
    quint64 m_startNumber = 0;
    TerminalTyping m_typing;
    std::optional<int> m_exitCode;
    bool m_isGitRepository = false;
    int m_gitChangesCount = 0;
    quint64 m_gitStatusGeneration = 0;
    TokenUsage m_tokenUsage;
    std::optional<qint64> m_apiPort;
    std::optional<QString> m_executablePath;
    QJsonObject m_openCodeConfig;
    std::optional<QString> m_mcpConfigPath;
    std::optional<QString> m_agentSettingsPath;
    TaskStore* m_taskStore = nullptr;
    std::shared_ptr<AgentProvider> m_agentProvider;
    WeakService<TTSServiceProtocol> m_ttsService;
    QByteArray m_hookToken;
    QString m_settingsPath;
    ZelvioSessionTimings m_timings;
    ScheduleFunction m_schedule = timerScheduler();
    GitStatusProbe m_gitStatusProbe;
    QPointer<ZelvioSession> m_shellSession;
};

} // namespace zelvio
