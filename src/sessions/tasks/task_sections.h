#pragma once

#include "sessions/tasks/task_item.h"

#include <QList>

namespace zelvio {

// Open tasks as the task list shows them: by priority (high, medium, none), tasks of equal
// priority in their stored order. Reordering counts positions in this list.
QList<TaskItem> pendingTasksByPriority(const QList<TaskItem>& tasks);

// Tasks of one status in their stored order.
QList<TaskItem> tasksWithStatus(const QList<TaskItem>& tasks, TaskStatus status);

} // namespace zelvio
