#pragma once

#include "sessions/tasks/task_item.h"

#include <QString>
#include <functional>

namespace zelvio {

class TaskStore;

// The prompt that hands a task to the agent: what to do, the notes as context when there are
// any, and the request for a summary of how to verify the result.
QString taskRunPrompt(const TaskItem& task);

// What the Tasks tab does when the user runs a task: marks it running in `store` (the row shows
// a spinner until its status changes) and hands the prompt to `sendPrompt`, which delivers it to
// the session's agent. An empty `sendPrompt` leaves the task as it was.
void runTask(TaskStore& store, const TaskItem& task, const std::function<void(const QString& prompt)>& sendPrompt);

} // namespace zelvio
