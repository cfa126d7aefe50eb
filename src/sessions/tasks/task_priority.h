#pragma once

#include "sessions/tasks/task_color.h"

#include <QString>
#include <array>
#include <optional>

namespace zelvio {

// The priority flag of a task. Raw values start at 1; the file holds them.
enum class TaskPriority {
    High = 1,
    Medium = 2,
    None = 3,
};

// High, medium, none: also the order in which tasks are sorted by priority.
inline constexpr std::array<TaskPriority, 3> allTaskPriorities { TaskPriority::High, TaskPriority::Medium,
                                                                  TaskPriority::None };

int rawValue(TaskPriority priority);
// 1, 2 and 3 only.
std::optional<TaskPriority> taskPriorityFromRaw(qint64 raw);

// "P1", "P2", or empty for none.
QString priorityLabel(TaskPriority priority);
// Colour of the priority mark: nothing visible for none.
TaskColor priorityColor(TaskPriority priority);
// Colour of an open task's status symbol: grey for none.
TaskColor priorityIconColor(TaskPriority priority);

} // namespace zelvio
