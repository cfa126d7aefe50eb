#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvio::audio {

// The time base of a file-backed audio device. The device thread reads now() and sleeps in
// waitUntil(); tests drive a ManualAudioClock instead of waiting for real time to pass.
class AudioClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~AudioClock() = default;
    virtual Duration now() const = 0;
    // Blocks until now() reaches `deadline` or wake() is called, whichever comes first.
    virtual void waitUntil(Duration deadline) = 0;
    // Ends a waitUntil() early, so that its caller looks at its work again.
    virtual void wake() = 0;
};

// Real time, from the monotonic clock.
class SteadyAudioClock final : public AudioClock {
public:
    Duration now() const override;
    void waitUntil(Duration deadline) override;
    void wake() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
};

} // namespace zelvio::audio
