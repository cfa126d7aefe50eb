/*
 * Builds the voice services in dependency order and hands them to each other as raw pointers,
 * while the unique pointers here keep ownership. Capture and recognition share one recogniser, and
 * the voice container is made from the four finished services. The chat event handler comes later,
 * through configure(), because it needs the application state.
 */
#include "shell/shared_services.h"

#include "chat/chat_event_handler.h"
#include "platform/audio/port_audio_backend.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "state/cloud_settings_service.h"
#include "statemachines/voice_localization.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

namespace zelvio {

SharedServices::SharedServices(SharedServicesConfig config, QObject* parent)
    : QObject(parent)
    , m_settings(config.settings)
{
    // Each empty config field is replaced by a default before the first service is built, so the
    // services below get a non-null backend and recogniser.
    std::shared_ptr<audio::AudioBackend> backend = config.audioBackend;
    if (!backend)
        backend = std::make_shared<audio::PortAudioBackend>();
    std::shared_ptr<SpeechRecognizer> recognizer = config.recognizer;
    if (!recognizer)
        recognizer = std::make_shared<PocketSphinxRecognizer>();

    m_ttsService = std::make_unique<SharedTTSService>(m_settings);
    m_asrService = std::make_unique<SharedASRService>(recognizer);
    m_audioCapture = std::make_unique<SharedAudioCapture>(backend, recognizer);
    // The settings may be null, and setSettings is then not called at all.
    if (m_settings)
        m_audioCapture->setSettings(m_settings);
    m_feedbackSounds = std::make_unique<FeedbackSounds>();
    if (m_settings)
        m_feedbackSounds->setSettings(m_settings);
    m_voiceManager = std::make_unique<VoiceServicesContainer>(m_audioCapture.get(), m_asrService.get(), m_ttsService.get(),
                                                              m_feedbackSounds.get(), m_settings);
    // A spoken permission answer is one of the words the conversation matches it against:
    // the recogniser takes them as hints for short answers.
    m_voiceManager->permissionAnswerWords = [](const QString& language) { return VoiceLocalization::answerHints(language); };
    // Comes after the capture exists, since its raw pointer is handed over here.
    m_feedbackSounds->configure(m_audioCapture.get());
}

SharedServices::~SharedServices()
{
    // The voice container refers to the four services it was built from: it goes first.
    m_voiceManager.reset();
    // The tones were given the capture's pointer in the constructor, so they go before the
    // capture.
    m_feedbackSounds.reset();
    m_ttsService.reset();
    m_audioCapture.reset();
    m_asrService.reset();
    m_chatEventHandler.reset();
}

// Only the pointers are stored: the caller keeps ownership, and no signal tells of the change.
void SharedServices::setCompanionServices(CertificateService* certificates, PairingService* pairing)
{
    m_certificateService = certificates;
    m_pairingService = pairing;
}

// The fallback is chosen on each call and m_settings stays null, so callers get a valid reference
// even when no settings were configured.
CloudSettingsService& SharedServices::cloudSettings() const
{
    return m_settings ? *m_settings : CloudSettingsService::shared();
}

void SharedServices::configure(AppState* appState)
{
    // On a second call the new handler is built before the old one is destroyed. Pointers fetched
    // earlier through chatEventHandler() end here; the signal tells their holders to fetch the new
    // one.
    m_chatEventHandler = std::make_unique<ChatEventHandler>(appState);
    emit chatEventHandlerChanged();
}

} // namespace zelvio
