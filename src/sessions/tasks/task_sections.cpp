/*
 * Filters and sorts copies of the task list; the list passed in is not changed.
 */
#include "sessions/tasks/task_sections.h"

#include <algorithm>

namespace zelvio {

QList<TaskItem> pendingTasksByPriority(const QList<TaskItem>& tasks)
{
    QList<TaskItem> pending = tasksWithStatus(tasks, TaskStatus::Pending);
    // High has raw value 1 and sorts first. Priorities 3, 1, 2, 1 become 1, 1, 2, 3, both 1s in
    // stored order.
    std::stable_sort(pending.begin(), pending.end(), [](const TaskItem& a, const TaskItem& b) {
        return rawValue(a.priority) < rawValue(b.priority);
    });
    return pending;
}

QList<TaskItem> tasksWithStatus(const QList<TaskItem>& tasks, TaskStatus status)
{
    QList<TaskItem> result;
    for (const TaskItem& task : tasks) {
        if (task.status == status)
            result.append(task);
    }
    return result;
}

} // namespace zelvio
