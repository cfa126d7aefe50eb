#pragma once

#include <QObject>
#include <chrono>
#include <functional>

namespace zelvio {

// Runs `work` on the main thread after `delay`, unless `context` is destroyed first. The
// session layer takes its waits through one of these so that tests can drive time.
using ScheduleFunction = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;

// The real one: a single-shot timer.
ScheduleFunction timerScheduler();

} // namespace zelvio
