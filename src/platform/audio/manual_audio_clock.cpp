/*
 * Keeps time as a plain number under a mutex; advance() and wake() change what waitUntil() checks,
 * then notify it.
 */
#include "platform/audio/manual_audio_clock.h"

namespace zelvio::audio {

AudioClock::Duration ManualAudioClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualAudioClock::waitUntil(Duration deadline)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_woken || m_now >= deadline; });
    // A wake() with nobody waiting is kept and ends the next wait at once, then is used up here.
    m_woken = false;
}

void ManualAudioClock::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

void ManualAudioClock::advance(Duration by)
{
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    m_changed.notify_all();
}

} // namespace zelvio::audio
