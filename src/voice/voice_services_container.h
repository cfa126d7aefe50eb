#pragma once

#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_service_ports.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zelvio {

class CloudSettingsService;
class FeedbackSounds;
class SharedASRService;
class SharedAudioCapture;
class SharedTTSService;
struct VoiceDetectionConfig;

// The facade of the voice services: loads the models once, starts and stops listening,
// switches detection into the short permission-answer mode and back, re-applies the synced
// end-of-speech silence whenever it changes, and republishes the microphone level and the
// speech flag.
//
// Main thread. The four services belong to whoever made them and outlive the container.
class VoiceServicesContainer : public QObject, public VoiceManagerProtocol, public VoiceCaptureServices {
    Q_OBJECT
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelWritten)
    Q_PROPERTY(bool permissionDenied READ permissionDenied NOTIFY permissionDeniedChanged)
    Q_PROPERTY(bool useShortWordPadding READ useShortWordPadding NOTIFY useShortWordPaddingChanged)

public:
    // `settings`: the synced settings (default: the shared ones).
    VoiceServicesContainer(SharedAudioCapture* audioCapture, SharedASRService* asrService, SharedTTSService* ttsService,
                           FeedbackSounds* feedbackSounds, CloudSettingsService* settings = nullptr,
                           QObject* parent = nullptr);
    ~VoiceServicesContainer() override;

    SharedAudioCapture* audioCapture() const;
    SharedASRService* asrService() const;
    SharedTTSService* ttsService() const;
    FeedbackSounds* feedbackSounds() const;

    // Called by the capture's watchdog and restarts; set by the voice conversation.
    std::function<void()> onAudioInterrupted;
    std::function<void()> onAudioRecovered;
    // The yes, no and always words of a language, in that order: the phrase hints while a
    // spoken permission answer is awaited. Set by whoever owns the answer matching.
    std::function<QStringList(const QString& language)> permissionAnswerWords;

    // Loads the detector, the recognisers and the engine once. `done` runs on the main thread
    // when the loading is over (also when it was cut short), at once when nothing is to load,
    // and never once `context` is gone. A loading whose every waiter is gone, or that
    // stopAll() overtook, is cut short at its next step.
    void initializeIfNeeded(QObject* context, std::function<void()> done) override;
    bool servicesLoaded() const override { return m_servicesLoaded; }
    bool isInitializing() const { return m_isInitializing; }

    // ASRServiceProtocol
    void startListening() override;
    void stopListening() override;
    void pauseListening();
    void resumeListening();

    // VoiceManagerProtocol
    float audioLevel() const override { return m_audioLevel; }
    QMetaObject::Connection subscribeAudioLevel(QObject* context, std::function<void(float)> onLevel) override;
    bool isSpeechDetected() const override;
    QMetaObject::Connection subscribeIsSpeechDetected(QObject* context, std::function<void(bool)> onChange) override;
    void stopAll(bool unloadModels) override;
    void startWaitingPermission() override;
    void stopWaitingPermission() override;

    void toggleMute() override;
    void clearLastTranscription();

    bool isReady() const;
    bool hasPermission() const;
    bool permissionDenied() const { return m_permissionDenied; }
    bool useShortWordPadding() const override { return m_useShortWordPadding; }
    VoiceDetectionConfig voiceConfig() const;
    void setVoiceConfig(const VoiceDetectionConfig& config);

    // The recognised text of the last utterance, handed over once.
    std::optional<QString> takePendingTranscription() override;
    // Batch recognition of 16 kHz mono samples; `done` gets the text or nothing.
    void transcribe(const QList<float>& samples, bool addPadding, QObject* context,
                    std::function<void(std::optional<QString>)> done) override;

    // VoiceCaptureServices: the capture's detection pauses and resumes; its signals reach
    // the voice conversation through the handlers (the interruption ones through the two
    // callbacks above).
    void pauseProcessing() override { pauseListening(); }
    void resumeProcessing() override { resumeListening(); }
    void setCaptureHandlers(VoiceCaptureHandlers handlers) override;

    // The conversation's spoken language: the synced one, else the system's.
    QString spokenLanguage() const;

signals:
    void audioLevelWritten(float level); // every write, equal values too
    void permissionDeniedChanged(bool denied);
    void useShortWordPaddingChanged();

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void()> done;
    };

    void setupBindings();
    void applySilenceDurationFromSettings();
    void writeAudioLevel(float level);
    void setPermissionDenied(bool denied);
    void setUseShortWordPadding(bool on);
    bool isLoadingCancelled(std::uint64_t loading) const;
    void finishLoading(std::uint64_t loading, bool loaded);
    void startRecordingAndPause();
    CloudSettingsService& settings() const;

    QPointer<SharedAudioCapture> m_audioCapture;
    QPointer<SharedASRService> m_asrService;
    QPointer<SharedTTSService> m_ttsService;
    QPointer<FeedbackSounds> m_feedbackSounds;
    CloudSettingsService* m_settings = nullptr;

    float m_audioLevel = 0;
    bool m_permissionDenied = false;
    bool m_useShortWordPadding = false;
    bool m_servicesLoaded = false;
    bool m_isInitializing = false;
    std::vector<Waiter> m_loadWaiters;
    std::uint64_t m_loading = 0;       // the loading under way; stopAll() moves it on
    std::uint64_t m_stopGeneration = 0; // moved on by every stopAll()
};

} // namespace zelvio
