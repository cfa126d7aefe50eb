/*
 * Builds the prompt for a task and starts its run by marking it in the store and sending the
 * prompt.
 */
#include "sessions/tasks/task_run_prompt.h"

#include "sessions/tasks/task_store.h"

#include <QStringList>

namespace zelvio {

QString taskRunPrompt(const TaskItem& task)
{
    QStringList parts;
    parts << QStringLiteral("Execute the following task:");
    parts << QStringLiteral("Task: ") + task.title;
    // Empty notes add no "Context" block.
    if (task.notes && !task.notes->isEmpty())
        parts << QStringLiteral("Context:\n") + *task.notes;
    parts << QStringLiteral("When done, provide a brief summary of what was accomplished and how to test/verify it.");
    return parts.join(QStringLiteral("\n\n"));
}

void runTask(TaskStore& store, const TaskItem& task, const std::function<void(const QString& prompt)>& sendPrompt)
{
    if (!sendPrompt)
        return;
    // Marked first, so whatever sendPrompt sets off already finds the task running.
    store.setRunning(task.id, true);
    sendPrompt(taskRunPrompt(task));
}

} // namespace zelvio
