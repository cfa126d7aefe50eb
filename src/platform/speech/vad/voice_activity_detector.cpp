/*
 * Turns chunks of audio into speech start and end events. Each 512-sample window gets a
 * probability from the model and, where it could start speech, a tone check; step() then counts
 * runs of windows to decide on a change. The detector itself stays constant: the stream's state is
 * copied in and handed back, so chunks must come in order, each with the state from the previous
 * result.
 */
#include "platform/speech/vad/voice_activity_detector.h"

#include "platform/speech/vad/pure_tone.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zelvio::vad {

namespace {

std::int64_t windowsFor(double seconds)
{
    // Rounds up to whole windows: 0.15 s is 4.69 windows and becomes 5. The 1e-9 keeps
    // floating-point noise above an exact count from adding a window.
    const double windows = std::ceil(seconds * SileroVadModel::kSampleRate / SileroVadModel::kWindowSamples - 1e-9);
    return std::max<std::int64_t>(1, std::int64_t(std::clamp(windows, 1.0, 1e12)));
}

} // namespace

VoiceActivityDetector::VoiceActivityDetector(std::shared_ptr<const SileroVadModel> model, VadSegmentationConfig config)
    : m_model(std::move(model))
    , m_config(config)
    , m_minSpeechWindows(windowsFor(config.minSpeechSeconds))
    , m_minSilenceWindows(windowsFor(config.minSilenceSeconds))
    , m_maxSpeechWindows(windowsFor(config.maxSpeechSeconds))
{
}

Result<VadChunkResult, QString> VoiceActivityDetector::process(std::span<const float> chunk, const VadStreamState& state) const
{
    constexpr std::size_t window = SileroVadModel::kWindowSamples;
    if (chunk.empty() || chunk.size() % window != 0)
        return Failure { QStringLiteral("a chunk of %1 samples is not a whole number of %2-sample windows").arg(chunk.size()).arg(window) };

    VadChunkResult result { state, std::nullopt, 0.0f, {}, {} };
    VadStreamState& s = result.state;
    for (std::size_t start = 0; start < chunk.size(); start += window) {
        const std::span<const float, window> samples(chunk.data() + start, window);
        const float p = m_model->process(samples, s.model);
        result.probability = std::max(result.probability, p);
        // Only a window that could start speech is looked at for a tone.
        const bool isTone = !s.isSpeech && p >= m_config.threshold
            && pureToneShare(start == 0 ? std::span<const float, window>(s.lastWindow)
                                        : std::span<const float, window>(chunk.data() + start - window, window),
                             samples)
                >= m_config.pureToneShare;
        // Read before step(), which resets the counter when speech starts. A run of 5 completed by
        // a chunk's first window starts at 512 - 5 * 512 = -2048.
        const std::int64_t run = s.candidateWindows + 1; // the windows of a start, this one included
        const auto event = step(p, isTone, s);
        if (!event)
            continue;
        const std::int64_t end = std::int64_t(start + window);
        const std::int64_t at = *event == VadEvent::SpeechStart ? end - run * std::int64_t(window) : std::int64_t(start);
        result.event = event;
        result.events.push_back(*event);
        result.changes.push_back(VadChange { *event, at });
    }
    std::copy_n(chunk.end() - window, window, s.lastWindow.begin());
    return result;
}

std::optional<VadEvent> VoiceActivityDetector::step(float p, VadStreamState& s) const
{
    return step(p, false, s);
}

std::optional<VadEvent> VoiceActivityDetector::step(float p, bool isTone, VadStreamState& s) const
{
    if (!s.isSpeech) {
        const bool isCandidate = p >= m_config.threshold;
        s.candidateWindows = isCandidate ? s.candidateWindows + 1 : 0;
        s.recentTones = isCandidate ? (s.recentTones << 1) | (isTone ? 1u : 0u) : 0u;
        if (s.candidateWindows < m_minSpeechWindows)
            return std::nullopt;
        // A melody's notes are tones but for the windows where one note gives way to the next.
        const int judged = int(std::min<std::int64_t>(m_minSpeechWindows, 32));
        // The full mask is a separate case because shifting a 32-bit value by 32 is undefined.
        // With 5 windows judged, 3 tones hold the start back and 2 do not; the candidate run keeps
        // growing meanwhile.
        const std::uint32_t latest = judged == 32 ? ~0u : (1u << judged) - 1u;
        if (2 * std::popcount(s.recentTones & latest) > judged)
            return std::nullopt;
        s.isSpeech = true;
        s.recentTones = 0;
        // The candidate windows count towards the maximum length.
        s.speechWindows = s.candidateWindows;
        s.candidateWindows = 0;
        s.silenceWindows = 0;
        return VadEvent::SpeechStart;
    }
    ++s.speechWindows;
    // A probability between the two thresholds cannot start speech, but it does reset the silence
    // count.
    s.silenceWindows = p < m_config.negativeThreshold ? s.silenceWindows + 1 : 0;
    if (s.silenceWindows < m_minSilenceWindows && s.speechWindows < m_maxSpeechWindows)
        return std::nullopt;
    s.isSpeech = false;
    s.silenceWindows = 0;
    s.speechWindows = 0;
    return VadEvent::SpeechEnd;
}

} // namespace zelvio::vad
