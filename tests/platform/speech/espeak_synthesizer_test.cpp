#include "platform/speech/recognizer/espeak_pronunciation.h"
#include "platform/speech/synthesizer/espeak_engine.h"
#include "platform/speech/synthesizer/espeak_synthesizer.h"
#include "test_support.h"

#include <QObject>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <future>
#include <optional>
#include <utility>

using namespace zelvio;

namespace {

using Rendered = Result<SynthesizedAudio, SynthesisError>;

class EspeakSynthesizerTest : public ::testing::Test {
protected:
    Rendered render(const SynthesisRequest& request)
    {
        std::optional<Rendered> answer;
        m_synthesizer.render(request, &m_context, [&](Rendered result) { answer = std::move(result); });
        EXPECT_TRUE(zelvio::test::waitFor([&] { return answer.has_value(); }, 10000));
        return answer.value_or(Rendered(Failure(SynthesisError{SynthesisError::Kind::EngineFailure, {}})));
    }

    std::vector<float> samplesOf(const SynthesisRequest& request)
    {
        const Rendered result = render(request);
        EXPECT_TRUE(result.ok()) << request.text.toStdString();
        return result.ok() ? result.value().samples : std::vector<float>();
    }

    QObject m_context;
    EspeakSynthesizer m_synthesizer;
};

// espeak-ng varies its output from one render of a text to the next: by a few samples
// usually, and by about 1% (some 200 samples in a second of speech) after a text that was
// cancelled part-way, depending on where the cancel struck. Two renders are compared by
// length, within 2.5%: audio of another text, even one word, is far more.
::testing::AssertionResult sameSpeech(const std::vector<float>& a, const std::vector<float>& b)
{
    const double difference = std::fabs(double(a.size()) - double(b.size()));
    if (!b.empty() && difference <= 0.025 * double(b.size()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.size() << " samples against " << b.size();
}

float peak(const std::vector<float>& samples)
{
    float loudest = 0.0f;
    for (float sample : samples)
        loudest = std::max(loudest, std::fabs(sample));
    return loudest;
}

TEST_F(EspeakSynthesizerTest, RendersASentenceAtTheEngineRate)
{
    const Rendered result = render({QStringLiteral("The quick brown fox jumps over the lazy dog."), {}, 1.0});
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result.value().sampleRate, 22050);
    const double seconds = double(result.value().samples.size()) / result.value().sampleRate;
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 6.0);
    EXPECT_GT(peak(result.value().samples), 0.05f);
    EXPECT_LE(peak(result.value().samples), 1.0f);
}

TEST_F(EspeakSynthesizerTest, NothingToSayIsAnError)
{
    for (const char* text : {"", "   "}) {
        const Rendered result = render({QString::fromLatin1(text), {}, 1.0});
        ASSERT_FALSE(result.ok()) << '"' << text << '"';
        EXPECT_EQ(result.error().kind, SynthesisError::Kind::NoAudio);
        EXPECT_EQ(result.error().message, QStringLiteral("No audio data produced"));
    }
}

TEST_F(EspeakSynthesizerTest, VoicesCoverEnglishAndManyOtherLanguages)
{
    std::optional<QList<SynthesisVoice>> voices;
    m_synthesizer.listVoices(&m_context, [&](QList<SynthesisVoice> list) { voices = list; });
    ASSERT_TRUE(zelvio::test::waitFor([&] { return voices.has_value(); }));
    EXPECT_GE(voices->size(), 50);
    QSet<QString> identifiers;
    QSet<QString> languages;
    for (const SynthesisVoice& voice : *voices) {
        EXPECT_FALSE(voice.name.isEmpty()) << voice.identifier.toStdString();
        identifiers.insert(voice.identifier);
        languages.insert(voice.language.left(2));
    }
    EXPECT_EQ(identifiers.size(), voices->size());
    for (const char* language : {"en", "es", "fr", "de", "it", "pt", "ru", "pl"})
        EXPECT_TRUE(languages.contains(QString::fromLatin1(language))) << language;
}

TEST_F(EspeakSynthesizerTest, MarkupAndPhonemeCodesAreSpokenAsWritten)
{
    // Interpreted, the markup would vanish and the result would sound like the bare word;
    // spoken as written it takes much longer.
    const size_t word = samplesOf({QStringLiteral("yes"), {}, 1.0}).size();
    for (const char* text : {"<speak>yes</speak>", "<prosody rate=\"x-fast\">yes</prosody>", "[[j'Es]]"}) {
        const size_t literal = samplesOf({QString::fromLatin1(text), {}, 1.0}).size();
        EXPECT_GT(literal, word * 3 / 2) << text;
    }
    const size_t withBreak = samplesOf({QStringLiteral("yes <break time=\"10s\"/> no"), {}, 1.0}).size();
    EXPECT_LT(withBreak, size_t(22050 * 8)) << "a 10 s pause was inserted";
}

TEST_F(EspeakSynthesizerTest, ControlCharactersNeverReachTheEngine)
{
    const struct {
        const char16_t* text;
        const char16_t* speakable;
    } cases[] = {
        {u"plain text", u"plain text"},
        {u"lines\nand\ttabs", u"lines\nand\ttabs"},
        {u"loud\u0001" u"200A now", u"loud 200A now"},
        {u"bell\u0007 and escape\u001b[1m", u"bell  and escape [1m"},
        {u"del\u007f", u"del "},
        {u"caf\u00e9 \u00bfs\u00ed?", u"caf\u00e9 \u00bfs\u00ed?"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(EspeakEngine::speakableText(QString::fromUtf16(testCase.text)), QString::fromUtf16(testCase.speakable));
}

TEST_F(EspeakSynthesizerTest, VoiceAndSpeedShapeTheAudio)
{
    const QString text = QStringLiteral("Ten seconds of speech would take a while to say.");
    const std::vector<float> normal = samplesOf({text, {}, 1.0});
    const std::vector<float> fast = samplesOf({text, {}, 2.0});
    EXPECT_LT(fast.size(), normal.size() * 3 / 4);
    EXPECT_TRUE(sameSpeech(samplesOf({text, {}, 0.0}), normal)) << "a zero speed means the normal rate";

    const std::vector<float> german = samplesOf({text, QStringLiteral("de"), 1.0});
    EXPECT_FALSE(sameSpeech(german, normal));
    for (const char* voice : {"gmw/de", "de-DE", "DE_de"})
        EXPECT_TRUE(sameSpeech(samplesOf({text, QString::fromLatin1(voice), 1.0}), german)) << voice;
    // A voice that does not exist is no error: the default voice speaks.
    for (const char* voice : {"no-such-voice", "auto", "zz", "gmw/none"})
        EXPECT_TRUE(sameSpeech(samplesOf({text, QString::fromLatin1(voice), 1.0}), normal)) << voice;

    const struct {
        double speed;
        int rate;
    } rates[] = {{1.0, 175}, {2.0, 350}, {10.0, 450}, {0.1, 80}, {-1.0, 175}, {std::nan(""), 175}};
    for (const auto& row : rates)
        EXPECT_EQ(EspeakEngine::rateForSpeed(row.speed), row.rate) << row.speed;
}

TEST_F(EspeakSynthesizerTest, RequestsAreRenderedOneAfterTheOtherWithoutMixing)
{
    const SynthesisRequest english{QStringLiteral("This sentence is English."), QStringLiteral("en"), 1.0};
    const SynthesisRequest german{QStringLiteral("Dieser Satz ist deutsch."), QStringLiteral("de"), 1.3};
    const std::vector<float> englishAlone = samplesOf(english);
    const std::vector<float> germanAlone = samplesOf(german);

    // Two synthesisers asked at the same time share the one engine thread.
    EspeakSynthesizer other;
    std::vector<std::pair<int, std::vector<float>>> answers;
    for (int round = 0; round < 3; ++round) {
        m_synthesizer.render(english, &m_context, [&, round](Rendered result) {
            answers.push_back({2 * round, result.ok() ? result.value().samples : std::vector<float>()});
        });
        other.render(german, &m_context, [&, round](Rendered result) {
            answers.push_back({2 * round + 1, result.ok() ? result.value().samples : std::vector<float>()});
        });
    }
    ASSERT_TRUE(zelvio::test::waitFor([&] { return answers.size() == 6; }, 20000));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].first, int(i)) << "answers came out of order";
        EXPECT_TRUE(sameSpeech(answers[i].second, i % 2 == 0 ? englishAlone : germanAlone)) << "render " << i;
    }
}

TEST_F(EspeakSynthesizerTest, CancelledRendersAnswerOnceAndLeaveTheEngineUsable)
{
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("This is a long paragraph that keeps the engine busy for a while. ");
    const SynthesisRequest shortRequest{QStringLiteral("Short and sweet."), {}, 1.0};
    const std::vector<float> shortAlone = samplesOf(shortRequest);

    std::vector<Rendered> longAnswers;
    std::vector<Rendered> queuedAnswers;
    const auto running = m_synthesizer.render({longText, {}, 1.0}, &m_context,
                                              [&](Rendered result) { longAnswers.push_back(std::move(result)); });
    const auto queued = m_synthesizer.render(shortRequest, &m_context,
                                             [&](Rendered result) { queuedAnswers.push_back(std::move(result)); });
    m_synthesizer.cancel(running);
    m_synthesizer.cancel(queued);
    m_synthesizer.cancel(queued + 100); // unknown: ignored
    ASSERT_TRUE(zelvio::test::waitFor([&] { return !longAnswers.empty() && !queuedAnswers.empty(); }));
    EXPECT_TRUE(sameSpeech(samplesOf(shortRequest), shortAlone));
    EXPECT_EQ(longAnswers.size(), 1u);
    EXPECT_EQ(queuedAnswers.size(), 1u);
    for (const Rendered* answer : {&longAnswers[0], &queuedAnswers[0]}) {
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error().kind, SynthesisError::Kind::Cancelled);
        EXPECT_EQ(answer->error().message, QStringLiteral("Speech cancelled"));
    }
}

TEST_F(EspeakSynthesizerTest, AnswersFollowTheirContextAndOutliveTheSynthesizer)
{
    int answersToGoneContext = 0;
    {
        QObject context;
        m_synthesizer.render({QStringLiteral("Nobody will hear this."), {}, 1.0}, &context,
                             [&](Rendered) { ++answersToGoneContext; });
    }
    std::optional<Rendered> orphan;
    {
        EspeakSynthesizer shortLived;
        shortLived.render({QStringLiteral("The synthesiser is gone before this is done."), {}, 1.0}, &m_context,
                          [&](Rendered result) { orphan = std::move(result); });
    }
    ASSERT_TRUE(zelvio::test::waitFor([&] { return orphan.has_value(); }));
    ASSERT_FALSE(orphan->ok());
    EXPECT_EQ(orphan->error().kind, SynthesisError::Kind::Cancelled);
    EXPECT_EQ(answersToGoneContext, 0);
}

// A private engine whose jobs never reach the library (the shared engine owns it).
TEST(EspeakEngine, AfterShutDownJobsAreAnsweredAsCancelledAtOnce)
{
    EspeakEngine engine;
    engine.shutDown();
    auto job = std::make_shared<EspeakEngine::RenderJob>();
    job->request = {QStringLiteral("Too late."), {}, 1.0};
    std::optional<Rendered> answer;
    job->done = [&](Rendered result) { answer = std::move(result); };
    engine.render(job);
    ASSERT_TRUE(answer.has_value()) << "not answered before render() returned";
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, SynthesisError::Kind::Cancelled);

    std::optional<QList<SynthesisVoice>> voices;
    engine.listVoices([&](QList<SynthesisVoice> listed) { voices = std::move(listed); });
    ASSERT_TRUE(voices.has_value());
    EXPECT_TRUE(voices->isEmpty());
    engine.waitUntilIdle(); // returns at once
    engine.shutDown();      // again: harmless
}

} // namespace

namespace {

// A reply of `sentences` sentences of about fifteen words.
QString replyOf(int sentences)
{
    static const char* const kSentences[] = {
        "I updated the parser so that empty lines are skipped and the tests pass again.",
        "The retry logic now lives in its own function, which keeps the handler short.",
        "Next I looked at the configuration loader, because it read the file twice.",
    };
    QStringList reply;
    for (int i = 0; i < sentences; ++i)
        reply.append(QString::fromLatin1(kSentences[i % 3]));
    return reply.join(QLatin1Char(' '));
}

// Runs on the engine thread: answers in the order the engine served the jobs.
struct EngineRender {
    std::shared_ptr<EspeakEngine::RenderJob> job = std::make_shared<EspeakEngine::RenderJob>();
    std::atomic<bool> isAnswered = false;
    std::atomic<size_t> samples = 0;

    explicit EngineRender(const QString& text)
    {
        job->request = {text, QStringLiteral("en"), 1.0};
        job->done = [this](Rendered result) {
            samples = result.ok() ? result.value().samples.size() : 0;
            isAnswered = true;
        };
    }
};

// Holds the engine thread in a job's answer until release(), so that what is submitted
// meanwhile queues up behind it; `afterRelease` runs on the engine thread as it goes on.
class EngineHold {
public:
    explicit EngineHold(std::function<void()> afterRelease = {})
    {
        auto job = std::make_shared<EspeakEngine::RenderJob>();
        job->request = {QStringLiteral("Hold on."), {}, 1.0};
        job->done = [this, released = m_released, afterRelease = std::move(afterRelease)](Rendered) {
            m_isHolding = true;
            released.wait();
            if (afterRelease)
                afterRelease();
        };
        EspeakEngine::shared()->render(job);
        EXPECT_TRUE(zelvio::test::waitFor([&] { return m_isHolding.load(); }));
    }
    ~EngineHold() { release(); }
    void release()
    {
        if (std::exchange(m_isReleased, true))
            return;
        m_release.set_value();
        EspeakEngine::shared()->waitUntilIdle();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_isHolding = false;
    bool m_isReleased = false;
};

double engineThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The engine thread's CPU time for rendering `text`, so that a busy machine, which delays
// the thread, does not count: the job before it reads the clock on the engine thread as it
// ends, and the render's answer as it comes.
double secondsToRender(const QString& text)
{
    std::atomic<double> startedAt = 0;
    std::atomic<double> endedAt = 0;
    EngineRender render(text);
    render.job->done = [&](Rendered result) {
        endedAt = engineThreadCpuSeconds();
        render.samples = result.ok() ? result.value().samples.size() : 0;
    };
    {
        EngineHold hold([&] { startedAt = engineThreadCpuSeconds(); });
        EspeakEngine::shared()->render(render.job);
    }
    EXPECT_GT(render.samples.load(), 0u);
    return endedAt.load() - startedAt.load();
}

} // namespace

// Minutes of speech arrive in thousands of small pieces from the engine: gathering them must
// not copy what came before each time. Ten times the text takes about ten times as long
// (in the engine thread's CPU time, each at its best of a few runs).
TEST(EspeakEngineSpeed, TenTimesTheTextTakesAboutTenTimesAsLong)
{
    const QString once = replyOf(8);    // about 600 characters, 40 s of speech
    const QString tenTimes = replyOf(80);
    secondsToRender(QStringLiteral("Warm up.")); // loads the engine and its voice
    double onceSeconds = 1e9;
    for (int run = 0; run < 3; ++run)
        onceSeconds = std::min(onceSeconds, secondsToRender(once));
    double tenTimesSeconds = 1e9;
    for (int run = 0; run < 2; ++run)
        tenTimesSeconds = std::min(tenTimesSeconds, secondsToRender(tenTimes));
    ASSERT_GT(onceSeconds, 0.0);
    EXPECT_LT(tenTimesSeconds / onceSeconds, 30.0)
        << "once: " << onceSeconds * 1000 << " ms, ten times: " << tenTimesSeconds * 1000 << " ms";
}

// Pronunciations go before the renders waiting in the queue; renders keep their order.
TEST(EspeakEngineOrder, PronunciationsGoBeforeWaitingRenders)
{
    EngineRender reply(replyOf(20));
    EngineRender later(QStringLiteral("A render asked for after the reply."));
    std::atomic<bool> wasReplyAnswered = true;
    std::atomic<bool> wasLaterAnswered = true;
    std::atomic<bool> wasReplyAnsweredBeforeLater = false;
    QString phonemes;
    later.job->done = [&](Rendered) {
        wasReplyAnsweredBeforeLater = reply.isAnswered.load();
        later.isAnswered = true;
    };
    {
        EngineHold hold;
        EspeakEngine::shared()->render(reply.job);
        EspeakEngine::shared()->render(later.job);
        EspeakEngine::shared()->phonemes(QStringLiteral("zelvio"), [&](QString answer) {
            wasReplyAnswered = reply.isAnswered.load();
            wasLaterAnswered = later.isAnswered.load();
            phonemes = answer;
        });
    }
    EXPECT_FALSE(phonemes.isEmpty());
    EXPECT_FALSE(wasReplyAnswered.load()) << "the pronunciation waited for the reply";
    EXPECT_FALSE(wasLaterAnswered.load()) << "the pronunciation waited for a render";
    EXPECT_TRUE(wasReplyAnsweredBeforeLater.load()) << "renders came out of order";
}

// A pronunciation asked for while a long reply is being rendered is answered between two of
// its pieces, long before the whole reply: the recogniser's blocking look-up gets it.
TEST(EspeakEngineOrder, ALookUpDuringALongRenderIsAnsweredBeforeItEnds)
{
    EngineRender reply(replyOf(80)); // some 6,000 characters: many pieces
    EspeakEngine::shared()->render(reply.job);
    const QByteArray phones = EspeakPronunciation::of(QStringLiteral("gradle"));
    const bool wasReplyAnswered = reply.isAnswered.load();
    EspeakEngine::shared()->waitUntilIdle();
    EXPECT_FALSE(phones.isEmpty()) << "the look-up gave up behind the reply";
    EXPECT_FALSE(wasReplyAnswered) << "the look-up waited for the whole reply";
    EXPECT_GT(reply.samples.load(), 0u);
}

namespace {

QStringList* gWarnings = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (gWarnings && type >= QtWarningMsg)
        gWarnings->append(message);
}

} // namespace

// A look-up that gets no answer in time says so in the log instead of leaving the word out
// in silence.
TEST(EspeakEngineOrder, ALookUpWithoutAnAnswerIsLogged)
{
    EngineHold hold;
    QStringList warnings;
    gWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const QByteArray phones = EspeakPronunciation::of(QStringLiteral("kotlin"), 50);
    qInstallMessageHandler(previous);
    gWarnings = nullptr;
    hold.release();

    EXPECT_TRUE(phones.isEmpty());
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("No pronunciation for \"kotlin\""))) << warnings.front().toStdString();
}
