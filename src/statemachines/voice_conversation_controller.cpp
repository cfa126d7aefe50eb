/*
 * Runs events through the transition table and publishes each outcome. An accepted event changes
 * state, then context, then history, and only then reaches the delegate, first as a transition and
 * afterwards as a list of effects. A refused one leaves state and context alone and, if the
 * controller is enabled, goes to the ignored list. The user actions merely build an event for
 * send, while reset and updateContext write the fields without asking the table. State and context
 * are stored through helpers that emit signals, so slots can run in the middle of a step.
 */
#include "statemachines/voice_conversation_controller.h"

#include "core/log_categories.h"
#include "state/app_state.h"
#include "statemachines/text_prefix.h"
#include "statemachines/voice_conversation_state_traits.h"
#include "statemachines/voice_transition_table.h"

#include <QStringList>

namespace zelvio {

using State = VoiceConversationState;

VoiceConversationController::VoiceConversationController(QObject* parent)
    : QObject(parent)
{
}

VoiceConversationController::~VoiceConversationController() = default;

// Defined here because QPointer needs the full AppState type to hand out the pointer, and the
// header only forward-declares it.
AppState* VoiceConversationController::appState() const
{
    return m_appState;
}

void VoiceConversationController::setAppState(AppState* appState)
{
    m_appState = appState;
}

std::optional<SessionSnapshot> VoiceConversationController::activeSession() const
{
    // The QPointer turns null when AppState is destroyed, so this covers both one that was never
    // set and one that is gone.
    if (!m_appState)
        return std::nullopt;
    return m_appState->activeSession();
}

bool VoiceConversationController::isActive() const
{
    // The qualifier is needed: inside the class, the plain name finds this member and hides the
    // free function that takes a state.
    return zelvio::isActive(m_state);
}

bool VoiceConversationController::canReceiveVoiceInput() const
{
    return isVADActive(m_state);
}

bool VoiceConversationController::isProcessing() const
{
    return zelvio::isProcessing(m_state);
}

// Copies the snapshot into the caller's holder and returns a pointer into it, so the result is
// valid only while holder lives unchanged. A session id that AppState does not know gives null,
// with no fallback to the active session.
const SessionSnapshot* VoiceConversationController::machineSnapshot(std::optional<SessionSnapshot>& holder) const
{
    if (!m_appState)
        return nullptr;
    if (m_sessionId) {
        const auto it = m_appState->sessions().constFind(*m_sessionId);
        if (it == m_appState->sessions().constEnd())
            return nullptr;
        holder = *it;
    } else {
        holder = m_appState->activeSession();
    }
    return holder ? &*holder : nullptr;
}

bool VoiceConversationController::send(const VoiceConversationEvent& event)
{
    if (!m_isEnabled) {
        if (m_debugMode)
            qCDebug(lcVoiceFSM, "Disabled, ignoring event: %s", qUtf8Printable(event.shortName()));
        return false;
    }

    // Kept as a copy because m_state is overwritten below, while the history record and the
    // delegate still need the old value.
    const State from = m_state;
    const VoiceContext context = m_context;
    std::optional<SessionSnapshot> holder;
    const SessionSnapshot* snapshot = machineSnapshot(holder);

    const std::optional<TransitionResult> result = VoiceTransitionTable::transition(from, event, context, snapshot);
    if (!result) {
        appendIgnored(IgnoredEventRecord { QUuid::createUuid(), QDateTime::currentDateTimeUtc(), from, event });
        if (m_debugMode)
            qCDebug(lcVoiceFSM, "Event %s ignored in state %s", qUtf8Printable(event.shortName()),
                    qUtf8Printable(toString(from)));
        return false;
    }

    // Only a deactivation or the end of the agent session may bring an active machine down;
    // any other row naming inactive means "stay", with its update and effects still applied.
    State target = result->newState;
    const bool mayGoInactive = event.is<VoiceConversationEvent::UserDeactivatedVoice>()
        || event.is<VoiceConversationEvent::SessionEnded>();
    // If a row names inactive for some other event while the machine is speaking, target stays
    // speaking: storeState is then silent, but context, history and delegate still get the step.
    if (target == State::Inactive && from != State::Inactive && !mayGoInactive)
        target = from;

    storeState(target);
    // The update works on m_context as it stands now, not on the copy given to the table, so a
    // change made by a slot of stateChanged is kept.
    storeContext(result->contextUpdate ? result->contextUpdate(m_context) : m_context.incrementTransition());
    appendTransition(TransitionRecord { QUuid::createUuid(), QDateTime::currentDateTimeUtc(), from, target, event,
                                        result->sideEffects });

    if (m_debugMode) {
        qCDebug(lcVoiceFSM, "%s --[%s]--> %s", qUtf8Printable(toString(from)), qUtf8Printable(event.shortName()),
                qUtf8Printable(toString(target)));
        if (!result->sideEffects.isEmpty())
            qCDebug(lcVoiceFSM, "Effects: %s", qUtf8Printable(joinedShortNames(result->sideEffects)));
    }

    // State, context and history are stored before this call, because the delegate may send
    // another event from inside it and that event must start from the new state. The call comes
    // even when from equals target.
    if (VoiceConversationDelegate* delegate = m_delegate.get())
        delegate->voiceControllerDidTransition(this, from, target, event);
    if (!result->sideEffects.isEmpty()) {
        // Fetched again because the delegate is held weakly and the transition call may have
        // replaced it.
        if (VoiceConversationDelegate* delegate = m_delegate.get())
            delegate->voiceControllerExecuteEffects(this, result->sideEffects);
    }
    return true;
}

qint64 VoiceConversationController::send(const QList<VoiceConversationEvent>& events)
{
    qint64 accepted = 0;
    // Each event meets the state its predecessors left, and a refusal does not stop the rest:
    // three events with the second refused give 2.
    for (const VoiceConversationEvent& event : events) {
        if (send(event))
            ++accepted;
    }
    return accepted;
}

void VoiceConversationController::updateContext(const std::function<VoiceContext(const VoiceContext&)>& update)
{
    storeContext(update(m_context));
}

void VoiceConversationController::reset()
{
    const State from = m_state;
    storeState(State::Inactive);
    storeContext(VoiceContext::initial());
    m_transitionHistory.clear();
    emit transitionHistoryChanged();
    if (m_debugMode)
        qCDebug(lcVoiceFSM, "Reset from %s to %s", qUtf8Printable(toString(from)), qUtf8Printable(toString(m_state)));
    // Reported even when the machine was already inactive or is disabled, since reset does not
    // pass through send.
    if (VoiceConversationDelegate* delegate = m_delegate.get())
        delegate->voiceControllerDidTransition(this, from, State::Inactive, VoiceConversationEvent::UserDeactivatedVoice {});
}

void VoiceConversationController::clearHistory()
{
    m_transitionHistory.clear();
    emit transitionHistoryChanged();
}

void VoiceConversationController::clearIgnoredEvents()
{
    m_ignoredEvents.clear();
    emit ignoredEventsChanged();
}

QString VoiceConversationController::exportHistory() const
{
    QStringList lines;
    lines.reserve(m_transitionHistory.size());
    for (const TransitionRecord& record : m_transitionHistory) {
        QString line = u'[' + utcDateDescription(record.timestamp) + QStringLiteral("] ") + record.description();
        if (!record.sideEffects.isEmpty())
            line += QStringLiteral(" [effects: ") + joinedShortNames(record.sideEffects) + u']';
        lines.append(line);
    }
    return lines.join(u'\n');
}

QString VoiceConversationController::exportIgnoredEvents() const
{
    QStringList lines;
    lines.reserve(m_ignoredEvents.size());
    for (const IgnoredEventRecord& record : m_ignoredEvents) {
        lines.append(u'[' + localTimeOfDay(record.timestamp) + QStringLiteral("] state=") + toString(record.state)
                     + QStringLiteral(" event=") + record.event.shortName());
    }
    return lines.join(u'\n');
}

void VoiceConversationController::activate()
{
    // The result of send is dropped here and in the wrappers below; a caller that must know
    // whether the event was accepted has to call send itself.
    send(VoiceConversationEvent::UserActivatedVoice {});
}

void VoiceConversationController::deactivate()
{
    send(VoiceConversationEvent::UserDeactivatedVoice {});
}

void VoiceConversationController::toggleMute()
{
    send(VoiceConversationEvent::UserToggledMute {});
}

void VoiceConversationController::skipTTS()
{
    send(VoiceConversationEvent::UserSkippedTTS {});
}

void VoiceConversationController::cancel()
{
    send(VoiceConversationEvent::UserCancelled {});
}

void VoiceConversationController::respondPermission(bool granted, bool always)
{
    send(VoiceConversationEvent::UserRespondedPermission { granted, always });
}

void VoiceConversationController::storeState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void VoiceConversationController::storeContext(const VoiceContext& context)
{
    // Compared before the assignment, since afterwards the two would always match.
    const bool changed = !(m_context == context);
    m_context = context;
    if (changed)
        emit contextChanged();
    emit contextStored(m_context);
}

void VoiceConversationController::appendTransition(TransitionRecord record)
{
    m_transitionHistory.append(std::move(record));
    emit transitionHistoryChanged();
    // Trims from the oldest end, after the append. With a limit lowered from 100 to 10 and 100
    // records held, the next append makes 101 and 91 are dropped; with a limit of 0 the new record
    // goes at once.
    if (m_transitionHistory.size() > m_maxHistorySize) {
        m_transitionHistory.remove(0, m_transitionHistory.size() - m_maxHistorySize);
        emit transitionHistoryChanged();
    }
}

void VoiceConversationController::appendIgnored(IgnoredEventRecord record)
{
    m_ignoredEvents.append(std::move(record));
    emit ignoredEventsChanged();
    // At the default limit of 50, the 51st entry pushes out the first; slots of the signal above
    // briefly see 51.
    if (m_ignoredEvents.size() > m_maxIgnoredEventsSize) {
        m_ignoredEvents.removeFirst();
        emit ignoredEventsChanged();
    }
}

} // namespace zelvio
