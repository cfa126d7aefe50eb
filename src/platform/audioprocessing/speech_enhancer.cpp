/*
 * Cuts mono samples into 10 ms frames and runs them through a WebRTC processor set up for noise
 * suppression, with an optional high-pass filter and gain control. create() builds the processor
 * first and makes the enhancer only if that succeeds, so process() can use it without a null
 * check. Samples gather in one buffer that outlives the call; a full buffer is processed in place
 * and appended to the caller's vector. reset() swaps in a new processor built from the stored
 * settings.
 */
#include "platform/audioprocessing/speech_enhancer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <optional>

namespace zelvio::audioprocessing {

namespace {

using webrtc::AudioProcessing;

struct ApmDeleter {
    void operator()(AudioProcessing* apm) const { delete apm; }
};
using ApmPointer = std::unique_ptr<AudioProcessing, ApmDeleter>;

webrtc::NoiseSuppression::Level suppressionLevel(SpeechEnhancer::Suppression suppression)
{
    switch (suppression) {
    case SpeechEnhancer::Suppression::Moderate:
        return webrtc::NoiseSuppression::kModerate;
    case SpeechEnhancer::Suppression::High:
        return webrtc::NoiseSuppression::kHigh;
    case SpeechEnhancer::Suppression::VeryHigh:
        return webrtc::NoiseSuppression::kVeryHigh;
    }
    // Reached only by a value outside the three enumerators, such as a cast integer; it then gets
    // the same level as the default setting.
    return webrtc::NoiseSuppression::kHigh;
}

Result<ApmPointer, QString> makeProcessor(const SpeechEnhancer::Config& config)
{
    webrtc::Config options;
    // The experimental AGC drives an analog microphone volume we do not control.
    options.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    ApmPointer apm(AudioProcessing::Create(options));
    if (!apm)
        return Failure { QStringLiteral("The audio processing module could not be created") };
    const auto check = [](int code, const char* what) -> std::optional<QString> {
        if (code == AudioProcessing::kNoError)
            return std::nullopt;
        return QStringLiteral("Audio processing: %1 failed (%2)").arg(QLatin1String(what)).arg(code);
    };
    const webrtc::ProcessingConfig formats { {
        webrtc::StreamConfig(SpeechEnhancer::kSampleRate, 1),
        webrtc::StreamConfig(SpeechEnhancer::kSampleRate, 1),
        webrtc::StreamConfig(SpeechEnhancer::kSampleRate, 1),
        webrtc::StreamConfig(SpeechEnhancer::kSampleRate, 1),
    } };
    // The calls run in the order listed while the array is being filled, so Initialize comes first
    // and the later ones run even when an earlier one has failed. The loop below then reports the
    // first failure, and the processor is destroyed on that return.
    const std::pair<int, const char*> steps[] = {
        { apm->Initialize(formats), "initialisation" },
        { apm->echo_cancellation()->Enable(false), "echo cancellation off" },
        { apm->echo_control_mobile()->Enable(false), "mobile echo control off" },
        { apm->high_pass_filter()->Enable(config.highPass), "high-pass filter" },
        { apm->noise_suppression()->set_level(suppressionLevel(config.suppression)),
          "noise suppression level" },
        { apm->noise_suppression()->Enable(true), "noise suppression" },
        { apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital), "gain control mode" },
        { apm->gain_control()->Enable(config.gainControl), "gain control" },
        { apm->voice_detection()->Enable(false), "voice detection off" },
    };
    for (const auto& [code, what] : steps) {
        if (auto error = check(code, what))
            return Failure { *error };
    }
    return apm;
}

} // namespace

struct SpeechEnhancer::Impl {
    // Kept after creation because reset() builds the next processor from it.
    Config config;
    ApmPointer apm;
    std::array<float, kFrameSamples> frame {};
    // Samples at the front of `frame` that wait for the rest; between calls always below
    // kFrameSamples.
    std::size_t filled = 0;
};

SpeechEnhancer::SpeechEnhancer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

SpeechEnhancer::~SpeechEnhancer() = default;

Result<std::unique_ptr<SpeechEnhancer>, QString> SpeechEnhancer::create()
{
    return create(Config {});
}

Result<std::unique_ptr<SpeechEnhancer>, QString> SpeechEnhancer::create(Config config)
{
    auto apm = makeProcessor(config);
    if (!apm)
        return Failure { apm.error() };
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    impl->apm = std::move(apm).value();
    return std::unique_ptr<SpeechEnhancer>(new SpeechEnhancer(std::move(impl)));
}

void SpeechEnhancer::process(std::span<const float> samples, std::vector<float>& into)
{
    Impl& d = *m_impl;
    const webrtc::StreamConfig mono(kSampleRate, 1);
    std::size_t next = 0;
    while (next < samples.size()) {
        // Takes what the frame still lacks or what the input still has, whichever is less. With
        // 100 samples waiting and 400 handed in, the rounds take 60, 160, 160 and 20: three frames
        // go out and 20 samples stay for the next call.
        const std::size_t taken = std::min(kFrameSamples - d.filled, samples.size() - next);
        std::copy_n(samples.data() + next, taken, d.frame.data() + d.filled);
        d.filled += taken;
        next += taken;
        if (d.filled < kFrameSamples)
            break;
        d.filled = 0;
        // Out-of-range samples would wrap inside the fixed-point stages.
        for (float& s : d.frame)
            s = std::clamp(s, -1.0f, 1.0f);
        // The module takes an array of channel pointers; with one channel, the address of this
        // pointer serves as that array, for input and output alike.
        float* channel = d.frame.data();
        // A frame the module refuses (it never does for this fixed format) passes unprocessed
        // rather than leaving a gap in the stream.
        d.apm->ProcessStream(&channel, mono, mono, &channel);
        into.insert(into.end(), d.frame.begin(), d.frame.end());
    }
}

std::vector<float> SpeechEnhancer::process(std::span<const float> samples)
{
    std::vector<float> out;
    // At most 159 samples wait from earlier calls, so the output always fits and the vector never
    // grows while it is filled.
    out.reserve(samples.size() + kFrameSamples);
    process(samples, out);
    return out;
}

void SpeechEnhancer::reset()
{
    // Drops the waiting samples without output. The old contents of `frame` can stay, as they are
    // overwritten before the count reaches a whole frame again.
    m_impl->filled = 0;
    auto fresh = makeProcessor(m_impl->config);
    // If no new processor can be made, the old one stays with what it has adapted to, so `apm` is
    // never null.
    if (fresh)
        m_impl->apm = std::move(fresh).value();
}

std::size_t SpeechEnhancer::pendingSamples() const
{
    return m_impl->filled;
}

} // namespace zelvio::audioprocessing
