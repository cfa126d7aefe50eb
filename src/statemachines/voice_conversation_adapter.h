#pragma once

#include "core/ask_user_question_data.h"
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
#include <map>

namespace zelvio {

class AppState;
class CloudSettingsService;
class FeedbackTones;
class ScheduledWork;
class SpeechOutputLanguage;
class VoiceCaptureServices;
class ConversationClock;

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
// the active machine into AppState and carries out the side effects of the active machine.
// Main thread only.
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
    bool isProcessingFeedbackOn() const { return m_processingFeedbackTimer != nullptr; }

    // VoiceConversationDelegate
    void voiceControllerDidTransition(VoiceConversationController* controller, VoiceConversationState from,
                                      VoiceConversationState to, const VoiceConversationEvent& event) override;
    void voiceControllerDidEncounterError(VoiceConversationController* controller, const QString& error) override;
    void voiceControllerExecute(VoiceConversationController* controller, const VoiceSideEffect& effect) override;

    // "1. Red", "2. Blue"
    static QStringList numberedOptionLines(const QList<AskUserQuestionOption>& options);
    // The question, a blank line, and the numbered options separated by blank lines.
    static QString questionText(const AskUserQuestionItem& item);

private:
    // Side effects (voice_side_effect_executor.cpp).
    void startInitialization(VoiceConversationController* controller);
    void cancelInitialization();
    void startTranscription(VoiceConversationController* controller, const QList<float>& samples);
    void finishTranscription(VoiceConversationController* controller, const std::optional<QString>& text);
    void speakPermissionPrompt(const QString& tool, bool allowAlways);
    void deliverPermissionAnswer(VoiceConversationController* controller,
                                 const VoiceSideEffect::SendPermissionResponse& answer);
    void processPermissionTranscription(VoiceConversationController* controller, const QString& text);
    void cancelAgentOperation(VoiceConversationController* controller);
    void logAnswerNotApplied(const QUuid& sessionId) const;
    void playReadyTone(VoiceConversationController* controller);
    void playProcessingTone();
    void startProcessingFeedbackTimer();
    void stopProcessingFeedbackTimer();
    void processingFeedbackTick();
    std::chrono::milliseconds readyToneDelay() const;
    std::optional<QString> spokenLanguage() const;
    std::optional<AskUserQuestionData> pendingAskUserQuestion(const QUuid& sessionId) const;
    std::optional<bool> pendingPermissionAllowAlways(const QUuid& sessionId) const;
    void speak(const QString& text);
    void runLater(std::chrono::milliseconds delay, std::function<void()> work);

    // Adapter.
    std::optional<QUuid> sessionIdOf(const VoiceConversationController* controller) const;
    void installServiceCallbacks();
    void sendToActive(const VoiceConversationEvent& event);
    void activateWithHandoff(VoiceConversationController* controller);
    void cancelHandoff();
    void mirror(const VoiceConversationController& controller);
    void respondPermission(const action::RespondPermission& answer);
    void forgetStalePermission(const QUuid& sessionId);
    CloudSettingsService& cloudSettings() const;
    VoiceCaptureServices* capture() const;
    FeedbackTones* tones() const;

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
    // The running service load; its flag is set when the load is cancelled.
    std::shared_ptr<bool> m_initCancelled;
    std::unique_ptr<ScheduledWork> m_processingFeedbackTimer;
    std::chrono::milliseconds m_lastSoundTime { 0 };
    // One-off delayed work (answer deliveries, ready tones), dropped once it has run.
    std::map<quint64, std::unique_ptr<ScheduledWork>> m_pendingWork;
    quint64 m_nextWorkKey = 0;
    // Per session, whether its snapshot waited for a permission when last seen.
    QHash<QUuid, bool> m_snapshotWaiting;
    ConversationClock* m_clock = nullptr;
    VoiceTimings m_timings;
    QPointer<CloudSettingsService> m_cloudSettings;
};

} // namespace zelvio
