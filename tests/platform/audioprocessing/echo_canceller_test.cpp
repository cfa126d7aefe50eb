#include "platform/audioprocessing/echo_canceller.h"

#include "flite_speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace zelvio;
using namespace zelvio::audioprocessing;
using namespace zelvio::test;

namespace {

constexpr double kRate = EchoCanceller::kSampleRate;

std::size_t samplesOf(double seconds)
{
    return std::size_t(std::llround(seconds * kRate));
}

// What a microphone in a room hears of a sound: the sound `delaySeconds` late, then 300
// reflections decaying by 60 dB over 0.6 s. Fixed reflections, so every run hears the same room.
std::vector<float> heardInRoom(const std::vector<float>& sound, double delaySeconds, float gain = 0.7f)
{
    const std::size_t delay = samplesOf(delaySeconds);
    constexpr double kDecaySeconds = 0.6;
    std::vector<std::pair<std::size_t, float>> reflections { { 0, 1.0f } };
    std::uint32_t seed = 3;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 300; ++i) {
        const double at = 0.005 + kDecaySeconds * double(next() >> 8) / double(1u << 24);
        const float sign = (next() >> 31) != 0 ? 1.0f : -1.0f;
        reflections.push_back({ samplesOf(at), sign * 0.08f * float(std::pow(10.0, -3.0 * at / kDecaySeconds)) });
    }
    std::vector<float> heard(delay + sound.size() + samplesOf(kDecaySeconds) + 1, 0.0f);
    for (const auto& [at, reflectionGain] : reflections) {
        for (std::size_t n = 0; n < sound.size(); ++n)
            heard[delay + at + n] += gain * reflectionGain * sound[n];
    }
    return heard;
}

double energyOf(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

void addAt(std::vector<float>& into, const std::vector<float>& sound, std::size_t at)
{
    if (into.size() < at + sound.size())
        into.resize(at + sound.size(), 0.0f);
    for (std::size_t i = 0; i < sound.size(); ++i)
        into[at + i] += sound[i];
}


double correlationOf(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i < std::min({ to, a.size(), b.size() }); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// How late `out` is against `in` over [from, to): the shift of best likeness up to 50 ms.
std::size_t latenessOf(const std::vector<float>& out, const std::vector<float>& in, std::size_t from, std::size_t to)
{
    std::size_t best = 0;
    double bestCorrelation = -1;
    for (std::size_t shift = 0; shift <= samplesOf(0.05); ++shift) {
        const std::vector<float> back(out.begin() + std::ptrdiff_t(std::min(shift, out.size())), out.end());
        const double correlation = correlationOf(back, in, from, to);
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            best = shift;
        }
    }
    return best;
}

std::vector<float> inStep(std::vector<float> out, std::size_t lateness)
{
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(lateness, out.size())));
    return out;
}

// How late the canceller's output is, measured with speech and nothing played.
std::size_t cancellerLateness()
{
    static const std::size_t lateness = [] {
        auto speech = fliteSpeech(QStringLiteral("open the settings file"));
        auto canceller = EchoCanceller::create();
        if (!speech || !canceller)
            return std::size_t(0);
        const std::vector<float> quiet(speech->size(), 0.0f);
        return latenessOf(canceller.value()->process(*speech, quiet), *speech, 0, speech->size() - samplesOf(0.05));
    }();
    return lateness;
}

} // namespace

// The app's reply plays and a room returns it to the microphone, late by a delay no device
// reports and reverberated; the user answers as the reverberation dies away. The canceller
// finds the delay, takes the reply out (also its tail) and leaves the answer as it was said.
TEST(EchoCanceller, TheEchoOfWhatPlayedGoesAndTheUsersAnswerOverItsTailStays)
{
    auto reply = fliteSpeech(QStringLiteral("I have opened the settings file and changed the theme to dark. Anything else?"));
    auto answer = fliteSpeech(QStringLiteral("allow"));
    if (!reply || !answer)
        GTEST_SKIP() << "flite is not installed";
    for (double delay : { 0.0, 0.15, 0.5, 1.0 }) {
        SCOPED_TRACE(testing::Message() << delay << " s late");
        std::vector<float> played(samplesOf(1.0), 0.0f);
        played.insert(played.end(), reply->begin(), reply->end());
        std::size_t replyEnd = played.size();
        while (replyEnd > 0 && std::abs(played[replyEnd - 1]) < 1e-3f)
            --replyEnd;
        played.resize(played.size() + samplesOf(3.0), 0.0f);
        std::vector<float> echo = heardInRoom(played, delay);
        echo.resize(played.size(), 0.0f);
        const std::size_t echoEnd = replyEnd + samplesOf(delay);
        const std::size_t answerAt = echoEnd + samplesOf(0.3);
        std::vector<float> spoken(played.size(), 0.0f);
        addAt(spoken, *answer, answerAt);
        std::vector<float> microphone = echo;
        addAt(microphone, *answer, answerAt);

        auto canceller = EchoCanceller::create();
        ASSERT_TRUE(canceller.ok()) << canceller.error().toStdString();
        const std::vector<float> out = inStep(canceller.value()->process(microphone, played), cancellerLateness());
        ASSERT_GE(out.size(), answerAt + answer->size());

        ASSERT_TRUE(canceller.value()->echoDelaySeconds().has_value());
        EXPECT_NEAR(*canceller.value()->echoDelaySeconds(), delay, 0.021);
        // The last second of the reply, once the canceller has settled, and its tail up to the answer.
        const double replyLoss = decibels(energyOf(echo, echoEnd - samplesOf(1.0), echoEnd) / energyOf(out, echoEnd - samplesOf(1.0), echoEnd));
        const double tailLoss = decibels(energyOf(echo, echoEnd, answerAt) / energyOf(out, echoEnd, answerAt));
        EXPECT_GT(replyLoss, 40.0);
        EXPECT_GT(tailLoss, 20.0);
        // The answer keeps its level and its shape.
        const std::size_t answerEnd = answerAt + answer->size();
        const double answerChange = decibels(energyOf(out, answerAt, answerEnd) / energyOf(spoken, answerAt, answerEnd));
        EXPECT_NEAR(answerChange, 0.0, 1.0);
        EXPECT_GT(correlationOf(out, spoken, answerAt, answerEnd), 0.95);
    }
}

// With nothing played the microphone passes through unchanged, only late, and as late as
// when the canceller works (the answer above is measured in step with this): the stream
// never skips when something starts or stops playing.
TEST(EchoCanceller, WithNothingPlayedTheMicrophonePassesUnchangedAndAsLate)
{
    auto speech = fliteSpeech(QStringLiteral("open the settings file"));
    if (!speech)
        GTEST_SKIP() << "flite is not installed";
    auto canceller = EchoCanceller::create();
    ASSERT_TRUE(canceller.ok());
    const std::vector<float> quiet(speech->size(), 0.0f);
    const std::vector<float> raw = canceller.value()->process(*speech, quiet);
    const std::size_t lateness = latenessOf(raw, *speech, 0, speech->size() - samplesOf(0.05));
    EXPECT_GE(lateness, samplesOf(0.02));
    EXPECT_LE(lateness, samplesOf(0.03));
    const std::vector<float> out = inStep(raw, lateness);
    ASSERT_GT(out.size(), speech->size() - samplesOf(0.05));
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], (*speech)[i]) << i;
    EXPECT_FALSE(canceller.value()->echoDelaySeconds().has_value());
}
