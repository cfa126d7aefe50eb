/*
 * Gives voice tests an audio output whose time they move by hand, along with helpers for the
 * environment, log lines, silent input, a shared recogniser and sample measurements. OutputHarness
 * hands its clock to a file-backed backend; pumpUntil advances that clock in small steps and
 * gathers what was played in recorded, which audibleOutput then trims. The environment and log
 * helpers change process-wide state in their constructors and put it back in their destructors, so
 * they belong in a scope that ends with the test.
 */
#include "voice_output_harness.h"

#include "platform/audio/audio_file_writer.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "platform/speech/synthesizer/espeak_engine.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelvio::test {

OutputHarness::OutputHarness(audio::AudioFormat output, const QString& inputPath)
{
    audio::FileAudioBackendConfig config;
    config.inputPath = inputPath;
    config.outputFormat = output;
    // The backend shares the harness's clock, which pumpUntil advances to move audio time on.
    config.clock = clock;
    backend = std::make_shared<audio::FileAudioBackend>(config);
}

bool OutputHarness::startOutput()
{
    auto started = backend->startOutput();
    waitFor([&] { return started.isFinished(); });
    // isFinished is asked again because result() blocks on an unfinished future; after a timed-out
    // wait this returns false instead.
    return started.isFinished() && started.result().ok();
}

bool OutputHarness::pumpUntil(const std::function<bool()>& done, double maxSeconds)
{
    using namespace std::chrono;
    constexpr auto step = milliseconds(10);
    // Rounded up to whole 10 ms steps: 2.0 s makes 200 steps, 0.025 s makes 3.
    const auto steps = int(std::ceil(maxSeconds / 0.010));
    EspeakEngine& speech = *EspeakEngine::shared();
    for (int i = 0; i < steps; ++i) {
        // Speech is rendered before audio time moves on, and what the renderings and the
        // last step posted is handled: each step starts from the same state on every run.
        speech.waitUntilIdle();
        QCoreApplication::processEvents();
        if (done())
            return true;
        clock->advance(step);
        // The step is mixed and its completions posted before anything looks at them.
        backend->waitUntilCaughtUp();
        // Takes the output after each step and appends it, so recorded grows until a test clears
        // it.
        const audio::AudioBuffer output = backend->takeRecordedOutput();
        recorded.insert(recorded.end(), output.samples.begin(), output.samples.end());
    }
    // The loop checks before it advances, so the effect of the last step still needs one check.
    // With a limit of 0 this is the only one.
    speech.waitUntilIdle();
    QCoreApplication::processEvents();
    return done();
}

std::vector<float> OutputHarness::audibleOutput() const
{
    // Drops leading silence but keeps whatever follows the sound. If nothing was audible the
    // result is empty, which tests use to tell whether a tone has begun.
    const auto first = std::find_if(recorded.begin(), recorded.end(), [](float sample) { return std::abs(sample) > 1e-6f; });
    return std::vector<float>(first, recorded.end());
}

ScopedLanguageEnvironment::ScopedLanguageEnvironment()
    : m_all(qgetenv("LC_ALL"))
    , m_language(qgetenv("LANGUAGE"))
{
    // Changing the environment while another thread reads it is a data race, so the speech engine
    // has to be idle first. The destructor and set wait for the same reason.
    EspeakEngine::shared()->waitUntilIdle();
    qunsetenv("LANGUAGE");
}

ScopedLanguageEnvironment::~ScopedLanguageEnvironment()
{
    EspeakEngine::shared()->waitUntilIdle();
    qputenv("LC_ALL", m_all);
    qputenv("LANGUAGE", m_language);
}

void ScopedLanguageEnvironment::set(const char* lcAll)
{
    EspeakEngine::shared()->waitUntilIdle();
    qputenv("LC_ALL", lcAll);
}

namespace {

// Guards logLines, since messages can arrive from any thread.
QMutex logMutex;
// Owned by the live LogCapture and null when there is none.
QStringList* logLines = nullptr;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;
QStringList debugEnabled;

// Turns debug output on for the captured categories whatever the environment's rules say.
void enableCapturedDebug(QLoggingCategory* category)
{
    // The earlier filter runs first, so its rules still apply to other categories and the line
    // below has the last word on captured ones.
    if (previousFilter)
        previousFilter(category);
    if (debugEnabled.contains(QString::fromLatin1(category->categoryName())))
        category->setEnabled(QtDebugMsg, true);
}

void collectLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        if (logLines)
            logLines->append(message);
    }
    // Forwarded after the lock is released, so the previous handler never runs while holding it.
    // Debug lines are collected but not passed on.
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture(const QStringList& debugCategories)
{
    {
        QMutexLocker lock(&logMutex);
        // The list exists before the handler is installed, so the first message already has a
        // place to go.
        logLines = new QStringList;
    }
    previousHandler = qInstallMessageHandler(collectLine);
    // Set before installFilter, which runs the new filter over existing categories before it
    // returns.
    debugEnabled = debugCategories;
    previousFilter = QLoggingCategory::installFilter(enableCapturedDebug);
}

LogCapture::~LogCapture()
{
    debugEnabled.clear();
    QLoggingCategory::installFilter(previousFilter);
    qInstallMessageHandler(previousHandler);
    // The list goes last and under the lock: a thread still inside collectLine either appends
    // before the deletion or finds null.
    QMutexLocker lock(&logMutex);
    delete logLines;
    logLines = nullptr;
}

int LogCapture::count(const QString& line) const
{
    // Counts lines equal to the whole text, not lines that contain it.
    return int(lines().count(line));
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return logLines ? *logLines : QStringList();
}

QString silentInputFile(double seconds)
{
    // On failure the helper records a test failure and returns an empty path, without ending the
    // calling test.
    const QString path = makeTempDir(QStringLiteral("mic")) + QStringLiteral("/silence.wav");
    auto writer = audio::AudioFileWriter::create(path, audio::AudioFormat { 16000, 1 });
    if (!writer) {
        ADD_FAILURE() << "Could not write " << path.toStdString() << ": " << writer.error().message.toStdString();
        return QString();
    }
    // Mono at 16 kHz, so 2.0 s become 32000 zero samples.
    const std::vector<float> silence(std::size_t(16000 * seconds), 0.0f);
    if (const auto written = writer.value()->write(silence); !written) {
        ADD_FAILURE() << "Could not write " << path.toStdString() << ": " << written.error().message.toStdString();
        return QString();
    }
    return path;
}

std::shared_ptr<SpeechRecognizer> loadedRecognizer()
{
    // Loaded once per process and shared by later callers. A null result, from a missing en-US
    // model or a failed load, is kept as well, so callers have to check for it.
    static std::shared_ptr<SpeechRecognizer> recognizer = [] {
        auto made = std::make_shared<PocketSphinxRecognizer>();
        if (!made->supportedLocales().contains(QStringLiteral("en-US")))
            return std::shared_ptr<SpeechRecognizer>();
        QObject context;
        bool isAnswered = false;
        bool isLoaded = false;
        made->load(QStringLiteral("en-US"), &context, [&](Result<Ok, RecognitionError> result) {
            isLoaded = result.ok();
            isAnswered = true;
        });
        // If the wait times out, isLoaded is still false and the result is null.
        waitFor([&] { return isAnswered; }, kSlowWorkTimeoutMs);
        return isLoaded ? std::shared_ptr<SpeechRecognizer>(made) : std::shared_ptr<SpeechRecognizer>();
    }();
    return recognizer;
}

std::size_t audibleLength(const std::vector<float>& samples, float threshold)
{
    // Searches from the back, so leading silence counts towards the length: with a threshold of
    // 0.1, the samples 0, 0.5, 0 give 2. Without a louder sample the result is 0.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [&](float sample) { return std::abs(sample) > threshold; });
    return std::size_t(samples.rend() - last);
}

float peakOf(const std::vector<float>& samples)
{
    // Starting from 0 makes the peak of an empty vector 0.
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

} // namespace zelvio::test
