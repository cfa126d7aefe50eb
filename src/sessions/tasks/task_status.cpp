/*
 * Maps a task's status to its stored number, the next status, an icon name and a colour. Numbers
 * from outside enter through taskStatusFromRaw, which checks them.
 */
#include "sessions/tasks/task_status.h"

namespace zelvio {

int rawValue(TaskStatus status)
{
    return static_cast<int>(status);
}

std::optional<TaskStatus> taskStatusFromRaw(qint64 raw)
{
    switch (raw) {
    case 0:
        return TaskStatus::Pending;
    case 1:
        return TaskStatus::Done;
    case 2:
        return TaskStatus::Verified;
    // A number such as 3 or -1 gives nothing, so the caller has to handle it; TaskFile::readRecord
    // reports it as an error.
    default:
        return std::nullopt;
    }
}

TaskStatus nextStatus(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Pending:
        return TaskStatus::Done;
    case TaskStatus::Done:
        return TaskStatus::Verified;
    case TaskStatus::Verified:
        return TaskStatus::Pending;
    }
    // Reached only by a value outside the enumerators; it then starts over as pending.
    return TaskStatus::Pending;
}

QString statusIcon(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Pending:
        return QStringLiteral("circle");
    case TaskStatus::Done:
        return QStringLiteral("checkmark.circle.fill");
    case TaskStatus::Verified:
        return QStringLiteral("checkmark.seal.fill");
    }
    // An unknown value has no symbol name, so the result is empty.
    return QString();
}

TaskColor statusColor(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Pending:
        return TaskColor::Secondary;
    case TaskStatus::Done:
        return TaskColor::Green;
    case TaskStatus::Verified:
        return TaskColor::Blue;
    }
    return TaskColor::Secondary;
}

} // namespace zelvio
