#include "platform/audio/played_audio.h"

#include <algorithm>
#include <cmath>

namespace zelvio::audio {

namespace {

// Device clocks jitter by milliseconds from callback to callback (sound servers by more); a
// larger difference between where the run should be and where the output says it is means
// the run broke. What is left within it the echo canceller's delay search takes up.
constexpr double kMaxJitterSeconds = 0.05;

} // namespace

void PlayedAudio::startRunLocked(AudioFormat format, double playTime)
{
    ++m_run;
    m_hasRun = true;
    m_rate = format.sampleRate;
    m_runStart = playTime;
    m_written = 0;
    // Only frames of the current run are ever read, so what an earlier one left needs no
    // clearing: the output's callback is spared filling seconds of audio at every new run.
    const auto size = std::size_t(std::ceil(kKeptSeconds * format.sampleRate));
    m_ring.resize(std::max<std::size_t>(size, 1));
}

void PlayedAudio::append(const float* interleaved, std::size_t frames, AudioFormat format, double playTime)
{
    if (!format.isValid() || frames == 0)
        return;
    const std::size_t channels = std::size_t(format.channels);
    std::lock_guard lock(m_mutex);
    const double expected = m_runStart + double(m_written) / m_rate;
    if (!m_hasRun || format.sampleRate != m_rate || std::abs(playTime - expected) > kMaxJitterSeconds)
        startRunLocked(format, playTime);
    std::optional<std::size_t> lastAudible;
    const std::size_t size = m_ring.size();
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += interleaved[i * channels + c];
        const float mono = sum / float(channels);
        m_ring[std::size_t(m_written + std::int64_t(i)) % size] = mono;
        if (std::abs(mono) > kAudible)
            lastAudible = i;
    }
    if (lastAudible)
        m_lastSoundEnd = m_runStart + double(m_written + std::int64_t(*lastAudible) + 1) / m_rate;
    m_written += std::int64_t(frames);
}

void PlayedAudio::clear()
{
    std::lock_guard lock(m_mutex);
    m_hasRun = false;
    ++m_run;
    m_written = 0;
}

std::optional<PlayedAudio::Position> PlayedAudio::positionAt(double time) const
{
    std::lock_guard lock(m_mutex);
    if (!m_hasRun)
        return std::nullopt;
    return Position { m_run, (time - m_runStart) * m_rate, m_rate };
}

void PlayedAudio::read(std::uint64_t run, std::int64_t from, std::span<float> into) const
{
    std::fill(into.begin(), into.end(), 0.0f);
    std::lock_guard lock(m_mutex);
    if (!m_hasRun || run != m_run)
        return;
    const auto size = std::int64_t(m_ring.size());
    const std::int64_t oldest = std::max<std::int64_t>(0, m_written - size);
    for (std::size_t i = 0; i < into.size(); ++i) {
        const std::int64_t frame = from + std::int64_t(i);
        if (frame >= oldest && frame < m_written)
            into[i] = m_ring[std::size_t(frame % size)];
    }
}

std::optional<double> PlayedAudio::lastSoundEnd() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSoundEnd;
}

} // namespace zelvio::audio
