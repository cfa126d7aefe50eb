#pragma once

#include "sessions/tasks/task_color.h"

#include <QString>
#include <optional>

namespace zelvio {

// The three-step life of a task. The integer is what the task file holds.
enum class TaskStatus {
    Pending = 0,
    Done = 1,
    Verified = 2,
};

int rawValue(TaskStatus status);
// 0, 1 and 2 only.
std::optional<TaskStatus> taskStatusFromRaw(qint64 raw);

// pending -> done -> verified -> pending.
TaskStatus nextStatus(TaskStatus status);

// Symbol name of the status ("circle", "checkmark.circle.fill", "checkmark.seal.fill").
QString statusIcon(TaskStatus status);
TaskColor statusColor(TaskStatus status);

} // namespace zelvio
