#pragma once

#include "agents/agent_detector.h"
#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_hooks_installer.h"
#include "sessions/session_manager.h"
#include "shell/prompt_origin.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>

namespace zelvio {

class ActionDispatcher;
class AppState;
class BridgeActionHandler;
class EscapeKeyMonitor;
class RemoteSyncProtocol;
class SharedServices;
class SpeechContextFeeder;

struct PlatformServicesConfig {
    AgentHookServerConfig hookServer {};
    ClaudeHooksInstallerConfig hooksInstaller {};
    AgentDetectorConfig agentDetector {};
    SessionManagerConfig sessions {};
    // The settings file that holds the saved sessions; empty: the application's own.
    QString sessionSettingsPath {};
    // The per-run hook token; it goes to the hook server and into every session's environment.
    QByteArray hookToken {};
    // Makes each session's terminal; empty: the built-in terminal the settings choose.
    ZelvioSession::TerminalFactory terminalFactory {};
    // A prompt for a session whose agent is not ready yet waits this long for it.
    std::chrono::milliseconds promptReadyTimeout { 20'000 };
};

// The composition root of the desktop application: given the shared services it makes the
// application state, the dispatcher and every session and agent service, then wires them in
// one fixed order (back-references, callbacks, the dispatcher's services, the Escape key).
// Construction starts nothing: the hook server, agent detection and session restoring are
// started by the application's launch.
//
// Every callback handed out holds the container weakly and falls back to doing nothing (or
// its stated answer) once the container is gone. Main thread only.
class PlatformServices : public QObject {
    Q_OBJECT

public:
    explicit PlatformServices(SharedServices& shared, PlatformServicesConfig config = {}, QObject* parent = nullptr);
    ~PlatformServices() override;

    SharedServices& shared() const { return m_shared; }
    AppState* appState() const { return m_appState.get(); }
    ActionDispatcher* actionDispatcher() const { return m_actionDispatcher.get(); }
    ClaudeHooksInstaller& hooksInstaller() const { return *m_hooksInstaller; }
    AgentHookServer* agentHookServer() const { return m_agentHookServer.get(); }
    AgentDetector* agentDetector() const { return m_agentDetector.get(); }
    SessionManager* sessionManager() const { return m_sessionManager.get(); }
    PromptOrigin& promptOrigin() { return m_promptOrigin; }
    EscapeKeyMonitor* keyboardMonitor() const { return m_keyboardMonitor; }
    BridgeActionHandler& bridgeActions() const { return *m_bridgeActions; }
    const PlatformServicesConfig& config() const { return m_config; }

    // The companion link's mirror of state and events. The companion wiring makes it and
    // sets it here; until then nothing is mirrored.
    RemoteSyncProtocol* remoteSyncService() const;
    void setRemoteSyncService(RemoteSyncProtocol* sync);

    // Prompt origin (the one-shot voice flag per session and the prompt waiting to be
    // matched).
    void setLastMessageFromVoice(const QUuid& sessionId, bool fromVoice);
    void setPendingMessage(const std::optional<PromptOrigin::PendingMessage>& message, bool fromVoice,
                           const std::optional<QUuid>& sessionId);
    // The language the agents answer spoken prompts in: the synced one, else the system's.
    QString selectedLanguage() const;

    // One bridge action, answered on the main thread.
    void handleMCPAction(const QJsonObject& request, std::function<void(const QJsonObject&)> reply);

    // A problem the user must hear of in the window (the hook channel could not open, a
    // project could not be prepared for the agent, tasks cannot be saved). Each `key` is told
    // once per run; the text is in the user's language. Set by the application object.
    std::function<void(const QString& text)> onUserNotice;
    void tellUserOnce(const QString& key, const QString& text);

    // The two callbacks of the dispatcher that type an answer into the agent's terminal.
    void respondPermission(const QUuid& sessionId, bool granted, bool always);
    void answerAskUserQuestion(const QUuid& sessionId, qint64 optionIndex, bool isFirst);
    // The transcription road: a finished prompt becomes a chat message and is sent to the
    // active session.
    void transcriptionReady(const QString& text, bool fromVoice);

private:
    void setupServices();
    void setupSessionManager();
    void setupHookServer();
    void setupDispatcherCallbacks();
    void installKeyboardMonitor();
    void sendPrompt(const QUuid& sessionId, const QString& text, bool isVoice);
    // Whether an answer to a menu is still to be typed into the session's terminal.
    bool isAnsweringMenu(const QUuid& sessionId) const;
    void createSession(const QString& name, const QUrl& path, const QString& type);
    // Reads, once per pass of the event loop, what the agent's screen says of a model request
    // it retries, and reports each change as the session's status.
    void agentShowedOutput(const QUuid& sessionId);
    void readRetryNotice(const QUuid& sessionId);

    SharedServices& m_shared;
    PlatformServicesConfig m_config;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ActionDispatcher> m_actionDispatcher;
    std::unique_ptr<ClaudeHooksInstaller> m_hooksInstaller;
    std::unique_ptr<AgentHookServer> m_agentHookServer;
    std::unique_ptr<AgentDetector> m_agentDetector;
    std::unique_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<BridgeActionHandler> m_bridgeActions;
    PromptOrigin m_promptOrigin;
    QSet<QString> m_toldUser;
    QSet<QUuid> m_screensToRead;
    QHash<QUuid, QString> m_retryNotices;
    EscapeKeyMonitor* m_keyboardMonitor = nullptr;
    std::unique_ptr<SpeechContextFeeder> m_speechContext;
};

} // namespace zelvio
