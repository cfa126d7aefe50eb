#include "../speech/flite_speech.h"
#include "platform/audio/audio_file.h"
#include "platform/speech/vad/voice_activity_detector.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::vad;

namespace {

struct Observed {
    int chunk;
    VadEvent event;
};

// Runs recorded speech (0.6 s of silence, about 2.8 s of speech, then silence) through the
// detector in 4096-sample chunks, followed by two seconds of silence.
std::vector<Observed> eventsOf(const VoiceActivityDetector& detector)
{
    auto speech = audio::AudioFile::read(test::fixturePath(QStringLiteral("vad/speech_16k.wav")));
    EXPECT_TRUE(speech.ok());
    std::vector<float> samples = speech->samples;
    samples.resize(samples.size() + 32000, 0.0f);

    std::vector<Observed> events;
    VadStreamState state;
    for (std::size_t start = 0, chunk = 0; start + 4096 <= samples.size(); start += 4096, ++chunk) {
        auto result = detector.process(std::span<const float>(samples).subspan(start, 4096), state);
        EXPECT_TRUE(result.ok());
        state = result->state;
        if (result->event)
            events.push_back({ int(chunk), *result->event });
    }
    return events;
}

class VoiceActivityDetectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto loaded = SileroVadModel::loadInstalled();
        ASSERT_TRUE(loaded.ok());
        s_model = loaded.value();
    }
    static void TearDownTestSuite() { s_model.reset(); }
    static inline std::shared_ptr<const SileroVadModel> s_model;
};

TEST_F(VoiceActivityDetectorTest, OneUtteranceGivesOneStartAndOneEndAfterTheSilence)
{
    const auto events = eventsOf(VoiceActivityDetector(s_model));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, VadEvent::SpeechStart);
    EXPECT_EQ(events[1].event, VadEvent::SpeechEnd);
    // Windows pass the threshold from 0.99 s on; five in a row (0.15 s) make the start, in
    // chunk 4 (1.02-1.28 s). The short pauses between words end nothing, and the end comes
    // 0.75 s after the last word (about 3.5 s).
    EXPECT_EQ(events[0].chunk, 4);
    EXPECT_GE(events[1].chunk, 16);
    EXPECT_LE(events[1].chunk, 18);
}

TEST_F(VoiceActivityDetectorTest, SpeechLongerThanTheLimitIsCut)
{
    VadSegmentationConfig config;
    config.maxSpeechSeconds = 1.0;
    const auto events = eventsOf(VoiceActivityDetector(s_model, config));
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].event, VadEvent::SpeechStart);
    EXPECT_EQ(events[1].event, VadEvent::SpeechEnd);
    // 1 s is 32 windows, counted from the first of the five that made the start.
    EXPECT_EQ(events[1].chunk - events[0].chunk, 3);
    EXPECT_EQ(events[2].event, VadEvent::SpeechStart);
}

// Speech starts in `samples` (16 kHz), fed in whole chunks with silence to fill the last one.
int startsIn(const VoiceActivityDetector& detector, std::vector<float> samples)
{
    samples.resize((samples.size() / 4096 + 1) * 4096, 0.0f);
    VadStreamState state;
    int starts = 0;
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        auto result = detector.process(std::span<const float>(samples).subspan(at, 4096), state);
        EXPECT_TRUE(result.ok());
        state = result->state;
        for (VadEvent event : result->events)
            starts += event == VadEvent::SpeechStart;
    }
    return starts;
}

// The one-word answers to a permission question are short: "stop" said quickly lasts a
// quarter of a second, and its probability peak is brief.
TEST_F(VoiceActivityDetectorTest, EveryShortAnswerStartsSpeechInEveryVoice)
{
    const VoiceActivityDetector detector(s_model);
    for (const char* answer : { "yes", "no", "stop", "allow", "deny", "cancel", "allow always" }) {
        for (const char* voice : { "awb", "rms", "slt", "kal16" }) {
            for (const double stretch : { 1.0, 0.7 }) {
                auto speech = test::fliteSpeech(QString::fromLatin1(answer), QString::fromLatin1(voice), stretch);
                if (!speech)
                    GTEST_SKIP() << "flite is not installed";
                std::vector<float> clip = test::silence(0.5);
                clip.insert(clip.end(), speech->begin(), speech->end());
                EXPECT_GE(startsIn(detector, clip), 1) << answer << " in " << voice << " at " << stretch;
                if (stretch == 1.0) {
                    EXPECT_GE(startsIn(detector, test::mixedWithNoise(clip, test::pinkNoise(3.0, 0.5f, 3), 20.0)), 1)
                        << answer << " in " << voice << " with pink noise";
                }
            }
        }
        // Voices of another synthesiser, never used to choose the detector's settings.
        for (const char* voice : { "en-us", "en-gb", "en-us+f3" }) {
            auto speech = test::espeakSpeech(QString::fromLatin1(answer), QString::fromLatin1(voice));
            if (!speech)
                GTEST_SKIP() << "espeak-ng is not installed";
            std::vector<float> clip = test::silence(0.5);
            clip.insert(clip.end(), speech->begin(), speech->end());
            EXPECT_GE(startsIn(detector, clip), 1) << answer << " in espeak-ng " << voice;
        }
    }
}

TEST_F(VoiceActivityDetectorTest, TonesTypingAndNoiseNeverStartSpeech)
{
    const VoiceActivityDetector detector(s_model);
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {
        { "melody", test::sineMelody(30.0, 0.3f) },
        { "loud melody", test::sineMelody(30.0, 0.8f) },
        // Pure tones at the pitch of a voice, where the model alone hears speech in them.
        { "melody at a man's pitch", test::sineMelody(20.0, 0.3f, 0.25, 0.25) },
        { "loud melody at a woman's pitch", test::sineMelody(20.0, 0.9f, 0.5, 0.25) },
        { "slow melody with vibrato", test::sineMelody(20.0, 0.3f, 0.25, 0.5, 0.02) },
        { "fast melody", test::sineMelody(20.0, 0.9f, 0.5, 0.1) },
        { "melody in a noisy room", test::mixedWithNoise(test::sineMelody(20.0, 0.3f, 0.25, 0.25), test::pinkNoise(20.0, 0.5f, 4), 20.0) },
        { "typing", test::keyboardClicks(30.0, 0.4f) },
        { "pink noise", test::pinkNoise(30.0, 0.1f) },
        { "room tone", test::pinkNoise(30.0, 0.003f) },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(startsIn(detector, testCase.samples), 0) << testCase.name;
}

// A start is placed at the first window of the run that made it, which can lie in the chunk
// before the one that reports it.
TEST_F(VoiceActivityDetectorTest, StartIsPlacedAtTheFirstWindowOfItsRun)
{
    VadSegmentationConfig config;
    const VoiceActivityDetector replay(nullptr, config);
    // Four windows over the start threshold end one chunk, the fifth opens the next.
    VadStreamState state;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(replay.step(0.99f, state));
    EXPECT_EQ(replay.step(0.99f, state), VadEvent::SpeechStart);
    EXPECT_FALSE(replay.step(kEndThreshold, state)) << "the end threshold itself keeps speech going";

    const VoiceActivityDetector detector(s_model);
    auto speech = audio::AudioFile::read(test::fixturePath(QStringLiteral("vad/speech_16k.wav")));
    ASSERT_TRUE(speech.ok());
    VadStreamState stream;
    for (std::size_t at = 0; at + 4096 <= speech->samples.size(); at += 4096) {
        auto result = detector.process(std::span<const float>(speech->samples).subspan(at, 4096), stream);
        ASSERT_TRUE(result.ok());
        stream = result->state;
        if (result->changes.empty())
            continue;
        const VadChange& change = result->changes.front();
        ASSERT_EQ(change.event, VadEvent::SpeechStart);
        const double startSeconds = double(std::int64_t(at) + change.sampleOffset) / 16000.0;
        EXPECT_EQ(change.sampleOffset % 512, 0);
        // Five windows (0.16 s) before the window that confirmed it, at most one chunk back.
        EXPECT_GT(change.sampleOffset, -4096);
        EXPECT_NEAR(startSeconds, 0.99, 0.1);
        break;
    }
}

TEST_F(VoiceActivityDetectorTest, RefusesChunksThatAreNotWholeWindows)
{
    const VoiceActivityDetector detector(s_model);
    for (const std::size_t size : { std::size_t(0), std::size_t(511), std::size_t(4000) })
        EXPECT_FALSE(detector.process(std::vector<float>(size), VadStreamState {}).ok()) << size;
    EXPECT_TRUE(detector.process(std::vector<float>(1024), VadStreamState {}).ok());
}

} // namespace
