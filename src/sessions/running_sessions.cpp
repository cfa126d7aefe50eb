/*
 * Keeps the list of running session objects, moves the selection between them and records how
 * agents ended. Additions and removals all go through setSessions(), which replaces the list
 * before it emits, so a listener sees the new one. The active id is not stored here: it is read
 * from and written to the application state, and the snapshots' active flags are changed along
 * with it. Ids are turned into objects by searching the list, so the id of a session taken out
 * gives null.
 */
#include "sessions/running_sessions.h"

#include "core/log_categories.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"

#include <QTimer>

namespace zelvio {

RunningSessions::RunningSessions(std::chrono::milliseconds retireDelay, QObject* parent)
    : QObject(parent)
    , m_retireDelay(retireDelay)
{
}

void RunningSessions::setAppState(AppState* state)
{
    m_appState = state;
}

void RunningSessions::setSessions(QList<ZelvioSession*> sessions)
{
    m_sessions = std::move(sessions);
    emit sessionsChanged();
}

void RunningSessions::add(ZelvioSession* session)
{
    setSessions(m_sessions + QList<ZelvioSession*> { session });
}

void RunningSessions::remove(const QUuid& id)
{
    QList<ZelvioSession*> remaining;
    ZelvioSession* removed = nullptr;
    for (ZelvioSession* session : m_sessions) {
        if (session->id() == id)
            removed = session;
        else
            remaining.append(session);
    }
    // The list changes before the session is retired, so a listener no longer finds the session
    // while the object itself is still alive. An unknown id retires nothing, but the signal is
    // emitted all the same.
    setSessions(remaining);
    if (removed)
        retire(removed);
}

QList<ZelvioSession*> RunningSessions::takeAll()
{
    const QList<ZelvioSession*> sessions = m_sessions;
    setSessions({});
    return sessions;
}

// The session is also the timer's context: if it is destroyed earlier, the call is dropped instead
// of reaching a dead object.
void RunningSessions::retire(ZelvioSession* session)
{
    // Its terminal's delayed stop must still run; the object goes after that.
    QTimer::singleShot(m_retireDelay, session, [session] { session->deleteLater(); });
}

ZelvioSession* RunningSessions::find(const QUuid& id) const
{
    for (ZelvioSession* session : m_sessions) {
        if (session->id() == id)
            return session;
    }
    return nullptr;
}

// Searches the snapshots for the agent's id and uses the key of the first match to find the
// object; a snapshot without a running object gives null.
ZelvioSession* RunningSessions::findByAgentSessionId(const QString& agentSessionId) const
{
    if (!m_appState)
        return nullptr;
    const auto& sessions = m_appState->sessions();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        if (it->agentSessionId == agentSessionId)
            return find(it.key());
    }
    return nullptr;
}

std::optional<QUuid> RunningSessions::activeSessionId() const
{
    return m_appState ? m_appState->activeSessionId() : std::nullopt;
}

bool RunningSessions::confirmLeavingSession(const QUuid& id) const
{
    return !onConfirmLeavingSession || onConfirmLeavingSession(id);
}

bool RunningSessions::setActiveSessionId(std::optional<QUuid> id)
{
    if (!m_appState)
        return false;
    const std::optional<QUuid> old = m_appState->activeSessionId();
    // Only a session still running has work of the user's to lose; one on its way out
    // was asked about when it was stopped.
    const ZelvioSession* leaving = old && old != id ? find(*old) : nullptr;
    if (leaving && leaving->isRunning() && !confirmLeavingSession(*old))
        return false;
    // The old flag is cleared before the id moves and the new one is set after it, so this method
    // never leaves both set in between. Choosing the active id again skips the clearing.
    if (old && old != id && m_appState->sessions().contains(*old))
        m_appState->updateSession(*old, [](SessionSnapshot& snapshot) { snapshot.isSessionActive = false; });
    m_appState->setActiveSessionId(id);
    if (id && m_appState->sessions().contains(*id))
        m_appState->updateSession(*id, [](SessionSnapshot& snapshot) { snapshot.isSessionActive = true; });
    return true;
}

ZelvioSession* RunningSessions::activeSession() const
{
    // An active id whose object is not in the list gives null; the first session stands in only
    // when there is no active id.
    if (m_appState && m_appState->activeSessionId())
        return find(*m_appState->activeSessionId());
    return m_sessions.isEmpty() ? nullptr : m_sessions.first();
}

void RunningSessions::selectFirst()
{
    // This takes the usual way, so the user may be asked and may stay; the selection then does not
    // move.
    setActiveSessionId(m_sessions.isEmpty() ? std::nullopt : std::optional(m_sessions.first()->id()));
}

std::optional<RunningSessions::EndedSession> RunningSessions::endedSession(const QUuid& id) const
{
    const auto it = m_endedSessions.constFind(id);
    if (it == m_endedSessions.cend())
        return std::nullopt;
    return *it;
}

void RunningSessions::recordEnd(const ZelvioSession& session, const QString& reason)
{
    if (session.config().type != SessionType::Agent)
        return;
    // Enough lines for an error message and the command that failed, not a whole screen.
    constexpr int shownLines = 12;
    EndedSession ended { session.config().name, session.exitCode(), session.lastTerminalLines(shownLines) };
    // The reason goes above the terminal's lines: reason "not found" and last line "bye" give "not
    // found", a line break and "bye".
    if (!reason.isEmpty())
        ended.lastLines = ended.lastLines.isEmpty() ? reason : reason + QLatin1Char('\n') + ended.lastLines;
    qCWarning(lcSessionManager, "Agent of session %s ended by itself (exit status %s)", qPrintable(ended.name),
              ended.exitCode ? qPrintable(QString::number(*ended.exitCode)) : "unknown");
    m_endedSessions.insert(session.id(), ended);
    emit endedSessionsChanged();
}

void RunningSessions::forgetEnd(const QUuid& id)
{
    // remove() is true only if there was a record, so forgetting an unknown id emits nothing.
    if (m_endedSessions.remove(id))
        emit endedSessionsChanged();
}

} // namespace zelvio
