/*
 * Feeds synthetic sines through the resampler and compares the result with the same sine computed
 * directly at the target rate. The streaming path goes through create, repeated process calls and
 * one final flush, and is judged after allowing for a delay. The whole-buffer path, convertMono,
 * must line up with no delay. Unusable rates and channel counts must come back as errors.
 */
#include "platform/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace zelvio::audio;

namespace {

std::vector<float> sine(double frequency, double rate, std::size_t frames, int channels)
{
    std::vector<float> samples;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float value = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(frame) / rate));
        samples.push_back(value);
        for (int channel = 1; channel < channels; ++channel)
            samples.push_back(channel % 2 ? 0.9f : -0.9f); // loud junk that must not leak in
    }
    return samples;
}

// The largest difference between `signal` and a 0.5-amplitude sine at `rate`, allowing for
// the filter's delay, looked at away from the edges.
double worstMismatch(const std::vector<float>& signal, double frequency, double rate)
{
    // Tries 200 whole-sample delays and keeps the one whose largest error is smallest. With 800
    // samples or fewer nothing is compared and the result is 0, so callers check the length as
    // well.
    double best = 1e9;
    for (int delay = 0; delay < 200; ++delay) {
        double worst = 0;
        for (std::size_t i = 400; i + 400 < signal.size(); ++i) {
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * frequency * double(int(i) - delay) / rate);
            worst = std::max(worst, std::fabs(signal[i] - expected));
        }
        best = std::min(best, worst);
    }
    return best;
}

TEST(Resampler, StreamsDeviceAudioToSixteenKilohertzMonoFromChannelZero)
{
    struct Case {
        AudioFormat source;
        std::size_t pieceFrames;
    };
    const Case cases[] = {
        { { 48000, 2 }, 4096 },
        { { 44100, 2 }, 1000 },
        { { 16000, 1 }, 4096 }, // no conversion at all
        { { 22050, 3 }, 777 },
    };
    for (const Case& c : cases) {
        const std::size_t frames = std::size_t(c.source.sampleRate); // one second
        const std::vector<float> input = sine(440, c.source.sampleRate, frames, c.source.channels);
        auto resampler = Resampler::create(c.source, 16000);
        ASSERT_TRUE(resampler.ok());
        std::vector<float> output;
        for (std::size_t start = 0; start < frames; start += c.pieceFrames) {
            // Counts interleaved samples, not frames, and shortens the last piece: 48000 stereo
            // frames in pieces of 4096 end with 2944 frames, or 5888 samples.
            const std::size_t count = std::min(c.pieceFrames, frames - start) * std::size_t(c.source.channels);
            const auto piece = (*resampler)->process(std::span(input).subspan(start * std::size_t(c.source.channels), count));
            output.insert(output.end(), piece.begin(), piece.end());
        }
        // The tail belongs to the stream: the length check below counts it towards the 16000
        // samples.
        const auto tail = (*resampler)->flush();
        output.insert(output.end(), tail.begin(), tail.end());

        EXPECT_NEAR(double(output.size()), 16000.0, 2.0) << c.source.description().toStdString();
        EXPECT_LT(worstMismatch(output, 440, 16000), 2e-3) << c.source.description().toStdString();
    }
}

TEST(Resampler, ConvertsWholeBuffersWithoutDelay)
{
    const std::vector<float> speech = sine(300, 22050, 22050, 1);
    auto converted = Resampler::convertMono(speech, 22050, 48000);
    ASSERT_TRUE(converted.ok());
    // One second in must be exactly one second out: 22050 samples become 48000.
    ASSERT_EQ(converted->size(), 48000u);
    // No delay: the sine is in place from the first sample on.
    for (std::size_t i = 100; i < 47900; i += 37)
        ASSERT_NEAR((*converted)[i], 0.5 * std::sin(2 * std::numbers::pi * 300 * double(i) / 48000), 2e-3) << i;
}

TEST(Resampler, RefusesFormatsWithoutARate)
{
    EXPECT_FALSE(Resampler::create({ 0, 2 }, 16000).ok());
    EXPECT_FALSE(Resampler::create({ 48000, 0 }, 16000).ok());
    // NaN compares false with everything, so a plain "rate <= 0" test would let it through.
    EXPECT_FALSE(Resampler::create({ 48000, 1 }, std::nan("")).ok());
    EXPECT_FALSE(Resampler::convertMono(std::vector<float>(10), 0, 48000).ok());
}

} // namespace
