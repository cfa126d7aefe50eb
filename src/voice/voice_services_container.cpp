/*
 * Joins audio capture, speech recognition, speech output and feedback sounds into one service that
 * is loaded, started and stopped as a whole. Loading runs as a chain of callbacks, voice detection
 * first, then the recogniser, then the engine, and leaves the engine running with processing
 * paused until resumeListening(). Starts wait on loading and on the microphone permission, so two
 * counters tell a late callback that it has been overtaken: m_loading for the loading chain,
 * m_stopGeneration for starts. The voice configuration lives in the capture and is rewritten from
 * the synced settings whenever they change.
 */
#include "voice/voice_services_container.h"

#include "core/log_categories.h"
#include "state/cloud_settings_service.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/input/voice_detection_config.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/output/speech_player.h"
#include "voice/output/tone_player.h"
#include "voice/voice_settings_notifier.h"

#include <algorithm>

namespace zelvio {

// The capture and the speech service are used right here and must not be null; null settings stand
// for the shared ones.
VoiceServicesContainer::VoiceServicesContainer(SharedAudioCapture* audioCapture, SharedASRService* asrService,
                                               SharedTTSService* ttsService, FeedbackSounds* feedbackSounds,
                                               CloudSettingsService* settings, QObject* parent)
    : QObject(parent)
    , m_audioCapture(audioCapture)
    , m_asrService(asrService)
    , m_ttsService(ttsService)
    , m_feedbackSounds(feedbackSounds)
    , m_settings(settings)
{
    m_ttsService->setAudioCapture(audioCapture);
    // Both players follow the engine from its first start on.
    TonePlayer::of(*audioCapture);
    SpeechPlayer::of(*audioCapture);
    setupBindings();
}

VoiceServicesContainer::~VoiceServicesContainer()
{
    if (!m_audioCapture)
        return;
    // Takes back the hooks that setupBindings() put on the capture, which can outlive this object.
    m_audioCapture->onAudioInterrupted = nullptr;
    m_audioCapture->onAudioRecovered = nullptr;
    m_audioCapture->permissionWords = nullptr;
}

SharedAudioCapture* VoiceServicesContainer::audioCapture() const
{
    return m_audioCapture;
}

SharedASRService* VoiceServicesContainer::asrService() const
{
    return m_asrService;
}

SharedTTSService* VoiceServicesContainer::ttsService() const
{
    return m_ttsService;
}

FeedbackSounds* VoiceServicesContainer::feedbackSounds() const
{
    return m_feedbackSounds;
}

CloudSettingsService& VoiceServicesContainer::settings() const
{
    return m_settings ? *m_settings : CloudSettingsService::shared();
}

void VoiceServicesContainer::setupBindings()
{
    // The hooks look up this object's own handlers when they fire, so those can be set or replaced
    // at any time after construction. The guarded pointer turns a hook into a no-op once the
    // container is gone.
    QPointer<VoiceServicesContainer> self(this);
    m_audioCapture->onAudioInterrupted = [self] {
        if (self && self->onAudioInterrupted)
            self->onAudioInterrupted();
    };
    m_audioCapture->onAudioRecovered = [self] {
        if (self && self->onAudioRecovered)
            self->onAudioRecovered();
    };
    m_audioCapture->permissionWords = [self](const QString& language) {
        if (!self || !self->permissionAnswerWords)
            return QStringList();
        return self->permissionAnswerWords(language);
    };
    connect(m_audioCapture, &SharedAudioCapture::audioLevelWritten, this, &VoiceServicesContainer::writeAudioLevel);
    connect(&settings(), &CloudSettingsService::externalChangeCounterChanged, this,
            &VoiceServicesContainer::applySilenceDurationFromSettings);
    connect(&VoiceSettingsNotifier::instance(), &VoiceSettingsNotifier::voiceSettingsChanged, this,
            &VoiceServicesContainer::applySilenceDurationFromSettings);
    // The signals only report later changes, so the current setting is applied once by hand.
    applySilenceDurationFromSettings();
}

// --- Loading ---------------------------------------------------------------------------------

void VoiceServicesContainer::initializeIfNeeded(QObject* context, std::function<void()> done)
{
    // When the services are loaded, `done` runs inside this call. Otherwise the caller joins the
    // waiters, and a loading already under way serves it too.
    if (m_servicesLoaded) {
        if (done)
            done();
        return;
    }
    m_loadWaiters.push_back(Waiter { context, std::move(done) });
    if (m_isInitializing)
        return;
    m_isInitializing = true;
    qCInfo(lcVoiceServices, "Starting service loading");
    // Each step of the chain carries this number and compares it with m_loading, which stopAll()
    // moves on.
    const std::uint64_t loading = ++m_loading;
    QPointer<VoiceServicesContainer> self(this);

    m_audioCapture->initializeVAD([self, loading](const std::optional<QString>& error) {
        if (!self)
            return;
        // A voice-detection error is logged but does not end the loading: the recogniser and the
        // engine are still brought up.
        if (error)
            qCCritical(lcVoiceServices, "VAD error: %s", qUtf8Printable(*error));
        // Tested again after each asynchronous step, since a stop or the last waiter's departure
        // can fall between any two of them.
        if (self->isLoadingCancelled(loading))
            return self->finishLoading(loading, false);
        self->m_asrService->initialize(self->settings().ttsLanguage(), [self, loading] {
            if (!self)
                return;
            if (self->isLoadingCancelled(loading))
                return self->finishLoading(loading, false);
            // The sounds and the speech service get the capture before its engine starts.
            self->m_feedbackSounds->configure(self->m_audioCapture);
            self->m_ttsService->setAudioCapture(self->m_audioCapture);
            self->m_audioCapture->startRecording([self, loading] {
                if (!self)
                    return;
                if (self->isLoadingCancelled(loading)) {
                    // A stopAll() already stopped the engine; a waiter that left needs it stopped.
                    if (self->m_audioCapture->isRecording())
                        self->m_audioCapture->stopRecording();
                    return self->finishLoading(loading, false);
                }
                // The engine runs, but nothing is detected until the conversation resumes it.
                self->m_audioCapture->pauseProcessing();
                qCInfo(lcVoiceServices, "Audio engine started, VAD paused");
                self->finishLoading(loading, true);
            });
        });
    });
}

bool VoiceServicesContainer::isLoadingCancelled(std::uint64_t loading) const
{
    // If loading 1 is under way and stopAll() moves m_loading to 2, the next step still carries 1
    // and gives up.
    if (loading != m_loading)
        return true;
    // Loading also ends when no waiter's context is left, as nobody would use the engine it
    // starts. A null context counts as one that has left.
    return std::none_of(m_loadWaiters.begin(), m_loadWaiters.end(), [](const Waiter& waiter) { return !waiter.context.isNull(); });
}

void VoiceServicesContainer::finishLoading(std::uint64_t loading, bool loaded)
{
    // Cleared before the waiters run, so that one of them can begin a new loading.
    m_isInitializing = false;
    if (loaded) {
        m_servicesLoaded = true;
        qCInfo(lcVoiceServices, "Services initialized");
    }
    // Waiters are told of a cancelled loading as well, and `done` does not say which it was: a
    // caller that needs the services must check for itself. The list is taken out first because a
    // waiter may add to it.
    std::vector<Waiter> waiters;
    waiters.swap(m_loadWaiters);
    for (Waiter& waiter : waiters) {
        if (waiter.context && waiter.done)
            waiter.done();
    }
    Q_UNUSED(loading);
}

// --- Listening -------------------------------------------------------------------------------

void VoiceServicesContainer::startListening()
{
    qCDebug(lcVoiceServices, "startListening");
    // Remembered so that the callbacks below can tell whether stopAll() ran while they waited; if
    // it did, the start is dropped.
    const std::uint64_t stopGeneration = m_stopGeneration;
    if (!m_servicesLoaded) {
        // The loading under way starts the engine itself, so there is nothing to add.
        if (m_isInitializing)
            return;
        // The container is its own waiter here, which keeps the loading alive even if other
        // callers leave. The second pass through startListening() usually finds the engine already
        // recording and returns.
        initializeIfNeeded(this, [this, stopGeneration] {
            // Stopped while loading: the user wants silence, not a microphone.
            if (stopGeneration != m_stopGeneration)
                return;
            startListening();
        });
        return;
    }
    if (!m_asrService->isReady()) {
        qCDebug(lcVoiceServices, "ASR not ready");
        return;
    }
    if (!m_audioCapture->hasPermission()) {
        qCDebug(lcVoiceServices, "No microphone permission");
        QPointer<VoiceServicesContainer> self(this);
        // The answer is recorded in either case, even after a stop, but only a granted permission
        // with no stop in between goes on. The repeated call then passes the permission test and
        // reaches the recording step.
        m_audioCapture->requestPermission([self, stopGeneration](bool granted) {
            if (!self)
                return;
            self->setPermissionDenied(!granted);
            if (granted && stopGeneration == self->m_stopGeneration)
                self->startListening();
        });
        return;
    }
    // A running engine is left as it is: paused processing is not resumed here.
    if (m_audioCapture->isRecording()) {
        qCDebug(lcVoiceServices, "Audio already recording");
        return;
    }
    startRecordingAndPause();
}

void VoiceServicesContainer::startRecordingAndPause()
{
    m_feedbackSounds->configure(m_audioCapture);
    m_ttsService->setAudioCapture(m_audioCapture);
    QPointer<VoiceServicesContainer> self(this);
    m_audioCapture->startRecording([self] {
        if (!self)
            return;
        // The callback also comes when the start failed, so the recording state decides, not the
        // call itself.
        if (!self->m_audioCapture->isRecording()) {
            qCCritical(lcVoiceServices, "Audio failed to start correctly");
            return;
        }
        self->m_audioCapture->pauseProcessing();
        qCInfo(lcVoiceServices, "Audio started, VAD paused");
    });
}

void VoiceServicesContainer::stopListening()
{
    // Models stay loaded and m_stopGeneration is not moved on, so a start that still waits for
    // loading or permission goes ahead; stopAll() is the call that drops it.
    m_audioCapture->stopRecording();
    qCInfo(lcVoiceServices, "Audio capture stopped");
}

void VoiceServicesContainer::pauseListening()
{
    m_audioCapture->pauseProcessing();
}

void VoiceServicesContainer::resumeListening()
{
    m_audioCapture->resumeProcessing();
}

void VoiceServicesContainer::stopAll(bool unloadModels)
{
    qCInfo(lcVoiceServices, "stopAll (unloadModels=%d)", int(unloadModels));
    // Drops every start that waits for loading or for the permission answer.
    ++m_stopGeneration;
    if (m_isInitializing)
        ++m_loading; // the loading under way ends at its next step without starting the engine
    m_ttsService->stop();
    m_audioCapture->stopRecording();
    if (!unloadModels)
        return;
    // The recogniser's model is shared with the streamed recognition and has no release of
    // its own: it stays loaded, and the next loading finds it at once.
    qCDebug(lcVoiceServices, "Releasing the voice-activity model; the recogniser keeps its model");
    m_audioCapture->unloadVAD();
    m_asrService->unload();
    // The next start goes through the whole loading again. With unloadModels false the flag is
    // kept, and a restart after a completed loading only has to start the engine.
    m_servicesLoaded = false;
}

// --- Permission answers and the silence setting ----------------------------------------------

QString VoiceServicesContainer::spokenLanguage() const
{
    // An empty synced language counts as unset, and the system's language takes its place.
    const std::optional<QString> synced = settings().ttsLanguage();
    if (synced && !synced->isEmpty())
        return *synced;
    return SharedTTSService::defaultSystemLanguageCode();
}

void VoiceServicesContainer::startWaitingPermission()
{
    // Replaces the whole configuration; stopWaitingPermission() must follow to bring the normal
    // one back.
    m_audioCapture->setConfig(VoiceDetectionConfig::permission);
    setUseShortWordPadding(true);
    // The hints must be the words the answer is matched against, in the same language.
    const QString language = spokenLanguage();
    m_audioCapture->setPermissionContext(language);
    qCDebug(lcVoiceServices, "VAD configured for permissions (lang=%s)", qUtf8Printable(language));
}

void VoiceServicesContainer::stopWaitingPermission()
{
    // The normal configuration is rebuilt from the settings, not from a saved copy, so one set
    // through setVoiceConfig() before the wait does not come back.
    applySilenceDurationFromSettings();
    setUseShortWordPadding(false);
    m_audioCapture->clearPermissionContext();
    qCDebug(lcVoiceServices, "VAD config restored");
}

void VoiceServicesContainer::applySilenceDurationFromSettings()
{
    const double silence = settings().silenceDuration();
    // Starts from the preset each time, so nothing of the previous configuration survives. Only
    // the silence comes from the user; the other three durations are fixed here and the remaining
    // fields are the preset's.
    VoiceDetectionConfig config = VoiceDetectionConfig::defaultPreset;
    config.postSpeechSilenceDuration = silence;
    config.minSpeechDuration = 0.3;
    config.preSpeechPadding = 0.4;
    config.postSpeechPadding = 0.3;
    m_audioCapture->setConfig(config);
    qCDebug(lcVoiceServices, "Applied config: silenceDuration=%fs", silence);
}

// --- State -----------------------------------------------------------------------------------

void VoiceServicesContainer::writeAudioLevel(float level)
{
    // Stored before the signal, so a slot that reads the level sees the new one. Equal levels are
    // reported too, unlike the two flags below.
    m_audioLevel = level;
    emit audioLevelWritten(level);
}

QMetaObject::Connection VoiceServicesContainer::subscribeAudioLevel(QObject* context, std::function<void(float)> onLevel)
{
    // The subscription ends with `context` or with this container, or earlier through the returned
    // connection.
    return connect(this, &VoiceServicesContainer::audioLevelWritten, context, std::move(onLevel));
}

bool VoiceServicesContainer::isSpeechDetected() const
{
    // Reports no speech when there is no capture.
    return m_audioCapture && m_audioCapture->isSpeechDetected();
}

QMetaObject::Connection VoiceServicesContainer::subscribeIsSpeechDetected(QObject* context, std::function<void(bool)> onChange)
{
    // Connected to the capture itself, so the subscription does not depend on the container's
    // lifetime.
    return connect(m_audioCapture, &SharedAudioCapture::isSpeechDetectedChanged, context, std::move(onChange));
}

void VoiceServicesContainer::setPermissionDenied(bool denied)
{
    if (m_permissionDenied == denied)
        return;
    // Set before the signal, and signalled only on a real change, so a repeated refusal is not
    // announced twice.
    m_permissionDenied = denied;
    emit permissionDeniedChanged(denied);
}

void VoiceServicesContainer::setUseShortWordPadding(bool on)
{
    if (m_useShortWordPadding == on)
        return;
    m_useShortWordPadding = on;
    emit useShortWordPaddingChanged();
}

bool VoiceServicesContainer::isReady() const
{
    // Covers the two models only; the microphone permission and a running engine are separate
    // questions.
    return m_asrService->isReady() && m_audioCapture->isVadReady();
}

bool VoiceServicesContainer::hasPermission() const
{
    return m_audioCapture->hasPermission();
}

VoiceDetectionConfig VoiceServicesContainer::voiceConfig() const
{
    return m_audioCapture->config();
}

void VoiceServicesContainer::setVoiceConfig(const VoiceDetectionConfig& config)
{
    m_audioCapture->setConfig(config);
}

void VoiceServicesContainer::toggleMute()
{
    qCDebug(lcVoiceServices, "toggleMute called");
}

void VoiceServicesContainer::clearLastTranscription()
{
    qCDebug(lcVoiceServices, "clearLastTranscription called");
}

void VoiceServicesContainer::setCaptureHandlers(VoiceCaptureHandlers handlers)
{
    // These two are kept here, where the hooks from setupBindings() find them; the other two go
    // straight to the capture. All four are replaced together, so a handler left empty removes the
    // earlier one.
    onAudioInterrupted = std::move(handlers.onAudioInterrupted);
    onAudioRecovered = std::move(handlers.onAudioRecovered);
    if (!m_audioCapture)
        return;
    m_audioCapture->onSpeechStart = std::move(handlers.onSpeechStart);
    // An empty handler must not be wrapped: the lambda would look like a valid handler to the
    // capture and throw std::bad_function_call when called.
    if (!handlers.onAudioReady) {
        m_audioCapture->onAudioReady = nullptr;
        return;
    }
    // The samples are copied into a QList, so the handler may keep them after the capture's vector
    // is gone.
    m_audioCapture->onAudioReady = [onAudioReady = std::move(handlers.onAudioReady)](const std::vector<float>& samples) {
        onAudioReady(QList<float>(samples.begin(), samples.end()));
    };
}

std::optional<QString> VoiceServicesContainer::takePendingTranscription()
{
    const std::optional<QString> text = m_audioCapture->pendingTranscription();
    if (!text || text->isEmpty())
        return std::nullopt;
    // Cleared on taking, so the same text is handed out once; the copy made above is what the
    // caller gets.
    m_audioCapture->setPendingTranscription(std::nullopt);
    return text;
}

void VoiceServicesContainer::transcribe(const QList<float>& samples, bool addPadding, QObject* context,
                                        std::function<void(std::optional<QString>)> done)
{
    // The answer belongs to `context`, not to this container: once the context is gone it is
    // dropped, and with a null context `done` does not run at all.
    QPointer<QObject> guard(context);
    m_asrService->transcribe(std::vector<float>(samples.begin(), samples.end()), addPadding,
                             [guard, done = std::move(done)](const std::optional<QString>& text) {
        if (guard && done)
            done(text);
    });
}

} // namespace zelvio
