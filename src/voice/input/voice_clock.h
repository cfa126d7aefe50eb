#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace zelvio {

// A scheduled task that can be called off before it runs. Main thread only.
class VoiceTimer {
public:
    void cancel() { m_isCancelled = true; }
    bool isCancelled() const { return m_isCancelled; }

private:
    bool m_isCancelled = false;
};

// The time base of the voice services: every wait (silence after speech, watchdog, restart
// delays, finalisation limit) is scheduled here, so tests move time on instead of sleeping.
// Main thread only; tasks run on the main thread and never after their context is gone.
class VoiceClock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~VoiceClock() = default;
    virtual TimePoint now() const = 0;
    virtual std::shared_ptr<VoiceTimer> schedule(Duration delay, QObject* context, std::function<void()> task) = 0;

    static std::shared_ptr<VoiceClock> steady();
};

// Real time: QTimer on the main thread.
class SteadyVoiceClock final : public VoiceClock {
public:
    TimePoint now() const override;
    std::shared_ptr<VoiceTimer> schedule(Duration delay, QObject* context, std::function<void()> task) override;
};

// Seconds as a clock duration; negative, non-finite or absurd values are clamped, so a bad
// setting can never overflow a timer.
VoiceClock::Duration voiceSeconds(double seconds);
double secondsBetween(VoiceClock::TimePoint from, VoiceClock::TimePoint to);

} // namespace zelvio
