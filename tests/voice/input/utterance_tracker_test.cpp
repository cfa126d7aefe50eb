#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "platform/audio/audio_buffer.h"
#include "voice/input/capture_buffer_pipeline.h"
#include "voice/input/capture_timing.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/utterance_tracker.h"
#include "voice/input/voice_detection_config.h"

#include <QObject>

#include <gtest/gtest.h>

#include <optional>

using namespace zelvio;

namespace {

// What the test sees of one stream, also after the tracker has dropped it.
struct StreamRecord {
    QStringList hints;
    std::size_t fedSamples = 0;
    bool isFinished = false;
    bool isCancelled = false;
    RecognitionStream* live = nullptr; // null once the stream is destroyed
};

// A stream whose results the test gives by hand.
class ScriptedStream final : public RecognitionStream {
public:
    explicit ScriptedStream(std::shared_ptr<StreamRecord> record) : m_record(std::move(record)) { m_record->live = this; }
    ~ScriptedStream() override { m_record->live = nullptr; }

    void feed(const float*, qsizetype count) override { m_record->fedSamples += std::size_t(count); }
    void setPhraseHints(const QStringList& phrases) override { m_record->hints = phrases; }
    void finish() override { m_record->isFinished = true; }
    void cancel() override { m_record->isCancelled = true; }

private:
    std::shared_ptr<StreamRecord> m_record;
};

class ScriptedRecognizer final : public SpeechRecognizer {
public:
    QString engineName() const override { return QStringLiteral("scripted"); }
    QStringList supportedLocales() const override { return { QStringLiteral("en-US") }; }
    int sampleRate() const override { return 16000; }
    void load(const QString&, QObject*, LoadCallback done) override { done(Ok {}); }
    bool isLoaded() const override { return true; }
    QString loadedLocale() const override { return QStringLiteral("en-US"); }
    Result<std::unique_ptr<RecognitionStream>, RecognitionError> startStream(const QStringList& phraseHints) override
    {
        auto record = std::make_shared<StreamRecord>();
        record->hints = phraseHints;
        streams.push_back(record);
        return std::unique_ptr<RecognitionStream>(std::make_unique<ScriptedStream>(record));
    }
    void recognize(std::vector<float>, const QStringList&, QObject*, TextCallback) override { }

    std::vector<std::shared_ptr<StreamRecord>> streams;
};

class UtteranceTrackerTest : public ::testing::Test {
protected:
    using TextCallback = std::function<void(const QString&)>;

    UtteranceTrackerTest()
    {
        tracker.setSpeechDetected = [this](bool detected) { speechDetected = detected; };
        tracker.onConfirmed = [this](const QString& text) { confirmed.push_back(text); };
        EXPECT_TRUE(tracker.prepareAnalyzer(nullptr));
    }

    // Speech for `seconds`, then the detector's end of speech and the whole grace period.
    StreamRecord* speakAndFallSilent(double seconds)
    {
        tracker.handleDetectorEvent(false);
        clock->advanceSeconds(seconds);
        tracker.handleDetectorEvent(true);
        clock->advanceSeconds(config.postSpeechSilenceDuration);
        return recognizer->streams.empty() ? nullptr : recognizer->streams.back().get();
    }

    // Copies of a live stream's callbacks: the tracker may destroy the stream while one runs.
    static TextCallback partialOf(const StreamRecord& record) { return record.live ? record.live->onPartial : nullptr; }
    static TextCallback finalOf(const StreamRecord& record) { return record.live ? record.live->onFinal : nullptr; }

    QObject context;
    std::shared_ptr<ManualVoiceClock> clock = std::make_shared<ManualVoiceClock>();
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<CaptureBufferPipeline> pipeline = std::make_shared<CaptureBufferPipeline>();
    VoiceDetectionConfig config;
    CaptureTiming timing;
    std::optional<QStringList> hints;
    UtteranceTracker tracker { pipeline, recognizer, clock, &context, config, timing, hints };
    bool speechDetected = false;
    std::vector<QString> confirmed;
};

struct DecisionCase {
    const char* name;
    std::optional<QString> partial;
    std::optional<QString> final; // nothing: the recogniser never answers
    std::optional<QString> expected;
};

class UtteranceDecision : public UtteranceTrackerTest, public ::testing::WithParamInterface<DecisionCase> { };

} // namespace

TEST_P(UtteranceDecision, KeepsOrDropsTheTextItHeard)
{
    const DecisionCase& c = GetParam();
    StreamRecord* stream = speakAndFallSilent(1.0);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isFinished);
    EXPECT_FALSE(speechDetected);
    const TextCallback onPartial = partialOf(*stream);
    const TextCallback onFinal = finalOf(*stream);
    ASSERT_TRUE(onPartial && onFinal);
    if (c.partial)
        onPartial(*c.partial);
    if (c.final)
        onFinal(*c.final);
    else
        clock->advanceSeconds(timing.finalizeLimit); // the limit tears the stream down
    EXPECT_EQ(stream->live, nullptr);

    if (c.expected) {
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(confirmed.front(), *c.expected);
    } else {
        EXPECT_TRUE(confirmed.empty());
    }

    // A late result of the decided utterance never leaks into the next one.
    confirmed.clear();
    tracker.handleDetectorEvent(false);
    onFinal(QStringLiteral("late words"));
    clock->advanceSeconds(1.0);
    tracker.handleDetectorEvent(true);
    clock->advanceSeconds(config.postSpeechSilenceDuration);
    finalOf(*recognizer->streams.back())(QStringLiteral("next"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed.front(), QStringLiteral("next"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UtteranceDecision,
    ::testing::Values(
        DecisionCase { "FinalTextTrimmedOfLeadingPunctuation", std::nullopt, QStringLiteral(" ., turn left "), QStringLiteral("turn left") },
        DecisionCase { "PunctuationOnlyIsDropped", std::nullopt, QStringLiteral("..."), std::nullopt },
        DecisionCase { "AnEmptyFinalIsTheRecognisersNothingAndDropsThePartial", QStringLiteral("no he"), QString(), std::nullopt },
        DecisionCase { "NoAnswerWithinTheLimitKeepsThePartial", QStringLiteral("stop"), std::nullopt, QStringLiteral("stop") },
        DecisionCase { "NoAnswerAndNoPartialIsDropped", std::nullopt, std::nullopt, std::nullopt }),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// A text whose words are mostly ones the recogniser is unsure of (below its sure confidence)
// is shown, not sent; a word without a measure counts as sure, and an answer to a question
// (phrase hints given) is left to the short-answer check.
TEST_F(UtteranceTrackerTest, MostlyUnsureTextIsShownInsteadOfSent)
{
    struct Case {
        const char* name;
        QString text;
        QList<float> confidences;
        std::optional<QStringList> answerWords; // a question waits for its answer
        bool isSent;
    };
    const Case cases[] = {
        { "every word sure", QStringLiteral("open the settings file"), { 0.99f, 0.86f, 0.73f, 0.99f }, std::nullopt, true },
        { "half unsure", QStringLiteral("rename the user count"), { 0.9f, 0.3f, 0.95f, 0.1f }, std::nullopt, true },
        { "the sure confidence itself", QStringLiteral("show me"), { 0.5f, 0.5f }, std::nullopt, true },
        { "three unsure of seven", QStringLiteral("add a test for villa been form"), { 0.78f, 0.52f, 0.93f, 0.36f, 0.03f, 0.0f, 0.6f }, std::nullopt, true },
        { "no measures", QStringLiteral("words of the babble"), {}, std::nullopt, true },
        { "mostly unsure", QStringLiteral("and i get a job the trailing"), { 0.99f, 0.2f, 0.27f, 0.06f, 0.15f, 0.98f, 0.4f }, std::nullopt, false },
        { "one unsure word", QStringLiteral("continue"), { 0.3f }, std::nullopt, false },
        { "an unsure answer", QStringLiteral("yes"), { 0.1f }, QStringList { QStringLiteral("yes"), QStringLiteral("no") }, true },
        { "an unsure answer without answer words", QStringLiteral("allow"), { 0.2f }, QStringList {}, true },
    };
    std::vector<QString> unclear;
    tracker.onUnclear = [&](const QString& text) { unclear.push_back(text); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirmed.clear();
        unclear.clear();
        hints = c.answerWords;
        StreamRecord* stream = speakAndFallSilent(1.0);
        ASSERT_TRUE(stream && stream->live);
        stream->live->onFinal(RecognizedText(c.text, c.confidences));
        EXPECT_EQ(confirmed, c.isSent ? std::vector<QString> { c.text } : std::vector<QString> {});
        EXPECT_EQ(unclear, c.isSent ? std::vector<QString> {} : std::vector<QString> { c.text });
    }
}

TEST_F(UtteranceTrackerTest, SpeechWithinTheGracePeriodContinuesTheUtterance)
{
    tracker.handleDetectorEvent(false);
    clock->advanceSeconds(1.0);
    tracker.handleDetectorEvent(true);
    clock->advanceSeconds(config.postSpeechSilenceDuration / 2);
    tracker.handleDetectorEvent(false);
    EXPECT_TRUE(speechDetected);
    clock->advanceSeconds(config.postSpeechSilenceDuration * 2);

    ASSERT_EQ(recognizer->streams.size(), 1u);
    EXPECT_FALSE(recognizer->streams.front()->isFinished);
    EXPECT_TRUE(confirmed.empty());
}

// Babble never falls silent for long: the detector ends its speech at its own longest and
// starts again at once. The utterance still ends at its longest length, and what follows is
// the next one.
TEST_F(UtteranceTrackerTest, SpeechThatNeverFallsSilentEndsAtTheLongestUtterance)
{
    tracker.handleDetectorEvent(false);
    ASSERT_EQ(recognizer->streams.size(), 1u);
    StreamRecord* first = recognizer->streams.front().get();
    for (double heard = 0; heard + 1.0 < timing.maxUtteranceSeconds; heard += 1.0) {
        clock->advanceSeconds(0.9);
        tracker.handleDetectorEvent(true);
        clock->advanceSeconds(0.1);
        tracker.handleDetectorEvent(false);
    }
    EXPECT_FALSE(first->isFinished);
    clock->advanceSeconds(1.0);
    ASSERT_TRUE(first->isFinished) << "an utterance longer than " << timing.maxUtteranceSeconds << " s was still being heard";
    EXPECT_FALSE(speechDetected);
    finalOf(*first)(QStringLiteral("words of the babble"));
    ASSERT_EQ(confirmed.size(), 1u);

    tracker.handleDetectorEvent(true);
    tracker.handleDetectorEvent(false);
    EXPECT_EQ(recognizer->streams.size(), 2u);
    EXPECT_TRUE(speechDetected);
}

TEST_F(UtteranceTrackerTest, PauseCancelsTheHalfHeardUtterance)
{
    tracker.handleDetectorEvent(false);
    ASSERT_EQ(recognizer->streams.size(), 1u);
    StreamRecord* first = recognizer->streams.front().get();

    pipeline->setPaused(true);
    tracker.pause();
    EXPECT_TRUE(first->isCancelled);
    EXPECT_EQ(first->live, nullptr);
    pipeline->setPaused(false);

    // The next speech starts an utterance of its own.
    StreamRecord* next = speakAndFallSilent(1.0);
    ASSERT_NE(next, first);
    finalOf(*next)(QStringLiteral("yes"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed.front(), QStringLiteral("yes"));
}

TEST_F(UtteranceTrackerTest, NewStreamsAndTheOneUnderWayGetThePhraseHints)
{
    hints = QStringList { QStringLiteral("allow"), QStringLiteral("deny") };
    tracker.handleDetectorEvent(false);
    ASSERT_EQ(recognizer->streams.size(), 1u);
    EXPECT_EQ(recognizer->streams.front()->hints, *hints);

    EXPECT_TRUE(tracker.updateStreamHints({}));
    EXPECT_TRUE(recognizer->streams.front()->hints.isEmpty());
    tracker.reset();
    EXPECT_FALSE(tracker.updateStreamHints({ QStringLiteral("always") }));
}

// Speech that begins while the last utterance is being finalised (its final pass, or its
// sending) is the next utterance, with its lead-in, whether or not it has ended by the time
// the last one is decided: "add a test for", a pause, "the login function" are two
// utterances, none dropped.
TEST_F(UtteranceTrackerTest, SpeechBegunWhileFinalisingIsTheNextUtterance)
{
    constexpr int rate = CaptureBufferPipeline::kRate;
    for (const bool endsWhileFinalising : { false, true }) {
        SCOPED_TRACE(endsWhileFinalising ? "ended while finalising" : "still speaking");
        tracker.reset();
        recognizer->streams.clear();
        confirmed.clear();
        CaptureBufferPipeline::Settings settings;
        ASSERT_TRUE(pipeline->start(audio::AudioFormat { rate, 1 }, settings));
        ASSERT_TRUE(tracker.prepareAnalyzer(nullptr));
        const auto hear = [&](double seconds) {
            pipeline->process(audio::AudioBuffer { audio::AudioFormat { rate, 1 }, std::vector<float>(std::size_t(seconds * rate), 0.1f) });
        };

        hear(1.0);
        tracker.handleDetectorEvent(false, pipeline->position() - rate / 2);
        hear(1.0);
        tracker.handleDetectorEvent(true);
        clock->advanceSeconds(config.postSpeechSilenceDuration);
        ASSERT_EQ(recognizer->streams.size(), 1u);
        StreamRecord* first = recognizer->streams.front().get();
        ASSERT_TRUE(first->isFinished);

        // The final pass takes long: more is said meanwhile than the ring keeps.
        hear(0.5);
        const std::int64_t secondStart = pipeline->position();
        tracker.handleDetectorEvent(false, secondStart);
        hear(5.0);
        if (endsWhileFinalising)
            tracker.handleDetectorEvent(true);
        finalOf(*first)(QStringLiteral("add a test for"));
        ASSERT_EQ(confirmed, std::vector<QString> { QStringLiteral("add a test for") });
        ASSERT_EQ(recognizer->streams.size(), 2u) << "the speech after the pause was dropped";
        StreamRecord* second = recognizer->streams.back().get();
        EXPECT_EQ(second->fedSamples, std::size_t(pipeline->position() - secondStart) + settings.leadInSamples)
            << "the next utterance lost audio from its lead-in on";
        EXPECT_EQ(speechDetected, !endsWhileFinalising);

        if (!endsWhileFinalising)
            tracker.handleDetectorEvent(true);
        clock->advanceSeconds(config.postSpeechSilenceDuration);
        ASSERT_TRUE(second->isFinished);
        finalOf(*second)(QStringLiteral("the login function"));
        EXPECT_EQ(confirmed, (std::vector<QString> { QStringLiteral("add a test for"), QStringLiteral("the login function") }));
    }
}

// A pause of processing drops the speech that followed the utterance being finalised.
TEST_F(UtteranceTrackerTest, PausingWhileFinalisingDropsTheSpeechThatFollowed)
{
    StreamRecord* first = speakAndFallSilent(1.0);
    ASSERT_NE(first, nullptr);
    tracker.handleDetectorEvent(false);
    tracker.pause();
    finalOf(*first)(QStringLiteral("yes"));
    EXPECT_EQ(recognizer->streams.size(), 1u);
    EXPECT_TRUE(tracker.isIdle());
}

// The detector reports a start only after some speech, and on a loaded machine well after the
// final text came: an utterance is decided only once the detector has judged its grace
// period's audio, so speech that began just before that ended is not lost.
TEST_F(UtteranceTrackerTest, TheDecisionWaitsForTheDetectorToJudgeThePause)
{
    constexpr int rate = CaptureBufferPipeline::kRate;
    ASSERT_TRUE(pipeline->start(audio::AudioFormat { rate, 1 }, CaptureBufferPipeline::Settings {}));
    pipeline->setFeedsDetector(true);
    ASSERT_TRUE(tracker.prepareAnalyzer(nullptr));
    const auto hear = [&](double seconds) {
        pipeline->process(audio::AudioBuffer { audio::AudioFormat { rate, 1 }, std::vector<float>(std::size_t(seconds * rate), 0.1f) });
    };
    hear(1.0);
    tracker.handleDetectorEvent(false, 0);
    tracker.noteDetectorProgress(pipeline->position());
    tracker.handleDetectorEvent(true, pipeline->position());
    hear(config.postSpeechSilenceDuration);
    clock->advanceSeconds(config.postSpeechSilenceDuration);
    const std::int64_t graceEnd = pipeline->position();
    ASSERT_EQ(recognizer->streams.size(), 1u);
    StreamRecord* first = recognizer->streams.front().get();
    ASSERT_TRUE(first->isFinished);
    hear(1.0);
    finalOf(*first)(QStringLiteral("add a test for"));
    EXPECT_TRUE(confirmed.empty()) << "decided before the detector had judged the pause";

    // Speech began 0.1 s before the grace period ended; the detector says so only now.
    tracker.handleDetectorEvent(false, graceEnd - rate / 10);
    tracker.noteDetectorProgress(graceEnd + rate / 2);
    ASSERT_EQ(confirmed, std::vector<QString> { QStringLiteral("add a test for") });
    ASSERT_EQ(recognizer->streams.size(), 2u) << "the speech after the pause was dropped";
    tracker.handleDetectorEvent(true, pipeline->position());
    hear(config.postSpeechSilenceDuration);
    clock->advanceSeconds(config.postSpeechSilenceDuration);
    finalOf(*recognizer->streams.back())(QStringLiteral("the login function"));
    EXPECT_EQ(confirmed.size(), 1u);

    // A detector that never catches up holds the decision no longer than the final's limit.
    clock->advanceSeconds(timing.finalizeLimit);
    EXPECT_EQ(confirmed, (std::vector<QString> { QStringLiteral("add a test for"), QStringLiteral("the login function") }));
}
