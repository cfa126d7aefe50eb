#pragma once

#include "core/protocols/weak_service.h"
#include "state/voice_conversation_state.h"
#include "statemachines/voice_context.h"
#include "statemachines/voice_conversation_delegate.h"
#include "statemachines/voice_transition_record.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio {

class AppState;
struct SessionSnapshot;

// Runs one session's voice-conversation machine: asks the transition table, stores the new
// state and context, keeps bounded histories and hands the side effects to its delegate.
// It never touches audio, speech or the agent itself.
//
// Main thread only, and re-entrant: a delegate may send an event while it executes the
// effects of an earlier one; the inner event runs to its end at once and the outer list
// then goes on with its remaining effects.
class VoiceConversationController : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 defaultMaxHistorySize = 100;
    static constexpr qint64 defaultMaxIgnoredEventsSize = 50;

    explicit VoiceConversationController(QObject* parent = nullptr);
    ~VoiceConversationController() override;

    VoiceConversationState state() const { return m_state; }
    const VoiceContext& context() const { return m_context; }
    // Oldest first.
    const QList<TransitionRecord>& transitionHistory() const { return m_transitionHistory; }
    const QList<IgnoredEventRecord>& ignoredEvents() const { return m_ignoredEvents; }

    VoiceConversationDelegate* delegate() const { return m_delegate.get(); }
    // Held weakly.
    void setDelegate(VoiceConversationDelegate* delegate) { m_delegate.reset(delegate); }
    AppState* appState() const;
    void setAppState(AppState* appState);
    // The session this machine belongs to. The table then sees that session's snapshot;
    // without one it sees the active session's.
    std::optional<QUuid> sessionId() const { return m_sessionId; }
    void setSessionId(const std::optional<QUuid>& id) { m_sessionId = id; }

    qint64 maxHistorySize() const { return m_maxHistorySize; }
    void setMaxHistorySize(qint64 size) { m_maxHistorySize = std::max<qint64>(0, size); }
    qint64 maxIgnoredEventsSize() const { return m_maxIgnoredEventsSize; }
    void setMaxIgnoredEventsSize(qint64 size) { m_maxIgnoredEventsSize = std::max<qint64>(0, size); }
    bool debugMode() const { return m_debugMode; }
    void setDebugMode(bool on) { m_debugMode = on; }
    // A disabled controller refuses every event without a trace.
    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled) { m_isEnabled = enabled; }

    // The active session's snapshot, as AppState gives it.
    std::optional<SessionSnapshot> activeSession() const;
    bool isActive() const;
    bool canReceiveVoiceInput() const;
    bool isProcessing() const;

    // One step of the machine; true when the event was accepted.
    bool send(const VoiceConversationEvent& event);
    // Each in order; the number accepted.
    qint64 send(const QList<VoiceConversationEvent>& events);

    // Stores update(context) without a history record, a stamp or a delegate call.
    void updateContext(const std::function<VoiceContext(const VoiceContext&)>& update);
    // Back to inactive with a fresh context and an empty history (ignored events stay); the
    // delegate hears of it as a deactivation, no effect runs.
    void reset();
    void clearHistory();
    void clearIgnoredEvents();

    // "[2025-03-01 14:02:07 +0000] inactive --[user.activate]--> initializing [effects: initServices]"
    // per record, joined by line feeds.
    QString exportHistory() const;
    // "[14:02:07.123] state=speaking event=svc.speechStart" per record.
    QString exportIgnoredEvents() const;

    void activate();
    void deactivate();
    void toggleMute();
    void skipTTS();
    void cancel();
    void respondPermission(bool granted, bool always);

signals:
    // Sent only on a real change, after the new value is stored.
    void stateChanged(zelvio::VoiceConversationState state);
    // Observers: only when the stored context differs.
    void contextChanged();
    // Every store, changed or not.
    void contextStored(const zelvio::VoiceContext& context);
    void transitionHistoryChanged();
    void ignoredEventsChanged();

private:
    const SessionSnapshot* machineSnapshot(std::optional<SessionSnapshot>& holder) const;
    void storeState(VoiceConversationState state);
    void storeContext(const VoiceContext& context);
    void appendTransition(TransitionRecord record);
    void appendIgnored(IgnoredEventRecord record);

    VoiceConversationState m_state = VoiceConversationState::Inactive;
    VoiceContext m_context;
    QList<TransitionRecord> m_transitionHistory;
    QList<IgnoredEventRecord> m_ignoredEvents;
    WeakService<VoiceConversationDelegate> m_delegate;
    QPointer<AppState> m_appState;
    std::optional<QUuid> m_sessionId;
    qint64 m_maxHistorySize = defaultMaxHistorySize;
    bool m_debugMode = false;
    bool m_isEnabled = false;
    qint64 m_maxIgnoredEventsSize = defaultMaxIgnoredEventsSize;
};

} // namespace zelvio
