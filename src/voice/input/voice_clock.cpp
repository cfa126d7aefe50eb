/*
 * Supplies the real-time clock and the conversions between seconds and clock durations. A
 * scheduled task and its caller share one VoiceTimer, whose flag is read when the QTimer fires.
 */
#include "voice/input/voice_clock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zelvio {

std::shared_ptr<VoiceClock> VoiceClock::steady()
{
    static const std::shared_ptr<VoiceClock> clock = std::make_shared<SteadyVoiceClock>();
    return clock;
}

VoiceClock::TimePoint SteadyVoiceClock::now() const
{
    return std::chrono::steady_clock::now();
}

std::shared_ptr<VoiceTimer> SteadyVoiceClock::schedule(Duration delay, QObject* context, std::function<void()> task)
{
    auto timer = std::make_shared<VoiceTimer>();
    // Rounded up so that a wait is not cut short: 0.2 ms becomes 1 ms. A negative delay becomes
    // zero.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    QTimer::singleShot(milliseconds, context, [timer, task = std::move(task)] {
        if (!timer->isCancelled())
            task();
    });
    return timer;
}

VoiceClock::Duration voiceSeconds(double seconds)
{
    // A day is far beyond any wait of the voice services and far inside the range of a timer.
    constexpr double kLongest = 86400.0;
    // Infinity gives no wait at all, not the longest one; only finite values are capped at a day.
    if (!std::isfinite(seconds) || seconds <= 0)
        return VoiceClock::Duration::zero();
    return std::chrono::duration_cast<VoiceClock::Duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double secondsBetween(VoiceClock::TimePoint from, VoiceClock::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace zelvio
