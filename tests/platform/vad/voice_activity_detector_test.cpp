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

TEST_F(VoiceActivityDetectorTest, RefusesChunksThatAreNotWholeWindows)
{
    const VoiceActivityDetector detector(s_model);
    for (const std::size_t size : { std::size_t(0), std::size_t(511), std::size_t(4000) })
        EXPECT_FALSE(detector.process(std::vector<float>(size), VadStreamState {}).ok()) << size;
    EXPECT_TRUE(detector.process(std::vector<float>(1024), VadStreamState {}).ok());
}

} // namespace
