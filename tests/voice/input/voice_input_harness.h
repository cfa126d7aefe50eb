#pragma once

#include "doubles/file_audio_backend.h"
#include "platform/audio/manual_audio_clock.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "state/cloud_settings_service.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_audio_capture.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace zelvio::test {

// The one PocketSphinx recogniser of the test run, loaded for en-US once: loading costs most
// of a second and decoding real CPU, so every test shares it. Null when no model is installed.
std::shared_ptr<SpeechRecognizer> sharedRecognizer();

// Wraps the real recogniser and keeps every sample its streams were fed, so a test can see
// exactly which audio made up each utterance.
class RecordingRecognizer final : public SpeechRecognizer {
public:
    explicit RecordingRecognizer(std::shared_ptr<SpeechRecognizer> inner) : m_inner(std::move(inner)) { }

    QString engineName() const override { return m_inner->engineName(); }
    QStringList supportedLocales() const override { return m_inner->supportedLocales(); }
    int sampleRate() const override { return m_inner->sampleRate(); }
    void load(const QString& locale, QObject* context, LoadCallback done) override { m_inner->load(locale, context, std::move(done)); }
    bool isLoaded() const override { return m_inner->isLoaded(); }
    QString loadedLocale() const override { return m_inner->loadedLocale(); }
    Result<std::unique_ptr<RecognitionStream>, RecognitionError> startStream(const QStringList& phraseHints = {}) override;
    void recognize(std::vector<float> samples, const QStringList& phraseHints, QObject* context, TextCallback done) override
    {
        m_inner->recognize(std::move(samples), phraseHints, context, std::move(done));
    }

    // The audio of each stream started so far, in order.
    std::vector<std::vector<float>> utterances() const;
    QList<QStringList> hintsOfStreams() const;

private:
    friend class RecordingStream;
    std::shared_ptr<SpeechRecognizer> m_inner;
    mutable std::mutex m_mutex;
    std::vector<std::vector<float>> m_utterances;
    QList<QStringList> m_hints;
};

// A capture on a file-backed microphone, with both clocks in the test's hand: the audio clock
// paces the device, the voice clock every wait of the capture.
class CaptureHarness {
public:
    explicit CaptureHarness(const QString& inputPath,
                            audio::FileAudioBackendConfig::AfterEnd afterEnd = audio::FileAudioBackendConfig::AfterEnd::Silence);
    ~CaptureHarness();

    // Loads detection and recognition and starts recording; false when that fails.
    bool initializeAndStart();
    // Delivers `seconds` of microphone audio and waits until the detector has judged it.
    void deliverAudio(double seconds);
    // Returns once the decoder has answered everything handed to it so far and the answers
    // have been handled on this thread: a later recognition on the same serial decoder is
    // answered after them. What did not happen by then does not happen.
    bool waitForRecognizerToCatchUp();

    std::shared_ptr<audio::ManualAudioClock> audioClock = std::make_shared<audio::ManualAudioClock>();
    std::shared_ptr<ManualVoiceClock> voiceClock = std::make_shared<ManualVoiceClock>();
    std::shared_ptr<audio::FileAudioBackend> backend;
    std::shared_ptr<RecordingRecognizer> recognizer;
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    std::unique_ptr<SharedAudioCapture> capture;
    double inputRate = 0;
    std::uint64_t buffersDelivered = 0;
    double audioTime = 0;
};

// A WAV file under the test home made of `samples` at `rate`.
QString writeTestWave(const QString& name, const std::vector<float>& samples, double rate);

std::vector<float> noise(double seconds, double rate, float amplitude);

// Lower-case words of a recognised text.
QStringList wordsOf(const QString& text);

} // namespace zelvio::test
