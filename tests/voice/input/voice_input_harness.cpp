/*
 * Runs the voice capture on audio from a file, with clocks the test moves by hand and a real
 * PocketSphinx recogniser. The file backend feeds SharedAudioCapture, whose recognition streams
 * are wrapped so that their audio and hints are recorded on the way to the engine. A test calls
 * initializeAndStart first, then moves time on with deliverAudio and lets pending recognition
 * finish with waitForRecognizerToCatchUp.
 */
#include "voice_input_harness.h"

#include "platform/audio/audio_file.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <cmath>
#include <random>

namespace zelvio::test {

// Loaded on the first call and shared by the whole process. A null result is kept as well, so a
// failed load is not tried again.
std::shared_ptr<SpeechRecognizer> sharedRecognizer()
{
    static std::shared_ptr<SpeechRecognizer> recognizer = [] {
        auto made = std::make_shared<PocketSphinxRecognizer>();
        if (!made->supportedLocales().contains(QStringLiteral("en-US")))
            return std::shared_ptr<SpeechRecognizer>();
        QObject context;
        bool isLoaded = false;
        bool isAnswered = false;
        made->load(QStringLiteral("en-US"), &context, [&](Result<Ok, RecognitionError> result) {
            isLoaded = result.ok();
            isAnswered = true;
        });
        // The wait's result needs no check: after a timeout isLoaded is still false and null is
        // returned.
        waitFor([&] { return isAnswered; }, kSlowWorkTimeoutMs);
        return isLoaded ? std::shared_ptr<SpeechRecognizer>(made) : std::shared_ptr<SpeechRecognizer>();
    }();
    return recognizer;
}

// Records under its index in the owner, then passes the call on. The owner is a raw pointer, so
// the recogniser must outlive its streams.
class RecordingStream final : public RecognitionStream {
public:
    RecordingStream(RecordingRecognizer* owner, std::size_t index, std::unique_ptr<RecognitionStream> inner)
        : m_owner(owner), m_index(index), m_inner(std::move(inner))
    {
        // The outer callbacks are still unset at this point, so each is looked up when a result
        // arrives, not copied now.
        m_inner->onPartial = [this](const QString& text) { if (onPartial) onPartial(text); };
        m_inner->onFinal = [this](const RecognizedText& result) { if (onFinal) onFinal(result); };
        m_inner->onError = [this](const RecognitionError& error) { if (onError) onError(error); };
    }
    void feed(const float* samples, qsizetype count) override
    {
        {
            // The lock covers only the copy, so a test reading the recordings does not wait for
            // the engine.
            std::lock_guard lock(m_owner->m_mutex);
            auto& audio = m_owner->m_utterances[m_index];
            audio.insert(audio.end(), samples, samples + count);
        }
        m_inner->feed(samples, count);
    }
    void setPhraseHints(const QStringList& phrases) override
    {
        {
            std::lock_guard lock(m_owner->m_mutex);
            // Replaces the hints given at the start: a stream keeps its latest hints, not their
            // history.
            m_owner->m_hints[qsizetype(m_index)] = phrases;
        }
        m_inner->setPhraseHints(phrases);
    }
    void finish() override { m_inner->finish(); }
    void cancel() override { m_inner->cancel(); }

private:
    RecordingRecognizer* m_owner;
    std::size_t m_index;
    std::unique_ptr<RecognitionStream> m_inner;
};

Result<std::unique_ptr<RecognitionStream>, RecognitionError> RecordingRecognizer::startStream(const QStringList& phraseHints)
{
    // The inner stream comes first, so a failed start leaves no empty entry behind.
    auto inner = m_inner->startStream(phraseHints);
    if (!inner)
        return Failure(inner.error());
    std::size_t index = 0;
    {
        std::lock_guard lock(m_mutex);
        // Both lists grow under one lock, which keeps this index valid for audio and hints alike.
        index = m_utterances.size();
        m_utterances.emplace_back();
        m_hints.append(phraseHints);
    }
    return std::unique_ptr<RecognitionStream>(std::make_unique<RecordingStream>(this, index, std::move(inner).value()));
}

std::vector<std::vector<float>> RecordingRecognizer::utterances() const
{
    std::lock_guard lock(m_mutex);
    return m_utterances;
}

QList<QStringList> RecordingRecognizer::hintsOfStreams() const
{
    std::lock_guard lock(m_mutex);
    return m_hints;
}

// Without a usable engine the recognizer stays null and initializeAndStart reports false. The file
// is read here for its sample rate alone, which deliverAudio needs to work out when buffers are
// due.
CaptureHarness::CaptureHarness(const QString& inputPath, audio::FileAudioBackendConfig::AfterEnd afterEnd)
{
    audio::FileAudioBackendConfig config;
    config.inputPath = inputPath;
    config.afterEnd = afterEnd;
    config.clock = audioClock;
    backend = std::make_shared<audio::FileAudioBackend>(config);
    if (auto shared = sharedRecognizer())
        recognizer = std::make_shared<RecordingRecognizer>(shared);
    capture = std::make_unique<SharedAudioCapture>(backend, recognizer, voiceClock);
    capture->setSettings(&settings);
    if (!inputPath.isEmpty()) {
        auto file = audio::AudioFile::read(inputPath);
        if (file)
            inputRate = file->format.sampleRate;
    }
}

CaptureHarness::~CaptureHarness()
{
    // The capture goes first because it was given the backend, the recogniser, the clock and a
    // pointer to the settings.
    capture.reset();
}

bool CaptureHarness::initializeAndStart()
{
    if (!recognizer)
        return false;
    bool loaded = false;
    std::optional<QString> error;
    capture->initializeVAD([&](const std::optional<QString>& failure) {
        error = failure;
        loaded = true;
    });
    if (!waitFor([&] { return loaded; }, kSlowWorkTimeoutMs) || error)
        return false;
    bool started = false;
    capture->startRecording([&] { started = true; });
    // The callback alone is not enough; the capture must also say it is recording.
    return waitFor([&] { return started; }, 10000) && capture->isRecording();
}

void CaptureHarness::deliverAudio(double seconds)
{
    // One device buffer at a time, each judged by the detector before the next arrives, as
    // a microphone in real time would pace them.
    const double end = audioTime + seconds;
    for (;;) {
        const std::uint64_t next = buffersDelivered + 1;
        // Due times count from the start of the audio, not of this call. At 16000 Hz buffers are
        // due at 0.256 s and 0.512 s, so delivering 0.5 s releases one, and a further 0.1 s
        // releases the second.
        const double due = double(next) * 4096.0 / inputRate;
        // The tolerance keeps a buffer due exactly at the end from slipping to the next call
        // through rounding.
        if (due > end + 1e-9)
            break;
        // Rounded up, since a clock stopped a fraction of a nanosecond early could hold the buffer
        // back and let the wait below run to its timeout.
        audioClock->advance(std::chrono::nanoseconds(std::int64_t(std::ceil((due - audioTime) * 1e9))));
        audioTime = due;
        buffersDelivered = next;
        waitFor([&] {
            const auto progress = capture->progress();
            // Both conditions are needed: before the buffer arrives, the judged and cut counts may
            // already be equal.
            return progress.tapBuffers >= buffersDelivered && progress.chunksJudged == progress.chunksCut;
        }, kSlowWorkTimeoutMs);
    }
    // The remainder fills no whole buffer, but the clock must still reach the end.
    audioClock->advance(std::chrono::nanoseconds(std::int64_t((end - audioTime) * 1e9)));
    audioTime = end;
}

bool CaptureHarness::waitForRecognizerToCatchUp()
{
    if (!recognizer)
        return false;
    QObject context;
    bool isAnswered = false;
    // A short silent clip goes to the shared engine directly, so it does not show up among the
    // recorded utterances; its answer serves as the sign that earlier work is through.
    sharedRecognizer()->recognize(std::vector<float>(1600, 0.0f), {}, &context, [&](auto) { isAnswered = true; });
    const bool ok = waitFor([&] { return isAnswered; }, kSlowWorkTimeoutMs);
    // Work that the earlier answers posted in turn.
    QCoreApplication::processEvents();
    // Events posted during this wait are handled by the second pass below.
    backend->waitUntilCaughtUp();
    QCoreApplication::processEvents();
    return ok;
}

QString writeTestWave(const QString& name, const std::vector<float>& samples, double rate)
{
    const QString path = makeTempDir(QStringLiteral("wave")) + QLatin1Char('/') + name;
    const auto written = audio::AudioFile::writeWav(path, audio::AudioBuffer { audio::AudioFormat { rate, 1 }, samples, 0 });
    // ADD_FAILURE marks the test as failed without stopping it, so the path is returned even when
    // no file was written.
    if (!written)
        ADD_FAILURE() << "Could not write " << path.toStdString() << ": " << written.error().message.toStdString();
    return path;
}

std::vector<float> noise(double seconds, double rate, float amplitude)
{
    // The fixed seed makes each call with the same arguments give the same samples.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(std::size_t(seconds * rate));
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}

QStringList wordsOf(const QString& text)
{
    // Anything but letters a to z and apostrophes separates words: "Don't stop, 2 files" gives
    // "don't", "stop" and "files".
    return text.toLower().split(QRegularExpression(QStringLiteral("[^a-z']+")), Qt::SkipEmptyParts);
}

} // namespace zelvio::test
