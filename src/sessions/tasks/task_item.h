#pragma once

#include "sessions/tasks/task_date.h"
#include "sessions/tasks/task_priority.h"
#include "sessions/tasks/task_status.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace zelvio {

// One task of a session's checklist. A plain value: copies are independent, and two tasks are
// equal only when every field is, `isRunning` included (the store relies on that to tell
// whether its list really changed). A task is identified by `id` alone.
struct TaskItem {
    QUuid id;
    QString title;
    TaskStatus status = TaskStatus::Pending;
    TaskPriority priority = TaskPriority::None;
    TaskDate createdAt;
    std::optional<TaskDate> completedAt;
    std::optional<TaskDate> verifiedAt;
    std::optional<QString> notes;
    // Handed to the agent and being worked on; kept in memory only, never written.
    bool isRunning = false;

    bool isCompleted() const { return status == TaskStatus::Done || status == TaskStatus::Verified; }

    friend bool operator==(const TaskItem&, const TaskItem&) = default;
};

} // namespace zelvio
