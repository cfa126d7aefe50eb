// The task store against real files in a temporary project folder, with a clock the test sets.

#include "sessions/tasks/task_store.h"

#include "core/uuid_text.h"
#include "sessions/tasks/task_file.h"
#include "sessions/tasks/task_run_prompt.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zelvio;

namespace {

// Drives the task store through its public operations and compares three views of the result: the
// list in memory, the JSON file on disk and the signals sent. The fixture gives each test its own
// project folder, a fixed session id and a clock the test can move, and it decodes the file
// without going through the store under test. A test that needs a particular file or folder on
// disk plants it before building the store that has to load it. Helpers for raw bytes and for
// titles keep the comparisons short.
const QUuid sessionId = *uuidFromText(QStringLiteral("0F2D6E1A-1111-4B7C-9D3E-ABCDEF012345"));

// A file that cannot be opened gives the same empty array as an empty file, so a test that needs
// to know the difference asks QFileInfo::exists instead.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the parent folders first, because QFile::open does not. The assertion needs a void
// function, and its failure leaves only this helper, not the calling test. The file is closed when
// it goes out of scope, so the bytes are written out by the time the function returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps order and duplicates, so comparing the result checks the order of the tasks as well as
// which ones are there.
QStringList titles(const QList<TaskItem>& tasks)
{
    QStringList result;
    for (const TaskItem& task : tasks)
        result << task.title;
    return result;
}

class TaskStoreTest : public ::testing::Test {
protected:
    // Must stay above taskFile, whose initialiser reads it: members are initialised in the order
    // they are declared.
    QString project = test::makeTempDir(QStringLiteral("project"));
    // The file name is the session id in upper case, written out in full so that a change in how
    // the store names its file fails the path check.
    QString taskFile = project + QStringLiteral("/.zelvio/tasks/0F2D6E1A-1111-4B7C-9D3E-ABCDEF012345.json");
    // The time the store's clock reports, in reference seconds. A half is exact in a double, so
    // tests can compare it with plain equality.
    double nowSeconds = 760000000.5;

    std::unique_ptr<TaskStore> makeStore()
    {
        // The clock reads nowSeconds each time it is called, so assigning the field also moves the
        // time for a store that already exists. It captures the fixture, which therefore has to
        // outlive the store.
        return std::make_unique<TaskStore>(project, sessionId, nullptr,
                                           [this] { return TaskDate::fromReferenceSeconds(nowSeconds); });
    }

    // Reads the file afresh on each call. A file that does not decode gives an empty list instead
    // of an error; the checks that use this expect at least one task, so such a file still fails
    // them.
    QList<TaskItem> fileTasks() const
    {
        const auto tasks = TaskFile::decode(readFile(taskFile));
        return tasks.ok() ? tasks.value() : QList<TaskItem> {};
    }
};

TEST_F(TaskStoreTest, StartsEmptyAndCreatesItsFoldersAtTheFirstChange)
{
    auto store = makeStore();
    EXPECT_TRUE(store->tasks().isEmpty());
    // Building a store and reading its list must leave the project untouched; the folder may
    // appear only with a change.
    EXPECT_FALSE(QFileInfo::exists(project + "/.zelvio"));
    EXPECT_EQ(store->filePath(), taskFile);

    store->addTask(QString());
    // Titles are stored as given: an empty one is accepted, outer spaces stay and equal titles are
    // separate tasks, told apart by id alone.
    store->addTask(QStringLiteral(" same "));
    store->addTask(QStringLiteral(" same "));
    ASSERT_EQ(store->tasks().size(), 3);
    EXPECT_EQ(titles(store->tasks()), (QStringList { "", " same ", " same " }));
    const TaskItem& last = store->tasks().last();
    EXPECT_EQ(last.status, TaskStatus::Pending);
    EXPECT_EQ(last.priority, TaskPriority::None);
    EXPECT_EQ(last.createdAt.referenceSeconds(), 760000000.5);
    EXPECT_NE(store->tasks().at(1).id, last.id);
    EXPECT_EQ(fileTasks(), store->tasks());

    // A second store for the same session reads what the first wrote.
    EXPECT_EQ(makeStore()->tasks(), store->tasks());
}

// The task files are Zelvio's own: the real git does not list them in the project's status
// (so `git add -A` leaves them out) while the repository's own configuration stays as it
// was, and they are private whatever modes a checkout shipped their folders and file with.
TEST_F(TaskStoreTest, TaskFilesStayOutOfGitAndPrivate)
{
    // Runs git in the project folder and returns what it prints. Pointing core.hooksPath at
    // /dev/null keeps hooks set up on the machine from running. The output is complete only once
    // the process has finished, hence the wait, which is limited to 15 seconds.
    const auto git = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(project);
        process.start(QStringLiteral("git"), QStringList { "-c", "core.hooksPath=/dev/null" } + arguments);
        process.waitForFinished(15000);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    git({ "init", "-q" });
    // Taken after init, so the later comparison shows only what the store might have added.
    const QByteArray config = readFile(project + "/.git/config");
    // The modes are set with chmod because those given at creation are reduced by the umask, while
    // chmod applies them exactly. The folders thus start open to everyone.
    QDir().mkpath(project + "/.zelvio/tasks");
    ::chmod(QFile::encodeName(project + "/.zelvio").constData(), 0777);
    ::chmod(QFile::encodeName(project + "/.zelvio/tasks").constData(), 0777);
    writeFile(taskFile, "[]");
    ::chmod(QFile::encodeName(taskFile).constData(), 0666);

    makeStore()->addTask(QStringLiteral("mine"));

    // With --untracked-files=all git names each untracked file, even inside untracked folders, so
    // a single task file that is not ignored would show up here.
    EXPECT_EQ(git({ "status", "--porcelain", "--untracked-files=all" }), QString());
    git({ "add", "-A" });
    // Lists the index, so this sees what the preceding add really staged.
    EXPECT_EQ(git({ "ls-files", "--cached" }), QString());
    EXPECT_EQ(readFile(project + "/.git/config"), config);
    EXPECT_FALSE(QFileInfo::exists(project + "/.gitignore"));
    // lstat describes the path itself and does not follow a link. The mask drops the file type and
    // keeps the permission bits; a failed call gives 0, which matches none of the expected modes.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    EXPECT_EQ(modeOf(project + "/.zelvio"), 0700u);
    EXPECT_EQ(modeOf(project + "/.zelvio/tasks"), 0700u);
    EXPECT_EQ(modeOf(taskFile), 0600u);
    EXPECT_EQ(titles(fileTasks()), QStringList { "mine" });

    // An ignore file the project already has in the folder is its own, and stays.
    writeFile(project + "/.zelvio/.gitignore", "tasks/\n");
    makeStore()->addTask(QStringLiteral("again"));
    EXPECT_EQ(readFile(project + "/.zelvio/.gitignore"), "tasks/\n");
}

TEST_F(TaskStoreTest, CyclingStatusFollowsTheTimeRulesAndEndsTheRunningState)
{
    auto store = makeStore();
    store->addTask(QStringLiteral("t"));
    const QUuid id = store->tasks().first().id;
    // Set once before the loop, so the first step is the one that shows cycling clears the flag;
    // the later steps check that it stays off.
    store->setRunning(id, true);

    struct Step {
        double now;
        TaskStatus status;
        std::optional<double> completedAt;
        std::optional<double> verifiedAt;
    };
    // The cycle is pending, done, verified and back to pending. Verifying at 20 keeps the
    // completion time 10; returning to pending at 30 clears both times; the next completion takes
    // the new time 40, not the old 10.
    const Step steps[] = {
        { 10, TaskStatus::Done, 10, std::nullopt },
        { 20, TaskStatus::Verified, 10, 20 },
        { 30, TaskStatus::Pending, std::nullopt, std::nullopt },
        { 40, TaskStatus::Done, 40, std::nullopt },
    };
    for (const Step& step : steps) {
        // The clock has to move before the call, because the store stamps the change with the time
        // it reads then.
        nowSeconds = step.now;
        store->cycleStatus(id);
        const TaskItem& task = store->tasks().first();
        EXPECT_EQ(task.status, step.status) << step.now;
        EXPECT_FALSE(task.isRunning) << step.now;
        // Turns an optional date into optional seconds, so a missing time is compared as missing
        // and not as 0.
        EXPECT_EQ(task.completedAt ? std::optional(task.completedAt->referenceSeconds()) : std::nullopt, step.completedAt) << step.now;
        EXPECT_EQ(task.verifiedAt ? std::optional(task.verifiedAt->referenceSeconds()) : std::nullopt, step.verifiedAt) << step.now;
        EXPECT_EQ(fileTasks(), store->tasks()) << step.now;
    }
}

TEST_F(TaskStoreTest, WhichOperationsWriteTheFile)
{
    auto store = makeStore();
    store->addTask(QStringLiteral("a"));
    const QUuid id = store->tasks().first().id;
    const QUuid unknown = QUuid::createUuid();

    struct Case {
        const char* name;
        std::function<void()> operation;
        bool writes;
    };
    // The cases share one store and run in order, so the checks after the loop see their combined
    // effect. Deleting an unknown task, clearing nothing and moving the only task to where it
    // already is still write the file, while setRunning changes the list without writing.
    const Case cases[] = {
        { "setRunning", [&] { store->setRunning(id, true); }, false },
        { "cycleStatus of an unknown id", [&] { store->cycleStatus(unknown); }, false },
        { "updateTitle of an unknown id", [&] { store->updateTitle(unknown, "x"); }, false },
        { "setPriority of an unknown id", [&] { store->setPriority(unknown, TaskPriority::High); }, false },
        { "updateNotes of an unknown id", [&] { store->updateNotes(unknown, QStringLiteral("x")); }, false },
        { "deleteTask of an unknown id", [&] { store->deleteTask(unknown); }, true },
        { "clearTasks that removes nothing", [&] { store->clearTasks(TaskStatus::Verified); }, true },
        { "updateTitle", [&] { store->updateTitle(id, QStringLiteral("  b ")); }, true },
        { "setPriority", [&] { store->setPriority(id, TaskPriority::Medium); }, true },
        { "movePendingTasks", [&] { store->movePendingTasks({ 0 }, 1); }, true },
    };
    for (const Case& c : cases) {
        // Removing the file first makes its existence afterwards proof that this operation wrote
        // it.
        QFile::remove(taskFile);
        c.operation();
        EXPECT_EQ(QFileInfo::exists(taskFile), c.writes) << c.name;
    }
    // Unlike notes, a title keeps its outer spaces. The flag set by the first case also survives
    // the later edits of title and priority.
    EXPECT_EQ(store->tasks().first().title, QStringLiteral("  b "));
    EXPECT_TRUE(store->tasks().first().isRunning);
    // The running flag never reaches the file.
    EXPECT_FALSE(fileTasks().first().isRunning);
}

TEST_F(TaskStoreTest, NotesAreTrimmedAndBlankNotesRemoved)
{
    auto store = makeStore();
    store->addTask(QStringLiteral("a"));
    const QUuid id = store->tasks().first().id;

    // The order of the rows matters: each of the two that end without notes follows one that
    // stored some, so it shows a real removal and not just notes that were never there. Only the
    // outer white space goes; the line break inside the second text stays.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        { QStringLiteral("\n  word \n\t"), QStringLiteral("word") },
        { QStringLiteral(" two\nlines "), QStringLiteral("two\nlines") },
        { QStringLiteral(" \n \n"), std::nullopt },
        { QStringLiteral("x"), QStringLiteral("x") },
        { std::nullopt, std::nullopt },
    };
    for (const auto& [given, stored] : cases) {
        store->updateNotes(id, given);
        EXPECT_EQ(store->tasks().first().notes, stored) << qPrintable(given.value_or("<none>"));
        EXPECT_EQ(fileTasks().first().notes, stored);
    }
}

TEST_F(TaskStoreTest, MovingPendingTasksCountsPositionsInTheDisplayedOrder)
{
    struct Case {
        const char* name;
        // Title, priority, status per task in stored order; '.' pending, 'd' done, 'v' verified.
        QList<std::tuple<const char*, TaskPriority, char>> tasks;
        // Row numbers among the pending tasks as displayed, higher priority first and stored order
        // within a priority; they are not indexes into the stored list.
        QList<int> offsets;
        // A gap between rows, counted before the moved rows are taken out. Moving A of A, B, C to
        // 2 puts it before C and gives B, A, C; 3 is the end.
        int destination;
        QStringList stored;
    };
    const auto none = TaskPriority::None;
    const auto high = TaskPriority::High;
    // In the two-row case the offsets 3 and 0 pick D and A, which move in row order, not in the
    // order given: B and C remain, the gap before C takes A and D, and the result is B, A, D, C.
    // In the priority case the rows read A, B, C, D, so offset 3 is D although it is stored third.
    // In the last case 7 and -1 are ignored and 99 counts as the end.
    const Case cases[] = {
        { "A to 2", { { "A", none, '.' }, { "B", none, '.' }, { "C", none, '.' } }, { 0 }, 2, { "B", "A", "C" } },
        { "A to the end", { { "A", none, '.' }, { "B", none, '.' }, { "C", none, '.' } }, { 0 }, 3, { "B", "C", "A" } },
        { "C to the top", { { "A", none, '.' }, { "B", none, '.' }, { "C", none, '.' } }, { 2 }, 0, { "C", "A", "B" } },
        { "two rows keep their order", { { "A", none, '.' }, { "B", none, '.' }, { "C", none, '.' }, { "D", none, '.' } }, { 3, 0 }, 2, { "B", "A", "D", "C" } },
        { "positions follow priority order", { { "C", none, '.' }, { "A", high, '.' }, { "D", none, '.' }, { "B", high, '.' } }, { 3 }, 0, { "D", "A", "B", "C" } },
        { "other tasks go after the pending ones", { { "X", none, 'd' }, { "A", none, '.' }, { "Y", none, 'v' }, { "B", none, '.' }, { "Z", none, 'd' } }, { 1 }, 0, { "B", "A", "X", "Y", "Z" } },
        { "out-of-range offsets and destination", { { "A", none, '.' }, { "B", none, '.' } }, { 0, 7, -1 }, 99, { "B", "A" } },
    };
    for (const Case& c : cases) {
        // A store without a project keeps its list in memory only, so each case starts empty.
        TaskStore store;
        for (const auto& [title, priority, status] : c.tasks) {
            store.addTask(QString::fromLatin1(title));
            const QUuid id = store.tasks().last().id;
            store.setPriority(id, priority);
            // A new task is pending, so one cycle makes it done and two make it verified.
            for (int step = 0; step < (status == 'd' ? 1 : status == 'v' ? 2 : 0); ++step)
                store.cycleStatus(id);
        }
        store.movePendingTasks(c.offsets, c.destination);
        EXPECT_EQ(titles(store.tasks()), c.stored) << c.name;
    }
}

TEST_F(TaskStoreTest, ClearingASectionKeepsTheOthersInOrder)
{
    auto store = makeStore();
    for (const char* title : { "p1", "d1", "v1", "p2", "d2" })
        store->addTask(QString::fromLatin1(title));
    // Cycling does not reorder the stored list, so the positions stay valid: d1 and d2 are cycled
    // once to done, v1 twice to verified.
    store->cycleStatus(store->tasks().at(1).id);
    store->cycleStatus(store->tasks().at(2).id);
    store->cycleStatus(store->tasks().at(2).id);
    store->cycleStatus(store->tasks().at(4).id);

    store->clearTasks(TaskStatus::Done);
    EXPECT_EQ(titles(store->tasks()), (QStringList { "p1", "v1", "p2" }));
    EXPECT_EQ(store->pendingCount(), 2);
    // Deletes p1, the first task left after clearing. The file is checked next, so both removals
    // must have been saved.
    store->deleteTask(store->tasks().first().id);
    EXPECT_EQ(titles(fileTasks()), (QStringList { "v1", "p2" }));
}

TEST_F(TaskStoreTest, ObserversHearOfChangesButNotOfAMoveThatChangesNothing)
{
    auto store = makeStore();
    store->addTask(QStringLiteral("a"));
    store->addTask(QStringLiteral("b"));
    // Attached after the two additions, so the count starts at zero.
    QSignalSpy changed(store.get(), &TaskStore::tasksChanged);

    // Observers hear of the running flag even though it is not written to the file.
    store->setRunning(store->tasks().first().id, true);
    EXPECT_EQ(changed.count(), 1);
    store->movePendingTasks({ 0 }, 1); // a before b: already there
    EXPECT_EQ(changed.count(), 1);
    // Gap 2 lies after b, so the order really changes to b, a and one signal follows.
    store->movePendingTasks({ 0 }, 2);
    EXPECT_EQ(changed.count(), 2);
    store->cycleStatus(QUuid::createUuid());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(TaskStoreTest, LegacyFileLoadsAndIsRewrittenInTheCurrentFormAtTheFirstChange)
{
    const QByteArray legacy = test::readFixture(QStringLiteral("tasks/legacy_form.json"));
    writeFile(taskFile, legacy);

    auto store = makeStore();
    ASSERT_EQ(store->tasks().size(), 3);
    EXPECT_EQ(store->tasks().first().status, TaskStatus::Done);
    EXPECT_EQ(readFile(taskFile), legacy); // loading writes nothing

    // Changes the third task, yet the check below looks at the first one: a change rewrites the
    // whole list, not just the entry it touches.
    store->setPriority(store->tasks().at(2).id, TaskPriority::Medium);
    const QByteArray rewritten = readFile(taskFile);
    EXPECT_FALSE(rewritten.contains("isCompleted"));
    // Compares raw bytes, so the order of the keys, the missing white space and the status written
    // as a number are all part of the expected form.
    EXPECT_TRUE(rewritten.startsWith(R"([{"id":"C0FFEE00-1111-4222-8333-444455556666","title":"Old done task","status":1,)"));
    EXPECT_EQ(fileTasks(), store->tasks());
}

TEST_F(TaskStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    // No content at all, valid JSON that is not a list, and a list whose second entry has a status
    // the loader rejects. That one entry makes the whole file unreadable: the entry titled "kept"
    // is not loaded either.
    const QByteArray unreadable[] = {
        QByteArray(),
        QByteArray("{\"not\":\"a list\"}"),
        QByteArray(R"([{"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"kept","status":0,"priority":3,"createdAt":1},{"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E","title":"bad","status":9,"priority":3,"createdAt":1}])"),
    };
    for (const QByteArray& bytes : unreadable) {
        // Clears what the previous round set aside, so the counts below cover this round alone.
        QDir(project + "/.zelvio").removeRecursively();
        writeFile(taskFile, bytes);

        auto store = makeStore();
        EXPECT_TRUE(store->tasks().isEmpty());
        // Loading leaves the bytes where they are; the file is moved aside only when a change has
        // to be saved.
        EXPECT_EQ(readFile(taskFile), bytes);

        store->addTask(QStringLiteral("new"));
        EXPECT_EQ(titles(fileTasks()), QStringList { "new" });
        // The end of the name varies, so the file is found by pattern.
        const QStringList aside = QDir(project + "/.zelvio/tasks")
                                      .entryList({ "0F2D6E1A-1111-4B7C-9D3E-ABCDEF012345.json.corrupt-*" }, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bytes.constData();
        EXPECT_EQ(readFile(project + "/.zelvio/tasks/" + aside.first()), bytes);

        // Only the file that failed to load is set aside; later saves just replace.
        store->addTask(QStringLiteral("newer"));
        // The two are the current task file and the one set aside. Without the hidden filter,
        // names starting with a dot are not counted.
        EXPECT_EQ(QDir(project + "/.zelvio/tasks").entryList(QDir::Files).size(), 2);
    }
}

// A checkout can ship a task file of any size: one over the cap is not read, and it is kept
// aside (never overwritten) once the list changes.
TEST_F(TaskStoreTest, ATaskFileOverTheCapIsNotReadAndIsKeptAside)
{
    // A single complete entry whose title alone is 5 MiB, so its size is the reason it is not
    // loaded.
    const QByteArray big = R"([{"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":")" + QByteArray(5 * 1024 * 1024, 'x')
        + R"(","status":0,"priority":3,"createdAt":1}])";
    writeFile(taskFile, big);

    auto store = makeStore();
    EXPECT_TRUE(store->tasks().isEmpty());
    store->addTask(QStringLiteral("new"));

    EXPECT_EQ(titles(fileTasks()), QStringList { "new" });
    const QStringList aside = QDir(project + "/.zelvio/tasks")
                                  .entryList({ "0F2D6E1A-1111-4B7C-9D3E-ABCDEF012345.json.corrupt-*" }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(project + "/.zelvio/tasks/" + aside.first()), big);
}

TEST_F(TaskStoreTest, RefusesTaskFoldersThatAreSymbolicLinks)
{
    const QString outside = test::makeTempDir(QStringLiteral("outside"));
    // The outside folder repeats the layout of the task folder, so each link below would lead to a
    // task file that exists if the store followed it.
    const QString outsideFile = outside + "/tasks/0F2D6E1A-1111-4B7C-9D3E-ABCDEF012345.json";
    const QByteArray outsideBytes = R"([{"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"outside","status":0,"priority":3,"createdAt":1}])";
    writeFile(outsideFile, outsideBytes);
    // Unlink before removing: a recursive removal would follow the link and empty the target.
    const auto removeTaskFolders = [&] {
        // Goes from the innermost path outwards. isSymLink looks only at the last part of a path,
        // so when .zelvio itself is the link, the file reached through it is not taken for one and
        // stays in the outside folder.
        for (const QString& path : { taskFile, project + "/.zelvio/tasks", project + "/.zelvio" }) {
            if (QFileInfo(path).isSymLink())
                QFile::remove(path);
        }
        QDir(project + "/.zelvio").removeRecursively();
    };

    struct Case {
        const char* name;
        QString link;
        QString target;
    };
    const Case cases[] = {
        { ".zelvio", project + "/.zelvio", outside },
        { ".zelvio/tasks", project + "/.zelvio/tasks", outside + "/tasks" },
        { "the task file", taskFile, outsideFile },
    };
    for (const Case& c : cases) {
        removeTaskFolders();
        // Creates only the folders above the link, leaving the link's own name free.
        QDir().mkpath(QFileInfo(c.link).absolutePath());
        ASSERT_TRUE(QFile::link(c.target, c.link)) << c.name;

        auto store = makeStore();
        QSignalSpy failures(store.get(), &TaskStore::saveFailed);
        // The outside file holds one task, so an empty list shows that loading did not follow the
        // link either.
        EXPECT_TRUE(store->tasks().isEmpty()) << c.name;
        store->addTask(QStringLiteral("in memory"));
        EXPECT_EQ(store->tasks().size(), 1) << c.name;
        ASSERT_EQ(failures.size(), 1) << c.name;
        EXPECT_TRUE(failures[0][0].toString().contains(QStringLiteral("is a symbolic link"))) << c.name;
        EXPECT_EQ(readFile(outsideFile), outsideBytes) << c.name;
        // Catches anything added next to the outside file, such as a copy set aside.
        EXPECT_EQ(QDir(outside + "/tasks").entryList(QDir::Files).size(), 1) << c.name;
    }
    removeTaskFolders();
}

TEST_F(TaskStoreTest, SaveFailureKeepsTheChangeInMemoryAndTheNextChangeWritesEverything)
{
    // A plain file where the folder should be: the folder cannot be created.
    writeFile(project + "/.zelvio", "blocker");
    auto store = makeStore();
    store->addTask(QStringLiteral("first"));
    EXPECT_EQ(store->tasks().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(taskFile));

    QFile::remove(project + "/.zelvio");
    // The same store is used again after the blocker is gone. A save writes the whole list, so
    // "first" reaches the file along with "second".
    store->addTask(QStringLiteral("second"));
    EXPECT_EQ(titles(fileTasks()), (QStringList { "first", "second" }));
}

TEST(TaskStoreWithoutFile, AcceptsEveryOperationAndNeverTouchesTheDisk)
{
    const QString before = QDir::currentPath();
    const QString cwd = test::makeTempDir(QStringLiteral("cwd"));
    // The current folder belongs to the whole process. An empty one is used so that a file written
    // to a relative path would be noticed, and the previous one is restored at the end.
    QDir::setCurrent(cwd);
    {
        TaskStore store;
        store.addTask(QStringLiteral("a"));
        const QUuid id = store.tasks().first().id;
        // Makes the task done, so the later clearing of pending tasks leaves it in place and the
        // move finds no pending row at offset 0.
        store.cycleStatus(id);
        store.updateTitle(id, QStringLiteral("b"));
        store.setPriority(id, TaskPriority::High);
        store.updateNotes(id, QStringLiteral("n"));
        store.setRunning(id, true);
        store.movePendingTasks({ 0 }, 0);
        store.clearTasks(TaskStatus::Pending);
        ASSERT_EQ(store.tasks().size(), 1);
        EXPECT_EQ(store.tasks().first().title, QStringLiteral("b"));
        EXPECT_TRUE(store.filePath().isEmpty());
        store.deleteTask(id);
        EXPECT_TRUE(store.tasks().isEmpty());
    }
    // Hidden entries have to be included, or a .zelvio folder would go unnoticed; "." and ".." are
    // left out because they are present in every folder.
    EXPECT_TRUE(QDir(cwd).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QDir::setCurrent(before);
}

TEST_F(TaskStoreTest, ExportGivesOneDictionaryPerTaskInListOrder)
{
    auto store = makeStore();
    EXPECT_TRUE(store->exportTasks().isEmpty());
    store->addTask(QStringLiteral("a"));
    store->addTask(QStringLiteral("b"));
    const QJsonArray exported = store->exportTasks();
    ASSERT_EQ(exported.size(), 2);
    EXPECT_EQ(exported.at(1).toObject().value("title").toString(), QStringLiteral("b"));
    EXPECT_EQ(exported.at(0).toObject().value("id").toString(), upperUuidText(store->tasks().first().id));
}

TEST_F(TaskStoreTest, RunningATaskMarksItAndSendsTheExactPrompt)
{
    auto store = makeStore();
    store->addTask(QStringLiteral("Fix the login bug"));
    store->addTask(QStringLiteral("Plain"));
    store->updateNotes(store->tasks().first().id, QStringLiteral("Steps:\n1. open /login"));

    QStringList sent;
    runTask(*store, store->tasks().first(), [&](const QString& prompt) { sent << prompt; });
    runTask(*store, store->tasks().last(), [&](const QString& prompt) { sent << prompt; });
    // An empty callback is accepted: nothing is sent, so the count below stays at two.
    runTask(*store, store->tasks().last(), {});

    ASSERT_EQ(sent.size(), 2);
    // Notes add a "Context:" block between the title and the closing request; the second prompt
    // shows that without notes the heading goes too, leaving one blank line.
    EXPECT_EQ(sent.at(0), QStringLiteral("Execute the following task:\n\nTask: Fix the login bug\n\nContext:\nSteps:\n1. open /login\n\n"
                                         "When done, provide a brief summary of what was accomplished and how to test/verify it."));
    EXPECT_EQ(sent.at(1), QStringLiteral("Execute the following task:\n\nTask: Plain\n\n"
                                         "When done, provide a brief summary of what was accomplished and how to test/verify it."));
    // Both flags are read after all the runs, so starting the second task must not have ended the
    // running state of the first.
    EXPECT_TRUE(store->tasks().first().isRunning);
    EXPECT_TRUE(store->tasks().last().isRunning);
}

} // namespace
