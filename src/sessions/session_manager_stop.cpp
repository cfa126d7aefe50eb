// Stopping, forgetting, clearing and deleting sessions; the running set across a quit.

#include "sessions/session_manager.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/uuid_text.h"
#include "sessions/agent_session_id.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace zelvio {

namespace {

// The folder itself or something inside it, after symbolic links are resolved.
bool isInside(const QString& path, const QString& root)
{
    // The slash after the root keeps a sibling out: with root "/a/projects", "/a/projects2/x" does
    // not match. An empty root is refused first, since every absolute path would then count as
    // inside.
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

} // namespace

// Publishes a list without the session before retiring the object, so the running set no longer
// holds the pointer when deletion comes. With an unknown id the same sessions are set again and
// nothing is retired.
void SessionManager::removeRunningSession(const QUuid& id)
{
    QList<ZelvioSession*> remaining;
    ZelvioSession* removed = nullptr;
    for (ZelvioSession* session : m_runningSessions) {
        if (session->id() == id)
            removed = session;
        else
            remaining.append(session);
    }
    setRunningSessions(remaining);
    if (removed)
        retire(removed);
}

// The session is also the timer's context, so if something destroys it earlier the deletion is
// dropped instead of reaching a dead object.
void SessionManager::retire(ZelvioSession* session)
{
    // Its terminal's delayed stop must still run; the object goes after that.
    QTimer::singleShot(m_config.sessionTimings.terminalStopDelay * 2, session, [session] { session->deleteLater(); });
}

// Works in two steps: the program is told to stop now, and the session is unregistered after
// unregisterDelay, 200 ms by default. A null session or a user who stays returns early without
// running the completion.
void SessionManager::stopSession(ZelvioSession* session, std::function<void()> completion)
{
    if (!session)
        return;
    // The user may stay with unsaved work instead; nothing is stopped then, and what was
    // to follow the stop does not happen either.
    if (session->isRunning() && !confirmLeavingSession(session->id()))
        return;
    session->setIsRunning(false);
    // The snapshot is only marked here; unregisterSession removes it once the delay is over.
    if (m_appState && m_appState->sessions().contains(session->id()))
        m_appState->updateSession(session->id(), [](SessionSnapshot& snapshot) { snapshot.isClosing = true; });
    session->stop();
    // The completion runs even when the manager is gone by then, so the context is the
    // application, not the manager.
    QObject* context = QCoreApplication::instance();
    // The id is copied because the session may be destroyed during the wait. Its QPointer is null
    // then, the unregistering is skipped and only the completion runs.
    schedule(m_config.unregisterDelay, context,
             [self = QPointer(this), weakSession = QPointer(session), id = session->id(), completion] {
                 // A second stop of the same session finds it already unregistered.
                 if (self && weakSession && self->runningSession(id) == weakSession)
                     self->unregisterSession(weakSession);
                 if (completion)
                     completion();
             });
}

// Undoes a registration in one pass, with the session still listed while its provider is stopped
// and the close is announced. Removal from the list comes before the new selection, so that the
// choice is made among the sessions that remain.
void SessionManager::unregisterSession(ZelvioSession* session)
{
    const QUuid id = session->id();
    cleanupAgentProvider(session);
    processEvent(AppEvent::sessionClosed(id));
    if (onSessionUnregistered)
        onSessionUnregistered(id);
    const bool wasActive = activeSessionId() == id;
    removeRunningSession(id);
    if (wasActive)
        selectFirstRunningSession();
    if (m_appState)
        m_appState->removeSession(id);
    processEvent(AppEvent::sessionsUpdated());
}

// Answers a copy, so what the caller holds stays valid after forgetEnd drops the record.
std::optional<SessionManager::EndedSession> SessionManager::endedSession(const QUuid& id) const
{
    const auto it = m_endedSessions.constFind(id);
    if (it == m_endedSessions.cend())
        return std::nullopt;
    return *it;
}

// Keeps what the user needs to see about an agent that ended, keyed by session id; a second record
// for the same id replaces the first. Other session types leave no record.
void SessionManager::recordEnd(const ZelvioSession& session, const QString& reason)
{
    if (session.config().type != SessionType::Agent)
        return;
    // Enough lines for an error message and the command that failed, not a whole screen.
    constexpr int shownLines = 12;
    EndedSession ended { session.config().name, session.exitCode(), session.lastTerminalLines(shownLines) };
    // The reason goes above the terminal text: "lost" with lines "a" and "b" gives "lost", "a",
    // "b". Without terminal text the reason stands alone, with no trailing line break.
    if (!reason.isEmpty())
        ended.lastLines = ended.lastLines.isEmpty() ? reason : reason + QLatin1Char('\n') + ended.lastLines;
    qCWarning(lcSessionManager, "Agent of session %s ended by itself (exit status %s)", qPrintable(ended.name),
              ended.exitCode ? qPrintable(QString::number(*ended.exitCode)) : "unknown");
    m_endedSessions.insert(session.id(), ended);
    emit endedSessionsChanged();
}

void SessionManager::forgetEnd(const QUuid& id)
{
    // The signal is sent only when a record was really removed, so forgetting an unknown id stays
    // silent.
    if (m_endedSessions.remove(id))
        emit endedSessionsChanged();
}

// Takes a closed session out at once, without the question or the delay of stopSession. If it is
// no longer in the running set there is nothing left to do, and a delayed unregistering that fires
// later likewise finds it gone.
void SessionManager::sessionDidClose(const QUuid& sessionId)
{
    ZelvioSession* session = runningSession(sessionId);
    if (!session)
        return;
    // A record made earlier may carry a reason, which a second one with an empty reason would
    // overwrite. The terminal lines are read now, while the session is still whole.
    if (!m_endedSessions.contains(sessionId))
        recordEnd(*session, {});
    cleanupAgentProvider(session);
    processEvent(AppEvent::sessionClosed(sessionId));
    processEvent(AppEvent::sessionsUpdated());
    // Read before the removal, because the choice below depends on it. A session that is not an
    // agent has no end record, so closing it while active moves on to the first running session.
    const bool wasActive = activeSessionId() == sessionId;
    if (m_appState)
        m_appState->removeSession(sessionId);
    if (onSessionUnregistered)
        onSessionUnregistered(sessionId);
    removeRunningSession(sessionId);
    // The user watching the agent sees why it ended rather than another session.
    if (wasActive && m_endedSessions.contains(sessionId))
        setActiveSessionId(sessionId);
    else if (wasActive)
        selectFirstRunningSession();
}

// Detaches the provider before stopping it, so code reached from stop() already finds the session
// without one. This also makes a second cleanup of the same session return early.
void SessionManager::cleanupAgentProvider(ZelvioSession* session)
{
    std::shared_ptr<AgentProvider> provider = session->agentProvider();
    if (!provider)
        return;
    session->setAgentProvider(nullptr);
    provider->stop();
    qCDebug(lcSessionManager, "AgentProvider cleaned up for session %s", qPrintable(session->config().name));
    // Dropped on a later pass: the provider may be in the middle of a call of its own.
    QTimer::singleShot(0, QCoreApplication::instance(), [provider] { });
}

// Runs the change at once for a session that is not running, otherwise as the completion of its
// stop. If the user chooses to stay, neither the change nor the completion happens.
void SessionManager::changeAfterStop(const SessionConfig& config, std::function<void()> completion,
                                     std::function<void(SessionManager& self)> change)
{
    // Unlike in stopSession, the completion is dropped too when the manager is gone, because the
    // change it should follow could not be made.
    auto run = [self = QPointer(this), completion = std::move(completion), change = std::move(change)] {
        if (!self)
            return;
        change(*self);
        self->processEvent(AppEvent::sessionsUpdated());
        if (completion)
            completion();
    };
    if (ZelvioSession* session = runningSession(config.id)) {
        stopSession(session, std::move(run));
        return;
    }
    run();
}

void SessionManager::deleteSession(const SessionConfig& config, std::function<void()> completion)
{
    changeAfterStop(config, std::move(completion), [config](SessionManager& self) {
        // Comes before the entry in m_reportedTranscripts is removed below, since the search for
        // the transcript tries that path first.
        self.deleteAgentTranscript(config);
        QList<SessionConfig> sessions = self.m_store.loadSessions();
        sessions.removeIf([&](const SessionConfig& saved) { return saved.id == config.id; });
        self.m_store.saveSessions(sessions);
        // Loading again after the save makes the list in memory match what was stored, in its
        // sorted order.
        self.setSavedSessions(self.m_store.loadSessions());
        self.m_reportedTranscripts.remove(config.id);
        self.forgetEnd(config.id);
        // A session that was running gave up the active place in unregisterSession. This covers
        // one that has ended but is still shown, as sessionDidClose leaves it.
        if (self.activeSessionId() == config.id)
            self.selectFirstRunningSession();
    });
}

// Keeps the saved session but deletes its transcript and forgets the agent session id, so the
// record no longer refers to the deleted conversation.
void SessionManager::clearSession(const SessionConfig& config, std::function<void()> completion)
{
    changeAfterStop(config, std::move(completion), [config](SessionManager& self) {
        // The saved record may know the agent session better than the caller's copy.
        const auto saved = std::find_if(self.m_savedSessions.cbegin(), self.m_savedSessions.cend(),
                                        [&](const SessionConfig& s) { return s.id == config.id; });
        // The saved record wins and the caller's copy only fills in a missing id. If the saved one
        // has none and the caller has "abc", the transcript of "abc" is deleted.
        SessionConfig current = saved != self.m_savedSessions.cend() ? *saved : config;
        if (!current.providerSessionId)
            current.providerSessionId = config.providerSessionId;
        self.deleteAgentTranscript(current);
        self.m_reportedTranscripts.remove(config.id);
        // Without a saved record or an id there is nothing to reset, and saveSession would add a
        // record that was not there. The iterator points into m_savedSessions, so it must not be
        // used after the list is set below.
        if (saved != self.m_savedSessions.cend() && current.providerSessionId) {
            current.providerSessionId.reset();
            self.m_store.saveSession(current);
            self.setSavedSessions(self.m_store.loadSessions());
        }
    });
}

QString SessionManager::transcriptsRoot() const
{
    const QString home = m_config.homeDir.isEmpty() ? QDir::homePath() : m_config.homeDir;
    return home + QStringLiteral("/.claude/projects");
}

// Tries three places in turn: the reported path, the folder derived from the working directory,
// then each folder below the root. The caller must have checked that providerSessionId is set, as
// it is dereferenced here unconditionally.
std::optional<QString> SessionManager::transcriptPathFor(const SessionConfig& config) const
{
    const QString agentSessionId = *config.providerSessionId;
    const QString fileName = agentSessionId + QStringLiteral(".jsonl");
    // The canonical path is empty when the folder does not exist, which ends the search.
    const QString root = QFileInfo(transcriptsRoot()).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    // Only a regular file named after the agent session, in a folder below the root, is
    // ever removed: the reported path comes from outside and the folder may hold links.
    const auto acceptable = [&](const QString& path) -> std::optional<QString> {
        const QFileInfo info(path);
        // isFile() follows links, so a link to a regular file would pass without the separate
        // isSymLink() test.
        if (info.fileName() != fileName || info.isSymLink() || !info.isFile())
            return std::nullopt;
        // Resolving the parent folder exposes a linked folder that leads out of the root. A file
        // lying directly in the root is refused as well.
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (folder == root || !isInside(folder, root))
            return std::nullopt;
        return folder + QLatin1Char('/') + fileName;
    };

    if (const auto reported = m_reportedTranscripts.constFind(config.id); reported != m_reportedTranscripts.cend()) {
        if (const auto path = acceptable(*reported))
            return path;
    }
    QString folderName = config.workingDirectoryPath();
    // For example "/home/u/app" becomes "-home-u-app".
    folderName.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (const auto path = acceptable(root + QLatin1Char('/') + folderName + QLatin1Char('/') + fileName))
        return path;
    // The agent names its folders after the project path with more than the slashes
    // replaced; the session identifier is unique, so look for it in each of them.
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        if (const auto path = acceptable(root + QLatin1Char('/') + folder + QLatin1Char('/') + fileName))
            return path;
    }
    return std::nullopt;
}

void SessionManager::deleteAgentTranscript(const SessionConfig& config)
{
    if (!config.providerSessionId) {
        qCDebug(lcSessionManager, "No providerSessionId: the Claude transcript cannot be deleted");
        return;
    }
    // The id becomes part of a file name, so it is checked before transcriptPathFor builds any
    // path from it.
    if (!isAcceptableAgentSessionId(*config.providerSessionId)) {
        qCWarning(lcSessionManager, "Not deleting a transcript for an agent session id that is not plain text");
        return;
    }
    const auto path = transcriptPathFor(config);
    if (!path)
        return;
    QFile file(*path);
    if (file.remove())
        qCInfo(lcSessionManager, "Claude session file deleted: %s", qPrintable(QFileInfo(*path).fileName()));
    else
        qCCritical(lcSessionManager, "Could not delete the session file: %s", qPrintable(file.errorString()));
}

// Writes the running ids in list order for restoreSessions to read at the next start. Without an
// active session the old key is removed, so a stale choice is not restored.
void SessionManager::saveRunningSessionIds()
{
    QStringList ids;
    for (const ZelvioSession* session : m_runningSessions)
        ids.append(upperUuidText(session->id()));
    auto settings = m_store.openSettings();
    settings->setValue(QLatin1String(lastRunningSessionIdsKey), ids);
    if (const auto active = activeSessionId())
        settings->setValue(QLatin1String(lastActiveSessionIdKey), upperUuidText(*active));
    else
        settings->remove(QLatin1String(lastActiveSessionIdKey));
    settings->sync();
}

// The ids are saved first because the running set is emptied below. Nobody is asked and nothing
// waits for unregisterDelay.
void SessionManager::stopAllSessions()
{
    saveRunningSessionIds();
    // Iterates over a copy, which is still needed for retiring after the running set has been
    // emptied.
    const QList<ZelvioSession*> sessions = m_runningSessions;
    for (ZelvioSession* session : sessions) {
        session->setIsRunning(false);
        session->stop();
    }
    for (const ZelvioSession* session : sessions)
        processEvent(AppEvent::sessionClosed(session->id()));
    setRunningSessions({});
    for (ZelvioSession* session : sessions)
        retire(session);
    setActiveSessionId(std::nullopt);
}

void SessionManager::restoreSessions()
{
    auto settings = m_store.openSettings();
    const QStringList ids = settings->value(QLatin1String(lastRunningSessionIdsKey)).toStringList();
    if (ids.isEmpty())
        return;
    const QString activeText = settings->value(QLatin1String(lastActiveSessionIdKey)).toString();
    // The ids are used once: they are removed and synced before anything is launched, so a start
    // that fails midway is not repeated with the same sessions.
    settings->remove(QLatin1String(lastRunningSessionIdsKey));
    settings->remove(QLatin1String(lastActiveSessionIdKey));
    settings->sync();

    // Keeps the stored order and skips ids that cannot be parsed or no longer have a saved
    // session.
    QList<SessionConfig> configs;
    for (const QString& text : ids) {
        const auto id = uuidFromText(text);
        if (!id)
            continue;
        const auto saved = std::find_if(m_savedSessions.cbegin(), m_savedSessions.cend(),
                                        [&](const SessionConfig& config) { return config.id == *id; });
        if (saved != m_savedSessions.cend())
            configs.append(*saved);
    }
    if (configs.isEmpty())
        return;
    schedule(std::chrono::milliseconds(0), this, [this, configs, active = uuidFromText(activeText)] {
        restoreNext(configs, active);
    });
}

// Launches one session per call and schedules itself for the rest: with the default spacing, three
// sessions start at about 0, 2000 and 4000 ms. The list must not be empty, which restoreSessions
// checks before the first call.
void SessionManager::restoreNext(QList<SessionConfig> remaining, std::optional<QUuid> activeId)
{
    const SessionConfig next = remaining.takeFirst();
    launchSession(next, false);
    if (!remaining.isEmpty()) {
        schedule(m_config.restoreSpacing, this, [this, remaining, activeId] { restoreNext(remaining, activeId); });
        return;
    }
    // Selected only after the last launch, and only if that session is running by then.
    if (activeId && runningSession(*activeId))
        setActiveSessionId(*activeId);
}

} // namespace zelvio
