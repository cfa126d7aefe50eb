#pragma once

#include "core/protocols/weak_service.h"
#include "sessions/project.h"
#include "sessions/running_sessions.h"
#include "sessions/session_config.h"
#include "sessions/session_launcher.h"
#include "sessions/session_library.h"
#include "sessions/session_manager_wiring.h"
#include "sessions/session_scheduler.h"
#include "sessions/session_store.h"
#include "sessions/zelvio_session.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

namespace zelvio {

class AppState;
class TTSServiceProtocol;
struct AppEvent;

// The one owner of the user's projects, the saved session records and the running
// sessions: it creates, opens, launches, stops, clears, deletes and restores them and
// reports what happened as application events. It keeps the three apart, the records in a
// SessionLibrary, the making of session objects in a SessionLauncher, the running ones in
// RunningSessions, and does what takes more than one of them.
//
// It reaches the rest of the application only through the callbacks of its wiring, which
// the container sets; an unset callback makes its step do nothing. Main thread only;
// delayed work holds the manager and its sessions weakly.
class SessionManager : public QObject, public SessionManagerWiring {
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

    // --- Wiring (set by the container, besides the callbacks) ---

    void setAppState(AppState* state);
    AppState* appState() const;
    void setTtsService(TTSServiceProtocol* service);
    // The hook server's per-run token, put into every session's environment.
    void setHookToken(const QByteArray& token) { m_launcher.setHookToken(token); }
    void setScheduler(ScheduleFunction scheduler);
    void setClock(std::function<TaskDate()> clock) { m_library.setClock(std::move(clock)); }

    const SessionStore& store() const { return m_library.store(); }
    const SessionManagerConfig& config() const { return m_config; }

    // --- State ---

    const QList<Project>& savedProjects() const { return m_library.savedProjects(); }
    void setSavedProjects(const QList<Project>& projects) { m_library.setSavedProjects(projects); }
    const QList<SessionConfig>& savedSessions() const { return m_library.savedSessions(); }
    void setSavedSessions(const QList<SessionConfig>& sessions) { m_library.setSavedSessions(sessions); }
    const QList<ZelvioSession*>& runningSessions() const { return m_running.sessions(); }
    std::optional<QUuid> selectedProjectId() const { return m_library.selectedProjectId(); }
    void setSelectedProjectId(std::optional<QUuid> id) { m_library.setSelectedProjectId(id); }
    qint64 nextOpenCodePort() const { return m_launcher.nextOpenCodePort(); }

    // The active session lives in the application state; these keep the snapshots' flags in
    // step with it. Nothing happens without an application state.
    std::optional<QUuid> activeSessionId() const { return m_running.activeSessionId(); }
    // Moving away from the running active session asks onConfirmLeavingSession first; false
    // when the user stayed, and then nothing changed. stopSession asks it too.
    bool setActiveSessionId(std::optional<QUuid> id) { return m_running.setActiveSessionId(id); }
    // True when nothing of the session's unsaved work is lost by leaving it (or the user
    // lets it go).
    bool confirmLeavingSession(const QUuid& id) const { return m_running.confirmLeavingSession(id); }
    // The running active session; without an application state or an active session, the
    // oldest running one.
    ZelvioSession* activeSession() const { return m_running.activeSession(); }
    ZelvioSession* runningSession(const QUuid& id) const { return m_running.find(id); }
    ZelvioSession* runningSession(const QString& agentSessionId) const { return m_running.findByAgentSessionId(agentSessionId); }

    // An agent whose program ended by itself (it exited, or could not start): the window
    // shows why until the session starts again or is deleted.
    using EndedSession = RunningSessions::EndedSession;
    std::optional<EndedSession> endedSession(const QUuid& id) const { return m_running.endedSession(id); }

    // --- Projects and saved sessions ---

    Project createProject(const QString& name, std::optional<ProjectColor> color = std::nullopt);
    void deleteProject(const Project& project, bool deleteSessions);
    void moveProjects(const QList<int>& from, int to) { m_library.moveProjects(from, to); }
    // Reloads the saved sessions, renumbering them when their orders are not all distinct.
    void loadSessions() { m_library.loadSessions(); }
    void moveSessions(const QList<int>& from, int to, const QUuid& projectId) { m_library.moveSessions(from, to, projectId); }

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
    std::optional<qint64> nextAvailableOpenCodePort() { return m_launcher.nextAvailableOpenCodePort(); }
    static bool isPortAvailable(qint64 port) { return SessionLauncher::isPortAvailable(port); }
    void associateAgentSession(const QUuid& sessionId, const QString& agentSessionId);
    void updateProviderSessionId(const QUuid& sessionId, const QString& providerSessionId)
    {
        m_library.updateProviderSessionId(sessionId, providerSessionId);
    }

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
    void deleteAgentTranscript(const SessionConfig& config) { m_library.deleteAgentTranscript(config); }
    void saveRunningSessionIds();
    void stopAllSessions();
    void restoreSessions();

    // The folder agents keep their transcripts in.
    QString transcriptsRoot() const { return m_library.transcriptsRoot(); }

signals:
    void savedProjectsChanged();
    void savedSessionsChanged();
    void runningSessionsChanged();
    void selectedProjectIdChanged();
    void endedSessionsChanged();

private:
    void processEvent(const AppEvent& event);
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work);
    void forwardProviderEvent(const AppEvent& event);
    void sessionStartFailed(const QUuid& sessionId, const QString& reason);
    void restoreNext(QList<SessionConfig> remaining, std::optional<QUuid> activeId);
    // Once the session of `config` has stopped (at once when it does not run) and while the
    // manager exists: `change` edits what is saved, the new list is announced, `completion` runs.
    void changeAfterStop(const SessionConfig& config, std::function<void()> completion,
                         std::function<void(SessionManager& self)> change);

    SessionManagerConfig m_config;
    SessionLibrary m_library;
    RunningSessions m_running;
    SessionLauncher m_launcher;
    QPointer<AppState> m_appState;
    ScheduleFunction m_schedule = timerScheduler();
};

} // namespace zelvio
