#include "platform/audio/audio_clock.h"

#include <algorithm>

namespace zelvio::audio {

AudioClock::Duration SteadyAudioClock::now() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyAudioClock::waitUntil(Duration deadline)
{
    // Nothing to wait for still means looking again now and then, never an endless wait.
    deadline = std::min(deadline, now() + std::chrono::hours(1));
    std::unique_lock lock(m_mutex);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    m_changed.wait_until(lock, until, [this] { return m_woken; });
    m_woken = false;
}

void SteadyAudioClock::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

} // namespace zelvio::audio
