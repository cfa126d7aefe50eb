/*
 * Measures the sample buffers and gains that the synthesis functions return, with no player or
 * audio device involved. A parameterised test splits each tone into equal segments, one per
 * frequency, and checks envelope, peak and zero crossings. The plain tests after it pin configured
 * constants, the results for empty and impossible inputs, the wake noise and the gain limit.
 * Expected frame counts are literals while durations come from the configuration, so a duration
 * changed there needs new counts here.
 */
#include "voice/output/feedback_tone_config.h"
#include "voice/output/tone_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvio {
namespace {

using Config = FeedbackToneConfig;

// One row of the parameterised test. The duration and framesPerSegment describe a single
// frequency's share, not the whole tone.
struct ToneCase {
    const char* name;
    std::vector<double> frequencies;
    double duration;
    float amplitude;
    std::size_t framesPerSegment;
};

class ToneShape : public testing::TestWithParam<ToneCase> { };

// Sign changes of a segment: a sine of f Hz over d seconds crosses zero about 2·f·d times.
int zeroCrossings(const float* samples, std::size_t count)
{
    int crossings = 0;
    for (std::size_t i = 1; i < count; ++i) {
        // Pairs that touch an exact zero are left out, so a crossing that lands on 0 is not
        // counted. The caller's tolerance of 2 leaves room for that.
        if ((samples[i - 1] < 0) != (samples[i] < 0) && samples[i] != 0 && samples[i - 1] != 0)
            ++crossings;
    }
    return crossings;
}

TEST_P(ToneShape, SegmentsHaveTheirFrequencyLengthAndEnvelope)
{
    const ToneCase& tone = GetParam();
    const auto buffer = makeToneBuffer(tone.frequencies, Config::toneSampleRate, tone.duration, tone.amplitude);
    ASSERT_TRUE(buffer);
    const std::size_t n = tone.framesPerSegment;
    // Each frequency lasts the full duration: 440 and 880 Hz with 5292 frames each make 10584.
    ASSERT_EQ(buffer->frameCount(), n * tone.frequencies.size());
    EXPECT_EQ(buffer->sampleRate, Config::toneSampleRate);

    for (std::size_t segment = 0; segment < tone.frequencies.size(); ++segment) {
        const float* samples = buffer->samples.data() + segment * n;
        EXPECT_EQ(samples[0], 0.0f) << "segment " << segment << " starts at phase 0 with no click";
        float peak = 0;
        for (std::size_t i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(samples[i]));
        EXPECT_LE(peak, tone.amplitude);
        // A crest of the sine need not fall on the top of the envelope, so the peak may be up to
        // 5% short of the amplitude.
        EXPECT_GT(peak, tone.amplitude * 0.95f);
        // The envelope rises to its full height in the middle and falls towards the end.
        EXPECT_LT(std::abs(samples[n - 1]), tone.amplitude * 0.05f);
        // 5292 frames at 44.1 kHz last 0.12 s, so 440 Hz should give 2 × 440 × 0.12 = 105.6
        // crossings.
        const double expected = 2.0 * tone.frequencies[segment] * tone.duration;
        EXPECT_NEAR(zeroCrossings(samples, n), expected, 2.0) << "segment " << segment;
    }
}

// The final lambda names each instance after its row, so row names have to be unique and use
// characters GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(FeedbackTones, ToneShape,
    testing::Values(
        ToneCase { "ready", { 440, 880 }, Config::readyToneDuration, Config::toneVolume, 5292 },
        ToneCase { "sent", { 880, 440 }, Config::sentToneDuration, Config::toneVolume, 5292 },
        ToneCase { "tool", { 1200 }, Config::toolToneDuration, Config::toolToneVolume, 2205 },
        ToneCase { "processing", { 220, 200, 220, 200 }, Config::processingToneDuration, Config::processingToneVolume, 3528 }),
    [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// The rows above repeat the frequencies as literals; this test ties those of the ready, sent and
// processing tones to the configured arrays.
TEST(ToneSynthesis, ConstantsMatchTheTones)
{
    EXPECT_EQ(Config::readyToneFrequencies, (std::array<double, 2> { 440, 880 }));
    EXPECT_EQ(Config::sentToneFrequencies, (std::array<double, 2> { 880, 440 }));
    EXPECT_EQ(Config::processingToneFrequencies, (std::array<double, 4> { 220, 200, 220, 200 }));
    EXPECT_EQ(Config::processingSilenceThreshold, 10.0);
}

TEST(ToneSynthesis, EdgeInputs)
{
    // An empty frequency list is a valid request: it yields a buffer with no frames, not a
    // failure.
    const auto empty = makeToneBuffer({}, 44100, 0.1, 0.5f);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frameCount(), 0u);

    const double one[] = { 440 };
    EXPECT_FALSE(makeToneBuffer(one, 0, 0.1, 0.5f));
    EXPECT_FALSE(makeToneBuffer(one, 44100, -1, 0.5f));
    // 1e9 s at 44100 Hz would be 4.41e13 frames, while 32 bits count to about 4.29e9.
    EXPECT_FALSE(makeToneBuffer(one, 44100, 1e9, 0.5f)) << "more frames than a 32-bit count holds";
}

TEST(ToneSynthesis, WakeBufferIsQuietNoiseOfItsLength)
{
    const auto wake = makeWakeBuffer(Config::toneSampleRate, Config::wakeDuration, Config::wakeAmplitude);
    ASSERT_TRUE(wake);
    EXPECT_EQ(wake->frameCount(), 13230u);
    float peak = 0;
    // A silent or constant buffer would pass the peak check, so at least one sample has to differ
    // from the first.
    bool varies = false;
    for (float sample : wake->samples) {
        peak = std::max(peak, std::abs(sample));
        varies = varies || sample != wake->samples.front();
    }
    EXPECT_LE(peak, 0.001f);
    EXPECT_TRUE(varies);
}

TEST(ToneSynthesis, GainAboveOneIsLimitedToFullScale)
{
    const std::vector<float> loud { 0.0f, 0.9f, -0.8f };
    const std::vector<float> quiet { 0.0f, 0.5f, -0.4f };
    struct Case {
        // Held by reference, so loud and quiet have to outlive the table.
        const std::vector<float>& samples;
        float volume;
        float expected;
    };
    // At 1.5 the loud samples would peak at 0.9 × 1.5 = 1.35, so the gain drops to about 1.11; the
    // quiet ones reach 0.75 and keep 1.5.
    const Case cases[] = {
        { loud, 1.5f, 1.0f / 0.9f },  // would clip: lowered until the peak is full scale
        { quiet, 1.5f, 1.5f },        // fits: kept
        { loud, 0.7f, 0.7f },         // up to 1 is never changed
        { quiet, -2.0f, 1.0f },       // nonsense volumes play at unity
    };
    for (const Case& c : cases) {
        const float gain = limitedGain(c.samples, c.volume);
        EXPECT_FLOAT_EQ(gain, c.expected) << "volume " << c.volume;
        // The slack of 1e-6 covers float rounding when the peak is scaled to full scale.
        for (float sample : c.samples)
            EXPECT_LE(std::abs(sample * gain), 1.0f + 1e-6f);
    }
}

} // namespace
} // namespace zelvio
