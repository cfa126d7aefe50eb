/*
 * Keeps one session's tasks in memory and mirrors them to a JSON file in the project's
 * .zelvio/tasks folder. The constructor that takes a project path builds the file path and loads
 * the list; without a path, load and save do nothing. An edit alters m_tasks, emits tasksChanged
 * and then writes the whole list, except that the running mark is not written. A save prepares the
 * folders, moves an unreadable file aside, encodes the tasks and replaces the file. load sets
 * m_fileUnreadable when content cannot be read or decoded, and the next save acts on it.
 */
#include "sessions/tasks/task_store.h"

#include "core/capped_file.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "sessions/tasks/task_file.h"
#include "sessions/tasks/task_sections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {

namespace {

constexpr auto zelvioFolderName = "/.zelvio";
constexpr auto tasksFolderName = "/.zelvio/tasks";

} // namespace

TaskStore::TaskStore(QObject* parent)
    : QObject(parent)
    , m_clock(&TaskDate::now)
{
}

TaskStore::TaskStore(const QString& projectPath, const QUuid& sessionId, QObject* parent, Clock clock)
    : QObject(parent)
    , m_projectPath(QDir::cleanPath(projectPath))
    , m_clock(clock ? std::move(clock) : Clock(&TaskDate::now))
{
    m_filePath = m_projectPath + QLatin1String(tasksFolderName) + QLatin1Char('/') + upperUuidText(sessionId)
        + QStringLiteral(".json");
    // Runs inside the constructor, so the tasksChanged it may emit comes before a caller can
    // connect. Read the list once after construction.
    load();
}

// An empty clock falls back to the system time, because the other methods call m_clock without
// checking it.
void TaskStore::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(&TaskDate::now);
}

int TaskStore::pendingCount() const
{
    return static_cast<int>(std::count_if(m_tasks.cbegin(), m_tasks.cend(),
                                          [](const TaskItem& task) { return task.status == TaskStatus::Pending; }));
}

// The pointer leads into m_tasks and holds only until the list changes, so callers do not use it
// after notifyChanged(), whose slots may edit the list. Null when no task has the id.
TaskItem* TaskStore::findTask(const QUuid& id)
{
    const auto found = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const TaskItem& task) { return task.id == id; });
    return found == m_tasks.end() ? nullptr : &*found;
}

void TaskStore::notifyChanged()
{
    emit tasksChanged();
}

void TaskStore::replaceTasks(QList<TaskItem> tasks)
{
    // An equal list emits nothing, so a move that changes no position stays silent.
    if (tasks == m_tasks)
        return;
    m_tasks = std::move(tasks);
    notifyChanged();
}

void TaskStore::addTask(const QString& title)
{
    TaskItem task;
    task.id = QUuid::createUuid();
    task.title = title;
    task.status = TaskStatus::Pending;
    task.priority = TaskPriority::None;
    task.createdAt = m_clock();
    m_tasks.append(std::move(task));
    notifyChanged();
    save();
}

void TaskStore::cycleStatus(const QUuid& id)
{
    TaskItem* task = findTask(id);
    if (!task)
        return;
    task->status = nextStatus(task->status);
    task->isRunning = false;
    // The times follow the new status. Done at 100 sets completedAt to 100; verified at 200 adds
    // verifiedAt and keeps completedAt; the next step, back to pending, clears both.
    switch (task->status) {
    case TaskStatus::Pending:
        task->completedAt.reset();
        task->verifiedAt.reset();
        break;
    case TaskStatus::Done:
        task->completedAt = m_clock();
        task->verifiedAt.reset();
        break;
    case TaskStatus::Verified:
        task->verifiedAt = m_clock();
        break;
    }
    notifyChanged();
    save();
}

void TaskStore::deleteTask(const QUuid& id)
{
    if (m_tasks.removeIf([&](const TaskItem& task) { return task.id == id; }) > 0)
        notifyChanged();
    // Saves even when no task matched; only the signal depends on a removal.
    save();
}

void TaskStore::updateTitle(const QUuid& id, const QString& title)
{
    TaskItem* task = findTask(id);
    if (!task)
        return;
    task->title = title;
    notifyChanged();
    save();
}

void TaskStore::setPriority(const QUuid& id, TaskPriority priority)
{
    TaskItem* task = findTask(id);
    if (!task)
        return;
    task->priority = priority;
    notifyChanged();
    save();
}

void TaskStore::updateNotes(const QUuid& id, const std::optional<QString>& notes)
{
    TaskItem* task = findTask(id);
    if (!task)
        return;
    // Notes of nothing but white space are stored as no notes, so the file then has no "notes"
    // member.
    const QString trimmed = notes ? notes->trimmed() : QString();
    task->notes = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    notifyChanged();
    save();
}

void TaskStore::setRunning(const QUuid& id, bool running)
{
    TaskItem* task = findTask(id);
    if (!task)
        return;
    task->isRunning = running;
    // No save() here: the running mark is not part of the file.
    notifyChanged();
}

void TaskStore::movePendingTasks(const QList<int>& offsets, int destination)
{
    const QList<TaskItem> pending = pendingTasksByPriority(m_tasks);
    const int count = static_cast<int>(pending.size());
    const std::set<int> moving = [&] {
        std::set<int> valid;
        // Offsets outside the pending list are dropped, and the set removes duplicates.
        for (int offset : offsets) {
            if (offset >= 0 && offset < count)
                valid.insert(offset);
        }
        return valid;
    }();
    // Counts gaps in the list as it stood before the move: 0 is the front, `count` the end.
    destination = std::clamp(destination, 0, count);

    // As a list move does: the moved tasks keep their relative order and land just before the
    // task that stood at the destination.
    QList<TaskItem> moved;
    QList<TaskItem> staying;
    // Each moved task that stood before the destination takes one place away from `staying`. With
    // A B C D, offset 0 and destination 2, insertAt drops to 1 and B C D becomes B A C D: A lands
    // before C.
    int insertAt = destination;
    for (int index = 0; index < count; ++index) {
        if (moving.contains(index)) {
            moved.append(pending.at(index));
            if (index < destination)
                --insertAt;
        } else {
            staying.append(pending.at(index));
        }
    }
    QList<TaskItem> reordered = staying.mid(0, insertAt);
    reordered.append(moved);
    reordered.append(staying.mid(insertAt));

    // Done and verified tasks go behind all pending ones, in their stored order.
    for (const TaskItem& task : m_tasks) {
        if (task.status != TaskStatus::Pending)
            reordered.append(task);
    }
    replaceTasks(std::move(reordered));
    save();
}

void TaskStore::clearTasks(TaskStatus status)
{
    if (m_tasks.removeIf([&](const TaskItem& task) { return task.status == status; }) > 0)
        notifyChanged();
    save();
}

QJsonArray TaskStore::exportTasks() const
{
    return TaskFile::dictionaries(m_tasks);
}

Result<Ok, QString> TaskStore::prepareFolder()
{
    // Parent first, since mkdir makes one level at a time. The project folder itself is not
    // created.
    for (const char* folder : { zelvioFolderName, tasksFolderName }) {
        const QString path = m_projectPath + QLatin1String(folder);
        if (QFileInfo(path).isSymLink())
            return Failure(QStringLiteral("%1 is a symbolic link; refusing to write through it").arg(path));
        // Our own folders are ours alone, whatever mode a checkout shipped them with.
        const QByteArray encoded = QFile::encodeName(path);
        // An existing entry is fine at this point; if it is not a folder, O_DIRECTORY makes the
        // open below fail.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return Failure(QStringLiteral("cannot create the folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Failure(QStringLiteral("%1 is a symbolic link or not a folder; refusing to write through it").arg(path));
        struct stat info {};
        // Mode check and change go through the descriptor, so they apply to the very folder that
        // was opened, even if the path changes meanwhile. The mask includes the setuid, setgid and
        // sticky bits: 02700 does not count as 0700 and is reset.
        const bool isPrivate = ::fstat(fd, &info) == 0 && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
        // Compares pointers, not text, which works because the loop runs over these same
        // constants.
        if (isPrivate && folder == zelvioFolderName)
            keepOutOfGit(fd);
        ::close(fd);
        if (!isPrivate)
            return Failure(QStringLiteral("cannot restrict the folder %1 to its owner").arg(path));
    }
    if (QFileInfo(m_filePath).isSymLink())
        return Failure(QStringLiteral("%1 is a symbolic link; refusing to write through it").arg(m_filePath));
    return Ok {};
}

void TaskStore::keepOutOfGit(int zelvioFolder)
{
    // Task files are Zelvio's, not the project's: an ignore file inside our own folder keeps
    // them out of `git status` and `git add -A` without touching the repository's own
    // configuration. One that is already there (the project's own) is left as it is.
    const int fd = ::openat(zelvioFolder, ".gitignore", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail when the file exists. Other failures are passed over too, as
    // saving does not depend on the ignore file.
    if (fd < 0)
        return;
    static constexpr char everything[] = "*\n";
    if (::write(fd, everything, sizeof everything - 1) != ssize_t(sizeof everything - 1))
        qCWarning(lcTaskStore, "Could not write the ignore file of %s", qUtf8Printable(m_projectPath + QLatin1String(zelvioFolderName)));
    ::close(fd);
}

Result<Ok, QString> TaskStore::setUnreadableFileAside()
{
    if (!m_fileUnreadable)
        return Ok {};
    // The file has gone since the load, so there is nothing left to keep.
    if (!QFileInfo::exists(m_filePath)) {
        m_fileUnreadable = false;
        return Ok {};
    }
    const QString stamp = m_clock().toDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_filePath + QStringLiteral(".corrupt-") + stamp;
    // A name already taken gets "-1", then "-2" and so on. The link test is needed because
    // exists() follows links and is false for a dangling one.
    for (int attempt = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++attempt)
        aside = m_filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(attempt);
    // On failure m_fileUnreadable stays set, so this save stops before writing and the next one
    // tries the move again.
    if (!QFile::rename(m_filePath, aside))
        return Failure(QStringLiteral("cannot move the unreadable task file %1 aside; not overwriting it").arg(m_filePath));
    qCCritical(lcTaskStore, "Unreadable task file kept as %s", qUtf8Printable(aside));
    m_fileUnreadable = false;
    return Ok {};
}

// A failed write does not undo the change in memory. As the whole list is written each time, the
// next successful save includes it.
void TaskStore::save()
{
    if (m_filePath.isEmpty())
        return;
    const Result<Ok, QString> written = writeFile();
    if (written)
        return;
    qCCritical(lcTaskStore, "Error saving tasks: %s", qUtf8Printable(written.error()));
    emit saveFailed(written.error());
}

Result<Ok, QString> TaskStore::writeFile()
{
    if (auto prepared = prepareFolder(); !prepared)
        return prepared;
    // Has to come before the commit below, which would replace the unreadable file.
    if (auto aside = setUnreadableFileAside(); !aside)
        return aside;

    const Result<QByteArray, QString> bytes = TaskFile::encode(m_tasks);
    if (!bytes)
        return Failure(bytes.error());
    // QSaveFile writes to a temporary file and commit() renames it over the target. Any return
    // before that leaves the old file whole.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(file.errorString());
    // Not the mode a shipped file had: the task list is the user's own.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*bytes) != bytes->size() || !file.commit())
        return Failure(file.errorString());
    return Ok {};
}

void TaskStore::load()
{
    if (m_filePath.isEmpty())
        return;
    // A link leaves the list empty. prepareFolder makes the same check, so a save does not go
    // through the link either.
    for (const char* folder : { zelvioFolderName, tasksFolderName }) {
        const QString path = m_projectPath + QLatin1String(folder);
        if (QFileInfo(path).isSymLink()) {
            qCCritical(lcTaskStore, "Error loading tasks: %s is a symbolic link; refusing to read through it",
                       qUtf8Printable(path));
            return;
        }
    }
    const QFileInfo info(m_filePath);
    if (info.isSymLink()) {
        qCCritical(lcTaskStore, "Error loading tasks: %s is a symbolic link; refusing to read through it",
                   qUtf8Printable(m_filePath));
        return;
    }
    // No file yet is the normal state of a new session: an empty list and nothing logged.
    if (!info.exists())
        return;

    // A checkout can ship anything as its task file: a huge one is kept aside, unread.
    const auto bytes = CappedFile::read(m_filePath);
    if (!bytes) {
        m_fileUnreadable = true;
        qCCritical(lcTaskStore, "Error loading tasks: %s", qUtf8Printable(bytes.error()));
        return;
    }
    if (!bytes.value())
        return;
    const Result<QList<TaskItem>, QString> tasks = TaskFile::decode(*bytes.value());
    if (!tasks) {
        // One bad record is enough to get here. The list stays empty, and the flag makes the next
        // save keep the old file under another name.
        m_fileUnreadable = true;
        qCCritical(lcTaskStore, "Error loading tasks: %s", qUtf8Printable(tasks.error()));
        return;
    }
    // Replaces the list without saving, so loading alone does not rewrite the file.
    replaceTasks(tasks.value());
    qCDebug(lcTaskStore, "Loaded %lld tasks", static_cast<long long>(m_tasks.size()));
}

} // namespace zelvio
