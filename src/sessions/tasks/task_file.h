#pragma once

#include "core/result.h"
#include "sessions/tasks/task_item.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace zelvio {

// The JSON forms of tasks: the task file (a compact array of records, members in a fixed
// order, times as seconds since 2001), its older form with "isCompleted" in place of
// "status", and the dictionary form handed to the agent (snake-case keys, 1970 epoch, every
// key present).
class TaskFile {
public:
    TaskFile() = delete;

    // One record; the error text names the member that failed.
    static Result<TaskItem, QString> readRecord(const QJsonObject& object);
    // The whole file: one bad record makes the whole file unreadable.
    static Result<QList<TaskItem>, QString> decode(const QByteArray& bytes);

    // Fails only for a time that JSON cannot hold (an infinity or NaN).
    static Result<QByteArray, QString> encodeRecord(const TaskItem& task);
    static Result<QByteArray, QString> encode(const QList<TaskItem>& tasks);

    static QJsonObject dictionary(const TaskItem& task);
    static QJsonArray dictionaries(const QList<TaskItem>& tasks);
};

} // namespace zelvio
