/*
 * Converts the system clock into seconds since 2001, and a TaskDate into a UTC QDateTime.
 */
#include "sessions/tasks/task_date.h"

#include <chrono>
#include <cmath>

namespace zelvio {

TaskDate TaskDate::now()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return fromUnixSeconds(static_cast<double>(sinceEpoch.count()) / 1e6);
}

QDateTime TaskDate::toDateTime() const
{
    // Rounds instead of truncating: 1.9996 s gives 2000 ms.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

} // namespace zelvio
