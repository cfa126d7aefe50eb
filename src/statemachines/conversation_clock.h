#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace zelvio {

// Work scheduled on the main thread. Dropping the handle cancels it.
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    virtual void cancel() = 0;
};

// The time source and timers of the voice conversation, so waits (hand-over, answer delivery,
// processing feedback, ready-tone latency) can be driven by a test clock.
class ConversationClock {
public:
    virtual ~ConversationClock() = default;

    // Monotonic.
    virtual std::chrono::milliseconds now() const = 0;
    // Runs `work` once after `delay`, unless cancelled or `context` is destroyed first.
    virtual std::unique_ptr<ScheduledWork> schedule(std::chrono::milliseconds delay, QObject* context,
                                                    std::function<void()> work) = 0;
    // Runs `work` every `interval` until cancelled or `context` is destroyed.
    virtual std::unique_ptr<ScheduledWork> repeat(std::chrono::milliseconds interval, QObject* context,
                                                  std::function<void()> work) = 0;

    // Qt timers on the main thread and a monotonic clock.
    static ConversationClock& system();
};

} // namespace zelvio
