/*
 * Wraps Qt's single-shot timer in a stateless lambda; the work is moved into it.
 */
#include "sessions/session_scheduler.h"

#include <QTimer>

namespace zelvio {

ScheduleFunction timerScheduler()
{
    return [](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
        QTimer::singleShot(delay, context, std::move(work));
    };
}

} // namespace zelvio
