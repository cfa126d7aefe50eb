/*
 * Decides at request time whether a tone may sound, then passes it to the tone player of the
 * capture engine. Nothing is cached, so a changed setting or mute counts from the next tone on.
 * configure() has to supply the capture first; until then a tone request makes no sound. The
 * capture, the app state and the two services are held weakly and read as null once destroyed.
 */
#include "voice/output/feedback_sounds.h"

#include "core/log_categories.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"
#include "voice/output/tone_player.h"
#include "voice/voice_services_container.h"

namespace zelvio {

FeedbackSounds::FeedbackSounds(QObject* parent)
    : QObject(parent)
{
}

void FeedbackSounds::setSettings(CloudSettingsService* settings)
{
    m_settings = settings;
}

CloudSettingsService& FeedbackSounds::settings() const
{
    // This pointer is raw, unlike the weak ones, so the object passed in has to outlive its use
    // here.
    return m_settings ? *m_settings : CloudSettingsService::shared();
}

SharedAudioCapture* FeedbackSounds::audioCapture() const
{
    return m_audioCapture;
}

VoiceServicesContainer* FeedbackSounds::voiceManager() const
{
    return m_voiceManager;
}

void FeedbackSounds::setVoiceManager(VoiceServicesContainer* voiceManager)
{
    m_voiceManager = voiceManager;
}

SharedTTSService* FeedbackSounds::ttsService() const
{
    return m_ttsService;
}

void FeedbackSounds::setTtsService(SharedTTSService* ttsService)
{
    m_ttsService = ttsService;
}

AppState* FeedbackSounds::appState() const
{
    return m_appState;
}

void FeedbackSounds::setAppState(AppState* appState)
{
    m_appState = appState;
}

bool FeedbackSounds::isSpeakerMuted() const
{
    // Without an app state the speaker counts as not muted.
    return m_appState && m_appState->isSpeakerMuted();
}

void FeedbackSounds::configure(SharedAudioCapture* audioCapture)
{
    m_audioCapture = audioCapture;
    if (audioCapture)
        TonePlayer::of(*audioCapture); // follows the engine from now on
    qCInfo(lcFeedbackSounds, "Configured with SharedAudioCapture");
}

void FeedbackSounds::playReadyTone(std::function<void()> completion)
{
    // The completion runs inside this call, before it returns, so the caller must have its own
    // state ready by then. The speaker mute is not consulted for this tone.
    if (!settings().feedbackEnabled()) {
        if (completion)
            completion();
        return;
    }
    qCDebug(lcFeedbackSounds, "READY tone (with callback)");
    if (!m_audioCapture) {
        if (completion)
            completion();
        return;
    }
    TonePlayer::of(*m_audioCapture).playReadyTone(std::move(completion));
}

void FeedbackSounds::playSentTone()
{
    if (!settings().feedbackEnabled())
        return;
    qCDebug(lcFeedbackSounds, "SENT tone");
    if (m_audioCapture)
        TonePlayer::of(*m_audioCapture).playSentTone();
}

void FeedbackSounds::playToolTone()
{
    if (!settings().feedbackEnabled() || isSpeakerMuted())
        return;
    qCDebug(lcFeedbackSounds, "TOOL tone");
    if (m_audioCapture)
        TonePlayer::of(*m_audioCapture).playToolTone();
}

void FeedbackSounds::playProcessingTone()
{
    if (!settings().feedbackEnabled() || isSpeakerMuted())
        return;
    qCDebug(lcFeedbackSounds, "PROCESSING tone");
    if (m_audioCapture)
        TonePlayer::of(*m_audioCapture).playProcessingTone();
}

std::optional<double> FeedbackSounds::outputLatencySeconds() const
{
    // Returns nothing instead of 0, so that a caller can tell a stopped engine from an output
    // without delay.
    if (!m_audioCapture || !m_audioCapture->isEngineRunning())
        return std::nullopt;
    return m_audioCapture->outputLatencySeconds();
}

} // namespace zelvio
