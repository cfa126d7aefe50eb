/*
 * Tests the speech recognition service through loading, transcribing, failing, unloading and
 * falling back to another locale. One test decodes a real recording with PocketSphinx, and one
 * gives PocketSphinx an empty model folder; the others use a scripted recogniser whose answers are
 * queued in advance. Loading and transcription report through callbacks, so the helpers
 * initialize() and transcribe() wait for the callback and let the tests read as straight-line
 * code. A service must be initialised before it transcribes, and after a failed transcription it
 * must be unloaded and initialised again.
 */
#include "voice_input_harness.h"

#include "platform/audio/audio_file.h"
#include "platform/audio/resampler.h"
#include "test_support.h"
#include "voice/input/shared_asr_service.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

// A recogniser at the platform edge whose answers the test scripts: the failures a real
// decoder gives too rarely to provoke.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    QString engineName() const override { return QStringLiteral("scripted"); }
    QStringList supportedLocales() const override { return locales; }
    int sampleRate() const override { return 16000; }
    // Records the locale at once but answers through a queued call, so the callback never runs
    // inside load(). This leaves a moment in which a test can see the service still loading. If
    // the context object is destroyed first, Qt drops the call.
    void load(const QString& locale, QObject* context, LoadCallback done) override
    {
        loadedLocales.append(locale);
        const bool loads = !refusedLocales.contains(locale);
        // Stays true after one successful load, even if a later locale is refused.
        m_loaded = m_loaded || loads;
        QMetaObject::invokeMethod(context, [done, loads] {
            if (loads)
                done(Ok {});
            else
                done(Failure(RecognitionError { RecognitionError::Kind::EngineUnavailable, QStringLiteral("no model") }));
        }, Qt::QueuedConnection);
    }
    bool isLoaded() const override { return m_loaded; }
    // Fixed, whichever locale was loaded; tests that care about the locale read loadedLocales
    // instead.
    QString loadedLocale() const override { return QStringLiteral("en-US"); }
    Result<std::unique_ptr<RecognitionStream>, RecognitionError> startStream(const QStringList& = {}) override
    {
        return Failure(RecognitionError { RecognitionError::Kind::NotLoaded, QStringLiteral("no streams here") });
    }
    // Notes how many samples arrived, then takes the next scripted answer from the front of the
    // list. With no answers left it succeeds with empty text.
    void recognize(std::vector<float> samples, const QStringList&, QObject* context, TextCallback done) override
    {
        sampleCounts.push_back(samples.size());
        Result<QString, RecognitionError> answer = answers.empty() ? Result<QString, RecognitionError>(QString()) : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        // The answer is captured by value, because the call runs after this function has returned.
        QMetaObject::invokeMethod(context, [done, answer] { done(answer); }, Qt::QueuedConnection);
    }

    // Used up in order, one for each call that reaches recognize(). A request the service turns
    // down itself leaves the list as it was.
    std::vector<Result<QString, RecognitionError>> answers;
    std::vector<std::size_t> sampleCounts;
    QStringList locales { QStringLiteral("en-US") };
    QStringList refusedLocales;
    QStringList loadedLocales;

private:
    bool m_loaded = false;
};

// Returns the service's answer, where nullopt means no text. A missing callback also leaves
// nullopt, but then the expectation on the wait fails, so the two cases can be told apart.
std::optional<QString> transcribe(SharedASRService& service, std::vector<float> samples, bool addPadding)
{
    bool answered = false;
    std::optional<QString> text;
    service.transcribe(std::move(samples), addPadding, [&](const std::optional<QString>& result) {
        text = result;
        answered = true;
    });
    EXPECT_TRUE(waitFor([&] { return answered; }, kSlowWorkTimeoutMs));
    return text;
}

// Waits for loading to end, not for it to succeed: the callback also comes after a failed load, so
// callers check isReady() themselves.
void initialize(SharedASRService& service, const std::optional<QString>& language = std::nullopt)
{
    bool done = false;
    service.initialize(language, [&] { done = true; });
    EXPECT_TRUE(waitFor([&] { return done; }, kSlowWorkTimeoutMs));
}

// Looks only at the top level of each folder. Absolute paths keep files of the same name in
// different folders apart.
QStringList wavFilesIn(const QStringList& folders)
{
    QStringList found;
    for (const QString& folder : folders)
        for (const QFileInfo& info : QDir(folder).entryInfoList({ QStringLiteral("*.wav") }, QDir::Files))
            found.append(info.absoluteFilePath());
    return found;
}

} // namespace

TEST(SharedASRService, RecognisesARecordingAndLeavesNoFileBehind)
{
    auto recognizer = sharedRecognizer();
    if (!recognizer)
        GTEST_SKIP() << "no PocketSphinx en-US model";
    SharedASRService service(recognizer);
    EXPECT_FALSE(service.isReady());
    // A request made before loading is still answered, with no text, rather than left waiting.
    EXPECT_EQ(transcribe(service, std::vector<float>(16000, 0.0f), false), std::nullopt) << "not loaded yet";

    initialize(service, QStringLiteral("en"));
    ASSERT_TRUE(service.isReady());
    EXPECT_EQ(service.speechLocale(), QStringLiteral("en-US"));
    EXPECT_TRUE(service.loadingProgress().isEmpty());

    auto file = audio::AudioFile::read(fixturePath(QStringLiteral("voice/open_the_settings_file.wav")));
    ASSERT_TRUE(file.ok());
    // Brings the recording to 16000 samples a second, whatever rate the file was stored at.
    auto samples = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 16000);
    ASSERT_TRUE(samples.ok());

    const QStringList folders { QDir::tempPath(), qEnvironmentVariable("XDG_RUNTIME_DIR"),
                                QStandardPaths::writableLocation(QStandardPaths::CacheLocation) };
    // Taken just before the transcription, so WAV files already in these shared folders don't
    // count against it.
    const QStringList before = wavFilesIn(folders);
    const std::optional<QString> text = transcribe(service, samples.value(), false);
    ASSERT_TRUE(text.has_value());
    const QStringList words = wordsOf(*text);
    // Either word is enough, since a real decoder may mishear part of the phrase.
    EXPECT_TRUE(words.contains(QStringLiteral("settings")) || words.contains(QStringLiteral("file"))) << text->toStdString();
    EXPECT_EQ(service.lastTranscription(), *text);
    EXPECT_FALSE(service.isTranscribing());
    EXPECT_EQ(wavFilesIn(folders), before) << "recognition decodes from memory";

    EXPECT_EQ(transcribe(service, {}, false), std::nullopt) << "no audio";
    // 16000 zero samples are one second of silence at 16 kHz. Unlike the empty input above, there
    // is audio here but no words in it.
    EXPECT_EQ(transcribe(service, std::vector<float>(16000, 0.0f), false), std::nullopt) << "silence";
    EXPECT_EQ(service.lastTranscription(), *text) << "an empty result keeps the last text";
}

TEST(SharedASRService, AFailedTranscriptionEndsReadinessUntilAFreshLoad)
{
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // The first answer is consumed by the padded request. The second request is turned down by the
    // service, so the text is still waiting for the request made after the reload.
    recognizer->answers = {
        Failure(RecognitionError { RecognitionError::Kind::DecodingFailed, QStringLiteral("decoder refused") }),
        Result<QString, RecognitionError>(QStringLiteral("  allow  ")),
    };
    SharedASRService service(recognizer);
    initialize(service);
    ASSERT_TRUE(service.isReady());

    EXPECT_EQ(transcribe(service, std::vector<float>(8000, 0.1f), true), std::nullopt);
    EXPECT_EQ(service.errorMessage(), QStringLiteral("Error de transcripción: decoder refused"));
    // Being initialised and being ready are separate states: a failed transcription ends only the
    // second.
    EXPECT_TRUE(service.isInitialized());
    EXPECT_FALSE(service.isReady()) << "a failure is the failed state, not readiness";

    // Failed: nothing reaches the recogniser, and loading again changes nothing.
    EXPECT_EQ(transcribe(service, std::vector<float>(8000, 0.1f), false), std::nullopt);
    initialize(service);
    EXPECT_FALSE(service.isReady());
    // The padding is 2 s x 16000 = 32000 samples, so 8000 recorded samples arrive as 40000. The
    // single entry also proves that the second request never got through.
    EXPECT_EQ(recognizer->sampleCounts, (std::vector<std::size_t> { 8000 + 32000 }))
        << "two seconds of silence go in front of a padded recording";

    // Unloading has to come first, as initialising alone left the service in its failed state
    // above. The fresh load also clears the error message.
    service.unload();
    initialize(service);
    EXPECT_FALSE(service.errorMessage());
    ASSERT_TRUE(service.isReady());
    // The scripted text has two spaces on either side, and the service hands it back trimmed.
    EXPECT_EQ(transcribe(service, std::vector<float>(8000, 0.1f), false), QStringLiteral("allow"));
    EXPECT_EQ(recognizer->sampleCounts, (std::vector<std::size_t> { 8000 + 32000, 8000 }));
}

TEST(SharedASRService, ALanguageWithoutAModelFallsBackToTheSystemLocale)
{
    // No model for the configured language nor en-US: the system's locale is loaded instead.
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->locales = {};
    SharedASRService service(recognizer);
    // Read before loading, to give the locale that the fallback is expected to pick on this
    // machine.
    const QString systemLocale = service.speechLocale();
    ASSERT_FALSE(systemLocale.isEmpty());
    initialize(service, QStringLiteral("fr"));
    EXPECT_TRUE(service.isReady());
    EXPECT_FALSE(service.errorMessage());
    EXPECT_FALSE(service.usesResolvedLocale());
    // Comparing the whole list shows that exactly one load was made, with no attempt at "fr"
    // before it.
    EXPECT_EQ(recognizer->loadedLocales, QStringList { systemLocale });

    // A fallback that cannot load either is reported, not ready.
    SharedASRService refused(recognizer);
    // The shared recogniser still says it is loaded from the first service's success, so readiness
    // here has to follow the outcome of this service's own load.
    recognizer->refusedLocales = { systemLocale };
    initialize(refused, QStringLiteral("fr"));
    EXPECT_FALSE(refused.isReady());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Speech recognition not available"));

    // A resolvable language loads its own locale.
    recognizer->locales = { QStringLiteral("en-US") };
    SharedASRService resolved(recognizer);
    initialize(resolved, QStringLiteral("en"));
    EXPECT_TRUE(resolved.isReady());
    EXPECT_TRUE(resolved.usesResolvedLocale());
    EXPECT_EQ(resolved.speechLocale(), QStringLiteral("en-US"));
}

TEST(SharedASRService, LoadingOnceAnswersEveryWaiterAndUnloadAllowsAFreshLoad)
{
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    SharedASRService service(recognizer);
    int answered = 0;
    service.initialize(std::nullopt, [&] { ++answered; });
    // Holds because the scripted load answers only once queued events are processed, which has not
    // happened yet.
    EXPECT_TRUE(service.isLoading());
    service.initialize(std::nullopt, [&] { ++answered; }); // under way: waits for the same loading
    // Both callbacks must arrive, including that of the second caller, who joined while loading
    // was under way.
    ASSERT_TRUE(waitFor([&] { return answered == 2; }));
    EXPECT_TRUE(service.isReady());

    service.unload();
    EXPECT_FALSE(service.isReady());
    initialize(service);
    EXPECT_TRUE(service.isReady());
}

TEST(SharedASRService, LoadingWithoutAModelReportsTheFailureInsteadOfReady)
{
    // A recogniser with no installed model: no fallback engine exists to pretend with.
    auto recognizer = std::make_shared<PocketSphinxRecognizer>(PocketSphinxRecognizerConfig { makeTempDir(QStringLiteral("nomodel")), {} });
    SharedASRService service(recognizer);
    initialize(service, QStringLiteral("en-US"));
    EXPECT_FALSE(service.isReady());
    EXPECT_FALSE(service.isLoading());
    // Checks only that some message is set, leaving its wording open.
    EXPECT_TRUE(service.errorMessage().has_value());
}
