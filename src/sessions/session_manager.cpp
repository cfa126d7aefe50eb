#include "sessions/session_manager.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/uuid_text.h"
#include "state/app_state.h"

#include <QFile>
#include <QSet>
#include <QTimer>
#include <limits>

namespace zelvio {

SessionManager::SessionManager(SessionStore store, SessionManagerConfig config, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_config(std::move(config))
    , m_nextOpenCodePort(m_config.firstOpenCodePort)
{
    m_savedProjects = m_store.loadProjects();
    loadSessions();
}

SessionManager::~SessionManager() = default;

void SessionManager::setAppState(AppState* state)
{
    m_appState = state;
}

AppState* SessionManager::appState() const
{
    return m_appState;
}

void SessionManager::setTtsService(TTSServiceProtocol* service)
{
    m_ttsService.reset(service);
}

void SessionManager::processEvent(const AppEvent& event)
{
    if (onProcessEvent)
        onProcessEvent(event);
}

void SessionManager::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)
{
    m_schedule(delay, context, std::move(work));
}

void SessionManager::setSavedProjects(const QList<Project>& projects)
{
    if (m_savedProjects == projects)
        return;
    m_savedProjects = projects;
    emit savedProjectsChanged();
}

void SessionManager::setSavedSessions(const QList<SessionConfig>& sessions)
{
    if (m_savedSessions == sessions)
        return;
    m_savedSessions = sessions;
    emit savedSessionsChanged();
}

void SessionManager::setRunningSessions(QList<ZelvioSession*> sessions)
{
    m_runningSessions = std::move(sessions);
    emit runningSessionsChanged();
}

void SessionManager::setSelectedProjectId(std::optional<QUuid> id)
{
    if (m_selectedProjectId == id)
        return;
    m_selectedProjectId = id;
    emit selectedProjectIdChanged();
}

std::optional<QUuid> SessionManager::activeSessionId() const
{
    return m_appState ? m_appState->activeSessionId() : std::nullopt;
}

bool SessionManager::confirmLeavingSession(const QUuid& id) const
{
    return !onConfirmLeavingSession || onConfirmLeavingSession(id);
}

bool SessionManager::setActiveSessionId(std::optional<QUuid> id)
{
    if (!m_appState)
        return false;
    const std::optional<QUuid> old = m_appState->activeSessionId();
    // Only a session still running has work of the user's to lose; one on its way out
    // was asked about when it was stopped.
    const ZelvioSession* leaving = old && old != id ? runningSession(*old) : nullptr;
    if (leaving && leaving->isRunning() && !confirmLeavingSession(*old))
        return false;
    if (old && old != id && m_appState->sessions().contains(*old))
        m_appState->updateSession(*old, [](SessionSnapshot& snapshot) { snapshot.isSessionActive = false; });
    m_appState->setActiveSessionId(id);
    if (id && m_appState->sessions().contains(*id))
        m_appState->updateSession(*id, [](SessionSnapshot& snapshot) { snapshot.isSessionActive = true; });
    return true;
}

ZelvioSession* SessionManager::activeSession() const
{
    if (m_appState && m_appState->activeSessionId())
        return runningSession(*m_appState->activeSessionId());
    return m_runningSessions.isEmpty() ? nullptr : m_runningSessions.first();
}

ZelvioSession* SessionManager::runningSession(const QUuid& id) const
{
    for (ZelvioSession* session : m_runningSessions) {
        if (session->id() == id)
            return session;
    }
    return nullptr;
}

ZelvioSession* SessionManager::runningSession(const QString& agentSessionId) const
{
    if (!m_appState)
        return nullptr;
    const auto& sessions = m_appState->sessions();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        if (it->agentSessionId == agentSessionId)
            return runningSession(it.key());
    }
    return nullptr;
}

void SessionManager::selectFirstRunningSession()
{
    setActiveSessionId(m_runningSessions.isEmpty() ? std::nullopt : std::optional(m_runningSessions.first()->id()));
}

Project SessionManager::createProject(const QString& name, std::optional<ProjectColor> color)
{
    if (!color) {
        QList<ProjectColor> used;
        for (const Project& project : m_savedProjects)
            used.append(project.color);
        color = nextAvailableProjectColor(used);
    }
    Project project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.createdAt = m_clock();
    project.color = *color;
    project.icon = ProjectIcon::Folder;
    m_store.saveProject(project);
    setSavedProjects(m_store.loadProjects());
    processEvent(AppEvent::sessionsUpdated());
    return project;
}

void SessionManager::deleteProject(const Project& project, bool deleteSessions)
{
    if (project.customIconPath)
        QFile::remove(*project.customIconPath);
    m_store.deleteProject(project.id, deleteSessions);
    setSavedProjects(m_store.loadProjects());
    setSavedSessions(m_store.loadSessions());
    if (m_selectedProjectId == project.id)
        setSelectedProjectId(std::nullopt);
    processEvent(AppEvent::sessionsUpdated());
}

void SessionManager::moveProjects(const QList<int>& from, int to)
{
    QList<Project> projects = m_savedProjects;
    moveElements(projects, from, to);
    for (int i = 0; i < projects.size(); ++i)
        projects[i].sortOrder = i;
    setSavedProjects(projects);
    m_store.saveProjects(m_savedProjects);
}

void SessionManager::loadSessions()
{
    QList<SessionConfig> sessions = m_store.loadSessions();
    QSet<qint64> orders;
    for (const SessionConfig& session : sessions)
        orders.insert(session.sortOrder.value_or(std::numeric_limits<qint64>::max()));
    if (orders.size() != sessions.size()) {
        for (int i = 0; i < sessions.size(); ++i)
            sessions[i].sortOrder = i;
        m_store.saveSessions(sessions);
    }
    setSavedSessions(sessions);
}

void SessionManager::moveSessions(const QList<int>& from, int to, const QUuid& projectId)
{
    QList<SessionConfig> group;
    QList<SessionConfig> others;
    for (const SessionConfig& session : m_savedSessions)
        (session.projectId == projectId ? group : others).append(session);
    moveElements(group, from, to);
    QList<SessionConfig> sessions = others + group;
    for (int i = 0; i < sessions.size(); ++i)
        sessions[i].sortOrder = i;
    setSavedSessions(sessions);
    m_store.saveSessions(m_savedSessions);
}

void SessionManager::setupActivityListener()
{
    if (!onProcessEvent) {
        qCDebug(lcSessionManager, "setupActivityListener: actionDispatcher is nil");
        return;
    }
    qCDebug(lcSessionManager, "setupActivityListener: setting up the activity listener");
}

void SessionManager::handleDispatchedEvent(const AppEvent& event)
{
    if (!event.sessionId)
        return;
    if (const auto* started = std::get_if<event::AgentSessionStarted>(&event.type)) {
        if (started->info.transcriptPath)
            m_reportedTranscripts.insert(*event.sessionId, *started->info.transcriptPath);
        return;
    }
    if (!std::holds_alternative<event::UserMessage>(event.type))
        return;
    const QUuid sessionId = *event.sessionId;
    qCDebug(lcSessionManager, "Received userMessage for sessionId: %s", qPrintable(upperUuidText(sessionId)));
    QTimer::singleShot(0, this, [this, sessionId] { markActivityForSession(sessionId); });
}

void SessionManager::markActivityForSession(const QUuid& sessionId)
{
    qCDebug(lcSessionManager, "markActivityForSession: sessionId: %s", qPrintable(upperUuidText(sessionId)));
    ZelvioSession* session = runningSession(sessionId);
    if (!session) {
        qCDebug(lcSessionManager, "markActivityForSession: no session with sessionId %s",
                qPrintable(upperUuidText(sessionId)));
        return;
    }
    const auto saved = std::find_if(m_savedSessions.cbegin(), m_savedSessions.cend(),
                                    [&](const SessionConfig& config) { return config.id == sessionId; });
    if (saved == m_savedSessions.cend()) {
        qCDebug(lcSessionManager, "markActivityForSession: no config for session.id %s",
                qPrintable(upperUuidText(sessionId)));
        return;
    }
    if (saved->lastActivityAt) {
        qCDebug(lcSessionManager, "markActivityForSession: session already has activity: %s",
                qPrintable(saved->lastActivityAt->toDateTime().toString(Qt::ISODate)));
        return;
    }
    SessionConfig updated = *saved;
    updated.lastActivityAt = m_clock();
    m_store.saveSession(updated);
    setSavedSessions(m_store.loadSessions());
    qCDebug(lcSessionManager, "Marked activity for session: %s", qPrintable(session->config().name));
}

} // namespace zelvio
