#pragma once

#include "core/app_action.h"
#include "core/app_event.h"
#include "core/protocols/chat_event_handler_protocol.h"
#include "core/protocols/feedback_sounds_protocol.h"
#include "core/protocols/remote_sync_protocol.h"
#include "core/protocols/session_fsm_adapter.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_services_adapter.h"
#include "core/protocols/weak_service.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace zelvio {

class AppState;

// The hub between whoever wants something done or reports something and the services that
// act on it. Requests come in through dispatch(), reports through processEvent(), which runs
// each event through a fixed chain: the state and permission queue, the eventPublished
// signal, the companion link (while a phone is connected), the voice-conversation adapter,
// the session adapter and a second stage for chat notices and the thinking indicator.
//
// It owns the two state-machine adapters, holds the services weakly through their
// protocols, and reaches sessions, terminals and agents through the on... slots the
// container fills (an empty slot is skipped). Main thread only. The application state must
// outlive the dispatcher.
class ActionDispatcher : public QObject {
    Q_OBJECT

public:
    // Makes the two adapters during construction; either may be empty (or return null),
    // and the dispatcher then works without that adapter.
    struct AdapterFactory {
        std::function<std::unique_ptr<VoiceServicesAdapter>(AppState&)> makeVoiceAdapter;
        std::function<std::unique_ptr<SessionFSMAdapter>(AppState&)> makeSessionAdapter;
    };

    ActionDispatcher(AppState& state, const AdapterFactory& adapters, QObject* parent = nullptr);
    ~ActionDispatcher() override;

    AppState& state() const { return m_state; }
    VoiceServicesAdapter* voiceFSMAdapter() const { return m_voiceFSMAdapter.get(); }
    SessionFSMAdapter* sessionFSMAdapter() const { return m_sessionFSMAdapter.get(); }

    // Weak references to the services; each reads as null once its service is gone.
    TTSServiceProtocol* ttsService() const { return m_ttsService.get(); }
    void setTtsService(TTSServiceProtocol* service);
    VoiceManagerProtocol* voiceManager() const { return m_voiceManager.get(); }
    // Every assignment subscribes to the manager's level and speech-detected flag again;
    // the subscriptions last as long as the dispatcher.
    void setVoiceManager(VoiceManagerProtocol* manager);
    RemoteSyncProtocol* remoteSync() const { return m_remoteSync.get(); }
    void setRemoteSync(RemoteSyncProtocol* sync);
    FeedbackSoundsProtocol* feedbackSounds() const { return m_feedbackSounds.get(); }
    void setFeedbackSounds(FeedbackSoundsProtocol* sounds);
    ChatEventHandlerProtocol* chatEventHandler() const { return m_chatEventHandler.get(); }
    void setChatEventHandler(ChatEventHandlerProtocol* handler);

    // Callback slots, filled by the container's wiring.
    std::function<void(const QUuid& sessionId, const QString& text, bool isVoice)> onSendPrompt;
    std::function<void(const QUuid& sessionId)> onCancelExecution;
    std::function<void(const QString& name, const QUrl& path, const QString& type)> onCreateSession;
    std::function<void(const QUuid& sessionId)> onCloseSession;
    std::function<void(const QUuid& sessionId)> onDeleteSession;
    std::function<void(const QUuid& sessionId)> onSelectSession;
    std::function<std::optional<QUuid>(const QString& agentSessionId)> sessionLookup;
    std::function<void(const QString& text, bool isVoice)> onTranscriptionReady;
    std::function<void(const QUuid& sessionId, bool granted, bool always)> onRespondPermission;
    std::function<void(const QUuid& sessionId, qint64 optionIndex, bool isFirst)> onAnswerAskUserQuestion;
    // Set by the dispatcher itself: speaks the next question while the voice machine is
    // awaiting an answer or speaking.
    std::function<void(const QUuid& sessionId)> onSpeakNextAskUserQuestion;
    std::function<void(const QUuid& sessionId, const QString& agentSessionId)> onAssociateAgentSession;
    std::function<void(const QString& status, const std::optional<QString>& detail)> onLiveActivityUpdate;

    // True after the user turned voice mode off, false after they turned it on; while true an
    // agent session that starts does not switch voice mode on by itself.
    bool isAutoVoiceSuppressed() const { return m_autoVoiceSuppressed; }

    // Carries out one request; everything but the two deferred follow-ups (the re-request of
    // a queued permission and the approval of a completed question set) has happened when
    // it returns. Re-entrant.
    void dispatch(const AppAction& action);
    // Runs one event through the chain of consumers.
    void processEvent(const AppEvent& event);
    // Hands the voice services to the voice adapter.
    void configureFSMServices(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                              FeedbackSoundsProtocol* feedbackSounds);
    // Computes the live-activity status word and detail and hands them to
    // onLiveActivityUpdate; nothing while voice mode is off or no session is active.
    void updateLiveActivity();

    bool isActiveSession(const std::optional<QUuid>& sessionId) const;

signals:
    // Every processed event, synchronously, after the first stage and before the companion
    // link and the state machines see it.
    void eventPublished(const zelvio::AppEvent& event);

private:
    void setupFSMAdapters(const AdapterFactory& adapters);
    void setupVoiceManagerSubscriptions();
    void setAutoVoiceSuppressed(bool suppressed);

    // Whether a permission answer belongs to the voice conversation: the answer is for the
    // active session and its voice machine is waiting for (or speaking) that permission.
    bool voiceOwnsPermissionAnswer(const QUuid& sessionId) const;
    void respondPermission(const action::RespondPermission& answer);
    void answerAskUserQuestion(const action::AnswerAskUserQuestion& answer);
    void processRemotePrompt(const action::ProcessRemotePrompt& prompt);
    void syncSessionStateToCompanion();

    void handleEvent(const AppEvent& event);
    void handleEventFollowUp(const AppEvent& event);
    // The parts of the first stage that need more than a line or two; each answers whether
    // the stage ends with the live-activity refresh.
    bool handlePermissionRequested(const QUuid& sessionId, const PermissionInfo& permission);
    void handleToolStarted(const QUuid& sessionId, const ToolInfo& tool);
    void handleToolFinished(const QUuid& sessionId, const ToolInfo& tool, bool success);
    bool handleAgentSessionStarted(const QUuid& sessionId, const AgentStartInfo& info);
    void handleSessionChanged(const QUuid& sessionId, const std::optional<QUuid>& previousSessionId);
    void handleSessionHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries);
    void handleUserMessage(const AppEvent& event, const event::UserMessage& message);
    void addSessionNotice(const QUuid& sessionId, const AgentStartInfo& info);

    // Clears the slot and re-requests the next queued permission one turn later.
    void advancePermissionQueue(const QUuid& sessionId, const char* cause);
    void scheduleReRequest(const QUuid& sessionId, const PermissionInfo& next);

    AppState& m_state;
    std::unique_ptr<VoiceServicesAdapter> m_voiceFSMAdapter;
    std::unique_ptr<SessionFSMAdapter> m_sessionFSMAdapter;
    WeakService<TTSServiceProtocol> m_ttsService;
    WeakService<VoiceManagerProtocol> m_voiceManager;
    WeakService<RemoteSyncProtocol> m_remoteSync;
    WeakService<FeedbackSoundsProtocol> m_feedbackSounds;
    WeakService<ChatEventHandlerProtocol> m_chatEventHandler;
    bool m_autoVoiceSuppressed = false;
    // The session whose cancel request is being carried out: its agent has had its Escape.
    std::optional<QUuid> m_cancellingSession;
};

} // namespace zelvio
