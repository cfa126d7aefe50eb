// What takes more than one of the manager's parts: launching a record, stopping, closing,
// clearing and deleting a session, and the running set across a quit.

#include "sessions/session_manager.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/uuid_text.h"
#include "sessions/agent_session_id.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace zelvio {

// The launcher keeps references to this object and to the configuration, so it is given the member
// `m_config` and not the parameter, which has been moved from by then.
SessionManager::SessionManager(SessionStore store, SessionManagerConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_library(std::move(store), m_config.homeDir)
    , m_running(m_config.sessionTimings.terminalStopDelay * 2)
    , m_launcher(*this, m_config)
{
    connect(&m_library, &SessionLibrary::savedProjectsChanged, this, &SessionManager::savedProjectsChanged);
    connect(&m_library, &SessionLibrary::savedSessionsChanged, this, &SessionManager::savedSessionsChanged);
    connect(&m_library, &SessionLibrary::selectedProjectIdChanged, this, &SessionManager::selectedProjectIdChanged);
    connect(&m_running, &RunningSessions::sessionsChanged, this, &SessionManager::runningSessionsChanged);
    connect(&m_running, &RunningSessions::endedSessionsChanged, this, &SessionManager::endedSessionsChanged);

    // The handler is looked up at each call, so it may be set after construction. Without one,
    // leaving a session is allowed.
    m_running.onConfirmLeavingSession = [this](const QUuid& id) {
        return !onConfirmLeavingSession || onConfirmLeavingSession(id);
    };
    // The launcher reads the same settings file that the library's store uses.
    m_launcher.setSettingsPath(m_library.store().settingsPath());
    m_launcher.onSessionClosed = [this](const QUuid& id) { sessionDidClose(id); };
    m_launcher.onStartFailed = [this](const QUuid& id, const QString& reason) { sessionStartFailed(id, reason); };
    m_launcher.onProviderEvent = [this](const AppEvent& event) { forwardProviderEvent(event); };
    m_launcher.onProviderSessionIdUpdated = [this](const QUuid& id, const QString& providerSessionId) {
        updateProviderSessionId(id, providerSessionId);
    };
}

SessionManager::~SessionManager() = default;

void SessionManager::setAppState(AppState* state)
{
    m_appState = state;
    m_running.setAppState(state);
    m_launcher.setAppState(state);
}

AppState* SessionManager::appState() const
{
    return m_appState;
}

void SessionManager::setTtsService(TTSServiceProtocol* service)
{
    m_launcher.setTtsService(service);
}

void SessionManager::setScheduler(ScheduleFunction scheduler)
{
    // Copied here before it is moved on, so that the manager's stop and restore delays and the
    // launcher's start delay run on the same scheduler.
    m_schedule = scheduler;
    m_launcher.setScheduler(std::move(scheduler));
}

void SessionManager::processEvent(const AppEvent& event)
{
    // Without a handler the event is dropped, so the methods here can report events
    // unconditionally.
    if (onProcessEvent)
        onProcessEvent(event);
}

void SessionManager::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)
{
    m_schedule(delay, context, std::move(work));
}

Project SessionManager::createProject(const QString& name, std::optional<ProjectColor> color)
{
    const Project project = m_library.createProject(name, color);
    processEvent(AppEvent::sessionsUpdated());
    return project;
}

void SessionManager::deleteProject(const Project& project, bool deleteSessions)
{
    m_library.deleteProject(project, deleteSessions);
    processEvent(AppEvent::sessionsUpdated());
}

void SessionManager::setupActivityListener()
{
    if (!onProcessEvent) {
        qCDebug(lcSessionManager, "setupActivityListener: actionDispatcher is nil");
        return;
    }
    qCDebug(lcSessionManager, "setupActivityListener: setting up the activity listener");
}

// Acts on two kinds of event that name a session: an agent's start, for its transcript path, and a
// user message, for the first activity. Everything else is ignored.
void SessionManager::handleDispatchedEvent(const AppEvent& event)
{
    if (!event.sessionId)
        return;
    if (const auto* started = std::get_if<event::AgentSessionStarted>(&event.type)) {
        if (started->info.transcriptPath)
            m_library.noteReportedTranscript(*event.sessionId, *started->info.transcriptPath);
        return;
    }
    if (!std::holds_alternative<event::UserMessage>(event.type))
        return;
    const QUuid sessionId = *event.sessionId;
    qCDebug(lcSessionManager, "Received userMessage for sessionId: %s", qPrintable(upperUuidText(sessionId)));
    // Put off to the next pass of the event loop, so the store write and its signals do not happen
    // in the middle of the dispatch. The identifier is copied because `event` is only a reference,
    // and with `this` as context the call lapses if the manager is destroyed first.
    QTimer::singleShot(0, this, [this, sessionId] { markActivityForSession(sessionId); });
}

void SessionManager::markActivityForSession(const QUuid& sessionId)
{
    qCDebug(lcSessionManager, "markActivityForSession: sessionId: %s", qPrintable(upperUuidText(sessionId)));
    // Only a session that is still running is stamped; it may have closed since the message was
    // dispatched.
    if (!runningSession(sessionId)) {
        qCDebug(lcSessionManager, "markActivityForSession: no session with sessionId %s",
                qPrintable(upperUuidText(sessionId)));
        return;
    }
    m_library.markFirstActivity(sessionId);
}

void SessionManager::createSession(const SessionConfig& config)
{
    // Done before the launch, so that the hooks are in place when the agent starts.
    if (onInstallHooks && !isOpenCodeSession(config))
        onInstallHooks(config.workingDirectoryPath());
    // The launch uses the saved copy, because only that one carries the sort order the snapshot
    // takes over.
    const SessionConfig saved = m_library.addSession(config);
    processEvent(AppEvent::sessionsUpdated());
    launchSession(saved, false);
}

void SessionManager::openSession(const SessionConfig& config, bool fromRemote)
{
    ZelvioSession* session = runningSession(config.id);
    if (!session) {
        launchSession(config, fromRemote);
        return;
    }
    // A remote request for a session that already runs must not change what the local user is
    // looking at.
    if (fromRemote)
        return;
    // Read before the switch, which replaces it; the sessionChanged event needs both identifiers.
    // If the switch returns false, nothing scrolls and no event is sent.
    const std::optional<QUuid> previous = activeSessionId();
    if (!setActiveSessionId(session->id()))
        return;
    session->terminalProvider()->scrollToBottom();
    processEvent(AppEvent::sessionChanged(session->id(), previous));
    processEvent(AppEvent::sessionsUpdated());
}

// Brings a record into the running set, the application state and the selection, and only then
// schedules its start. sessionStartFailed and sessionDidClose ignore an identifier that is not
// running, so a session has to be added before its program can report anything.
void SessionManager::launchSession(const SessionConfig& config, bool fromRemote)
{
    // There is at most one running session per record; launching it again only selects it, and a
    // remote launch does not even do that.
    if (ZelvioSession* running = runningSession(config.id)) {
        if (!fromRemote)
            setActiveSessionId(running->id());
        return;
    }
    // An end left from the previous run would make sessionDidClose keep the old reason instead of
    // recording the new end.
    m_running.forgetEnd(config.id);

    ZelvioSession* session = m_launcher.makeSession(config, this);
    if (onSessionRegistered)
        onSessionRegistered(config.id);
    m_running.add(session);

    qCDebug(lcSessionManager, "launchSession: Creating snapshot for session %s, fromRemote=%d",
            qPrintable(upperUuidText(config.id)), fromRemote);
    qCDebug(lcSessionManager, "appState is nil: %d", m_appState.isNull());
    if (m_appState) {
        // The snapshot has to exist before the agent names its session, since
        // associateAgentSession updates a snapshot but does not create one.
        SessionSnapshot snapshot(config.id);
        snapshot.name = config.name;
        snapshot.path = config.workingDirectoryPath();
        // A record that names no agent provider is shown as Claude Code.
        snapshot.sessionType = toString(config.agentProvider.value_or(AgentProviderType::ClaudeCode));
        snapshot.projectId = config.projectId;
        if (config.sortOrder)
            snapshot.sortOrder = *config.sortOrder;
        snapshot.isSessionStarting = true;
        snapshot.launchedFromRemote = fromRemote;
        m_appState->upsertSession(snapshot);
    }
    // A remote launch becomes the active session only when there is none; a local launch asks for
    // the selection every time.
    if (!fromRemote || !activeSessionId())
        setActiveSessionId(config.id);
    qCDebug(lcSessionManager, "Session snapshot created: %d", m_appState && m_appState->sessions().contains(config.id));
    qCDebug(lcSessionManager, "activeSessionId set to: %s",
            activeSessionId() ? qPrintable(upperUuidText(*activeSessionId())) : "nil");

    m_launcher.scheduleStart(session);

    processEvent(AppEvent::sessionStarting(config.id));
    qCDebug(lcSessionManager, "sessionStarting event dispatched");
    processEvent(AppEvent::sessionsUpdated());
}

void SessionManager::sessionStartFailed(const QUuid& sessionId, const QString& reason)
{
    const ZelvioSession* session = runningSession(sessionId);
    if (!session)
        return;
    qCCritical(lcSessionManager, "Session %s did not start: %s", qPrintable(session->config().name), qPrintable(reason));
    processEvent(AppEvent::error(QStringLiteral("%1: %2").arg(session->config().name, reason)));
    // Recorded before sessionDidClose, which would otherwise note an end with an empty reason. The
    // name is read above while the session is still in the running set.
    m_running.recordEnd(*session, reason);
    sessionDidClose(sessionId);
}

void SessionManager::forwardProviderEvent(const AppEvent& event)
{
    // The transcript the agent names at its start is the one to delete with the session.
    if (const auto* started = std::get_if<event::AgentSessionStarted>(&event.type); started && event.sessionId) {
        if (started->info.transcriptPath)
            m_library.noteReportedTranscript(*event.sessionId, *started->info.transcriptPath);
    }
    // Passed on only after the path is noted, so a handler that reacts by deleting the session
    // already finds it there.
    processEvent(event);
}

// Stores the agent's own session identifier in two places: the snapshot, for the running
// application, and the saved record, for later starts. Both need the session to be running and the
// application state to be set.
void SessionManager::associateAgentSession(const QUuid& sessionId, const QString& agentSessionId)
{
    const ZelvioSession* session = runningSession(sessionId);
    if (!session) {
        qCDebug(lcSessionManager, "associateAgentSession: no session %s", qPrintable(upperUuidText(sessionId)));
        return;
    }
    if (!m_appState) {
        qCDebug(lcSessionManager, "associateAgentSession: no app state");
        return;
    }
    if (!isAcceptableAgentSessionId(agentSessionId)) {
        qCWarning(lcSessionManager, "associateAgentSession: refused an agent session id that is not plain text");
        return;
    }
    const auto it = m_appState->sessions().constFind(sessionId);
    const bool hasSnapshot = it != m_appState->sessions().cend();
    // Without a snapshot there is no known identifier, so the early return below does not apply
    // and the saved record alone is updated.
    const std::optional<QString> current = hasSnapshot ? it->agentSessionId : std::nullopt;
    const bool isReady = hasSnapshot && it->isSessionReady;
    qCDebug(lcSessionManager, "associateAgentSession: sessionId=%s, currentAgentId=%s, isSessionReady=%d",
            qPrintable(upperUuidText(sessionId)), current ? qPrintable(*current) : "nil", isReady);
    // Both conditions must hold to skip the write. The same identifier is written again while the
    // session is not ready, and a different one replaces the old even when it is.
    if (current == agentSessionId && isReady) {
        qCDebug(lcSessionManager, "associateAgentSession: not saved (agent id already known or session ready)");
        return;
    }
    if (hasSnapshot)
        m_appState->updateSession(sessionId, [&](SessionSnapshot& snapshot) { snapshot.agentSessionId = agentSessionId; });
    updateProviderSessionId(sessionId, agentSessionId);
    qCInfo(lcSessionManager, "Associated agentSessionId %s with session %s", qPrintable(agentSessionId),
           qPrintable(session->config().name));
}

// Stops the program at once but unregisters the session only after `unregisterDelay`; `completion`
// follows that step. With a null session or a refusal by the user, `completion` is not called.
void SessionManager::stopSession(ZelvioSession* session, std::function<void()> completion)
{
    if (!session)
        return;
    // The user may stay with unsaved work instead; nothing is stopped then, and what was
    // to follow the stop does not happen either.
    if (session->isRunning() && !confirmLeavingSession(session->id()))
        return;
    // Cleared before the stop, so a second call during the delay does not ask the user again.
    session->setIsRunning(false);
    if (m_appState && m_appState->sessions().contains(session->id()))
        m_appState->updateSession(session->id(), [](SessionSnapshot& snapshot) { snapshot.isClosing = true; });
    session->stop();
    // The completion runs even when the manager is gone by then, so the context is the
    // application, not the manager.
    QObject* context = QCoreApplication::instance();
    // The session can be destroyed during the delay, so it is held weakly and its identifier is
    // copied now.
    schedule(m_config.unregisterDelay, context,
             [self = QPointer(this), weakSession = QPointer(session), id = session->id(), completion] {
                 // A second stop of the same session finds it already unregistered.
                 if (self && weakSession && self->runningSession(id) == weakSession)
                     self->unregisterSession(weakSession);
                 // Outside the check above, so every stop that was scheduled has its own
                 // completion called, even when another one has already unregistered the session.
                 if (completion)
                     completion();
             });
}

// Takes a deliberately stopped session out of everything that knows it. Unlike sessionDidClose, it
// records no end and moves the selection to another session.
void SessionManager::unregisterSession(ZelvioSession* session)
{
    const QUuid id = session->id();
    cleanupAgentProvider(session);
    // Sent while the session is still in the running set and the application state, so handlers
    // can look it up.
    processEvent(AppEvent::sessionClosed(id));
    if (onSessionUnregistered)
        onSessionUnregistered(id);
    // Has to be read before the removal, after which the selection may no longer name this
    // session.
    const bool wasActive = activeSessionId() == id;
    m_running.remove(id);
    if (wasActive)
        m_running.selectFirst();
    if (m_appState)
        m_appState->removeSession(id);
    processEvent(AppEvent::sessionsUpdated());
}

// Handles a program that ended by itself or failed to start. A repeated report finds no running
// session and returns, so the closing events are sent once.
void SessionManager::sessionDidClose(const QUuid& sessionId)
{
    ZelvioSession* session = runningSession(sessionId);
    if (!session)
        return;
    // Keeps the reason that sessionStartFailed has already recorded; any other end gets an empty
    // one.
    if (!m_running.hasEnded(sessionId))
        m_running.recordEnd(*session, {});
    cleanupAgentProvider(session);
    processEvent(AppEvent::sessionClosed(sessionId));
    processEvent(AppEvent::sessionsUpdated());
    const bool wasActive = activeSessionId() == sessionId;
    if (m_appState)
        m_appState->removeSession(sessionId);
    if (onSessionUnregistered)
        onSessionUnregistered(sessionId);
    m_running.remove(sessionId);
    // The user watching the agent sees why it ended rather than another session.
    if (wasActive && m_running.hasEnded(sessionId))
        setActiveSessionId(sessionId);
    else if (wasActive)
        m_running.selectFirst();
}

void SessionManager::cleanupAgentProvider(ZelvioSession* session)
{
    // This shared pointer keeps the provider alive once the session has let go of it.
    std::shared_ptr<AgentProvider> provider = session->agentProvider();
    if (!provider)
        return;
    // Detached before it is stopped, so if stopping leads back here for the same session, there is
    // no provider left and the call returns.
    session->setAgentProvider(nullptr);
    provider->stop();
    qCDebug(lcSessionManager, "AgentProvider cleaned up for session %s", qPrintable(session->config().name));
    // Dropped on a later pass: the provider may be in the middle of a call of its own.
    QTimer::singleShot(0, QCoreApplication::instance(), [provider] { });
}

// Applies `change` to a record whose session is not running, stopping it first if needed. If the
// user refuses the stop, neither `change` nor `completion` runs.
void SessionManager::changeAfterStop(const SessionConfig& config, std::function<void()> completion,
                                     std::function<void(SessionManager& self)> change)
{
    // Unlike the completion of a plain stop, this does nothing once the manager is gone, because
    // `change` needs it.
    auto run = [self = QPointer(this), completion = std::move(completion), change = std::move(change)] {
        if (!self)
            return;
        change(*self);
        self->processEvent(AppEvent::sessionsUpdated());
        if (completion)
            completion();
    };
    if (ZelvioSession* session = runningSession(config.id)) {
        // As the completion of the stop, the change comes after the session is unregistered, so a
        // transcript is not deleted while its agent is still in use.
        stopSession(session, std::move(run));
        return;
    }
    // With nothing to stop, the change and the completion run before this call returns.
    run();
}

void SessionManager::deleteSession(const SessionConfig& config, std::function<void()> completion)
{
    // The record is captured by value because the caller's reference may be gone when the delayed
    // change runs.
    changeAfterStop(config, std::move(completion), [config](SessionManager& self) {
        self.m_library.deleteSession(config);
        self.m_running.forgetEnd(config.id);
        // A session that ended by itself can still be the active one, since sessionDidClose leaves
        // it selected to show why it ended.
        if (self.activeSessionId() == config.id)
            self.m_running.selectFirst();
    });
}

void SessionManager::clearSession(const SessionConfig& config, std::function<void()> completion)
{
    changeAfterStop(config, std::move(completion),
                    [config](SessionManager& self) { self.m_library.clearAgentSession(config); });
}

void SessionManager::saveRunningSessionIds()
{
    QStringList ids;
    // The order of this list is the order in which restoreSessions launches them.
    for (const ZelvioSession* session : runningSessions())
        ids.append(upperUuidText(session->id()));
    auto settings = store().openSettings();
    settings->setValue(QLatin1String(lastRunningSessionIdsKey), ids);
    if (const auto active = activeSessionId())
        settings->setValue(QLatin1String(lastActiveSessionIdKey), upperUuidText(*active));
    else
        settings->remove(QLatin1String(lastActiveSessionIdKey));
    settings->sync();
}

// Stops everything without asking the user and without the delay that stopSession uses.
void SessionManager::stopAllSessions()
{
    // Must come first: once the running set is emptied below, there would be nothing left to save.
    saveRunningSessionIds();
    // The list is copied because takeAll empties the running set while these sessions are still
    // needed for retire.
    const QList<ZelvioSession*> sessions = runningSessions();
    for (ZelvioSession* session : sessions) {
        session->setIsRunning(false);
        session->stop();
    }
    for (const ZelvioSession* session : sessions)
        processEvent(AppEvent::sessionClosed(session->id()));
    m_running.takeAll();
    for (ZelvioSession* session : sessions)
        m_running.retire(session);
    setActiveSessionId(std::nullopt);
}

void SessionManager::restoreSessions()
{
    auto settings = store().openSettings();
    const QStringList ids = settings->value(QLatin1String(lastRunningSessionIdsKey)).toStringList();
    if (ids.isEmpty())
        return;
    const QString activeText = settings->value(QLatin1String(lastActiveSessionIdKey)).toString();
    // Removed and written out before anything is launched, so one saved set is restored once, even
    // if the application ends during the restore.
    settings->remove(QLatin1String(lastRunningSessionIdsKey));
    settings->remove(QLatin1String(lastActiveSessionIdKey));
    settings->sync();

    QList<SessionConfig> configs;
    for (const QString& text : ids) {
        // Text that is not an identifier is skipped, and so is a session whose record has been
        // deleted since.
        const auto id = uuidFromText(text);
        if (!id)
            continue;
        if (const std::optional<SessionConfig> saved = m_library.savedSession(*id))
            configs.append(*saved);
    }
    // restoreNext takes the first element without a check, so it must not be given an empty list.
    if (configs.isEmpty())
        return;
    schedule(std::chrono::milliseconds(0), this, [this, configs, active = uuidFromText(activeText)] {
        restoreNext(configs, active);
    });
}

// Launches one session per call and schedules the rest. Three records start at 0, 1 and 2 times
// `restoreSpacing` after the first call. `remaining` must not be empty.
void SessionManager::restoreNext(QList<SessionConfig> remaining, std::optional<QUuid> activeId)
{
    const SessionConfig next = remaining.takeFirst();
    launchSession(next, false);
    if (!remaining.isEmpty()) {
        schedule(m_config.restoreSpacing, this, [this, remaining, activeId] { restoreNext(remaining, activeId); });
        return;
    }
    // Each launch above selects its own session, so the saved one can only be selected after the
    // last. If it is not running, the selection stays as the launches left it.
    if (activeId && runningSession(*activeId))
        setActiveSessionId(*activeId);
}

} // namespace zelvio
