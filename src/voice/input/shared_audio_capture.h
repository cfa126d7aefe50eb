#pragma once

#include "platform/audio/audio_format.h"
#include "voice/input/capture_timing.h"
#include "voice/input/voice_clock.h"
#include "voice/input/voice_detection_config.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvio {

class CaptureBufferPipeline;
class CaptureTap;
class CaptureWatchdog;
class CloudSettingsService;
class DetectionModelLoader;
class SpeechRecognizer;
class UtteranceTracker;
class VadChunkRunner;

namespace audio {
class AudioBackend;
}
namespace vad {
class SileroVadModel;
}

// The one owner of the application's audio engine: the microphone capture with its level
// meter, voice-activity detection and streaming recognition of each utterance, and the
// output on which the tone and speech players sound (they play through audioBackend()).
//
// Main thread, except where noted. Failures are never thrown at callers: they read
// isRecording() and errorMessage().
//
// This class starts, stops and restarts the engine and holds the observable state; the parts
// it drives each live in a class of their own: CaptureTap (the audio thread's feeding),
// CaptureWatchdog (a microphone gone silent), DetectionModelLoader (the voice-activity model
// and the recogniser) and UtteranceTracker (where an utterance begins and ends, and whether
// its text counts).
class SharedAudioCapture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected NOTIFY isSpeechDetectedChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelWritten)
    Q_PROPERTY(bool hasPermission READ hasPermission NOTIFY hasPermissionChanged)
    Q_PROPERTY(bool isVadReady READ isVadReady NOTIFY isVadReadyChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isTTSPlaying READ isTTSPlaying NOTIFY isTTSPlayingChanged)

public:
    using VadModelLoader = std::function<std::optional<QString>(std::shared_ptr<const vad::SileroVadModel>& model)>;

    using Timing = CaptureTiming;

    SharedAudioCapture(std::shared_ptr<audio::AudioBackend> backend, std::shared_ptr<SpeechRecognizer> recognizer,
                       std::shared_ptr<VoiceClock> clock = VoiceClock::steady(), QObject* parent = nullptr);
    ~SharedAudioCapture() override;

    // Where the synced conversation language is read (default: the shared settings).
    void setSettings(CloudSettingsService* settings);
    // How the voice-activity model is loaded (default: the installed model file). Runs on a
    // worker thread; returns an error text or nothing.
    void setVadModelLoader(VadModelLoader loader);
    void setTiming(Timing timing) { m_timing = timing; }
    // Whether the speech enhancer (noise suppression and high-pass; no gain control) cleans
    // the audio the recogniser hears; the detector always hears the microphone's own, with
    // only the echo of what the application played removed. On by default: in the
    // recognition benchmark's larger set it cuts word errors at 20 dB of white noise from
    // 49 % to 35 %, of pink noise from 29 % to 21 %, and at 10 dB of pink noise from 84 % to
    // 68 %, for a little on clean speech (6.8 % -> 9.2 %, the first word of one utterance in
    // 72 missed). With gain control or moderate suppression clean speech fares
    // no better. Takes effect at the next start.
    void setUsesSpeechEnhancer(bool uses) { m_usesSpeechEnhancer = uses; }
    bool usesSpeechEnhancer() const { return m_usesSpeechEnhancer; }

    // --- State -------------------------------------------------------------------------
    bool isRecording() const { return m_isRecording; }
    bool isSpeechDetected() const { return m_isSpeechDetected; }
    float audioLevel() const { return m_audioLevel; }
    bool hasPermission() const { return m_hasPermission; }
    bool isVadReady() const { return m_isVadReady; }
    bool isPaused() const { return m_isPaused; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    VoiceDetectionConfig config() const { return m_config; }
    void setConfig(const VoiceDetectionConfig& config);
    // The text of the last confirmed utterance, until its taker clears it.
    std::optional<QString> pendingTranscription() const { return m_pendingTranscription; }
    void setPendingTranscription(const std::optional<QString>& text);
    // The text of the last utterance that was not sent because the recogniser was unsure of
    // most of its words, until the next utterance starts or is confirmed.
    std::optional<QString> unclearTranscription() const { return m_unclearTranscription; }
    std::optional<QStringList> pendingContextStrings() const { return m_pendingContextStrings; }
    // The locale that streaming recognition was loaded for (empty before loading).
    QString resolvedLocale() const { return m_resolvedLocale; }

    // --- Callbacks, called on the main thread; empty until their owner sets them --------
    // After an utterance is decided: confirmed (its text in pendingTranscription()) or unclear
    // (no pending text). The samples are always empty.
    std::function<void(const std::vector<float>& samples)> onAudioReady;
    std::function<void()> onSpeechStart;
    std::function<void()> onSpeechEnd;
    std::function<void()> onAudioInterrupted; // the watchdog is about to restart a silent capture
    std::function<void()> onAudioRecovered;   // a restart succeeded
    // The answer words of a language (yes, no and always words, in that order): the phrase
    // hints while a spoken permission answer is awaited.
    std::function<QStringList(const QString& language)> permissionWords;

    // --- Engine ------------------------------------------------------------------------
    // Starts the capture; `done` runs when the start has ended either way.
    void startRecording(std::function<void()> done = {});
    // Stops everything a start built. The list is always empty.
    std::vector<float> stopRecording();
    // There is no microphone authorisation on this platform: the answer is always yes.
    void requestPermission(std::function<void(bool granted)> done);

    // --- Detection and recognition ------------------------------------------------------
    // Loads the detector and the streaming recogniser; `done` gets an error text on failure.
    // A failed load leaves isVadReady() false and is tried afresh by the next call.
    void initializeVAD(std::function<void(const std::optional<QString>& error)> done = {});
    void unloadVAD();
    void pauseProcessing();
    void resumeProcessing();
    // Biases recognition towards the answer words of `language` until cleared.
    void setPermissionContext(const std::optional<QString>& language);
    void clearPermissionContext();

    // --- For the tone and speech players -------------------------------------------------
    audio::AudioBackend& audioBackend() const { return *m_backend; }
    std::shared_ptr<audio::AudioBackend> sharedAudioBackend() const { return m_backend; }
    // The engine runs: capture and output started, players may schedule on the output.
    bool isEngineRunning() const { return m_isEngineRunning; }
    // Seconds from a buffer handed to the output to its sound (0 without output).
    double outputLatencySeconds() const { return m_outputLatency; }
    bool isTTSPlaying() const { return m_isTTSPlaying; }
    // While the application's own speech plays, the microphone hears it: no utterance starts.
    // When it stops, what the ring kept of it is dropped and the detector starts afresh, so
    // neither the voice's tail nor its detected speech carry into the user's next utterance.
    void setIsTTSPlaying(bool playing);

    // How far the audio has got, for diagnostics and for tests that wait for the pipeline to
    // catch up: tap buffers seen on the main thread, detector chunks cut and judged.
    struct Progress {
        std::uint64_t tapBuffers = 0;
        std::uint64_t chunksCut = 0;
        std::uint64_t chunksJudged = 0;
    };
    Progress progress() const;

    // The level of one buffer's first channel, 0 to 1 (rms on a log scale).
    static float levelOf(const float* interleaved, std::size_t frames, int channels);
    // The 16 kHz samples of `padding` seconds in front of a speech start.
    static std::size_t preSpeechLeadInSamples(double padding);

signals:
    void isRecordingChanged(bool recording);
    void isSpeechDetectedChanged(bool detected);
    void audioLevelWritten(float level); // every write, equal values too
    void hasPermissionChanged();
    void isVadReadyChanged();
    void isPausedChanged();
    void errorMessageChanged();
    void configChanged();
    void pendingTranscriptionChanged();
    void unclearTranscriptionChanged();
    void pendingContextStringsChanged();
    void isTTSPlayingChanged(bool playing);
    // The engine's output has started (once per engine start, after the capture): the tone
    // and speech players set themselves up on it.
    void engineStarted();
    // The engine is being stopped or restarted: the players drop what they prepared.
    void engineStopped();
    // stopRecording() closes the output, also one that speech alone had opened while the
    // engine never ran: speech playing on it ends now.
    void outputStopping();

private:
    void setIsRecording(bool recording);
    void setIsSpeechDetected(bool detected);
    void writeAudioLevel(float level);
    void setErrorMessage(const std::optional<QString>& message);
    void setUnclearTranscription(const std::optional<QString>& text);
    void dropUnclearUtterance(const QString& text);
    void setIsVadReady(bool ready);
    void setIsPaused(bool paused);

    void finishStart(std::uint64_t attempt, const audio::AudioFormat& hardware, std::function<void()> done);
    void handleDeviceChange(const char* kind);
    void handleStaleTap(double silentSeconds);
    void restartAudioCapture();
    void runRestartAttempt();
    void tearDownEngine();

    void installDetector(std::shared_ptr<const vad::SileroVadModel> model);
    void setVadRunner(std::shared_ptr<VadChunkRunner> runner);
    void confirmUtterance(const QString& text);
    void resetSpeechPipeline();

    std::shared_ptr<audio::AudioBackend> m_backend;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<VoiceClock> m_clock;
    Timing m_timing;

    // Observable state.
    bool m_isRecording = false;
    bool m_isSpeechDetected = false;
    float m_audioLevel = 0;
    bool m_hasPermission = true;
    bool m_isVadReady = false;
    bool m_isPaused = false;
    std::optional<QString> m_errorMessage;
    VoiceDetectionConfig m_config = VoiceDetectionConfig::defaultPreset;
    std::optional<QString> m_pendingTranscription;
    std::optional<QString> m_unclearTranscription;
    std::optional<QStringList> m_pendingContextStrings;
    bool m_isTTSPlaying = false;
    bool m_usesSpeechEnhancer = true;

    // The parts.
    std::shared_ptr<CaptureBufferPipeline> m_pipeline;
    std::shared_ptr<CaptureTap> m_tap;
    std::unique_ptr<CaptureWatchdog> m_watchdog;
    std::unique_ptr<DetectionModelLoader> m_loader;
    std::unique_ptr<UtteranceTracker> m_utterances;

    // Engine.
    bool m_hasEngine = false;
    bool m_isEngineRunning = false;
    double m_outputLatency = 0;
    std::uint64_t m_startAttempt = 0; // a stop cancels the starts under way
    std::uint64_t m_tapBuffersSeen = 0;
    std::uint64_t m_chunksJudged = 0;
    std::optional<VoiceClock::TimePoint> m_lastAudioStartTime;
    std::shared_ptr<VoiceTimer> m_restartTimer;
    bool m_isRestartingAudio = false;
    int m_restartRetryCount = 0;

    // Detection.
    std::shared_ptr<const vad::SileroVadModel> m_vadModel;
    std::shared_ptr<VadChunkRunner> m_vadRunner;
    QString m_resolvedLocale;
};

} // namespace zelvio
