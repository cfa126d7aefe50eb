#include "platform/audioprocessing/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>

namespace zelvio::audioprocessing {

namespace {

using webrtc::AudioProcessing;

struct ApmDeleter {
    void operator()(AudioProcessing* apm) const { delete apm; }
};
using ApmPointer = std::unique_ptr<AudioProcessing, ApmDeleter>;

// The microphone is held back this much, so the played audio reaches the canceller before
// its echo even when the echo comes without delay: the canceller's filter spans about 128 ms
// from there, so a delay found a frame or two off still falls inside it.
constexpr int kLeadMs = 20;
constexpr std::size_t kLeadSamples = std::size_t(kLeadMs) * EchoCanceller::kSampleRate / 1000;
// The delay search compares 3 s of loudness, 10 ms a step, every quarter second.
constexpr std::size_t kWindowFrames = 300;
constexpr std::size_t kSearchEveryFrames = 25;
// How alike the two loudness curves must be at the best delay to believe it.
constexpr double kMinCorrelation = 0.5;
constexpr double kSwitchMargin = 0.15;
// Quieter frames count as nothing played.
constexpr float kAudibleRms = 1e-4f;

Result<ApmPointer, QString> makeProcessor()
{
    webrtc::Config options;
    options.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    // The long filter takes the room's reflections; the canceller's own delay tracking
    // follows what is left of the delay after ours.
    options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    ApmPointer apm(AudioProcessing::Create(options));
    if (!apm)
        return Failure { QStringLiteral("The audio processing module could not be created") };
    const webrtc::StreamConfig mono(EchoCanceller::kSampleRate, 1);
    const webrtc::ProcessingConfig formats { { mono, mono, mono, mono } };
    const std::pair<int, const char*> steps[] = {
        { apm->Initialize(formats), "initialisation" },
        { apm->echo_control_mobile()->Enable(false), "mobile echo control off" },
        { apm->echo_cancellation()->enable_drift_compensation(false), "drift compensation off" },
        { apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression),
          "echo suppression level" },
        { apm->echo_cancellation()->Enable(true), "echo cancellation" },
        { apm->high_pass_filter()->Enable(false), "high-pass filter off" },
        { apm->noise_suppression()->Enable(false), "noise suppression off" },
        { apm->gain_control()->Enable(false), "gain control off" },
        { apm->voice_detection()->Enable(false), "voice detection off" },
    };
    for (const auto& [code, what] : steps) {
        if (code != AudioProcessing::kNoError)
            return Failure { QStringLiteral("Echo cancellation: %1 failed (%2)").arg(QLatin1String(what)).arg(code) };
    }
    return apm;
}

// How many samples the processor holds back: it hands out each frame that much late. Measured
// on a processor of its own with noise and nothing played, where its output is its input.
// The format never changes, so neither does the answer: processorDelay() measures it once.
std::size_t measureProcessorDelay()
{
    auto apm = makeProcessor();
    if (!apm)
        return 0;
    constexpr std::size_t kFrames = 30;
    constexpr std::size_t kLongest = 3 * EchoCanceller::kFrameSamples;
    std::vector<float> in(kFrames * EchoCanceller::kFrameSamples);
    std::uint32_t seed = 17;
    for (float& s : in) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.1f * (float(seed >> 8) / float(1u << 24) - 0.5f);
    }
    std::vector<float> out(in.size());
    const webrtc::StreamConfig mono(EchoCanceller::kSampleRate, 1);
    for (std::size_t at = 0; at < in.size(); at += EchoCanceller::kFrameSamples) {
        std::array<float, EchoCanceller::kFrameSamples> quiet {};
        std::array<float, EchoCanceller::kFrameSamples> frame {};
        std::copy_n(in.begin() + std::ptrdiff_t(at), frame.size(), frame.begin());
        float* quietChannel = quiet.data();
        float* frameChannel = frame.data();
        apm.value()->ProcessReverseStream(&quietChannel, mono, mono, &quietChannel);
        apm.value()->set_stream_delay_ms(0);
        apm.value()->ProcessStream(&frameChannel, mono, mono, &frameChannel);
        std::copy(frame.begin(), frame.end(), out.begin() + std::ptrdiff_t(at));
    }
    for (std::size_t lag = 0; lag <= kLongest; ++lag) {
        double cross = 0, power = 0, outPower = 0;
        for (std::size_t i = kLongest; i < in.size(); ++i) {
            cross += double(in[i - lag]) * out[i];
            power += double(in[i - lag]) * in[i - lag];
            outPower += double(out[i]) * out[i];
        }
        if (power > 0 && outPower > 0 && cross / std::sqrt(power * outPower) > 0.99)
            return lag;
    }
    return 0;
}

std::size_t processorDelay()
{
    static const std::size_t delay = measureProcessorDelay();
    return delay;
}

float rmsOf(const float* samples, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return float(std::sqrt(sum / double(count)));
}

} // namespace

struct EchoCanceller::Impl {
    Config config;
    ApmPointer apm;
    std::size_t maxDelayFrames = 0;

    std::array<float, kFrameSamples> microphone {};
    std::array<float, kFrameSamples> played {};
    std::size_t filled = 0;

    // The played audio of the last max delay (and a frame), oldest first.
    std::deque<float> playedHistory;
    std::deque<float> microphoneDelay = std::deque<float>(kLeadSamples, 0.0f);
    // The microphone as late as the processor's output, for the stretches it passes unchanged.
    std::size_t processorDelay = 0;
    std::deque<float> unchanged;
    // Loudness of each 10 ms frame, oldest first: the window plus the longest delay.
    std::deque<float> playedLoudness;
    std::deque<float> microphoneLoudness;
    std::size_t framesSinceSearch = 0;
    std::optional<std::size_t> delayFrames;
    // Frames since something audible was played (large: long ago).
    std::size_t framesSincePlayed = std::size_t(-1) / 2;
    bool keepsCancelling = false;

    void processFrame(std::vector<float>& into);
    void searchDelay();
};

void EchoCanceller::Impl::searchDelay()
{
    const std::size_t lags = std::min(maxDelayFrames, playedLoudness.size() > kWindowFrames ? playedLoudness.size() - kWindowFrames : 0);
    if (microphoneLoudness.size() < kWindowFrames || lags == 0)
        return;
    const std::size_t end = microphoneLoudness.size();
    const std::size_t begin = end - kWindowFrames;
    double micMean = 0;
    for (std::size_t i = begin; i < end; ++i)
        micMean += microphoneLoudness[i];
    micMean /= double(kWindowFrames);
    double micPower = 0;
    for (std::size_t i = begin; i < end; ++i)
        micPower += (microphoneLoudness[i] - micMean) * (microphoneLoudness[i] - micMean);
    if (micPower <= 0)
        return;
    double best = kMinCorrelation;
    std::optional<std::size_t> bestLag;
    std::optional<double> current;
    for (std::size_t lag = 0; lag <= lags; ++lag) {
        double mean = 0;
        std::size_t audible = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const float value = playedLoudness[i - lag];
            mean += value;
            audible += value > kAudibleRms;
        }
        // Too little played in the window to say where its echo is.
        if (audible < kWindowFrames / 4)
            continue;
        mean /= double(kWindowFrames);
        double cross = 0;
        double power = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double value = playedLoudness[i - lag] - mean;
            cross += value * (microphoneLoudness[i] - micMean);
            power += value * value;
        }
        if (power <= 0)
            continue;
        const double correlation = cross / std::sqrt(power * micPower);
        if (delayFrames && lag == *delayFrames)
            current = correlation;
        if (correlation > best) {
            best = correlation;
            bestLag = lag;
        }
    }
    // A delay once found moves only for a clearly better one, judged where the found one can
    // be judged too: the user speaking over the echo makes chance likenesses elsewhere.
    if (delayFrames && !current)
        return;
    if (!bestLag)
        return;
    const bool isNextDoor = delayFrames && (*bestLag > *delayFrames ? *bestLag - *delayFrames : *delayFrames - *bestLag) <= 2;
    if (!current || best > *current + (isNextDoor ? 0.0 : kSwitchMargin))
        delayFrames = bestLag;
}

void EchoCanceller::Impl::processFrame(std::vector<float>& into)
{
    const std::size_t historyLimit = (maxDelayFrames + 1) * kFrameSamples;
    playedHistory.insert(playedHistory.end(), played.begin(), played.end());
    if (playedHistory.size() > historyLimit)
        playedHistory.erase(playedHistory.begin(), playedHistory.begin() + std::ptrdiff_t(playedHistory.size() - historyLimit));

    const float playedRms = rmsOf(played.data(), kFrameSamples);
    playedLoudness.push_back(playedRms);
    microphoneLoudness.push_back(rmsOf(microphone.data(), kFrameSamples));
    const std::size_t loudnessLimit = kWindowFrames + maxDelayFrames;
    while (playedLoudness.size() > loudnessLimit)
        playedLoudness.pop_front();
    while (microphoneLoudness.size() > loudnessLimit)
        microphoneLoudness.pop_front();
    framesSincePlayed = playedRms > kAudibleRms ? 0 : framesSincePlayed + 1;
    // The microphone is held back by the lead.
    microphoneDelay.insert(microphoneDelay.end(), microphone.begin(), microphone.end());
    std::copy_n(microphoneDelay.begin(), kFrameSamples, microphone.begin());
    microphoneDelay.erase(microphoneDelay.begin(), microphoneDelay.begin() + std::ptrdiff_t(kFrameSamples));
    // Searched only while something plays: once it stops, the window slides over its echo's
    // tail and whatever the user says next, and the played audio's loudness over silence.
    if (++framesSinceSearch >= kSearchEveryFrames && framesSincePlayed < kSearchEveryFrames) {
        framesSinceSearch = 0;
        searchDelay();
    }

    const std::size_t delay = delayFrames.value_or(0);
    unchanged.insert(unchanged.end(), microphone.begin(), microphone.end());
    std::array<float, kFrameSamples> passed {};
    std::copy_n(unchanged.begin(), kFrameSamples, passed.begin());
    unchanged.erase(unchanged.begin(), unchanged.begin() + std::ptrdiff_t(kFrameSamples));

    // The played frame the delay found puts in this microphone frame: held back by the lead,
    // the microphone hears it that much after the canceller has.
    std::array<float, kFrameSamples> reference {};
    const std::size_t back = delay * kFrameSamples;
    if (playedHistory.size() >= back + kFrameSamples) {
        const std::size_t from = playedHistory.size() - back - kFrameSamples;
        std::copy_n(playedHistory.begin() + std::ptrdiff_t(from), kFrameSamples, reference.begin());
    }
    const webrtc::StreamConfig mono(kSampleRate, 1);
    for (float& s : reference)
        s = std::clamp(s, -1.0f, 1.0f);
    for (float& s : microphone)
        s = std::clamp(s, -1.0f, 1.0f);
    float* referenceChannel = reference.data();
    float* microphoneChannel = microphone.data();
    // A frame the module refuses (it never does for this fixed format) passes unprocessed
    // rather than leaving a gap in the stream.
    apm->ProcessReverseStream(&referenceChannel, mono, mono, &referenceChannel);
    apm->set_stream_delay_ms(kLeadMs);
    apm->ProcessStream(&microphoneChannel, mono, mono, &microphoneChannel);
    // The canceller always runs, so it is settled whenever something plays; but long after
    // the last played sound and its echo the microphone passes unchanged, exactly what the
    // detector and the recogniser were tuned on. The two are equally late: switching from one
    // to the other never skips or repeats a sample.
    const bool cancelling = keepsCancelling || framesSincePlayed <= delay + std::size_t(config.holdSeconds * 100.0);
    const auto& chosen = cancelling ? microphone : passed;
    into.insert(into.end(), chosen.begin(), chosen.end());
}

EchoCanceller::EchoCanceller(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

EchoCanceller::~EchoCanceller() = default;

Result<std::unique_ptr<EchoCanceller>, QString> EchoCanceller::create()
{
    return create(Config {});
}

Result<std::unique_ptr<EchoCanceller>, QString> EchoCanceller::create(Config config)
{
    auto apm = makeProcessor();
    if (!apm)
        return Failure { apm.error() };
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->apm = std::move(apm).value();
    impl->maxDelayFrames = std::size_t(std::max(0.0, config.maxDelaySeconds) * 100.0);
    impl->processorDelay = processorDelay();
    impl->unchanged.assign(impl->processorDelay, 0.0f);
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(std::move(impl)));
}

void EchoCanceller::process(std::span<const float> microphone, std::span<const float> played, std::vector<float>& into)
{
    Impl& d = *m_impl;
    const std::size_t count = std::min(microphone.size(), played.size());
    std::size_t next = 0;
    while (next < count) {
        const std::size_t taken = std::min(kFrameSamples - d.filled, count - next);
        std::copy_n(microphone.data() + next, taken, d.microphone.data() + d.filled);
        std::copy_n(played.data() + next, taken, d.played.data() + d.filled);
        d.filled += taken;
        next += taken;
        if (d.filled < kFrameSamples)
            break;
        d.filled = 0;
        d.processFrame(into);
    }
}

std::vector<float> EchoCanceller::process(std::span<const float> microphone, std::span<const float> played)
{
    std::vector<float> out;
    out.reserve(microphone.size() + kFrameSamples);
    process(microphone, played, out);
    return out;
}

std::optional<double> EchoCanceller::echoDelaySeconds() const
{
    if (!m_impl->delayFrames)
        return std::nullopt;
    return double(*m_impl->delayFrames) * double(kFrameSamples) / kSampleRate;
}

void EchoCanceller::setKeepsCancelling(bool keeps)
{
    m_impl->keepsCancelling = keeps;
}

} // namespace zelvio::audioprocessing
