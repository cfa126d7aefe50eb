#include "flite_speech.h"
#include "permission_answer_hints.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "platform/speech/recognizer/pocket_sphinx_worker.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/synthesizer/espeak_engine.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

using namespace zelvio;
using zelvio::test::fliteSpeech;

namespace {

const QStringList& kPermissionHints = zelvio::test::permissionAnswerHints();

QStringList wordsOf(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct Recognition {
    bool isAnswered = false;
    Result<QString, RecognitionError> result = QString();
};

class PocketSphinxRecognizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_recognizer = new PocketSphinxRecognizer();
        if (!s_recognizer->supportedLocales().contains(QStringLiteral("en-US")))
            return;
        QObject context;
        bool isDone = false;
        s_recognizer->load(QStringLiteral("en-US"), &context, [&](Result<Ok, RecognitionError> result) {
            isDone = true;
            EXPECT_TRUE(result.ok());
        });
        zelvio::test::waitFor([&] { return isDone; }, zelvio::test::kSlowWorkTimeoutMs);
    }

    static void TearDownTestSuite()
    {
        delete s_recognizer;
        s_recognizer = nullptr;
    }

    void SetUp() override
    {
        if (!s_recognizer->isLoaded())
            GTEST_SKIP() << "the PocketSphinx en-US model is not installed";
    }

    std::vector<float> speech(const QString& text)
    {
        auto samples = fliteSpeech(text);
        if (!samples)
            ADD_FAILURE() << "flite could not speak" << text.toStdString();
        return samples.value_or(std::vector<float>());
    }

    QString recognize(const std::vector<float>& samples, const QStringList& hints = {})
    {
        Recognition recognition;
        QObject context;
        s_recognizer->recognize(samples, hints, &context, [&](Result<QString, RecognitionError> result) {
            recognition.isAnswered = true;
            recognition.result = std::move(result);
        });
        EXPECT_TRUE(zelvio::test::waitFor([&] { return recognition.isAnswered; }, zelvio::test::kSlowWorkTimeoutMs));
        EXPECT_TRUE(recognition.result.ok());
        return recognition.result.ok() ? recognition.result.value() : QString();
    }

    static PocketSphinxRecognizer* s_recognizer;
};

PocketSphinxRecognizer* PocketSphinxRecognizerTest::s_recognizer = nullptr;

TEST_F(PocketSphinxRecognizerTest, BatchFindsTheKeyWordsOfASentence)
{
    struct Case {
        const char* sentence;
        QStringList keyWords;
    };
    const Case cases[] = {
        {"please open the settings file", {"open", "settings", "file"}},
        {"what is the status of the project", {"what", "status", "project"}},
        {"show me the last error", {"show", "last", "error"}},
    };
    for (const Case& testCase : cases) {
        const QString text = recognize(speech(QString::fromLatin1(testCase.sentence)));
        const QStringList words = wordsOf(text);
        int hits = 0;
        for (const QString& keyWord : testCase.keyWords)
            hits += words.contains(keyWord);
        EXPECT_GE(hits, 2) << testCase.sentence << " -> " << text.toStdString();
    }
}

TEST_F(PocketSphinxRecognizerTest, StreamingGivesPartialsThenTheSameFinalAsBatch)
{
    const std::vector<float> samples = speech(QStringLiteral("please open the settings file"));
    auto stream = s_recognizer->startStream();
    ASSERT_TRUE(stream.ok());
    QStringList partials;
    QString final;
    bool isFinal = false;
    int partialsAfterFinal = 0;
    stream.value()->onPartial = [&](const QString& text) {
        partials.append(text);
        partialsAfterFinal += isFinal;
    };
    stream.value()->onFinal = [&](const QString& text) {
        final = text;
        isFinal = true;
    };
    // Chunks come from an audio thread. The first half of the sentence gives a partial text
    // and the whole sentence another; the test waits for those, not for a time, so a decoder
    // that falls behind on a loaded machine (and takes several chunks at once) gives the same.
    const auto feed = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += 4096) {
            const qsizetype count = qsizetype(std::min<size_t>(4096, to - at));
            std::thread([&] { stream.value()->feed(samples.data() + at, count); }).join();
        }
    };
    const size_t half = samples.size() / 2;
    feed(0, half);
    ASSERT_TRUE(zelvio::test::waitFor([&] { return !partials.isEmpty(); }, zelvio::test::kSlowWorkTimeoutMs));
    feed(half, samples.size());
    ASSERT_TRUE(zelvio::test::waitFor([&] { return partials.size() >= 2; }, zelvio::test::kSlowWorkTimeoutMs)) << partials.join(QLatin1Char('|')).toStdString();
    stream.value()->finish();
    ASSERT_TRUE(zelvio::test::waitFor([&] { return isFinal; }, zelvio::test::kSlowWorkTimeoutMs));
    // Partials come before the final on the same queue: a late one would be here by now.
    QCoreApplication::processEvents();

    EXPECT_GE(partials.size(), 2);
    EXPECT_EQ(partialsAfterFinal, 0);
    // The final text comes from a wider pass over the whole utterance, not from the partials:
    // it may mend their words (the streamed pass also depends on the utterances before it),
    // and the last partial may lag the audio when the decoder falls behind. The decoder's
    // own tests hold the final text to that pass however the audio arrived.
    EXPECT_EQ(final, recognize(samples)) << "partials " << partials.join(QLatin1Char('|')).toStdString();
}

TEST_F(PocketSphinxRecognizerTest, PermissionAnswersAreRecognisedWithHints)
{
    for (const char* answer : {"allow", "deny", "yes", "no", "two", "always", "cancel", "three"}) {
        const QString text = recognize(speech(QString::fromLatin1(answer)), kPermissionHints);
        EXPECT_EQ(wordsOf(text).value(0), QString::fromLatin1(answer)) << answer << " -> " << text.toStdString();
    }
}

// A microphone with its gain up, or what noise suppression leaves, is a background far
// fainter than any room the model was made from. The detector's pause after a short answer
// carries it into the utterance, and it must not come back as a word: a "don't" read out of
// it turns a grant into a refusal.
TEST_F(PocketSphinxRecognizerTest, AFaintBackgroundAddsNoWordToAnAnswer)
{
    struct Background {
        const char* name;
        float steps; // the uniform white noise's peak, in steps of 16-bit audio
        unsigned seed;
    };
    const Background backgrounds[] = {
        {"a step of hiss", 1.0f, 3},
        {"two steps of hiss", 1.7f, 7},
        {"hiss at -75 dBFS", 10.0f, 3},
    };
    for (const auto& [background, steps, seed] : backgrounds) {
        for (const char* answer : {"allow", "yes", "always", "cancel"}) {
            for (const double pauseSeconds : {0.3, 1.3}) {
                std::vector<float> samples = speech(QString::fromLatin1(answer));
                samples.resize(samples.size() + size_t(pauseSeconds * 16000), 0.0f);
                const std::vector<float> hiss = zelvio::test::whiteNoise(double(samples.size()) / 16000 + 0.01,
                                                                         steps / 32767.0f, seed);
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] += hiss[i];
                EXPECT_EQ(recognize(samples, kPermissionHints).toStdString(), answer)
                    << background << ", " << pauseSeconds << " s of it after the answer";
            }
        }
    }
}

// While an answer is awaited, anything that is no offered answer gives nothing at all: the
// question is asked again instead of an open text whose words could read as an answer.
TEST_F(PocketSphinxRecognizerTest, HintsDoNotTurnOtherSpeechIntoAnAnswer)
{
    for (const char* other : {"wait what does that command do", "hmm", "maybe later", "show me the diff",
                              "what was that", "had he married a more amiable woman"}) {
        EXPECT_EQ(recognize(speech(QString::fromLatin1(other)), kPermissionHints).toStdString(), "") << other;
    }
}

// A refusal is never heard as a grant: by four voices at two speeds, clean and with pink
// noise 20 dB below, each refusal word comes out as an offered refusal or as nothing. The
// answers once came out chained ("allow no") and "deny" as "allow", "stop" as "okay".
TEST_F(PocketSphinxRecognizerTest, NoRefusalIsHeardAsAGrant)
{
    const QStringList refusals = {QStringLiteral("cancel"), QStringLiteral("deny"),  QStringLiteral("reject"),
                                  QStringLiteral("refuse"), QStringLiteral("no"),    QStringLiteral("nope"),
                                  QStringLiteral("never"),  QStringLiteral("stop"),  QStringLiteral("don't")};
    // What a permission question offers: its answer words, no option numbers.
    QStringList offered = kPermissionHints;
    offered.removeIf([](const QString& hint) {
        return QStringList {"one", "two", "three", "four", "five"}.contains(hint);
    });
    const std::vector<float> pink = zelvio::test::pinkNoise(4.0, 0.3f);
    int heard = 0;
    int total = 0;
    for (const char* voice : {"slt", "rms", "awb", "kal16"}) {
        for (const double stretch : {1.0, 1.3}) {
            for (const QString& refusal : refusals) {
                const auto clean = fliteSpeech(refusal, QString::fromLatin1(voice), stretch);
                ASSERT_TRUE(clean) << "flite could not speak " << refusal.toStdString();
                for (const bool isNoisy : {false, true}) {
                    const QString text = recognize(isNoisy ? zelvio::test::mixedWithNoise(*clean, pink, 20.0) : *clean,
                                                   offered);
                    ++total;
                    heard += refusals.contains(text);
                    EXPECT_TRUE(text.isEmpty() || refusals.contains(text))
                        << refusal.toStdString() << " by " << voice << " at " << stretch
                        << (isNoisy ? " in pink noise" : " clean") << " -> " << text.toStdString();
                }
            }
        }
    }
    // Not a quality figure (the benchmark keeps those), only a sign the answers are heard at all.
    EXPECT_GT(heard, total / 2);
}

namespace {

// Notes of a sine with its octave above at half its level, as a chime or a tune plays them.
std::vector<float> melodyWithOctave(double seconds, float amplitude, double pitch)
{
    const std::vector<float> low = zelvio::test::sineMelody(seconds, amplitude / 1.5f, pitch, 0.3);
    const std::vector<float> high = zelvio::test::sineMelody(seconds, amplitude / 3.0f, pitch * 2.0, 0.3);
    std::vector<float> samples(low.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = low[i] + high[i];
    return samples;
}

// Mains hum: 120 Hz and its harmonics falling 6 dB an octave, as a fan or a transformer hums.
std::vector<float> hum(double seconds, float amplitude)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        double value = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            value += std::sin(2.0 * M_PI * 120.0 * harmonic * double(i) / 16000) / harmonic;
        samples[i] = float(amplitude * value / 2.0);
    }
    return samples;
}

std::vector<float> tone(double seconds, float amplitude, double frequency)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / 16000));
    return samples;
}

} // namespace

TEST_F(PocketSphinxRecognizerTest, SilenceAndNoiseGiveEmptyText)
{
    const std::pair<const char*, std::vector<float>> sounds[] = {
        {"silence", zelvio::test::silence(2.0)},
        {"quiet noise", zelvio::test::whiteNoise(2.0, 0.01f)},
        {"noise", zelvio::test::whiteNoise(2.0, 0.05f)},
        {"loud noise", zelvio::test::whiteNoise(2.0, 0.3f)},
    };
    for (const auto& [name, samples] : sounds) {
        EXPECT_EQ(recognize(samples), QString()) << name;
        EXPECT_EQ(recognize(samples, kPermissionHints), QString()) << name << " with hints";
    }
}

// Sounds that are no speech are never an answer: a tune once came out as "no", a chime as "two".
TEST_F(PocketSphinxRecognizerTest, TunesHumAndTonesAreNoAnswer)
{
    const std::pair<const char*, std::vector<float>> sounds[] = {
        {"a tune with its octave", melodyWithOctave(2.0, 0.3f, 1.0)},
        {"a two-note chime", zelvio::test::sineMelody(1.2, 0.3f, 1.0, 0.6)},
        {"a 120 Hz hum", hum(2.0, 0.3f)},
        {"a 440 Hz tone", tone(1.5, 0.3f, 440.0)},
        {"a 1 kHz tone", tone(1.5, 0.3f, 1000.0)},
        // Noise under a tune fills the spectrum between its lines; low notes lie where pink
        // noise is strongest.
        {"a low tune with its octave in pink noise",
         zelvio::test::mixedWithNoise(melodyWithOctave(2.0, 0.3f, 0.25), zelvio::test::pinkNoise(2.0, 0.3f, 5), 20.0)},
        {"a tune with its octave in pink noise",
         zelvio::test::mixedWithNoise(melodyWithOctave(2.0, 0.3f, 1.0), zelvio::test::pinkNoise(2.0, 0.3f, 6), 20.0)},
    };
    for (const auto& [name, samples] : sounds)
        EXPECT_EQ(recognize(samples, kPermissionHints).toStdString(), "") << name;
}

// The final text carries how sure the engine is of each word: one probability per word, high
// for clear speech, low for most words of several people talking at once.
TEST_F(PocketSphinxRecognizerTest, TheFinalTextCarriesEachWordsConfidence)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool isClear;
    };
    const Case cases[] = {
        { "a request", speech(QStringLiteral("show me the last error")), true },
        { "four people talking at once", zelvio::test::babble(6.0), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.samples.empty()) << "flite is not installed";
        auto stream = s_recognizer->startStream();
        ASSERT_TRUE(stream.ok());
        std::optional<RecognizedText> final;
        stream.value()->onFinal = [&](const RecognizedText& result) { final = result; };
        stream.value()->feed(c.samples.data(), qsizetype(c.samples.size()));
        stream.value()->finish();
        ASSERT_TRUE(zelvio::test::waitFor([&] { return final.has_value(); }, zelvio::test::kSlowWorkTimeoutMs));
        const qsizetype words = final->text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
        ASSERT_GT(words, 3) << final->text.toStdString();
        ASSERT_EQ(final->wordConfidences.size(), words) << final->text.toStdString();
        for (float confidence : final->wordConfidences)
            EXPECT_TRUE(confidence >= 0.0f && confidence <= 1.0f) << confidence;
        if (c.isClear)
            EXPECT_EQ(final->unsureWordCount(), 0) << final->text.toStdString();
        else
            EXPECT_GT(final->unsureWordCount() * 2, words) << final->text.toStdString();
    }
}

TEST_F(PocketSphinxRecognizerTest, UtterancesAreDecodedOneAtATimeInTheirOrder)
{
    const std::vector<float> first = speech(QStringLiteral("yes"));
    const std::vector<float> second = speech(QStringLiteral("show me the last error"));
    auto a = s_recognizer->startStream(kPermissionHints);
    auto b = s_recognizer->startStream();
    ASSERT_TRUE(a.ok() && b.ok());
    QStringList finals;
    a.value()->onFinal = [&](const QString& text) { finals.append(QStringLiteral("a:") + text); };
    b.value()->onFinal = [&](const QString& text) { finals.append(QStringLiteral("b:") + text); };
    // The second utterance is complete before the first gets any audio: it must wait,
    // and neither may hear the other's samples.
    b.value()->feed(second.data(), qsizetype(second.size()));
    b.value()->finish();
    a.value()->feed(first.data(), qsizetype(first.size()));
    a.value()->finish();
    ASSERT_TRUE(zelvio::test::waitFor([&] { return finals.size() == 2; }, zelvio::test::kSlowWorkTimeoutMs));
    EXPECT_EQ(finals[0], QStringLiteral("a:") + recognize(first, kPermissionHints));
    EXPECT_EQ(finals[1], QStringLiteral("b:") + recognize(second));
}

TEST_F(PocketSphinxRecognizerTest, CancelledUtterancesStayQuietAndFreeTheDecoder)
{
    const std::vector<float> samples = speech(QStringLiteral("show me the last error"));
    int callbacks = 0;
    {
        auto stream = s_recognizer->startStream();
        ASSERT_TRUE(stream.ok());
        stream.value()->onPartial = [&](const QString&) { ++callbacks; };
        stream.value()->onFinal = [&](const QString&) { ++callbacks; };
        stream.value()->feed(samples.data(), qsizetype(samples.size()));
        stream.value()->finish();
        stream.value()->cancel();
    }
    auto unfinished = s_recognizer->startStream();
    ASSERT_TRUE(unfinished.ok());
    unfinished.value()->feed(samples.data(), qsizetype(samples.size() / 2));
    unfinished.value().reset(); // never finished: destroying it must not block the next one

    bool isContextAlive = true;
    {
        QObject context;
        s_recognizer->recognize(samples, {}, &context, [&](auto) { isContextAlive = false; });
    }
    // The decoder answers in order: this answer comes after anything the earlier ones sent.
    EXPECT_FALSE(recognize(samples).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(isContextAlive);
}

TEST(PocketSphinxRecognizer, WithoutAModelNothingLoads)
{
    PocketSphinxRecognizer recognizer({zelvio::test::makeTempDir(QStringLiteral("no-models")), {}});
    EXPECT_TRUE(recognizer.supportedLocales().isEmpty());

    auto stream = recognizer.startStream();
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().kind, RecognitionError::Kind::NotLoaded);

    std::optional<Result<Ok, RecognitionError>> loaded;
    std::optional<Result<QString, RecognitionError>> recognised;
    QObject context;
    recognizer.load(QStringLiteral("en-US"), &context, [&](Result<Ok, RecognitionError> result) { loaded = result; });
    recognizer.recognize({0.0f, 0.1f}, {}, &context, [&](Result<QString, RecognitionError> result) {
        recognised = result;
    });
    ASSERT_TRUE(zelvio::test::waitFor([&] { return loaded && recognised; }));
    ASSERT_FALSE(loaded->ok());
    EXPECT_EQ(loaded->error().kind, RecognitionError::Kind::EngineUnavailable);
    EXPECT_FALSE(recognizer.isLoaded());
    ASSERT_FALSE(recognised->ok());
    EXPECT_EQ(recognised->error().kind, RecognitionError::Kind::NotLoaded);
}

TEST(PocketSphinxModel, FindsModelsByLocaleOrLanguage)
{
    const QString root = zelvio::test::makeTempDir(QStringLiteral("models"));
    const auto makeModel = [&](const QString& name, bool isComplete) {
        QDir(root).mkpath(name + QLatin1Char('/') + name);
        QFile(root + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral("/mdef")).open(QIODevice::WriteOnly);
        QFile(root + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".lm.bin")).open(QIODevice::WriteOnly);
        if (isComplete)
            QFile(root + QLatin1Char('/') + name + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict"))
                .open(QIODevice::WriteOnly);
    };
    makeModel(QStringLiteral("en-us"), true);
    makeModel(QStringLiteral("fr-fr"), false); // no dictionary: not usable
    QDir(root).mkpath(QStringLiteral("notes"));

    const auto models = PocketSphinxModel::installed(root);
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0].locale, QStringLiteral("en-US"));

    const struct {
        const char* wanted;
        const char* found;
    } cases[] = {{"en-US", "en-US"}, {"en_us", "en-US"}, {"en-GB", "en-US"}, {"en", "en-US"}, {"fr-FR", ""}, {"", ""}};
    for (const auto& testCase : cases) {
        const auto model = PocketSphinxModel::find(root, QString::fromLatin1(testCase.wanted));
        EXPECT_EQ(model ? model->locale : QString(), QString::fromLatin1(testCase.found)) << testCase.wanted;
    }
}

TEST(PhraseHintGrammar, KeepsOnlyPlainDictionaryWords)
{
    const auto isKnown = [](const QString& word) {
        return QStringList{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("every"),
                           QStringLiteral("time"), QStringLiteral("don't")}
            .contains(word);
    };
    const struct {
        QStringList phrases;
        QStringList usable;
    } cases[] = {
        {{QStringLiteral("Yes"), QStringLiteral(" no "), QStringLiteral("yes")}, {QStringLiteral("yes"), QStringLiteral("no")}},
        {{QStringLiteral("every  time"), QStringLiteral("don't")}, {QStringLiteral("every time"), QStringLiteral("don't")}},
        {{QStringLiteral("sí"), QStringLiteral("every day"), QStringLiteral("")}, {}},
        // Grammar syntax in a phrase must never reach the grammar.
        {{QStringLiteral("yes;"), QStringLiteral("yes | <no>"), QStringLiteral("no = yes")}, {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(PhraseHintGrammar::usablePhrases(testCase.phrases, isKnown), testCase.usable)
            << testCase.phrases.join(QLatin1Char(',')).toStdString();

    EXPECT_TRUE(PhraseHintGrammar::build({QStringLiteral("maybe")}, isKnown).isEmpty());
    EXPECT_TRUE(PhraseHintGrammar::build({QStringLiteral("yes"), QStringLiteral("every time")}, isKnown)
                    .contains(QStringLiteral("<phrase> = yes | every time;")));
}

TEST(PocketSphinxWorker, AfterShutDownJobsAreAnsweredAsCancelledAtOnce)
{
    PocketSphinxModel missing;
    missing.locale = QStringLiteral("en-US");
    missing.acousticModelPath = zelvio::test::makeTempDir() + QStringLiteral("/none");
    PocketSphinxWorker worker(missing, {});
    worker.shutDown();
    auto job = std::make_shared<RecognitionJob>();
    std::optional<Result<RecognizedText, RecognitionError>> answer;
    job->done = [&](Result<RecognizedText, RecognitionError> result) { answer = std::move(result); };
    worker.submit(job);
    ASSERT_TRUE(answer.has_value()) << "not answered before submit() returned";
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, RecognitionError::Kind::Cancelled);
    const float samples[4] = {};
    worker.append(*job, samples, 4); // ignored, no crash
    worker.shutDown();
}

// The recogniser's and the synthesiser's threads carry their names, so that a look at the
// process (top -H, a debugger) tells them apart.
TEST(SpeechThreads, TheDecoderAndTheSynthesiserThreadsAreNamed)
{
    PocketSphinxModel missing;
    missing.locale = QStringLiteral("en-US");
    missing.acousticModelPath = zelvio::test::makeTempDir() + QStringLiteral("/none");
    PocketSphinxWorker worker(missing, {});
    std::atomic<bool> isLoadDone = false;
    worker.whenLoaded([&](const std::optional<QString>&) { isLoadDone = true; });
    std::atomic<bool> hasVoices = false;
    EspeakEngine::shared()->listVoices([&](QList<SynthesisVoice>) { hasVoices = true; });
    ASSERT_TRUE(zelvio::test::waitFor([&] { return isLoadDone.load() && hasVoices.load(); }));
    const QStringList names = zelvio::test::threadNames();
    EXPECT_TRUE(names.contains(QStringLiteral("zelvio-asr"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("zelvio-espeak"))) << names.join(QLatin1Char(',')).toStdString();
}

} // namespace
