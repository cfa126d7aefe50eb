#pragma once

#include "core/protocols/weak_service.h"
#include "statemachines/session_context.h"
#include "statemachines/session_event.h"
#include "statemachines/session_state.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>
#include <optional>

namespace zelvio {

class SessionController;
struct SessionSnapshot;

// One accepted event of a session machine.
struct SessionTransitionRecord {
    QUuid id = QUuid::createUuid();
    QDateTime timestamp;
    SessionState fromState = SessionState::Disconnected;
    SessionState toState = SessionState::Disconnected;
    SessionEvent event = SessionEvent::StartSession {};

    // "ready --[userPrompt]--> processing"
    QString description() const;
};

// One event a session machine ignored.
struct SessionIgnoredEventRecord {
    QUuid id = QUuid::createUuid();
    QDateTime timestamp;
    SessionState state = SessionState::Disconnected;
    SessionEvent event = SessionEvent::StartSession {};

    // "[ready] toolEnd(Read)"
    QString description() const;
};

// Told after each accepted transition. Implemented by QObjects only (held weakly).
class SessionControllerDelegate {
public:
    virtual ~SessionControllerDelegate() = default;
    virtual void sessionControllerDidTransition(SessionController* controller, SessionState from, SessionState to,
                                                const SessionEvent& event) = 0;
};

// Runs one session's agent-session machine: feeds each event through the table, stores
// state and context, keeps bounded histories and tells its delegate. Main thread only.
class SessionController : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 defaultMaxHistorySize = 50;
    static constexpr qint64 defaultMaxIgnoredEventsSize = 50;

    explicit SessionController(const QUuid& sessionId, QObject* parent = nullptr);
    ~SessionController() override;

    QUuid sessionId() const { return m_sessionId; }
    SessionState state() const { return m_state; }
    const SessionContext& context() const { return m_context; }
    const QList<SessionTransitionRecord>& transitionHistory() const { return m_transitionHistory; }
    const QList<SessionIgnoredEventRecord>& ignoredEvents() const { return m_ignoredEvents; }

    SessionControllerDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(SessionControllerDelegate* delegate) { m_delegate.reset(delegate); }
    qint64 maxHistorySize() const { return m_maxHistorySize; }
    void setMaxHistorySize(qint64 size) { m_maxHistorySize = std::max<qint64>(0, size); }
    qint64 maxIgnoredEventsSize() const { return m_maxIgnoredEventsSize; }
    void setMaxIgnoredEventsSize(qint64 size) { m_maxIgnoredEventsSize = std::max<qint64>(0, size); }
    bool debugMode() const { return m_debugMode; }
    void setDebugMode(bool on) { m_debugMode = on; }

    bool isActive() const;
    std::optional<QString> currentToolName() const { return m_context.currentToolName; }
    // Tool and message of the pending request, when one is recorded.
    std::optional<std::pair<QString, std::optional<QString>>> pendingPermission() const;

    // True when the table accepted the event.
    bool send(const SessionEvent& event);
    bool start();
    bool connected(const QString& agentSessionId);
    bool end();
    bool respondPermission(bool granted, bool always);
    bool cancel();

    // Back to disconnected with a fresh context and an empty history; nobody is told.
    void reset();
    // Sets state and context to match the snapshot without going through the table.
    void syncFromSnapshot(const SessionSnapshot& snapshot);
    void clearHistory();
    void clearIgnoredEvents();
    QString exportHistory() const;
    QString exportIgnoredEvents() const;

signals:
    // Sent inside the assignment, on a real change only.
    void stateChanged(zelvio::SessionState state);
    void contextChanged();
    void transitionHistoryChanged();
    void ignoredEventsChanged();

private:
    void storeState(SessionState state);
    void storeContext(const SessionContext& context);

    SessionState m_state = SessionState::Disconnected;
    SessionContext m_context;
    QList<SessionTransitionRecord> m_transitionHistory;
    QList<SessionIgnoredEventRecord> m_ignoredEvents;
    WeakService<SessionControllerDelegate> m_delegate;
    QUuid m_sessionId;
    qint64 m_maxHistorySize = defaultMaxHistorySize;
    bool m_debugMode = false;
    qint64 m_maxIgnoredEventsSize = defaultMaxIgnoredEventsSize;
};

} // namespace zelvio
