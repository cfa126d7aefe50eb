#pragma once

#include "core/agent_provider_type.h"
#include "core/protocols/weak_service.h"
#include "sessions/project.h"
#include "sessions/session_config.h"
#include "sessions/session_scheduler.h"
#include "sessions/session_store.h"
#include "sessions/zelvio_session.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelvio {

class AgentProvider;
class AppState;
class TTSServiceProtocol;
struct AppEvent;

struct SessionManagerConfig {
    // OpenCode agents get ports from here upward; a port once given is never handed out
    // again in this process.
    qint64 firstOpenCodePort = 9900;
    // A launched session's program starts this long after the launch.
    std::chrono::milliseconds startDelay { 50 };
    // An OpenCode provider connects this long after the launch.
    std::chrono::milliseconds openCodeConnectDelay { 2000 };
    // A stopped session is forgotten this long after the stop, once its program had time
    // to end.
    std::chrono::milliseconds unregisterDelay { 200 };
    // Sessions restored at start are launched this far apart.
    std::chrono::milliseconds restoreSpacing { 2000 };
    ZelvioSessionTimings sessionTimings {};
    // Empty: the user's home folder (agents keep their transcripts below it).
    QString homeDir {};
};

// What the container needs to make an agent provider for a session.
struct AgentProviderRequest {
    AgentProviderType type = AgentProviderType::ClaudeCode;
    // Upper-case UUID text.
    QString sessionId;
    QString workingDirectory;
    QString name;
    // The language an OpenCode agent is told to answer in.
    QString preferredLanguage;
};

using AgentProviderFactory = std::function<std::shared_ptr<AgentProvider>(const AgentProviderRequest&)>;

// The connection step of an OpenCode provider.
// The files a Claude Code session's agent is started with, each in the private runtime folder.
struct AgentSessionFiles {
    std::optional<QString> settingsPath;    // "--settings": the hooks and Zelvio's own tools
    std::optional<QString> mcpConfigPath;   // "--mcp-config": the bridge
};

struct OpenCodeConnection {
    qint64 port = 0;
    std::optional<QString> providerSessionId;
    QString workingDirectory;
    QString name;
    // Called once the attempt ended, whatever its outcome.
    std::function<void()> done;
    // Told true while the agent's server is waited for longer than usual, false once it answers.
    std::function<void(bool isWaiting)> waitingForServer;
};

// The one owner of the user's projects, the saved session records and the running
// sessions: it creates, opens, launches, stops, clears, deletes and restores them and
// reports what happened as application events.
//
// It reaches the rest of the application only through the callbacks below, which the
// container sets; an unset callback makes its step do nothing. Main thread only; delayed
// work holds the manager and its sessions weakly.
class SessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<zelvio::Project> savedProjects READ savedProjects WRITE setSavedProjects NOTIFY savedProjectsChanged)
    Q_PROPERTY(QList<zelvio::SessionConfig> savedSessions READ savedSessions WRITE setSavedSessions NOTIFY savedSessionsChanged)
    Q_PROPERTY(QList<zelvio::ZelvioSession*> runningSessions READ runningSessions NOTIFY runningSessionsChanged)
    Q_PROPERTY(std::optional<QUuid> selectedProjectId READ selectedProjectId WRITE setSelectedProjectId NOTIFY selectedProjectIdChanged)

public:
    static constexpr const char* lastRunningSessionIdsKey = "lastRunningSessionIds";
    static constexpr const char* lastActiveSessionIdKey = "lastActiveSessionId";

    explicit SessionManager(SessionStore store = SessionStore(), SessionManagerConfig config = {},
                            QObject* parent = nullptr);
    ~SessionManager() override;

    // --- Wiring (set by the container) ---

    // The dispatcher's processEvent.
    std::function<void(const AppEvent&)> onProcessEvent;
    // The hooks installer: clears what earlier versions left in the folder.
    std::function<void(const QString& projectDir)> onInstallHooks;
    // Writes a Claude Code session's own settings and MCP registration into the private
    // runtime folder and answers their paths; none when they could not be written there.
    std::function<AgentSessionFiles(const QString& projectDir, const QString& sessionId)> onInstallAgentFiles;
    // A session's task list could not be saved in its folder; the change stays in memory.
    std::function<void(const QString& projectDir, const QString& reason)> onTasksNotSaved;
    // Zelvio's MCP server as an entry of OpenCode's "mcp" config for the session with this id
    // (upper-case UUID text); none when the bridge is missing. OpenCode sessions get their
    // tools this way: the folder's Claude Code files are not theirs.
    std::function<std::optional<QJsonObject>(const QString& sessionId)> onOpenCodeMCPServer;
    // The agent detector: the executable found for an agent kind.
    std::function<std::optional<QString>(AgentProviderType)> onFindAgentExecutable;
    // Makes the provider of an agent session; none when its dependencies are missing.
    AgentProviderFactory providerFactory;
    std::function<void(AgentProvider& provider, const OpenCodeConnection& connection)> onConnectOpenCode;
    // The companion link.
    std::function<void(const QUuid&)> onSessionRegistered;
    std::function<void(const QUuid&)> onSessionUnregistered;
    // The window, asked before it stops showing a session whose unsaved work would be lost:
    // false when the user stays. None: nothing to lose.
    std::function<bool(const QUuid& sessionId)> onConfirmLeavingSession;
    std::function<void(const QUuid&, const QString& slot, const QByteArray&)> onTerminalOutput;
    // The agent's terminal of a session showed output (its screen may say something new).
    std::function<void(const QUuid&)> onAgentOutput;
    // Handed on to the agent providers. Whether the prompt just sent to that session was spoken.
    std::function<void(const QUuid& sessionId, bool)> onSetLastMessageFromVoice;
    std::function<std::optional<QString>(const QString&)> onGetPendingMessageId;
    // Whether an answer to the agent's permission menu is still to be typed into the session's
    // terminal: text typed meanwhile would go to the menu.
    std::function<bool(const QUuid& sessionId)> onIsTypingPermissionAnswer;
    // The speech language ("es"): the synced setting, else the system's.
    std::function<QString()> onGetSpeechLanguage;
    // Makes each session's terminal.
    ZelvioSession::TerminalFactory terminalFactory;
    ZelvioSession::GitStatusProbe gitStatusProbe;

    void setAppState(AppState* state);
    AppState* appState() const;
    void setTtsService(TTSServiceProtocol* service);
    // The hook server's per-run token, put into every session's environment.
    void setHookToken(const QByteArray& token) { m_hookToken = token; }
    void setScheduler(ScheduleFunction scheduler) { m_schedule = std::move(scheduler); }
    void setClock(std::function<TaskDate()> clock) { m_clock = std::move(clock); }

    const SessionStore& store() const { return m_store; }
    const SessionManagerConfig& config() const { return m_config; }

    // --- State ---

    const QList<Project>& savedProjects() const { return m_savedProjects; }
    void setSavedProjects(const QList<Project>& projects);
    const QList<SessionConfig>& savedSessions() const { return m_savedSessions; }
    void setSavedSessions(const QList<SessionConfig>& sessions);
    const QList<ZelvioSession*>& runningSessions() const { return m_runningSessions; }
    std::optional<QUuid> selectedProjectId() const { return m_selectedProjectId; }
    void setSelectedProjectId(std::optional<QUuid> id);
    qint64 nextOpenCodePort() const { return m_nextOpenCodePort; }

    // The active session lives in the application state; these keep the snapshots' flags in
    // step with it. Nothing happens without an application state.
    std::optional<QUuid> activeSessionId() const;
    // Moving away from the running active session asks onConfirmLeavingSession first; false
    // when the user stayed, and then nothing changed. stopSession asks it too.
    bool setActiveSessionId(std::optional<QUuid> id);
    // True when nothing of the session's unsaved work is lost by leaving it (or the user
    // lets it go).
    bool confirmLeavingSession(const QUuid& id) const;
    // The running active session; without an application state or an active session, the
    // oldest running one.
    ZelvioSession* activeSession() const;
    ZelvioSession* runningSession(const QUuid& id) const;
    ZelvioSession* runningSession(const QString& agentSessionId) const;

    // An agent whose program ended by itself (it exited, or could not start): the window
    // shows why until the session starts again or is deleted.
    struct EndedSession {
        QString name;
        std::optional<int> exitCode;
        // The last lines of its terminal, or why it could not start.
        QString lastLines;
    };
    std::optional<EndedSession> endedSession(const QUuid& id) const;

    // --- Projects and saved sessions ---

    Project createProject(const QString& name, std::optional<ProjectColor> color = std::nullopt);
    void deleteProject(const Project& project, bool deleteSessions);
    void moveProjects(const QList<int>& from, int to);
    // Reloads the saved sessions, renumbering them when their orders are not all distinct.
    void loadSessions();
    void moveSessions(const QList<int>& from, int to, const QUuid& projectId);

    // Every event the dispatcher publishes: a user message marks its session's first
    // activity (later, on the main queue); an agent's start names its transcript file.
    void setupActivityListener();
    void handleDispatchedEvent(const AppEvent& event);
    void markActivityForSession(const QUuid& sessionId);

    // --- Launching ---

    void createSession(const SessionConfig& config);
    void openSession(const SessionConfig& config, bool fromRemote);
    void launchSession(const SessionConfig& config, bool fromRemote);
    // The next free port from nextOpenCodePort upward; none when no port up to 65535 is free.
    std::optional<qint64> nextAvailableOpenCodePort();
    static bool isPortAvailable(qint64 port);
    void associateAgentSession(const QUuid& sessionId, const QString& agentSessionId);
    void updateProviderSessionId(const QUuid& sessionId, const QString& providerSessionId);

    // --- Stopping, deleting and restoring ---

    void stopSession(ZelvioSession* session, std::function<void()> completion = {});
    void unregisterSession(ZelvioSession* session);
    void sessionDidClose(const QUuid& sessionId);
    void cleanupAgentProvider(ZelvioSession* session);
    // Stops the session when it runs, deletes its agent transcript and removes its record.
    void deleteSession(const SessionConfig& config, std::function<void()> completion = {});
    // Stops the session when it runs, deletes its agent transcript and forgets its agent
    // session, keeping the record: its next start begins a new conversation.
    void clearSession(const SessionConfig& config, std::function<void()> completion = {});
    void deleteAgentTranscript(const SessionConfig& config);
    void saveRunningSessionIds();
    void stopAllSessions();
    void restoreSessions();

    // The folder agents keep their transcripts in.
    QString transcriptsRoot() const;

signals:
    void savedProjectsChanged();
    void savedSessionsChanged();
    void runningSessionsChanged();
    void selectedProjectIdChanged();
    void endedSessionsChanged();

private:
    void processEvent(const AppEvent& event);
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work);
    void setRunningSessions(QList<ZelvioSession*> sessions);
    void removeRunningSession(const QUuid& id);
    // Moves the selection to the oldest running session, or none.
    void selectFirstRunningSession();
    void createProvider(ZelvioSession* session, const SessionConfig& config);
    void forwardProviderEvent(const AppEvent& event);
    void sessionStartFailed(const QUuid& sessionId, const QString& reason);
    // Keeps what an agent that ended by itself left on its screen (`reason` when it could not
    // start at all).
    void recordEnd(const ZelvioSession& session, const QString& reason);
    void forgetEnd(const QUuid& id);
    // The session leaves for good once its terminal had time to stop.
    void retire(ZelvioSession* session);
    void restoreNext(QList<SessionConfig> remaining, std::optional<QUuid> activeId);
    std::optional<QString> transcriptPathFor(const SessionConfig& config) const;
    // Once the session of `config` has stopped (at once when it does not run) and while the
    // manager exists: `change` edits what is saved, the new list is announced, `completion` runs.
    void changeAfterStop(const SessionConfig& config, std::function<void()> completion,
                         std::function<void(SessionManager& self)> change);
    QString preferredLanguage(const ZelvioSession& session) const;

    SessionStore m_store;
    SessionManagerConfig m_config;
    QList<Project> m_savedProjects;
    QList<SessionConfig> m_savedSessions;
    QList<ZelvioSession*> m_runningSessions;
    std::optional<QUuid> m_selectedProjectId;
    qint64 m_nextOpenCodePort;
    QPointer<AppState> m_appState;
    WeakService<TTSServiceProtocol> m_ttsService;
    QByteArray m_hookToken;
    ScheduleFunction m_schedule = timerScheduler();
    std::function<TaskDate()> m_clock = &TaskDate::now;
    // The transcript file each agent session reported when it started, by session.
    QHash<QUuid, QString> m_reportedTranscripts;
    QHash<QUuid, EndedSession> m_endedSessions;
};

// Moves the elements at `from` to before position `to` (counted before the move), keeping
// their order. Positions out of range are ignored.
template<typename T>
void moveElements(QList<T>& list, const QList<int>& from, int to)
{
    QList<int> positions;
    for (const int position : from) {
        if (position >= 0 && position < list.size() && !positions.contains(position))
            positions.append(position);
    }
    std::sort(positions.begin(), positions.end());
    QList<T> moved;
    int destination = std::clamp(to, 0, int(list.size()));
    for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
        moved.prepend(list.takeAt(*it));
        if (*it < destination)
            --destination;
    }
    for (int i = 0; i < moved.size(); ++i)
        list.insert(destination + i, moved.at(i));
}

} // namespace zelvio
