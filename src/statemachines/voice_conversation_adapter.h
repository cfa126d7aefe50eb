#pragma once

#include "core/protocols/feedback_sounds_protocol.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_services_adapter.h"
#include "core/protocols/weak_service.h"
#include "statemachines/voice_conversation_controller.h"
#include "statemachines/voice_conversation_delegate.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

namespace zelvio {

class AppState;
class CloudSettingsService;
class FeedbackTones;
class ScheduledWork;
class SpeechOutputLanguage;
class VoiceCaptureServices;
class ConversationClock;
class VoiceSideEffectExecutor;

// The waits of the voice conversation.
struct VoiceTimings {
    // How long a companion device has to give the voice up before it is switched on anyway.
    std::chrono::milliseconds handoffTimeout { 1500 };
    // How long a spoken permission answer shows as chosen before it is delivered.
    std::chrono::milliseconds answerDeliveryDelay { 600 };
    std::chrono::milliseconds processingFeedbackTick { 2000 };
    // Silence after which the processing tone tells the user the agent is still working.
    std::chrono::milliseconds processingToneSilence { 10000 };
    // Added to the output latency before the ready tone counts as heard.
    std::chrono::milliseconds readyToneMargin { 150 };
    std::chrono::milliseconds minimumOutputLatency { 25 };
    std::chrono::milliseconds fallbackOutputLatency { 100 };
};

// The one owner of the sessions' voice-conversation machines: feeds them from application
// events, user actions and the voice services, moves voice mode between sessions, mirrors
// the active machine into AppState and hands the side effects of the active machine to its
// executor. Main thread only.
class VoiceConversationAdapter : public QObject, public VoiceServicesAdapter, public VoiceConversationDelegate {
    Q_OBJECT

public:
    explicit VoiceConversationAdapter(AppState* appState, QObject* parent = nullptr);
    ~VoiceConversationAdapter() override;

    // Test seams; the defaults are the system clock, the timings above and the shared
    // synced settings. Set before use.
    void setClock(ConversationClock* clock);
    void setTimings(const VoiceTimings& timings) { m_timings = timings; }
    void setCloudSettings(CloudSettingsService* settings);

    // VoiceServicesAdapter
    bool debugMode() const override { return m_debugMode; }
    void setDebugMode(bool enabled) override { m_debugMode = enabled; }
    bool isEnabled() const override { return m_isEnabled; }
    void setEnabled(bool enabled) override;
    void configure(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                   FeedbackSoundsProtocol* feedbackSounds) override;
    std::optional<VoiceConversationState> activeControllerState() const override;
    void processAppAction(const AppAction& action) override;
    void processAppEvent(const AppEvent& event, bool isActiveSession) override;
    void handleSessionChanged(const std::optional<QUuid>& from, const std::optional<QUuid>& to) override;
    void speakAskUserQuestion(const QUuid& sessionId) override;
    void handoffResponseReceived() override;

    // The session's controller, created on first use.
    VoiceConversationController* controller(const QUuid& sessionId);
    VoiceConversationController* existingController(const QUuid& sessionId) const;
    // Deactivates the controller first when it is the only active one.
    void removeController(const QUuid& sessionId);
    // The active session's controller; never creates one.
    VoiceConversationController* activeController() const;
    QList<QUuid> sessionIds() const { return m_controllers.keys(); }
    bool isHandoffPending() const { return m_handoffTimeoutTask != nullptr; }
    bool isProcessingFeedbackOn() const;

    // VoiceConversationDelegate
    void voiceControllerDidTransition(VoiceConversationController* controller, VoiceConversationState from,
                                      VoiceConversationState to, const VoiceConversationEvent& event) override;
    void voiceControllerDidEncounterError(VoiceConversationController* controller, const QString& error) override;
    void voiceControllerExecute(VoiceConversationController* controller, const VoiceSideEffect& effect) override;

    // What the executor works with.
    std::optional<QUuid> sessionIdOf(const VoiceConversationController* controller) const;
    VoiceManagerProtocol* voiceManager() const { return m_voiceManager.get(); }
    TTSServiceProtocol* ttsService() const { return m_ttsService.get(); }
    FeedbackSoundsProtocol* feedbackSounds() const { return m_feedbackSounds.get(); }
    VoiceCaptureServices* capture() const;
    FeedbackTones* tones() const;
    CloudSettingsService& cloudSettings() const;
    ConversationClock& clock() const { return *m_clock; }
    const VoiceTimings& timings() const { return m_timings; }

private:
    void installServiceCallbacks();
    void sendToActive(const VoiceConversationEvent& event);
    void activateWithHandoff(VoiceConversationController* controller);
    void cancelHandoff();
    void mirror(const VoiceConversationController& controller);
    void respondPermission(const action::RespondPermission& answer);
    void forgetStalePermission(const QUuid& sessionId);

    QHash<QUuid, std::shared_ptr<VoiceConversationController>> m_controllers;
    QPointer<AppState> m_appState;
    bool m_isEnabled = false;
    bool m_debugMode = false;
    WeakService<VoiceManagerProtocol> m_voiceManager;
    WeakService<TTSServiceProtocol> m_ttsService;
    WeakService<FeedbackSoundsProtocol> m_feedbackSounds;
    std::unique_ptr<ScheduledWork> m_handoffTimeoutTask;
    QMetaObject::Connection m_ttsObservation;
    std::optional<bool> m_lastSpeakingFlag;
    // Per session, whether its snapshot waited for a permission when last seen.
    QHash<QUuid, bool> m_snapshotWaiting;
    ConversationClock* m_clock = nullptr;
    VoiceTimings m_timings;
    QPointer<CloudSettingsService> m_cloudSettings;
    // Declared last: its pending work goes before anything it reads.
    std::unique_ptr<VoiceSideEffectExecutor> m_executor;
};

} // namespace zelvio
