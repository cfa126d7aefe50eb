#pragma once

#include <QHash>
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
class ZelvioSession;

// The running session objects in launch order, which of them is active, and what the agents
// that ended by themselves left to show.
//
// The active session lives in the application state; this keeps the snapshots' flags in
// step with it. Main thread only.
class RunningSessions : public QObject {
    Q_OBJECT

public:
    // An agent whose program ended by itself (it exited, or could not start): the window
    // shows why until the session starts again or is deleted.
    struct EndedSession {
        QString name;
        std::optional<int> exitCode;
        // The last lines of its terminal, or why it could not start.
        QString lastLines;
    };

    // A session taken out is deleted `retireDelay` later, once its terminal's own delayed
    // stop has run.
    explicit RunningSessions(std::chrono::milliseconds retireDelay, QObject* parent = nullptr);

    void setAppState(AppState* state);
    // The window, asked before it stops showing a session whose unsaved work would be lost:
    // false when the user stays. None: nothing to lose.
    std::function<bool(const QUuid& sessionId)> onConfirmLeavingSession;

    const QList<ZelvioSession*>& sessions() const { return m_sessions; }
    void add(ZelvioSession* session);
    // Takes the session out and retires it.
    void remove(const QUuid& id);
    // Takes every session out, without retiring them.
    QList<ZelvioSession*> takeAll();
    void retire(ZelvioSession* session);

    ZelvioSession* find(const QUuid& id) const;
    ZelvioSession* findByAgentSessionId(const QString& agentSessionId) const;

    // Nothing happens without an application state.
    std::optional<QUuid> activeSessionId() const;
    // Moving away from the running active session asks onConfirmLeavingSession first; false
    // when the user stayed, and then nothing changed.
    bool setActiveSessionId(std::optional<QUuid> id);
    bool confirmLeavingSession(const QUuid& id) const;
    // The running active session; without an application state or an active session, the
    // oldest running one.
    ZelvioSession* activeSession() const;
    // Moves the selection to the oldest running session, or none.
    void selectFirst();

    std::optional<EndedSession> endedSession(const QUuid& id) const;
    bool hasEnded(const QUuid& id) const { return m_endedSessions.contains(id); }
    // Keeps what an agent that ended by itself left on its screen (`reason` when it could not
    // start at all).
    void recordEnd(const ZelvioSession& session, const QString& reason);
    void forgetEnd(const QUuid& id);

signals:
    void sessionsChanged();
    void endedSessionsChanged();

private:
    void setSessions(QList<ZelvioSession*> sessions);

    std::chrono::milliseconds m_retireDelay;
    QPointer<AppState> m_appState;
    QList<ZelvioSession*> m_sessions;
    QHash<QUuid, EndedSession> m_endedSessions;
};

} // namespace zelvio
