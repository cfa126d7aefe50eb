#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

namespace zelvio {

class AppState;
class CertificateService;
class ChatEventHandler;
class CloudSettingsService;
class FeedbackSounds;
class PairingService;
class SharedASRService;
class SharedAudioCapture;
class SharedTTSService;
class SpeechRecognizer;
class VoiceServicesContainer;

namespace audio {
class AudioBackend;
}

// What the shared services are built on; an empty field takes the machine's own.
struct SharedServicesConfig {
    // The sound card (PortAudio by default).
    std::shared_ptr<audio::AudioBackend> audioBackend;
    // The recogniser for streaming and batch recognition (PocketSphinx by default).
    std::shared_ptr<SpeechRecognizer> recognizer;
    // The synced settings (the shared ones by default).
    CloudSettingsService* settings = nullptr;
};

// The first of the two service containers: the services that do not depend on sessions or
// agents. The voice services (capture, recognition, speech, tones and their container) and,
// once the platform container has made the application state, the chat event handler.
//
// Construction starts no audio engine, opens no listener and loads no model. Every member
// lives as long as the container. Main thread only.
class SharedServices : public QObject {
    Q_OBJECT

public:
    explicit SharedServices(SharedServicesConfig config = {}, QObject* parent = nullptr);
    ~SharedServices() override;

    // The companion link's device identity and pairing; built and set by the companion
    // wiring, null until then.
    CertificateService* certificateService() const { return m_certificateService; }
    PairingService* pairingService() const { return m_pairingService; }
    void setCompanionServices(CertificateService* certificates, PairingService* pairing);

    ChatEventHandler* chatEventHandler() const { return m_chatEventHandler.get(); }
    SharedTTSService* ttsService() const { return m_ttsService.get(); }
    SharedASRService* asrService() const { return m_asrService.get(); }
    SharedAudioCapture* audioCapture() const { return m_audioCapture.get(); }
    FeedbackSounds* feedbackSounds() const { return m_feedbackSounds.get(); }
    VoiceServicesContainer* voiceManager() const { return m_voiceManager.get(); }
    CloudSettingsService& cloudSettings() const;

    // Makes the chat event handler on the application state; a second call replaces it.
    void configure(AppState* appState);

signals:
    void chatEventHandlerChanged();

private:
    CloudSettingsService* m_settings = nullptr;
    CertificateService* m_certificateService = nullptr;
    PairingService* m_pairingService = nullptr;
    std::unique_ptr<ChatEventHandler> m_chatEventHandler;
    std::unique_ptr<SharedTTSService> m_ttsService;
    std::unique_ptr<SharedASRService> m_asrService;
    std::unique_ptr<SharedAudioCapture> m_audioCapture;
    std::unique_ptr<FeedbackSounds> m_feedbackSounds;
    std::unique_ptr<VoiceServicesContainer> m_voiceManager;
};

} // namespace zelvio
