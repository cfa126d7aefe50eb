#include "platform/speech/vad/voice_activity_detector.h"

#include <algorithm>
#include <cmath>

namespace zelvio::vad {

namespace {

std::int64_t windowsFor(double seconds)
{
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
        const float p = m_model->process(std::span<const float, window>(chunk.data() + start, window), s.model);
        result.probability = std::max(result.probability, p);
        const std::int64_t run = s.candidateWindows + 1; // the windows of a start, this one included
        const auto event = step(p, s);
        if (!event)
            continue;
        const std::int64_t end = std::int64_t(start + window);
        const std::int64_t at = *event == VadEvent::SpeechStart ? end - run * std::int64_t(window) : std::int64_t(start);
        result.event = event;
        result.events.push_back(*event);
        result.changes.push_back(VadChange { *event, at });
    }
    return result;
}

std::optional<VadEvent> VoiceActivityDetector::step(float p, VadStreamState& s) const
{
    if (!s.isSpeech) {
        s.candidateWindows = p >= m_config.threshold ? s.candidateWindows + 1 : 0;
        if (s.candidateWindows < m_minSpeechWindows)
            return std::nullopt;
        s.isSpeech = true;
        s.speechWindows = s.candidateWindows;
        s.candidateWindows = 0;
        s.silenceWindows = 0;
        return VadEvent::SpeechStart;
    }
    ++s.speechWindows;
    s.silenceWindows = p < m_config.negativeThreshold ? s.silenceWindows + 1 : 0;
    if (s.silenceWindows < m_minSilenceWindows && s.speechWindows < m_maxSpeechWindows)
        return std::nullopt;
    s.isSpeech = false;
    s.silenceWindows = 0;
    s.speechWindows = 0;
    return VadEvent::SpeechEnd;
}

} // namespace zelvio::vad
