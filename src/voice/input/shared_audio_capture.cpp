/*
 * Joins the microphone, the speech detector and the utterance logic into one capture run from the
 * main thread. Device buffers pass through the tap into the pipeline, detector chunks go to the
 * runner, its verdicts drive the utterance tracker, and the tracker's texts become the pending or
 * unclear transcription plus the owner's callbacks. Starting needs permission and a loaded
 * detector. Opening the devices is asynchronous, so m_startAttempt tells a current answer from one
 * a stop has overtaken; the pipeline's generation does the same for verdicts. Device changes and a
 * silent tap both lead to restartAudioCapture().
 */
#include "voice/input/shared_audio_capture.h"

#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "platform/audio/audio_backend.h"
#include "platform/speech/vad/silero_vad_model.h"
#include "voice/input/capture_buffer_pipeline.h"
#include "voice/input/capture_tap.h"
#include "voice/input/capture_watchdog.h"
#include "voice/input/detection_model_loader.h"
#include "voice/input/utterance_tracker.h"
#include "voice/input/vad_chunk_runner.h"

#include <cmath>

namespace zelvio {

namespace {

constexpr int kFramesPerBuffer = 4096;

} // namespace

// The watchdog keeps a reference to m_timing and not a copy, so m_timing has to outlive it, and a
// changed value counts from the next tick.
SharedAudioCapture::SharedAudioCapture(std::shared_ptr<audio::AudioBackend> backend, std::shared_ptr<SpeechRecognizer> recognizer,
                                       std::shared_ptr<VoiceClock> clock, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_recognizer(std::move(recognizer))
    , m_clock(clock ? std::move(clock) : VoiceClock::steady())
    , m_pipeline(std::make_shared<CaptureBufferPipeline>())
    , m_tap(std::make_shared<CaptureTap>(m_pipeline, this,
                                         CaptureTap::Callbacks {
                                             [this] {
                                                 // The watchdog is built after the tap. That is fine
                                                 // because the tap gets no buffers until
                                                 // startRecording() hands its handler to the backend.
                                                 ++m_tapBuffersSeen;
                                                 m_watchdog->noteAlive();
                                             },
                                             [this](float level) { writeAudioLevel(level); },
                                         }))
    , m_watchdog(std::make_unique<CaptureWatchdog>(m_clock, this, m_timing))
    , m_loader(std::make_unique<DetectionModelLoader>(m_recognizer, m_clock, this))
    , m_utterances(std::make_unique<UtteranceTracker>(m_pipeline, m_recognizer, m_clock, this, m_config, m_timing,
                                                      m_pendingContextStrings))
{
    m_watchdog->onStale = [this](double silentSeconds) { handleStaleTap(silentSeconds); };
    m_loader->onModelLoaded = [this](std::shared_ptr<const vad::SileroVadModel> model) { installDetector(std::move(model)); };
    // The detector is installed one stage earlier, but readiness rises only here, so
    // startRecording() refuses until the recogniser is loaded as well.
    m_loader->onReady = [this](const QString& locale) {
        m_resolvedLocale = locale;
        qCInfo(lcAudioCapture, "Locale reserved: %s", qPrintable(locale));
        setIsVadReady(true);
    };
    m_utterances->setSpeechDetected = [this](bool detected) { setIsSpeechDetected(detected); };
    // Unclear words from the last utterance disappear as soon as somebody speaks again, before the
    // owner hears of the new start.
    m_utterances->onSpeechStart = [this] {
        setUnclearTranscription(std::nullopt);
        if (onSpeechStart)
            onSpeechStart();
    };
    m_utterances->onConfirmed = [this](const QString& text) { confirmUtterance(text); };
    m_utterances->onUnclear = [this](const QString& text) { dropUnclearUtterance(text); };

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
    // The backend's handler shares ownership of the tap and can outlive this object, so the tap is
    // cut off before the devices are stopped and the members go away.
    m_tap->detach();
    if (m_hasEngine) {
        m_backend->stopCapture();
        m_backend->stopOutput();
    }
    // The utterance's stream ends here, on the thread that made it.
    m_utterances.reset();
}

void SharedAudioCapture::setSettings(CloudSettingsService* settings)
{
    m_loader->setSettings(settings);
}

void SharedAudioCapture::setVadModelLoader(VadModelLoader loader)
{
    m_loader->setModelLoader(std::move(loader));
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
    // Signals every write, even of an equal level. The tap is told the value too, because it
    // compares new buffers with what is shown here; without that, the zero written by
    // stopRecording() would be unknown to it.
    m_audioLevel = level;
    m_tap->setPublishedLevel(level);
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
    // The pipeline is told even when the flag here is unchanged; the comparison below only spares
    // the signal.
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
    // While the voice plays, the tracker ignores speech starts, so the capture does not take its
    // own output for the user.
    m_utterances->setIgnoresSpeechStarts(playing);
    if (!playing) {
        // Audio gathered during the playback must not become the lead-in of the user's answer.
        m_pipeline->clearPreSpeech();
        // The detector may still be inside the voice it heard: a user who answers at once
        // would then never get a start. Chunks cut before now judged the voice and are dropped.
        // An utterance under way keeps its detector, or its end would never come.
        if (m_utterances->isIdle()) {
            // The runner gets the generation the pipeline has just moved to. Verdicts on older
            // chunks carry the old number and fail the comparison in installDetector().
            const std::uint64_t generation = m_pipeline->clearChunks();
            if (m_vadRunner)
                m_vadRunner->reset(generation);
        }
    }
    emit isTTSPlayingChanged(playing);
}

// --- Engine ----------------------------------------------------------------------------------

void SharedAudioCapture::requestPermission(std::function<void(bool)> done)
{
    // Grants outright, without asking the system. The queued call means that `done` runs from the
    // event loop and not inside this function, so callers see one order whether or not permission
    // was there already.
    QMetaObject::invokeMethod(this, [this, done = std::move(done)] {
        if (!m_hasPermission) {
            m_hasPermission = true;
            emit hasPermissionChanged();
        }
        if (done)
            done(true);
    }, Qt::QueuedConnection);
}

// `done` carries no result: a caller such as runRestartAttempt() reads m_isRecording to learn how
// the start went.
void SharedAudioCapture::startRecording(std::function<void()> done)
{
    // Refers to `done` without copying it, so it serves only the refusals below, before `done` is
    // moved into the continuation.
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
    // Both asynchronous steps, input and output, carry this number; stopRecording() advances the
    // member, which makes their late answers recognisable.
    const std::uint64_t attempt = ++m_startAttempt;
    // Raised before the device has answered, so that destroying the capture in the meantime still
    // stops the backend.
    m_hasEngine = true;

    m_backend->startCapture(kFramesPerBuffer, CaptureTap::bufferHandler(m_tap))
        .then(this, [this, attempt, done = std::move(done)](const Result<audio::CaptureStarted, audio::AudioError>& started) mutable {
            if (attempt != m_startAttempt) {
                // A stop came while the device opened; the stop has closed it already.
                if (done)
                    done();
                return;
            }
            if (!started) {
                const audio::AudioError& error = started.error();
                // A missing microphone and an unusable format give the user the same text; other
                // failures show the backend's own message.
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
    CaptureBufferPipeline::Settings settings;
    settings.leadInSamples = preSpeechLeadInSamples(m_config.preSpeechPadding);
    settings.deviceBufferFrames = kFramesPerBuffer;
    settings.enhancesSpeech = m_usesSpeechEnhancer;
    settings.played = m_backend->playedAudio();
    qCDebug(lcAudioCapture, "Pre-speech buffer: %zu samples (%fs)", settings.leadInSamples, m_config.preSpeechPadding);
    // The text doubles as the verdict: empty means that both steps worked, so prepareAnalyzer()
    // has to fill it when it fails. In that case the pipeline is running already and is reset
    // again.
    QString error;
    if (!m_pipeline->start(hardware, settings))
        error = QStringLiteral("The audio cannot be converted to 16 kHz");
    else if (!m_utterances->prepareAnalyzer(&error))
        m_pipeline->reset();
    if (!error.isEmpty()) {
        setErrorMessage(QStringLiteral("Error iniciando audio: ") + error);
        qCCritical(lcAudioCapture, "Error starting audio: %s", qPrintable(error));
        m_backend->stopCapture();
        if (done)
            done();
        return;
    }
    // Detector chunks are asked for only when a runner exists to judge them; setVadRunner() keeps
    // the same rule when the runner changes.
    m_pipeline->setFeedsDetector(m_vadRunner != nullptr);
    qCDebug(lcAudioCapture, "SpeechAnalyzer pipeline started (Silero VAD active)");

    // The common end of a start, whether the output was running already, has just opened or is
    // unavailable. m_isEngineRunning speaks of the output alone: without a speaker it stays false
    // while m_isRecording becomes true.
    const auto complete = [this, done = std::move(done)](bool hasOutput, double latency) {
        m_isEngineRunning = hasOutput;
        m_outputLatency = hasOutput ? latency : 0;
        qCDebug(lcAudioCapture, "Engine running: %d", int(hasOutput));
        if (hasOutput)
            emit engineStarted();
        setIsRecording(true);
        // From this moment handleDeviceChange() measures its quiet period.
        m_lastAudioStartTime = m_clock->now();
        setErrorMessage(std::nullopt);
        // Counting begins only now, so the time the devices took to open is not mistaken for a
        // silent microphone.
        m_watchdog->start();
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

// Ends the capture completely, including a start or restart under way. The returned vector is
// always empty: recognised speech reaches the owner as text through the transcription properties
// and callbacks.
std::vector<float> SharedAudioCapture::stopRecording()
{
    // Timers and the restarting flag go first. A retry already waiting is cancelled, and the
    // completion of an attempt that still comes in finds the flag down and schedules nothing.
    m_watchdog->stop();
    if (m_restartTimer)
        m_restartTimer->cancel();
    m_restartTimer.reset();
    m_isRestartingAudio = false;
    m_restartRetryCount = 0;
    ++m_startAttempt; // a start under way ends without running anything
    resetSpeechPipeline();
    // Both signals go out before the backend is stopped, so directly connected listeners still
    // find the output open. outputStopping is not tied to the engine flag, because stopOutput()
    // also ends an output that was opened for playback alone.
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
    // With a period of 2 s, a change 1.5 s after the start is ignored and one exactly 2 s after it
    // leads to a restart.
    if (m_lastAudioStartTime && secondsBetween(*m_lastAudioStartTime, m_clock->now()) < m_timing.deviceChangeQuietPeriod) {
        qCDebug(lcAudioCapture, "Ignoring %s (audio started recently)", kind);
        return;
    }
    qCDebug(lcAudioCapture, "Restarting audio capture due to %s...", kind);
    restartAudioCapture();
}

// Closes the devices only: m_isRecording, the retry count and the watchdog keep their state, which
// is what sets it apart from stopRecording().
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
    // The output is about to close, so nothing plays any more. Left true, the flag would keep the
    // tracker ignoring speech starts after the restart.
    setIsTTSPlaying(false);
    resetSpeechPipeline();
    tearDownEngine();
    // The handle is kept so that stopRecording() can cancel the attempt while it waits.
    m_restartTimer = m_clock->schedule(voiceSeconds(m_timing.restartDelay), this, [this] { runRestartAttempt(); });
}

void SharedAudioCapture::runRestartAttempt()
{
    m_restartTimer.reset();
    // Still true from before the teardown; startRecording() would otherwise return at once as
    // already recording, and the completion below would take that for success.
    setIsRecording(false);
    startRecording([this] {
        if (!m_isRestartingAudio)
            return; // stopped meanwhile
        if (m_isRecording) {
            m_watchdog->noteAlive();
            m_isRestartingAudio = false;
            m_restartRetryCount = 0;
            if (onAudioRecovered)
                onAudioRecovered();
            qCInfo(lcAudioCapture, "Audio restart successful");
            return;
        }
        // With a limit of 3, the first attempt is followed by retries after waits of 1, 2 and 3 s.
        // The fourth failure finds the count at 3 and gives up. m_hasEngine is then false, so
        // restartAudioCapture() does nothing until startRecording() is called anew.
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

void SharedAudioCapture::handleStaleTap(double elapsed)
{
    // The watchdog keeps ticking during a restart. Once runRestartAttempt() has lowered
    // m_isRecording, those ticks end here until the capture is back.
    if (!m_isRecording)
        return;
    qCCritical(lcAudioCapture, "Audio watchdog: tap stale for %ss, restarting...", qPrintable(QString::number(elapsed, 'f', 1)));
    // Sent before the teardown, and only for a silent tap. onAudioRecovered also follows a restart
    // caused by a device change, so an owner must accept a recovery with no interruption before
    // it.
    if (onAudioInterrupted)
        onAudioInterrupted();
    restartAudioCapture();
}

// Three counts taken along the path of the audio: buffers received, chunks cut from them, chunks
// judged. The one that stops growing shows how far the audio gets; during a pause, for instance,
// buffers still count but no chunks are cut.
SharedAudioCapture::Progress SharedAudioCapture::progress() const
{
    return Progress { m_tapBuffersSeen, m_tap->chunksCut(), m_chunksJudged };
}

float SharedAudioCapture::levelOf(const float* interleaved, std::size_t frames, int channels)
{
    return CaptureTap::levelOf(interleaved, frames, channels);
}

std::size_t SharedAudioCapture::preSpeechLeadInSamples(double padding)
{
    // Negative, zero, NaN and infinite settings all give no lead-in. At 16 kHz a padding of 0.5 s
    // gives 8000 samples, and 60 s is cut to 30 s, or 480000 samples.
    if (!std::isfinite(padding) || padding <= 0)
        return 0;
    // Bounded: a huge padding setting must not make the ring hold minutes of audio.
    return std::size_t(std::llround(std::min(padding, 30.0) * CaptureBufferPipeline::kRate));
}

// --- Detection -------------------------------------------------------------------------------

void SharedAudioCapture::initializeVAD(std::function<void(const std::optional<QString>&)> done)
{
    // When detection is ready `done` runs inside this call; otherwise it waits in the loader's
    // queue and comes later.
    if (m_isVadReady) {
        if (done)
            done(std::nullopt);
        return;
    }
    m_loader->load(std::move(done));
}

void SharedAudioCapture::installDetector(std::shared_ptr<const vad::SileroVadModel> model)
{
    setVadRunner(std::make_shared<VadChunkRunner>(model, this, [this](const VadChunkRunner::ChunkOutcome& outcome) {
        // Counts skipped and outdated chunks too, so progress() follows the runner's work and not
        // the number of verdicts used.
        ++m_chunksJudged;
        if (outcome.skipped || outcome.generation != m_pipeline->generation())
            return; // cut before a pause or reset
        if (outcome.error) {
            qCCritical(lcAudioCapture, "Silero VAD error: %s", qPrintable(*outcome.error));
            return;
        }
        // The tracker hears the starts and ends inside the chunk first and the judged position
        // afterwards, so it does not learn of progress past an event it has not been told about.
        for (const vad::VadChange& change : outcome.changes)
            m_utterances->handleDetectorEvent(change.event == vad::VadEvent::SpeechEnd, change.sampleOffset);
        m_utterances->noteDetectorProgress(outcome.endPosition);
    }));
    m_vadModel = std::move(model);
}

// Keeps the three holders in step: this object resets the runner, the tap gives it chunks, and the
// pipeline feeds the detector only while there is one. Passing null switches detection off.
void SharedAudioCapture::setVadRunner(std::shared_ptr<VadChunkRunner> runner)
{
    m_vadRunner = runner;
    m_tap->setRunner(std::move(runner));
    m_pipeline->setFeedsDetector(m_vadRunner != nullptr);
}

void SharedAudioCapture::unloadVAD()
{
    if (!m_isVadReady)
        return;
    // The order matters: the reset still needs the runner, and the runner is removed before
    // clearChunks(), so that no further chunk is handed to it after the clearing.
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

void SharedAudioCapture::pauseProcessing()
{
    // The pipeline is paused before the tracker and the chunks are dealt with; otherwise the audio
    // thread could add fresh chunks behind the clearing. The device stays open, so levels and the
    // watchdog's sign of life go on.
    setIsPaused(true);
    m_utterances->pause();
    setIsSpeechDetected(false);
    m_pipeline->clearChunks();
    qCDebug(lcAudioCapture, "Processing paused");
}

void SharedAudioCapture::resumeProcessing()
{
    setIsPaused(false);
    qCDebug(lcAudioCapture, "Processing resumed");
}

void SharedAudioCapture::confirmUtterance(const QString& text)
{
    // The owner hears the end of speech first, then the text is stored, and only then does
    // onAudioReady run. Its sample list is empty, so the receiver has to read the pending
    // transcription, which must be in place by then.
    if (onSpeechEnd)
        onSpeechEnd();
    setUnclearTranscription(std::nullopt);
    setPendingTranscription(text);
    if (onAudioReady)
        onAudioReady({});
}

void SharedAudioCapture::dropUnclearUtterance(const QString& text)
{
    // The utterance ends without a text to send: whoever waits for it goes back to listening,
    // and the words are only shown.
    if (onSpeechEnd)
        onSpeechEnd();
    // Cleared before onAudioReady, so its receiver finds no text to send, not even one left from
    // an earlier utterance.
    setPendingTranscription(std::nullopt);
    setUnclearTranscription(text);
    if (onAudioReady)
        onAudioReady({});
}

void SharedAudioCapture::setUnclearTranscription(const std::optional<QString>& text)
{
    if (m_unclearTranscription == text)
        return;
    m_unclearTranscription = text;
    emit unclearTranscriptionChanged();
}

void SharedAudioCapture::resetSpeechPipeline()
{
    // The tracker works on the same pipeline, so the generation is read only after its reset, when
    // any change made there already counts.
    m_utterances->reset();
    if (m_vadRunner)
        m_vadRunner->reset(m_pipeline->generation());
}

void SharedAudioCapture::setPermissionContext(const std::optional<QString>& language)
{
    if (!language)
        return;
    // Without a permissionWords callback the list is empty but still set, which differs from the
    // absent value that clearPermissionContext() leaves.
    const QStringList words = permissionWords ? permissionWords(*language) : QStringList();
    if (m_pendingContextStrings != words) {
        m_pendingContextStrings = words;
        emit pendingContextStringsChanged();
    }
    // The words are stored above even when the tracker reports that no stream took them; only the
    // log line is skipped.
    if (!m_utterances->updateStreamHints(words))
        return;
    qCDebug(lcAudioCapture, "Permission context set with %lld strings", static_cast<long long>(words.size()));
}

void SharedAudioCapture::clearPermissionContext()
{
    if (m_pendingContextStrings) {
        m_pendingContextStrings.reset();
        emit pendingContextStringsChanged();
    }
    // The empty list takes the words out of the stream as well, whether or not any were stored
    // here.
    if (!m_utterances->updateStreamHints({}))
        return;
    qCDebug(lcAudioCapture, "Permission context cleared");
}

} // namespace zelvio
