#pragma once

#include "voice/input/speech_locale_resolver.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace zelvio {

class AnimatedCheck;
class CloudSettingsService;
class SharedASRService;
class SharedAudioCapture;
class SharedTTSService;

enum class VoiceTestState { Idle, LoadingModels, ModelsReady, Listening, Transcribing, Speaking, Completed, VoiceUnavailable, Error };

// The waits of the voice test and what it asks of the platform; tests shorten the waits.
struct VoiceTestConfig {
    std::chrono::milliseconds initialPause { 400 };
    std::chrono::milliseconds stepPause { 500 };  // the shortest a loading step takes
    std::chrono::milliseconds finalPause { 500 };
    std::chrono::milliseconds speechPoll { 100 };
    std::chrono::milliseconds promptGap { 300 };  // from the end of the prompt to listening
    // The recogniser's locales ("en-US"); the languages offered are the voices' languages
    // that it has (every voice language when empty).
    QStringList recognizerLocales;
    // Whether on-device streaming recognition exists at all.
    std::function<bool()> isRecognitionAvailable = [] { return true; };
};

// The voice-test step of the onboarding: loads and checks the voice chain (microphone,
// detector, recogniser, speech), then on request speaks a prompt, listens for one utterance,
// shows what was recognised and speaks it back. It drives the shared services directly and
// puts the capture's end-of-speech callback and the user's silence setting back when it goes.
class VoiceTestView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    Q_PROPERTY(bool isCompleted READ isCompleted NOTIFY isCompletedChanged)

public:
    VoiceTestView(SharedAudioCapture* audioCapture, SharedASRService* asrService, SharedTTSService* ttsService,
                  CloudSettingsService* cloudSettings, VoiceTestConfig config = {}, QWidget* parent = nullptr);
    ~VoiceTestView() override;

    VoiceTestState state() const { return m_state; }
    QString errorMessage() const { return m_errorMessage; }
    QString transcription() const { return m_transcription; }
    QString selectedTestLanguage() const { return m_selectedTestLanguage; }
    QList<LanguageEntry> availableLanguages() const { return m_availableLanguages; }
    bool micReady() const { return m_micReady; }
    bool vadReady() const { return m_vadReady; }
    bool asrReady() const { return m_asrReady; }
    bool ttsReady() const { return m_ttsReady; }
    bool canContinue() const { return m_canContinue; }
    bool isCompleted() const { return m_isCompleted; }

    // Chooses the test language from the offered ones: the synced or system speech language,
    // else the locale's language, else English or the first offered.
    static QString chooseTestLanguage(const QList<LanguageEntry>& available, const QString& preferred,
                                      const QString& localeLanguage);

    void beginTest();
    void repeatTest();

    // The screen's parts, for tests and screenshots.
    QLabel* messageLabel() const { return m_message; }
    QLabel* transcriptionLabel() const { return m_transcriptionLabel; }
    QProgressBar* levelMeter() const { return m_levelMeter; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* repeatButton() const { return m_repeatButton; }
    QPushButton* retryButton() const { return m_retryButton; }
    QComboBox* languagePicker() const { return m_languagePicker; }
    QWidget* checklist() const { return m_checklist; }

signals:
    void stateChanged();
    void canContinueChanged(bool canContinue);
    void isCompletedChanged(bool completed);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Flows (voice_test_view.cpp).
    void loadVoiceModels();
    void continueLoading(quint64 loading);
    void runStep(quint64 loading, std::function<void(std::function<void()> next)> operation, std::function<void()> then);
    void failLoading(quint64 loading, const QString& message);
    void runTest(quint64 run);
    void startListening(quint64 run);
    void finishUtterance();
    void whenSpeechEnds(std::function<void()> then);
    void restoreCapture();
    QString testSpeechLanguage() const;
    void setState(VoiceTestState state, const QString& errorMessage = {});
    void setCanContinue(bool on);
    void setIsCompleted(bool on);

    // Screen (voice_test_screen.cpp).
    void buildScreen();
    void refreshScreen();
    void refreshChecklist();
    void refreshLanguages();

    QPointer<SharedAudioCapture> m_capture;
    QPointer<SharedASRService> m_asr;
    QPointer<SharedTTSService> m_tts;
    QPointer<CloudSettingsService> m_cloud;
    VoiceTestConfig m_config;

    VoiceTestState m_state = VoiceTestState::Idle;
    QString m_errorMessage;
    QString m_transcription;
    QString m_selectedTestLanguage;
    QList<LanguageEntry> m_availableLanguages;
    bool m_micReady = false;
    bool m_vadReady = false;
    bool m_asrReady = false;
    bool m_ttsReady = false;
    bool m_canContinue = false;
    bool m_isCompleted = false;

    // The capture as the view found it, put back when it goes.
    bool m_installedHandler = false;
    std::function<void()> m_previousOnSpeechEnd;
    bool m_resumedProcessing = false;
    // Moved on to abandon a loading or a test that is still starting.
    quint64 m_loading = 0;
    quint64 m_testRun = 0;

    QLabel* m_stateIcon = nullptr;
    AnimatedCheck* m_check = nullptr;
    QLabel* m_message = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_checklist = nullptr;
    QList<QLabel*> m_checkMarks;
    QList<QLabel*> m_checkLabels;
    QComboBox* m_languagePicker = nullptr;
    QPushButton* m_startButton = nullptr;
    QProgressBar* m_levelMeter = nullptr;
    QLabel* m_transcriptionLabel = nullptr;
    QPushButton* m_repeatButton = nullptr;
    QPushButton* m_retryButton = nullptr;
};

} // namespace zelvio
