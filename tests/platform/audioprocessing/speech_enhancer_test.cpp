/*
 * Runs speech and generated noise through the enhancer and checks both the sound and the streaming
 * contract. Loudness is compared as RMS over time windows, once where only noise remains and once
 * over the speech. The streaming tests rely on output coming in whole frames, with leftover
 * samples waiting inside the enhancer until more input or a reset. They compare two enhancers
 * sample for sample, so state that depends on buffer sizes or survives a reset shows up as a
 * difference.
 */
#include "platform/audioprocessing/speech_enhancer.h"

#include "flite_speech.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvio;
using namespace zelvio::audioprocessing;
using namespace zelvio::test;

namespace {

constexpr double kRate = SpeechEnhancer::kSampleRate;

// Returns null after recording the failure, because a gtest ASSERT cannot be used in a function
// that returns a value. Callers assert on the pointer before using it.
std::unique_ptr<SpeechEnhancer> makeEnhancer()
{
    auto made = SpeechEnhancer::create();
    EXPECT_TRUE(made.ok()) << (made.ok() ? std::string() : made.error().toStdString());
    return made.ok() ? std::move(made).value() : nullptr;
}

// Takes seconds, with 0 <= from <= to. Both ends are clamped to the samples present, so a window
// past the end comes back shorter or empty.
std::vector<float> slice(const std::vector<float>& samples, double from, double to)
{
    const auto begin = std::size_t(std::min(double(samples.size()), from * kRate));
    const auto end = std::size_t(std::min(double(samples.size()), to * kRate));
    return std::vector<float>(samples.begin() + std::ptrdiff_t(begin), samples.begin() + std::ptrdiff_t(end));
}

// The factor is 20 because the ratios are of RMS amplitudes, not energies: a ratio of 0.1 gives
// -20 dB.
double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Two seconds of noise, then the speech, then a second of noise: the noise estimate has
// settled before the speech starts and is measured again after it.
struct NoisySpeech {
    std::vector<float> input;
    double speechFrom = 0;
    double speechTo = 0;
};

NoisySpeech noisySpeech(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb)
{
    std::vector<float> padded(std::size_t(2.0 * kRate), 0.0f);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.resize(padded.size() + std::size_t(kRate), 0.0f);
    // The level of the voiced part is what mixedWithNoise sets; the silence around it gets the
    // same noise.
    NoisySpeech result;
    result.input = mixedWithNoise(padded, noise, snrDb);
    result.speechFrom = 2.0;
    // In seconds from the start of the input: 3 s of speech runs from 2.0 to 5.0 in a mix of 6 s.
    result.speechTo = 2.0 + double(speech.size()) / kRate;
    return result;
}

} // namespace

TEST(SpeechEnhancer, StationaryNoiseFallsALotWhileSpeechKeepsItsLevel)
{
    auto speech = fliteSpeech(QStringLiteral("please open the settings file and show me the changes"));
    if (!speech)
        GTEST_SKIP() << "flite is not installed";
    struct Case {
        const char* name;
        std::vector<float> noise;
    };
    const Case cases[] = {
        { "white", whiteNoise(12.0, 0.5f) },
        { "pink", pinkNoise(12.0, 0.5f) },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const NoisySpeech mix = noisySpeech(*speech, testCase.noise, 10.0);
        auto enhancer = makeEnhancer();
        ASSERT_TRUE(enhancer);
        const std::vector<float> output = enhancer->process(mix.input);
        // The output may be shorter than the input by at most one frame, since an incomplete last
        // frame is held back.
        ASSERT_GE(output.size() + SpeechEnhancer::kFrameSamples, mix.input.size());

        // The noise after the speech: the estimate has had seconds to settle.
        const double tail = mix.speechTo + 0.3;
        const double noiseIn = rms(slice(mix.input, tail, mix.speechTo + 1.0));
        const double noiseOut = rms(slice(output, tail, mix.speechTo + 1.0));
        EXPECT_LT(decibels(noiseOut / noiseIn), -10.0) << "noise only " << decibels(noiseOut / noiseIn) << " dB lower";

        // The speech part keeps its level within a few decibels (the gain control may lift it).
        const double speechIn = rms(slice(mix.input, mix.speechFrom, mix.speechTo));
        const double speechOut = rms(slice(output, mix.speechFrom, mix.speechTo));
        // In amplitude, these bounds allow from about half to about four times the input level.
        EXPECT_GT(decibels(speechOut / speechIn), -6.0);
        EXPECT_LT(decibels(speechOut / speechIn), 12.0);
        // And so the speech stands out of the noise far more than before.
        EXPECT_GT(decibels(speechOut / noiseOut) - decibels(speechIn / noiseIn), 10.0);
    }
}

TEST(SpeechEnhancer, AnyBufferSizeGivesTheSameStreamAsWholeFrames)
{
    const std::vector<float> input = pinkNoise(2.0, 0.3f);
    auto whole = makeEnhancer();
    auto odd = makeEnhancer();
    ASSERT_TRUE(whole && odd);
    const std::vector<float> expected = whole->process(input);
    // The integer division rounds down to whole frames; the remainder stays pending.
    ASSERT_EQ(expected.size(), input.size() / SpeechEnhancer::kFrameSamples * SpeechEnhancer::kFrameSamples);

    std::vector<float> pieces;
    // Mixes tiny, large and empty buffers, so frame boundaries fall at varying places within the
    // calls.
    const std::size_t sizes[] = { 1, 159, 161, 1365, 7, 4096, 320, 0, 333 };
    std::size_t next = 0;
    // The sizes repeat until the input is used up. The empty buffer leaves next alone but i still
    // advances, so the loop goes on to the next size.
    for (std::size_t i = 0; next < input.size(); ++i) {
        const std::size_t count = std::min(sizes[i % std::size(sizes)], input.size() - next);
        odd->process(std::span<const float>(input.data() + next, count), pieces);
        next += count;
        // Holds after each call: what waits is everything fed so far, modulo the frame size.
        EXPECT_EQ(odd->pendingSamples(), next % SpeechEnhancer::kFrameSamples);
    }
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(pieces[i], expected[i]) << "sample " << i;
}

TEST(SpeechEnhancer, ResetStartsARecordingAfresh)
{
    const std::vector<float> first = whiteNoise(3.0, 0.4f, 3);
    const std::vector<float> second = pinkNoise(1.0, 0.2f, 9);
    auto used = makeEnhancer();
    auto fresh = makeEnhancer();
    ASSERT_TRUE(used && fresh);
    // Dropping 37 samples makes the input end inside a frame; the assertion below confirms that
    // something is left for reset to discard.
    used->process(std::span<const float>(first.data(), first.size() - 37)); // leaves samples waiting
    ASSERT_GT(used->pendingSamples(), 0u);
    used->reset();
    EXPECT_EQ(used->pendingSamples(), 0u);
    // The comparison is exact, so even a slight trace of the first recording in the used enhancer
    // would fail it.
    EXPECT_EQ(used->process(second), fresh->process(second)) << "no noise estimate or samples of the first recording remain";
}
