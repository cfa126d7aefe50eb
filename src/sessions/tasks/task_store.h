#pragma once

#include "core/result.h"
#include "sessions/tasks/task_item.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio {

// The task list of one session, kept in "<working directory>/.zelvio/tasks/<SESSION-ID>.json".
// The store is the file's only writer: views and the agent's task tools change the list
// through the operations below, each of which rewrites the whole file at once (atomically).
// The file is read once, at creation; after that memory is the truth.
//
// Main thread only.
class TaskStore : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<TaskDate()>;

    // A store that never reads or writes a file.
    explicit TaskStore(QObject* parent = nullptr);
    // Reads the session's task file, when there is one.
    TaskStore(const QString& projectPath, const QUuid& sessionId, QObject* parent = nullptr, Clock clock = {});

    const QList<TaskItem>& tasks() const { return m_tasks; }
    int pendingCount() const;
    // Empty for a store without a file.
    QString filePath() const { return m_filePath; }

    // Appends a pending task without priority; the title is taken as given, empty included.
    void addTask(const QString& title);
    void cycleStatus(const QUuid& id);
    // Removes every task with the id.
    void deleteTask(const QUuid& id);
    void updateTitle(const QUuid& id, const QString& title);
    void setPriority(const QUuid& id, TaskPriority priority);
    // Trimmed; nothing, or nothing left after trimming, removes the notes.
    void updateNotes(const QUuid& id, const std::optional<QString>& notes);
    // In memory only: the file does not change.
    void setRunning(const QUuid& id, bool running);
    // Offsets and destination count positions in the pending tasks as the list shows them
    // (by priority, then stored order); the destination is the position before which the
    // moved tasks go, counted before the move. Out-of-range offsets are ignored and the
    // destination is clamped to the list.
    void movePendingTasks(const QList<int>& offsets, int destination);
    void clearTasks(TaskStatus status);

    // One dictionary per task, in list order, for the agent's task tools.
    QJsonArray exportTasks() const;

    void setClock(Clock clock);

signals:
    void tasksChanged();
    // A change could not be written (it stays in memory); `reason` says why, in English.
    void saveFailed(const QString& reason);

private:
    void load();
    // Writes the list, logging and announcing a failure.
    void save();
    Result<Ok, QString> writeFile();
    void notifyChanged();
    // Replaces the list, telling observers only when it differs element by element.
    void replaceTasks(QList<TaskItem> tasks);
    TaskItem* findTask(const QUuid& id);
    // Fails when the task folders are symbolic links (they could lead out of the project)
    // or cannot be created.
    Result<Ok, QString> prepareFolder();
    void keepOutOfGit(int zelvioFolder);
    // Keeps a file we could not read under another name before the first write replaces it.
    Result<Ok, QString> setUnreadableFileAside();

    QList<TaskItem> m_tasks;
    QString m_projectPath;
    QString m_filePath;
    Clock m_clock;
    bool m_fileUnreadable = false;
};

} // namespace zelvio
