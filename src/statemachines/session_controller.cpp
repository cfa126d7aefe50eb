/*
 * Runs the state machine of one session. send() asks SessionTransitionTable about the event: a
 * refused one is only recorded, while an accepted one updates state, context and history in that
 * order and then reaches the delegate. start(), connected(), end(), respondPermission() and
 * cancel() just pass an event to send(). reset() and syncFromSnapshot() set state and context
 * directly, without the table, a history record or a delegate call. Both ways write through
 * storeState() and storeContext(), which signal only when the value differs.
 */
#include "statemachines/session_controller.h"

#include "core/log_categories.h"
#include "state/session_snapshot.h"
#include "statemachines/session_transition_table.h"
#include "statemachines/text_prefix.h"

#include <QStringList>

namespace zelvio {

QString SessionTransitionRecord::description() const
{
    return toString(fromState) + QStringLiteral(" --[") + event.shortName() + QStringLiteral("]--> ")
        + toString(toState);
}

QString SessionIgnoredEventRecord::description() const
{
    return u'[' + toString(state) + QStringLiteral("] ") + event.shortName();
}

SessionController::SessionController(const QUuid& sessionId, QObject* parent)
    : QObject(parent)
    , m_context(SessionContext::initial(sessionId))
    , m_sessionId(sessionId)
{
}

SessionController::~SessionController() = default;

bool SessionController::isActive() const
{
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    return zelvio::isActive(m_state);
}

std::optional<std::pair<QString, std::optional<QString>>> SessionController::pendingPermission() const
{
    if (!m_context.pendingPermissionTool)
        return std::nullopt;
    return std::make_pair(*m_context.pendingPermissionTool, m_context.pendingPermissionMessage);
}

bool SessionController::send(const SessionEvent& event)
{
    // Kept by value because storeState() overwrites m_state, while the record, the log and the
    // delegate still need the old state.
    const SessionState from = m_state;
    const std::optional<SessionTransitionResult> result = SessionTransitionTable::transition(from, event, m_context);
    if (!result) {
        m_ignoredEvents.append(SessionIgnoredEventRecord { QUuid::createUuid(), QDateTime::currentDateTimeUtc(), from,
                                                           event });
        if (m_ignoredEvents.size() > m_maxIgnoredEventsSize)
            m_ignoredEvents.removeFirst();
        emit ignoredEventsChanged();
        if (m_debugMode)
            qCDebug(lcSessionFSM, "Event %s ignored in state %s", qUtf8Printable(event.shortName()),
                    qUtf8Printable(toString(from)));
        return false;
    }

    storeState(result->newState);
    // A context change supplied by the table takes the place of the plain step count and is given
    // the context from before this transition. Slots connected directly to stateChanged have
    // already run by now and saw that old context.
    storeContext(result->contextUpdate ? result->contextUpdate(m_context) : m_context.incrementTransition());
    m_transitionHistory.append(SessionTransitionRecord { QUuid::createUuid(), QDateTime::currentDateTimeUtc(), from,
                                                         result->newState, event });
    // The oldest records go first: with a limit of 100, the 101st record pushes out one.
    if (m_transitionHistory.size() > m_maxHistorySize)
        m_transitionHistory.remove(0, m_transitionHistory.size() - m_maxHistorySize);
    emit transitionHistoryChanged();

    if (m_debugMode)
        qCDebug(lcSessionFSM, "%s --[%s]--> %s", qUtf8Printable(toString(from)), qUtf8Printable(event.shortName()),
                qUtf8Printable(toString(result->newState)));
    // Called last, so the delegate finds the new state, context and history already in place.
    if (SessionControllerDelegate* delegate = m_delegate.get())
        delegate->sessionControllerDidTransition(this, from, result->newState, event);
    return true;
}

bool SessionController::start()
{
    return send(SessionEvent::StartSession {});
}

bool SessionController::connected(const QString& agentSessionId)
{
    return send(SessionEvent::SessionConnected { agentSessionId });
}

bool SessionController::end()
{
    return send(SessionEvent::SessionEnded {});
}

bool SessionController::respondPermission(bool granted, bool always)
{
    return send(SessionEvent::PermissionResponded { granted, always });
}

bool SessionController::cancel()
{
    return send(SessionEvent::UserCancelled {});
}

// The transition count returns to 0, unlike in SessionContext::reset(), which carries it on.
// Ignored events are kept.
void SessionController::reset()
{
    const SessionState from = m_state;
    storeState(SessionState::Disconnected);
    storeContext(SessionContext::initial(m_sessionId));
    m_transitionHistory.clear();
    emit transitionHistoryChanged();
    if (m_debugMode)
        qCDebug(lcSessionFSM, "Reset from %s", qUtf8Printable(toString(from)));
}

void SessionController::syncFromSnapshot(const SessionSnapshot& snapshot)
{
    const SessionState from = m_state;
    SessionState state = SessionState::Disconnected;
    // Several flags can be set together, so the first match decides: a snapshot both processing
    // and waiting for permission becomes AwaitingPermission. With none of these flags set, the
    // state is Disconnected.
    if (snapshot.isSessionStarting)
        state = SessionState::Starting;
    else if (snapshot.isWaitingPermission)
        state = SessionState::AwaitingPermission;
    else if (snapshot.isCompacting)
        state = SessionState::Compacting;
    else if (snapshot.isProcessing)
        state = SessionState::Processing;
    else if (snapshot.isSessionReady)
        state = SessionState::Ready;
    storeState(state);

    // Working on a copy keeps the step count and timestamp, as a sync is not a transition, and
    // lets storeContext() signal once for all the fields.
    SessionContext context = m_context;
    context.agentSessionId = snapshot.agentSessionId;
    context.currentToolName = snapshot.currentToolName;
    context.pendingPermissionTool = snapshot.pendingPermissionTool;
    context.pendingPermissionMessage = snapshot.pendingPermissionMessage;
    storeContext(context);

    if (m_debugMode && from != state)
        qCDebug(lcSessionFSM, "Synced from snapshot: %s -> %s", qUtf8Printable(toString(from)),
                qUtf8Printable(toString(state)));
}

void SessionController::clearHistory()
{
    m_transitionHistory.clear();
    emit transitionHistoryChanged();
}

void SessionController::clearIgnoredEvents()
{
    m_ignoredEvents.clear();
    emit ignoredEventsChanged();
}

// Oldest first, one line per record with no newline at the end; an empty history gives an empty
// text.
QString SessionController::exportHistory() const
{
    QStringList lines;
    for (const SessionTransitionRecord& record : m_transitionHistory)
        lines.append(record.description());
    return lines.join(u'\n');
}

QString SessionController::exportIgnoredEvents() const
{
    QStringList lines;
    for (const SessionIgnoredEventRecord& record : m_ignoredEvents) {
        lines.append(u'[' + localTimeOfDay(record.timestamp) + QStringLiteral("] state=") + toString(record.state)
                     + QStringLiteral(" event=") + record.event.shortName());
    }
    return lines.join(u'\n');
}

// A transition back to the same state emits nothing here, though send() still records it and calls
// the delegate.
void SessionController::storeState(SessionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// The comparison covers the step count too, so a context from incrementTransition() always differs
// and is signalled, even when no other field changed.
void SessionController::storeContext(const SessionContext& context)
{
    if (m_context == context)
        return;
    m_context = context;
    emit contextChanged();
}

} // namespace zelvio
