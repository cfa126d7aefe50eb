#pragma once

#include "core/ask_user_question_data.h"
#include "statemachines/voice_side_effect.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zelvio {

class AppState;
class ScheduledWork;
class VoiceConversationAdapter;
class VoiceConversationController;

// Carries out the side effects of the active voice machine: what each effect does to the
// voice services, the adapter's callbacks and the application state, and which events it
// feeds back to the machine when the work is done. Owned by the adapter, which gives it the
// services, the clock and the timings. Main thread only.
class VoiceSideEffectExecutor : public QObject {
    Q_OBJECT

public:
    VoiceSideEffectExecutor(VoiceConversationAdapter& adapter, AppState* appState);
    ~VoiceSideEffectExecutor() override;

    void execute(VoiceConversationController* controller, const VoiceSideEffect& effect);

    // Restarts the silence count of the processing tone (after the clock changed).
    void resetSoundTime();
    void cancelInitialization();
    void stopProcessingFeedbackTimer();
    bool isProcessingFeedbackOn() const { return m_processingFeedbackTimer != nullptr; }
    void speakAskUserQuestion(const QUuid& sessionId);

    // "1. Red", "2. Blue"
    static QStringList numberedOptionLines(const QList<AskUserQuestionOption>& options);
    // The question, a blank line, and the numbered options separated by blank lines.
    static QString questionText(const AskUserQuestionItem& item);

private:
    void startInitialization(VoiceConversationController* controller);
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
    void processingFeedbackTick();
    std::chrono::milliseconds readyToneDelay() const;
    std::optional<QString> spokenLanguage() const;
    std::optional<AskUserQuestionData> pendingAskUserQuestion(const QUuid& sessionId) const;
    std::optional<bool> pendingPermissionAllowAlways(const QUuid& sessionId) const;
    void speak(const QString& text);
    void runLater(std::chrono::milliseconds delay, std::function<void()> work);

    VoiceConversationAdapter& m_adapter;
    QPointer<AppState> m_appState;
    // The running service load; its flag is set when the load is cancelled.
    std::shared_ptr<bool> m_initCancelled;
    std::unique_ptr<ScheduledWork> m_processingFeedbackTimer;
    std::chrono::milliseconds m_lastSoundTime { 0 };
    // One-off delayed work (answer deliveries, ready tones), dropped once it has run.
    std::map<quint64, std::unique_ptr<ScheduledWork>> m_pendingWork;
    quint64 m_nextWorkKey = 0;
};

} // namespace zelvio
