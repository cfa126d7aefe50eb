#pragma once

#include "core/protocols/feedback_sounds_protocol.h"
#include "core/protocols/voice_service_ports.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace zelvio {

class AppState;
class CloudSettingsService;
class SharedAudioCapture;
class SharedTTSService;
class VoiceServicesContainer;

// The one place that decides whether a feedback tone may sound: tones can be switched off in
// the synced settings, and the speaker mute silences the tool and processing tones. The
// tones themselves play on the capture engine's tone player.
//
// Main thread. Holds nothing strongly.
class FeedbackSounds : public QObject, public FeedbackSoundsProtocol, public FeedbackTones {
    Q_OBJECT
public:
    explicit FeedbackSounds(QObject* parent = nullptr);

    // Where the on/off setting is read (default: the shared synced settings).
    void setSettings(CloudSettingsService* settings);

    void configure(SharedAudioCapture* audioCapture);
    SharedAudioCapture* audioCapture() const;

    VoiceServicesContainer* voiceManager() const;
    void setVoiceManager(VoiceServicesContainer* voiceManager);
    SharedTTSService* ttsService() const;
    void setTtsService(SharedTTSService* ttsService);
    AppState* appState() const;
    void setAppState(AppState* appState);

    // The completion always runs exactly once: after the tone, at once when tones are off or
    // nothing can play them, so whoever waits for it never waits forever.
    void playReadyTone(std::function<void()> completion) override;
    void playSentTone() override;
    void playToolTone() override;
    void playProcessingTone() override;

    // The output's latency while the capture engine plays; nothing otherwise.
    std::optional<double> outputLatencySeconds() const override;

private:
    CloudSettingsService& settings() const;
    bool isSpeakerMuted() const;

    CloudSettingsService* m_settings = nullptr;
    QPointer<SharedAudioCapture> m_audioCapture;
    QPointer<VoiceServicesContainer> m_voiceManager;
    QPointer<SharedTTSService> m_ttsService;
    QPointer<AppState> m_appState;
};

} // namespace zelvio
