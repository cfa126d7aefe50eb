#include "voice/input/shared_audio_capture.h"

#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_buffer.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "platform/speech/vad/silero_vad_model.h"
#include "state/cloud_settings_service.h"
#include "voice/input/capture_buffer_pipeline.h"
#include "voice/input/speech_locale_resolver.h"
#include "voice/input/vad_chunk_runner.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QThreadPool>

#include <cmath>
#include <mutex>

namespace zelvio {

namespace {

constexpr int kFramesPerBuffer = 4096;

std::optional<QString> loadInstalledVadModel(std::shared_ptr<const vad::SileroVadModel>& model)
{
    auto loaded = vad::SileroVadModel::loadInstalled();
    if (!loaded)
        return loaded.error().message;
    model = std::move(loaded).value();
    return std::nullopt;
}

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The text without punctuation, whitespace and newlines at either end.
QString trimmedOfPunctuation(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isTrimmed = [](QChar c) { return c.isPunct() || c.isSpace(); };
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString seconds2(double seconds)
{
    return QString::number(seconds, 'f', 2);
}

} // namespace

// What the backend's audio thread holds: the capture while it exists, and the pipeline. The
// destructor clears `owner` under the mutex, so the audio thread never posts to a capture that
// is gone.
struct SharedAudioCapture::Tap {
    std::mutex mutex;
    SharedAudioCapture* owner = nullptr;
    std::shared_ptr<CaptureBufferPipeline> pipeline;
    std::shared_ptr<VadChunkRunner> runner;
    std::atomic<float> publishedLevel { 0 };
    std::atomic<std::uint64_t> chunksCut { 0 };
};

SharedAudioCapture::SharedAudioCapture(std::shared_ptr<audio::AudioBackend> backend, std::shared_ptr<SpeechRecognizer> recognizer,
                                       std::shared_ptr<VoiceClock> clock, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_recognizer(std::move(recognizer))
    , m_clock(clock ? std::move(clock) : VoiceClock::steady())
    , m_vadModelLoader(loadInstalledVadModel)
    , m_tap(std::make_shared<Tap>())
    , m_pipeline(std::make_shared<CaptureBufferPipeline>())
{
    m_tap->owner = this;
    m_tap->pipeline = m_pipeline;
    m_lastTapCallbackTime = m_clock->now();
    // The backend signals on its own thread; the handling belongs on ours.
    connect(m_backend.get(), &audio::AudioBackend::defaultInputDeviceChanged, this, [this] {
        qCDebug(lcAudioCapture, "Input device changed notification received");
        handleDeviceChange("device change");
    }, Qt::QueuedConnection);
    connect(m_backend.get(), &audio::AudioBackend::configurationChanged, this, [this] {
        qCDebug(lcAudioCapture, "Engine configuration changed");
        handleDeviceChange("config change");
    }, Qt::QueuedConnection);
}

SharedAudioCapture::~SharedAudioCapture()
{
    {
        std::lock_guard lock(m_tap->mutex);
        m_tap->owner = nullptr;
        m_tap->runner.reset();
    }
    if (m_hasEngine) {
        m_backend->stopCapture();
        m_backend->stopOutput();
    }
    if (m_stream)
        m_stream->cancel();
    // The audio thread may hold the pipeline a little longer; the stream it feeds must end
    // here, on the thread that made it.
    m_pipeline->reset();
    m_stream.reset();
}

void SharedAudioCapture::setSettings(CloudSettingsService* settings)
{
    m_settings = settings;
}

void SharedAudioCapture::setVadModelLoader(VadModelLoader loader)
{
    m_vadModelLoader = std::move(loader);
}

// --- Observable state ----------------------------------------------------------------------

void SharedAudioCapture::setIsRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged(recording);
}

void SharedAudioCapture::setIsSpeechDetected(bool detected)
{
    if (m_isSpeechDetected == detected)
        return;
    m_isSpeechDetected = detected;
    emit isSpeechDetectedChanged(detected);
}

void SharedAudioCapture::writeAudioLevel(float level)
{
    m_audioLevel = level;
    m_tap->publishedLevel = level;
    emit audioLevelWritten(level);
}

void SharedAudioCapture::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void SharedAudioCapture::setIsVadReady(bool ready)
{
    if (m_isVadReady == ready)
        return;
    m_isVadReady = ready;
    emit isVadReadyChanged();
}

void SharedAudioCapture::setIsPaused(bool paused)
{
    m_pipeline->setPaused(paused);
    if (m_isPaused == paused)
        return;
    m_isPaused = paused;
    emit isPausedChanged();
}

void SharedAudioCapture::setConfig(const VoiceDetectionConfig& config)
{
    if (m_config == config)
        return;
    m_config = config;
    emit configChanged();
}

void SharedAudioCapture::setPendingTranscription(const std::optional<QString>& text)
{
    if (m_pendingTranscription == text)
        return;
    m_pendingTranscription = text;
    emit pendingTranscriptionChanged();
}

void SharedAudioCapture::setIsTTSPlaying(bool playing)
{
    if (m_isTTSPlaying == playing)
        return;
    m_isTTSPlaying = playing;
    emit isTTSPlayingChanged(playing);
}

// --- Engine ----------------------------------------------------------------------------------

void SharedAudioCapture::requestPermission(std::function<void(bool)> done)
{
    QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
        if (!m_hasPermission) {
            m_hasPermission = true;
            emit hasPermissionChanged();
        }
        if (done)
            done(true);
    }, Qt::QueuedConnection);
}

void SharedAudioCapture::startRecording(std::function<void()> done)
{
    const auto finish = [&done] {
        if (done)
            done();
    };
    if (!m_hasPermission) {
        setErrorMessage(L10n::noMicPermission());
        return finish();
    }
    if (!m_isVadReady) {
        setErrorMessage(L10n::vadNotInitialized());
        return finish();
    }
    if (m_isRecording) {
        qCDebug(lcAudioCapture, "Already recording, skipping start");
        return finish();
    }
    const std::uint64_t attempt = ++m_startAttempt;
    m_hasEngine = true;

    // The handler runs on the backend's audio thread; it holds the tap, never the capture.
    auto counter = std::make_shared<std::int64_t>(0);
    auto handler = [tap = m_tap, counter](const audio::AudioBuffer& buffer) {
        const std::int64_t count = ++*counter;
        if (count < 4 || count % 100 == 0)
            qCDebug(lcAudioCapture, "TAP CALLBACK #%lld - frames: %zu", static_cast<long long>(count), buffer.frameCount());
        std::lock_guard lock(tap->mutex);
        if (!tap->owner)
            return;
        QMetaObject::invokeMethod(tap->owner, &SharedAudioCapture::noteTapBuffer, Qt::QueuedConnection);
        tap->owner->processAudioBuffer(buffer);
    };
    m_backend->startCapture(kFramesPerBuffer, std::move(handler))
        .then(this, [this, attempt, done = std::move(done)](const Result<audio::CaptureStarted, audio::AudioError>& started) mutable {
            if (attempt != m_startAttempt) {
                // A stop came while the device opened; the stop has closed it already.
                if (done)
                    done();
                return;
            }
            if (!started) {
                const audio::AudioError& error = started.error();
                if (error.kind == audio::AudioError::Kind::NoMicrophone || error.kind == audio::AudioError::Kind::InvalidFormat) {
                    setErrorMessage(L10n::micNotAvailable());
                    if (error.kind == audio::AudioError::Kind::InvalidFormat)
                        qCCritical(lcAudioCapture, "Invalid hardware format!");
                    else
                        qCCritical(lcAudioCapture, "No microphone: %s", qPrintable(error.message));
                } else {
                    setErrorMessage(QStringLiteral("Error iniciando audio: ") + error.message);
                    qCCritical(lcAudioCapture, "Error starting audio: %s", qPrintable(error.message));
                }
                m_backend->stopCapture();
                if (done)
                    done();
                return;
            }
            finishStart(attempt, started->format, std::move(done));
        });
}

void SharedAudioCapture::finishStart(std::uint64_t attempt, const audio::AudioFormat& hardware, std::function<void()> done)
{
    qCDebug(lcAudioCapture, "Hardware format: %fHz, %d ch", hardware.sampleRate, hardware.channels);
    if (!hardware.isValid()) {
        setErrorMessage(L10n::micNotAvailable());
        qCCritical(lcAudioCapture, "Invalid hardware format!");
        m_backend->stopCapture();
        if (done)
            done();
        return;
    }

    // The recogniser's input and the detector's are the same 16 kHz mono stream.
    qCDebug(lcAudioCapture, "startAnalyzer: creating analyzer with transcriber only (Silero VAD for detection)");
    if (hardware.sampleRate == CaptureBufferPipeline::kRate && hardware.channels == 1)
        qCDebug(lcAudioCapture, "No VAD converter needed (hardware already 16kHz mono)");
    else
        qCDebug(lcAudioCapture, "Creating VAD converter: %fHz %dch → 16kHz mono", hardware.sampleRate, hardware.channels);
    const int ring = preSpeechBufferCount(hardware.sampleRate, m_config.preSpeechPadding);
    qCDebug(lcAudioCapture, "Pre-speech buffer: %d buffers (%fs)", ring, m_config.preSpeechPadding);
    QString error;
    if (!m_pipeline->start(hardware, ring))
        error = QStringLiteral("The audio cannot be converted to 16 kHz");
    else if (!createUtteranceAnalyzer(&error))
        m_pipeline->reset();
    if (!error.isEmpty()) {
        setErrorMessage(QStringLiteral("Error iniciando audio: ") + error);
        qCCritical(lcAudioCapture, "Error starting audio: %s", qPrintable(error));
        m_backend->stopCapture();
        if (done)
            done();
        return;
    }
    m_pipeline->setFeedsDetector(m_vadRunner != nullptr);
    qCDebug(lcAudioCapture, "SpeechAnalyzer pipeline started (Silero VAD active)");

    const auto complete = [this, done = std::move(done)](bool hasOutput, double latency) {
        m_isEngineRunning = hasOutput;
        m_outputLatency = hasOutput ? latency : 0;
        qCDebug(lcAudioCapture, "Engine running: %d", int(hasOutput));
        if (hasOutput)
            emit engineStarted();
        setIsRecording(true);
        m_lastAudioStartTime = m_clock->now();
        setErrorMessage(std::nullopt);
        startWatchdog();
        qCInfo(lcAudioCapture, "Recording started and ready");
        if (done)
            done();
    };
    // A playback-only output that is already running becomes the engine's output.
    if (m_backend->isOutputRunning())
        return complete(true, m_outputLatency);
    m_backend->startOutput().then(this, [this, attempt, complete](const Result<audio::OutputStarted, audio::AudioError>& output) {
        if (attempt != m_startAttempt)
            return;
        if (!output) {
            // Listening works without a speaker; tones and speech are skipped until one exists.
            qCCritical(lcAudioCapture, "Audio output unavailable: %s", qPrintable(output.error().message));
            return complete(false, 0);
        }
        complete(true, output->latencySeconds);
    });
}

std::vector<float> SharedAudioCapture::stopRecording()
{
    if (m_watchdogTimer)
        m_watchdogTimer->cancel();
    m_watchdogTimer.reset();
    if (m_restartTimer)
        m_restartTimer->cancel();
    m_restartTimer.reset();
    m_isRestartingAudio = false;
    m_restartRetryCount = 0;
    ++m_startAttempt; // a start under way ends without running anything
    resetSpeechPipeline();
    if (m_isEngineRunning)
        emit engineStopped();
    emit outputStopping();
    m_backend->stopCapture();
    m_backend->stopOutput();
    m_hasEngine = false;
    m_isEngineRunning = false;
    m_outputLatency = 0;
    setIsTTSPlaying(false);
    setIsRecording(false);
    writeAudioLevel(0);
    setIsSpeechDetected(false);
    setPendingTranscription(std::nullopt);
    qCInfo(lcAudioCapture, "Recording stopped");
    return {};
}

void SharedAudioCapture::handleDeviceChange(const char* kind)
{
    if (m_isRestartingAudio) {
        qCDebug(lcAudioCapture, "Ignoring %s (restart already in progress)", kind);
        return;
    }
    if (!m_isRecording) {
        qCDebug(lcAudioCapture, "Ignoring %s (not recording)", kind);
        return;
    }
    if (m_lastAudioStartTime && secondsBetween(*m_lastAudioStartTime, m_clock->now()) < m_timing.deviceChangeQuietPeriod) {
        qCDebug(lcAudioCapture, "Ignoring %s (audio started recently)", kind);
        return;
    }
    qCDebug(lcAudioCapture, "Restarting audio capture due to %s...", kind);
    restartAudioCapture();
}

void SharedAudioCapture::tearDownEngine()
{
    if (m_isEngineRunning)
        emit engineStopped();
    m_backend->stopCapture();
    m_backend->stopOutput();
    m_hasEngine = false;
    m_isEngineRunning = false;
    m_outputLatency = 0;
}

void SharedAudioCapture::restartAudioCapture()
{
    qCDebug(lcAudioCapture, "Restarting audio capture...");
    if (m_isRestartingAudio) {
        qCDebug(lcAudioCapture, "Restart already in progress, skipping");
        return;
    }
    if (!m_hasEngine) {
        qCDebug(lcAudioCapture, "No engine to restart");
        return;
    }
    m_isRestartingAudio = true;
    m_restartRetryCount = 0;
    setIsTTSPlaying(false);
    resetSpeechPipeline();
    tearDownEngine();
    m_restartTimer = m_clock->schedule(voiceSeconds(m_timing.restartDelay), this, [this] { runRestartAttempt(); });
}

void SharedAudioCapture::runRestartAttempt()
{
    m_restartTimer.reset();
    setIsRecording(false);
    startRecording([this] {
        if (!m_isRestartingAudio)
            return; // stopped meanwhile
        if (m_isRecording) {
            m_lastTapCallbackTime = m_clock->now();
            m_isRestartingAudio = false;
            m_restartRetryCount = 0;
            if (onAudioRecovered)
                onAudioRecovered();
            qCInfo(lcAudioCapture, "Audio restart successful");
            return;
        }
        if (m_restartRetryCount >= m_timing.maxRestartRetries) {
            qCCritical(lcAudioCapture, "Audio restart failed after %d retries", m_timing.maxRestartRetries);
            m_isRestartingAudio = false;
            m_restartRetryCount = 0;
            m_hasEngine = false;
            return;
        }
        ++m_restartRetryCount;
        const double delay = m_restartRetryCount;
        qCCritical(lcAudioCapture, "Restart attempt failed, retry %d/%d in %fs...", m_restartRetryCount, m_timing.maxRestartRetries, delay);
        m_restartTimer = m_clock->schedule(voiceSeconds(delay), this, [this] { runRestartAttempt(); });
    });
}

void SharedAudioCapture::startWatchdog()
{
    if (m_watchdogTimer)
        m_watchdogTimer->cancel();
    m_lastTapCallbackTime = m_clock->now();
    // One timer token for the whole repeating watchdog: cancelling it ends every later tick.
    auto token = std::make_shared<VoiceTimer>();
    m_watchdogTimer = token;
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, token, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (token->isCancelled())
            return;
        checkWatchdog();
        auto next = weakTick.lock();
        if (next && !token->isCancelled())
            m_clock->schedule(voiceSeconds(m_timing.watchdogInterval), this, [token, next] {
                if (!token->isCancelled())
                    (*next)();
            });
    };
    m_clock->schedule(voiceSeconds(m_timing.watchdogInterval), this, [token, tick] {
        if (!token->isCancelled())
            (*tick)();
    });
    qCDebug(lcAudioCapture, "Audio watchdog started");
}

void SharedAudioCapture::checkWatchdog()
{
    if (!m_isRecording)
        return;
    const double elapsed = secondsBetween(m_lastTapCallbackTime, m_clock->now());
    if (elapsed <= m_timing.staleTapThreshold)
        return;
    qCCritical(lcAudioCapture, "Audio watchdog: tap stale for %ss, restarting...", qPrintable(QString::number(elapsed, 'f', 1)));
    if (onAudioInterrupted)
        onAudioInterrupted();
    restartAudioCapture();
}

void SharedAudioCapture::noteTapBuffer()
{
    ++m_tapBuffersSeen;
    m_lastTapCallbackTime = m_clock->now();
}

SharedAudioCapture::Progress SharedAudioCapture::progress() const
{
    return Progress { m_tapBuffersSeen, m_tap->chunksCut.load(), m_chunksJudged };
}

// --- Audio thread --------------------------------------------------------------------------

float SharedAudioCapture::levelOf(const float* interleaved, std::size_t frames, int channels)
{
    if (frames == 0 || channels <= 0)
        return 0;
    float sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = interleaved[i * std::size_t(channels)];
        sum += s * s;
    }
    const float rms = std::sqrt(sum / float(frames));
    if (!(rms > 0.0001f))
        return 0;
    return std::clamp((std::log10(rms) + 4.0f) * 0.25f, 0.0f, 1.0f);
}

int SharedAudioCapture::preSpeechBufferCount(double hardwareRate, double padding)
{
    if (!(hardwareRate > 0) || !std::isfinite(padding) || padding <= 0)
        return 1;
    // Bounded: a huge padding setting must not make the ring hold minutes of audio.
    const double count = std::ceil(std::min(padding, 30.0) * hardwareRate / kFramesPerBuffer);
    return std::max(1, int(count));
}

void SharedAudioCapture::processAudioBuffer(const audio::AudioBuffer& buffer)
{
    // Called with the tap's mutex held and the capture alive.
    const std::size_t frames = buffer.frameCount();
    if (frames == 0)
        return;
    static std::atomic<std::int64_t> processed { 0 };
    const std::int64_t count = ++processed;
    if (count % 100 == 1)
        qCDebug(lcAudioCapture, "processAudioBuffer #%lld, frames=%zu", static_cast<long long>(count), frames);

    const float level = levelOf(buffer.samples.data(), frames, buffer.format.channels);
    const float published = m_tap->publishedLevel;
    const bool paused = m_pipeline->isPaused();
    std::optional<float> toPublish;
    if (!paused && std::fabs(level - published) > 0.05f)
        toPublish = level;
    else if (paused && published > 0)
        toPublish = 0.0f;
    if (toPublish) {
        m_tap->publishedLevel = *toPublish; // no second post for the same change
        QMetaObject::invokeMethod(this, [this, value = *toPublish] { writeAudioLevel(value); }, Qt::QueuedConnection);
    }
    if (paused)
        return;

    CaptureBufferPipeline::Output output = m_pipeline->process(buffer);
    if (output.chunks.empty() || !m_tap->runner)
        return;
    m_tap->chunksCut += output.chunks.size();
    for (auto& chunk : output.chunks)
        m_tap->runner->evaluate(std::move(chunk), output.generation);
}

// --- Loading ---------------------------------------------------------------------------------

void SharedAudioCapture::initializeVAD(std::function<void(const std::optional<QString>&)> done)
{
    if (m_isVadReady) {
        if (done)
            done(std::nullopt);
        return;
    }
    if (done)
        m_vadLoadWaiters.push_back(std::move(done));
    if (m_isLoadingVad)
        return;
    m_isLoadingVad = true;
    m_vadLoadStart = m_clock->now();
    qCInfo(lcAudioCapture, "Initializing Silero VAD + SpeechTranscriber...");

    // Reading the model file takes a moment: off the main thread.
    QPointer<SharedAudioCapture> self(this);
    VadModelLoader loader = m_vadModelLoader;
    QThreadPool::globalInstance()->start([self, loader] {
        std::shared_ptr<const vad::SileroVadModel> model;
        const std::optional<QString> error = loader ? loader(model) : std::optional<QString>(QStringLiteral("no model loader"));
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [self, model, error] {
            if (!self)
                return;
            if (error || !model)
                return self->finishInitialize(error.value_or(QStringLiteral("The voice-activity model could not be loaded")));
            self->setVadRunner(std::make_shared<VadChunkRunner>(model, self.data(),
                [capture = self.data()](const VadChunkRunner::ChunkOutcome& outcome) {
                    ++capture->m_chunksJudged;
                    if (outcome.skipped || outcome.generation != capture->m_pipeline->generation())
                        return; // cut before a pause or reset
                    if (outcome.error) {
                        qCCritical(lcAudioCapture, "Silero VAD error: %s", qPrintable(*outcome.error));
                        return;
                    }
                    for (vad::VadEvent event : outcome.events)
                        capture->handleVADEvent(event == vad::VadEvent::SpeechEnd);
                }));
            self->m_vadModel = model;
            qCInfo(lcAudioCapture, "Silero VAD initialized (model ready)");
            self->prepareTranscriber();
        }, Qt::QueuedConnection);
    });
}

void SharedAudioCapture::setVadRunner(std::shared_ptr<VadChunkRunner> runner)
{
    m_vadRunner = runner;
    {
        std::lock_guard lock(m_tap->mutex);
        m_tap->runner = std::move(runner);
    }
    m_pipeline->setFeedsDetector(m_vadRunner != nullptr);
}

void SharedAudioCapture::prepareTranscriber()
{
    if (!m_recognizer)
        return finishInitialize(QStringLiteral("No speech recogniser"));
    const std::optional<QString> language = (m_settings ? m_settings : &CloudSettingsService::shared())->ttsLanguage();
    const QStringList supported = m_recognizer->supportedLocales();
    auto locale = SpeechLocaleResolver::resolveLocale(language, supported, SpeechLocaleResolver::systemLocale());
    if (!locale)
        return finishInitialize(locale.error().message);
    auto installed = SpeechLocaleResolver::ensureModelInstalled(locale.value(), supported);
    if (!installed)
        return finishInitialize(installed.error().message);
    const QString resolved = locale.value();
    m_recognizer->load(resolved, this, [this, resolved](Result<Ok, RecognitionError> loaded) {
        if (!loaded)
            return finishInitialize(loaded.error().message);
        m_resolvedLocale = resolved;
        qCInfo(lcAudioCapture, "Locale reserved: %s", qPrintable(resolved));
        setIsVadReady(true);
        qCInfo(lcAudioCapture, "VAD initialized in %ss", qPrintable(seconds2(secondsBetween(m_vadLoadStart, m_clock->now()))));
        finishInitialize(std::nullopt);
    });
}

void SharedAudioCapture::finishInitialize(const std::optional<QString>& error)
{
    m_isLoadingVad = false;
    if (error)
        qCCritical(lcAudioCapture, "Voice detection failed to load: %s", qPrintable(*error));
    auto waiters = std::move(m_vadLoadWaiters);
    m_vadLoadWaiters.clear();
    for (auto& waiter : waiters)
        waiter(error);
}

void SharedAudioCapture::unloadVAD()
{
    if (!m_isVadReady)
        return;
    resetSpeechPipeline();
    if (!m_resolvedLocale.isEmpty())
        qCInfo(lcAudioCapture, "Locale released: %s", qPrintable(m_resolvedLocale));
    m_resolvedLocale.clear();
    setVadRunner(nullptr);
    m_vadModel.reset();
    m_pipeline->clearChunks();
    setIsVadReady(false);
    qCInfo(lcAudioCapture, "VAD unloaded");
}

// --- Detection -------------------------------------------------------------------------------

void SharedAudioCapture::pauseProcessing()
{
    setIsPaused(true);
    if (m_silenceTimer)
        m_silenceTimer->cancel();
    m_silenceTimer.reset();
    if (m_speechState != SpeechState::Idle) {
        m_speechState = SpeechState::Idle;
        m_currentTranscription.clear();
        m_speechStartTime.reset();
        // The half-heard utterance must not lead the next one: its recognition is dropped.
        if (!m_isFinalizing && m_stream) {
            m_pipeline->endUtterance();
            m_stream->cancel();
            m_stream.reset();
            ++m_utterance;
            m_pipeline->setCollectsPreSpeech(m_hasAnalyzer);
        }
    }
    setIsSpeechDetected(false);
    m_pipeline->clearChunks();
    qCDebug(lcAudioCapture, "Processing paused");
}

void SharedAudioCapture::resumeProcessing()
{
    setIsPaused(false);
    qCDebug(lcAudioCapture, "Processing resumed");
}

void SharedAudioCapture::handleVADEvent(bool isEnd)
{
    if (m_isPaused)
        return;
    switch (m_speechState) {
    case SpeechState::Idle: {
        if (isEnd)
            return;
        m_speechStartTime = m_clock->now();
        m_currentTranscription.clear();
        setIsSpeechDetected(true);
        std::shared_ptr<RecognitionStream> stream;
        if (m_hasAnalyzer && !m_isFinalizing) {
            auto started = m_recognizer->startStream(currentPhraseHints());
            if (started) {
                stream = std::shared_ptr<RecognitionStream>(std::move(started).value());
                const std::uint64_t utterance = ++m_utterance;
                stream->onPartial = [this, utterance](const QString& text) { handleTranscriberResult(utterance, text, false); };
                stream->onFinal = [this, utterance](const QString& text) {
                    handleTranscriberResult(utterance, text, true);
                    if (utterance == m_utterance && m_finalizeDone) {
                        qCDebug(lcAudioCapture, "Analyzer finalized (remaining audio drained)");
                        finishAnalyzer();
                    }
                };
                stream->onError = [this, utterance](const RecognitionError& error) {
                    if (utterance != m_utterance)
                        return;
                    qCCritical(lcAudioCapture, "Analyzer finalize error: %s", qPrintable(error.message));
                    if (m_finalizeDone)
                        finishAnalyzer();
                };
            } else {
                qCCritical(lcAudioCapture, "SpeechTranscriber error: %s", qPrintable(started.error().message));
            }
        }
        m_stream = stream;
        const int flushed = m_pipeline->beginUtterance(stream);
        if (flushed > 0)
            qCDebug(lcAudioCapture, "Flushed %d pre-speech buffers to analyzer", flushed);
        m_speechState = SpeechState::Speaking;
        if (onSpeechStart)
            onSpeechStart();
        qCDebug(lcAudioCapture, "Speech started (Silero VAD)");
        return;
    }
    case SpeechState::Speaking:
        if (!isEnd)
            return;
        setIsSpeechDetected(false);
        m_speechState = SpeechState::GracePeriod;
        qCDebug(lcAudioCapture, "Speech end detected (Silero VAD), starting grace period");
        startSilenceTimer();
        return;
    case SpeechState::GracePeriod:
        if (isEnd)
            return;
        if (m_silenceTimer)
            m_silenceTimer->cancel();
        m_silenceTimer.reset();
        setIsSpeechDetected(true);
        m_speechState = SpeechState::Speaking;
        qCDebug(lcAudioCapture, "Speech resumed during grace period (Silero VAD)");
        return;
    }
}

void SharedAudioCapture::startSilenceTimer()
{
    if (m_silenceTimer)
        m_silenceTimer->cancel();
    m_silenceTimer = m_clock->schedule(voiceSeconds(m_config.postSpeechSilenceDuration), this, [this] { finalizeUtterance(); });
}

void SharedAudioCapture::finalizeUtterance()
{
    m_silenceTimer.reset();
    if (m_speechState != SpeechState::GracePeriod || m_isFinalizing)
        return;
    const double duration = m_speechStartTime ? secondsBetween(*m_speechStartTime, m_clock->now()) : 0.0;
    setIsSpeechDetected(false);
    m_isFinalizing = true;
    finalizeAnalyzer([this, duration] {
        m_isFinalizing = false;
        m_speechState = SpeechState::Idle;
        decideUtterance(duration);
    });
}

void SharedAudioCapture::finalizeAnalyzer(std::function<void()> then)
{
    m_pipeline->endUtterance(); // the input ends here
    if (!m_stream) {
        m_hasAnalyzer = false;
        then();
        return;
    }
    m_finalizeDone = std::move(then);
    m_finalizeTimer = m_clock->schedule(voiceSeconds(m_timing.finalizeLimit), this, [this] {
        qCCritical(lcAudioCapture, "Analyzer finalization timed out (5s), forcing teardown");
        finishAnalyzer();
    });
    m_stream->finish();
}

void SharedAudioCapture::finishAnalyzer()
{
    if (m_finalizeTimer)
        m_finalizeTimer->cancel();
    m_finalizeTimer.reset();
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
    ++m_utterance; // late results of this utterance are dropped
    m_hasAnalyzer = false;
    auto then = std::move(m_finalizeDone);
    m_finalizeDone = nullptr;
    if (then)
        then();
}

void SharedAudioCapture::handleTranscriberResult(std::uint64_t utterance, const QString& text, bool isFinal)
{
    if (utterance != m_utterance || m_isPaused)
        return;
    if (m_speechState == SpeechState::Idle)
        return;
    if (!isFinal) {
        m_lastVolatileText = text;
        return;
    }
    qCDebug(lcAudioCapture, "Transcriber: final '%s'", qPrintable(text));
    const QString trimmed = trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return;
    m_currentTranscription = m_currentTranscription.isEmpty() ? trimmed : m_currentTranscription + QLatin1Char(' ') + trimmed;
    m_lastVolatileText.clear();
    qCDebug(lcAudioCapture, "Final segment: '%s'", qPrintable(trimmed));
}

void SharedAudioCapture::decideUtterance(double duration)
{
    const auto nextAnalyzer = [this](bool logFailure) {
        QString error;
        if (!createUtteranceAnalyzer(&error) && logFailure)
            qCCritical(lcAudioCapture, "Failed to create utterance analyzer: %s", qPrintable(error));
    };
    if (!(m_config.minSpeechDuration <= duration)) {
        qCDebug(lcAudioCapture, "Speech too short (%ss), discarding", qPrintable(seconds2(duration)));
        m_currentTranscription.clear();
        m_lastVolatileText.clear();
        m_speechStartTime.reset();
        nextAnalyzer(false);
        return;
    }
    if (!m_lastVolatileText.isEmpty()) {
        const QString fallback = trimmedSpacesAndTabs(m_lastVolatileText);
        if (!fallback.isEmpty()) {
            m_currentTranscription = m_currentTranscription.isEmpty() ? fallback : m_currentTranscription + QLatin1Char(' ') + fallback;
            qCDebug(lcAudioCapture, "Appended volatile fallback: '%s'", qPrintable(fallback));
        }
    }
    m_lastVolatileText.clear();

    QString text = m_currentTranscription.trimmed();
    while (!text.isEmpty() && (text.front() == QLatin1Char('.') || text.front() == QLatin1Char(',')))
        text.remove(0, 1);
    text = text.trimmed();

    if (trimmedOfPunctuation(text).isEmpty()) {
        qCDebug(lcAudioCapture, "Speech discarded (punctuation only, %ss): '%s'", qPrintable(seconds2(duration)), qPrintable(text));
        m_currentTranscription.clear();
        m_speechStartTime.reset();
        nextAnalyzer(false);
        return;
    }
    qCDebug(lcAudioCapture, "Speech confirmed (%ss): %s", qPrintable(seconds2(duration)), qPrintable(text));
    if (onSpeechEnd)
        onSpeechEnd();
    setPendingTranscription(text);
    if (onAudioReady)
        onAudioReady({});
    m_currentTranscription.clear();
    m_speechStartTime.reset();
    nextAnalyzer(true);
}

bool SharedAudioCapture::createUtteranceAnalyzer(QString* error)
{
    if (!m_recognizer || !m_recognizer->isLoaded()) {
        m_hasAnalyzer = false;
        if (error)
            *error = QStringLiteral("The speech recogniser is not loaded");
        return false;
    }
    m_hasAnalyzer = true;
    m_pipeline->setCollectsPreSpeech(true);
    if (m_pendingContextStrings)
        qCDebug(lcAudioCapture, "Re-applied context (%lld strings) to new utterance analyzer", static_cast<long long>(m_pendingContextStrings->size()));
    qCDebug(lcAudioCapture, "Utterance analyzer ready");
    return true;
}

void SharedAudioCapture::resetSpeechPipeline()
{
    if (m_silenceTimer)
        m_silenceTimer->cancel();
    m_silenceTimer.reset();
    if (m_finalizeTimer)
        m_finalizeTimer->cancel();
    m_finalizeTimer.reset();
    m_finalizeDone = nullptr; // an utterance being finalised is dropped with the pipeline
    m_isFinalizing = false;
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
    ++m_utterance;
    m_hasAnalyzer = false;
    m_pipeline->reset();
    m_lastVolatileText.clear();
    resetDetectorState();
    m_speechState = SpeechState::Idle;
    m_currentTranscription.clear();
}

void SharedAudioCapture::resetDetectorState()
{
    const std::uint64_t generation = m_pipeline->generation();
    if (m_vadRunner)
        m_vadRunner->reset(generation);
}

QStringList SharedAudioCapture::currentPhraseHints() const
{
    return m_pendingContextStrings.value_or(QStringList());
}

void SharedAudioCapture::setPermissionContext(const std::optional<QString>& language)
{
    if (!language)
        return;
    const QStringList words = permissionWords ? permissionWords(*language) : QStringList();
    if (m_pendingContextStrings != words) {
        m_pendingContextStrings = words;
        emit pendingContextStringsChanged();
    }
    if (!m_stream)
        return;
    m_stream->setPhraseHints(words);
    qCDebug(lcAudioCapture, "Permission context set with %lld strings", static_cast<long long>(words.size()));
}

void SharedAudioCapture::clearPermissionContext()
{
    if (m_pendingContextStrings) {
        m_pendingContextStrings.reset();
        emit pendingContextStringsChanged();
    }
    if (!m_stream)
        return;
    m_stream->setPhraseHints({});
    qCDebug(lcAudioCapture, "Permission context cleared");
}

} // namespace zelvio
