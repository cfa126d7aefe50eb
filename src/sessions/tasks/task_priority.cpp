/*
 * Maps a task's priority to its stored number, label and colours, and a stored number back to a
 * priority.
 */
#include "sessions/tasks/task_priority.h"

namespace zelvio {

int rawValue(TaskPriority priority)
{
    return static_cast<int>(priority);
}

std::optional<TaskPriority> taskPriorityFromRaw(qint64 raw)
{
    switch (raw) {
    case 1:
        return TaskPriority::High;
    case 2:
        return TaskPriority::Medium;
    case 3:
        return TaskPriority::None;
    // Refused instead of cast, so a 0 or 4 from a file cannot become a priority;
    // TaskFile::readRecord turns the empty result into an error.
    default:
        return std::nullopt;
    }
}

QString priorityLabel(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::High:
        return QStringLiteral("P1");
    case TaskPriority::Medium:
        return QStringLiteral("P2");
    case TaskPriority::None:
        return QString();
    }
    // Reached only by a value that is no enumerator.
    return QString();
}

TaskColor priorityColor(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::High:
        return TaskColor::Red;
    case TaskPriority::Medium:
        return TaskColor::Orange;
    case TaskPriority::None:
        return TaskColor::Clear;
    }
    return TaskColor::Clear;
}

// Differs from priorityColor only for None: the symbol keeps a visible colour where the mark is
// transparent.
TaskColor priorityIconColor(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::High:
        return TaskColor::Red;
    case TaskPriority::Medium:
        return TaskColor::Orange;
    case TaskPriority::None:
        return TaskColor::Secondary;
    }
    return TaskColor::Secondary;
}

} // namespace zelvio
