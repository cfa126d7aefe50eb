// Task records and the task file: the stored bytes, the older "isCompleted" form, the rules
// that make a record unreadable, and the dictionary form handed to the agent.

#include "sessions/tasks/task_file.h"

#include "core/uuid_text.h"
#include "test_support.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <random>

using namespace zelvio;

namespace {

// Text that Qt cannot parse arrives as an empty object, so it fails in readRecord like a record
// with its members missing.
Result<TaskItem, QString> readJson(const char* json)
{
    return TaskFile::readRecord(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Status and priority are left at their defaults, which the writing test below sees as 0 and 3.
// The fixed id and a time that a double holds exactly make the written bytes predictable.
TaskItem sampleTask()
{
    TaskItem task;
    task.id = *uuidFromText(QStringLiteral("5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    task.title = QStringLiteral("Sample");
    task.createdAt = TaskDate::fromReferenceSeconds(760000000.25);
    return task;
}

TEST(TaskFile, CurrentFormReadsAndWritesBackByteForByte)
{
    const QByteArray bytes = test::readFixture(QStringLiteral("tasks/current_form.json"));
    // Checked on its own so that a fixture that could not be read is not mistaken for a decoding
    // failure.
    ASSERT_FALSE(bytes.isEmpty());

    const auto tasks = TaskFile::decode(bytes);
    ASSERT_TRUE(tasks.ok()) << qPrintable(tasks.error());
    ASSERT_EQ(tasks->size(), 2);

    const TaskItem& fresh = tasks->at(0);
    EXPECT_EQ(upperUuidText(fresh.id), QStringLiteral("5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    EXPECT_EQ(fresh.title, QStringLiteral("Write the \"login\" page"));
    EXPECT_EQ(fresh.status, TaskStatus::Pending);
    EXPECT_EQ(fresh.priority, TaskPriority::None);
    EXPECT_EQ(fresh.createdAt.referenceSeconds(), 760000000.123456);
    EXPECT_FALSE(fresh.completedAt || fresh.verifiedAt || fresh.notes);

    const TaskItem& verified = tasks->at(1);
    EXPECT_EQ(verified.status, TaskStatus::Verified);
    EXPECT_EQ(verified.priority, TaskPriority::High);
    EXPECT_EQ(verified.completedAt, TaskDate::fromReferenceSeconds(760001234.5));
    EXPECT_EQ(verified.verifiedAt, TaskDate::fromReferenceSeconds(760002000.000001));
    // After JSON unescaping the notes hold a real line break and a single backslash; both have to
    // be escaped again for the byte comparison below to hold.
    EXPECT_EQ(verified.notes, QStringLiteral("Run make test\nthen check /tmp\\out"));
    EXPECT_EQ(verified.title, QStringLiteral("Ship it ✓"));

    const auto written = TaskFile::encode(*tasks);
    ASSERT_TRUE(written.ok());
    // Comparing whole files also pins member order, spacing, escapes and number text, none of
    // which a comparison of decoded tasks would notice.
    EXPECT_EQ(*written, bytes);
}

// The older form has a flag instead of a status, so it can only yield Done or Pending, never
// Verified.
TEST(TaskFile, LegacyFormReadsCompletionFlagAsStatus)
{
    const auto tasks = TaskFile::decode(test::readFixture(QStringLiteral("tasks/legacy_form.json")));
    ASSERT_TRUE(tasks.ok()) << qPrintable(tasks.error());
    ASSERT_EQ(tasks->size(), 3);
    EXPECT_EQ(tasks->at(0).status, TaskStatus::Done);
    EXPECT_EQ(tasks->at(1).status, TaskStatus::Pending);
    EXPECT_EQ(tasks->at(2).status, TaskStatus::Pending);
    EXPECT_FALSE(tasks->at(1).notes.has_value());

    // Rewritten in the current form: statuses instead of the flag, unknown members gone.
    const QByteArray written = *TaskFile::encode(*tasks);
    EXPECT_FALSE(written.contains("isCompleted"));
    EXPECT_FALSE(written.contains("color"));
    EXPECT_FALSE(written.contains("notes"));
    // The closing brace straight after createdAt shows that a finished task without a completion
    // time is written without one; no time is made up. The whole number is written without a
    // decimal point.
    EXPECT_TRUE(written.contains(R"("id":"C0FFEE00-1111-4222-8333-444455556666","title":"Old done task","status":1,"priority":2,"createdAt":700000000})"));
}

TEST(TaskFile, RecordReadingRules)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<TaskStatus> status; // nothing: the record must fail
    };
    // The first five rows decode and the others must fail. A non-null status beats the flag, and a
    // null one counts as absent. Out-of-range or fractional numbers are refused, not clamped or
    // rounded: status must be 0 to 2 and priority 1 to 3. Priority has no fallback when missing.
    // Braces around an id are refused although QUuid's own parser accepts them.
    const Case cases[] = {
        { "done without completion time", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":1,"priority":3,"createdAt":1})", TaskStatus::Done },
        { "null status falls back to isCompleted", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":null,"isCompleted":true,"priority":3,"createdAt":1})", TaskStatus::Done },
        { "status wins over isCompleted", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":2,"isCompleted":false,"priority":3,"createdAt":1})", TaskStatus::Verified },
        { "null isCompleted is pending", R"({"id":"5b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","title":"","isCompleted":null,"priority":2,"createdAt":-5.5})", TaskStatus::Pending },
        { "null optional times and notes", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":1,"createdAt":1,"completedAt":null,"verifiedAt":null,"notes":null})", TaskStatus::Pending },
        { "status out of range", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":3,"priority":3,"createdAt":1})", std::nullopt },
        { "fractional status", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0.5,"priority":3,"createdAt":1})", std::nullopt },
        { "priority 0", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":0,"createdAt":1})", std::nullopt },
        { "priority 4", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":4,"createdAt":1})", std::nullopt },
        { "priority missing", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"createdAt":1})", std::nullopt },
        { "priority as text", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":"1","createdAt":1})", std::nullopt },
        { "id not a UUID", R"({"id":"task-1","title":"t","status":0,"priority":3,"createdAt":1})", std::nullopt },
        { "id in braces", R"({"id":"{5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}","title":"t","status":0,"priority":3,"createdAt":1})", std::nullopt },
        { "title missing", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","status":0,"priority":3,"createdAt":1})", std::nullopt },
        { "title as number", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":5,"status":0,"priority":3,"createdAt":1})", std::nullopt },
        { "createdAt as text", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":3,"createdAt":"2024-01-01"})", std::nullopt },
        { "createdAt too large for a double", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":3,"createdAt":1e999})", std::nullopt },
        { "notes as number", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":0,"priority":3,"createdAt":1,"notes":7})", std::nullopt },
        { "completedAt as text", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","status":1,"priority":3,"createdAt":1,"completedAt":"x"})", std::nullopt },
        { "isCompleted as text", R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"t","isCompleted":"yes","priority":3,"createdAt":1})", std::nullopt },
    };
    for (const Case& c : cases) {
        const auto task = readJson(c.json);
        EXPECT_EQ(task.ok(), c.status.has_value()) << c.name;
        // Both are tested before either is dereferenced, because the expectation above does not
        // stop the test when they disagree.
        if (task.ok() && c.status) {
            EXPECT_EQ(task->status, *c.status) << c.name;
            // A record read from the file is not running, whatever its status.
            EXPECT_FALSE(task->isRunning) << c.name;
        }
    }
}

TEST(TaskFile, UnreadableFilesFailWhole)
{
    // Covers empty input, a wrong top-level type, an element that is no object, cut-off text and
    // bytes that are not UTF-8. In the fourth entry the first record is valid and the second has a
    // bad id: the good one is not returned alone, so a caller cannot take a partial list for the
    // full file.
    const char* const files[] = {
        "",
        "{}",
        "[1]",
        "[{\"id\":\"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"title\":\"ok\",\"status\":0,\"priority\":3,\"createdAt\":1},"
        "{\"id\":\"bad\",\"title\":\"broken\",\"status\":0,\"priority\":3,\"createdAt\":1}]",
        "[{\"id\":\"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"",
        "\xff\xfe[]",
    };
    for (const char* file : files)
        EXPECT_FALSE(TaskFile::decode(QByteArray(file)).ok()) << file;
    // An empty list is written as "[]" and read back as empty, which keeps it distinct from an
    // empty file, an error above.
    EXPECT_EQ(*TaskFile::encode({}), QByteArray("[]"));
    EXPECT_TRUE(TaskFile::decode("[]")->isEmpty());
}

TEST(TaskFile, WritingKeepsMemberOrderAndLeavesOutAbsentFieldsAndRunningFlag)
{
    TaskItem task = sampleTask();
    task.title = QStringLiteral("a\"b\\c\td\x01");
    task.isRunning = true;
    TaskItem notRunning = task;
    notRunning.isRunning = false;

    EXPECT_EQ(*TaskFile::encodeRecord(task),
              QByteArray(R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"a\"b\\c\td\u0001","status":0,"priority":3,"createdAt":760000000.25})"));
    // The running flag must leave no trace in the bytes, so two tasks that differ only in it are
    // written alike.
    EXPECT_EQ(*TaskFile::encodeRecord(task), *TaskFile::encodeRecord(notRunning));

    task.status = TaskStatus::Done;
    task.priority = TaskPriority::Medium;
    task.completedAt = TaskDate::fromReferenceSeconds(1.5);
    task.verifiedAt = TaskDate::fromReferenceSeconds(-2);
    // The optional now holds an empty string, which is not the same as having no notes: it is
    // written as "notes":"", while the first record above has no such member at all.
    task.notes = QString();
    EXPECT_EQ(*TaskFile::encodeRecord(task),
              QByteArray(R"({"id":"5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"a\"b\\c\td\u0001","status":1,"priority":2,"createdAt":760000000.25,"completedAt":1.5,"verifiedAt":-2,"notes":""})"));

    const auto back = TaskFile::readRecord(QJsonDocument::fromJson(*TaskFile::encodeRecord(task)).object());
    ASSERT_TRUE(back.ok());
    TaskItem expected = task;
    // The flag was never written, so the task read back has it cleared and the expected copy must
    // match that.
    expected.isRunning = false;
    EXPECT_EQ(*back, expected);

    // JSON has no way to write infinity, so encoding fails instead of producing a file that could
    // not be read back.
    task.createdAt = TaskDate::fromReferenceSeconds(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(TaskFile::encode({ task }).ok());
}

TEST(TaskFile, TimesSurviveAWriteAndReadExactly)
{
    // A fixed seed makes the engine give the same sequence on each run, so a failing time can be
    // reproduced.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> seconds(-1e9, 2e9);
    QList<TaskItem> tasks;
    for (int index = 0; index < 200; ++index) {
        TaskItem task = sampleTask();
        task.id = QUuid::createUuid();
        task.createdAt = TaskDate::fromReferenceSeconds(seconds(random));
        // Dividing by seven gives fractions that need many digits, which shows up any shortening
        // of the number text.
        task.completedAt = TaskDate::fromReferenceSeconds(seconds(random) / 7.0);
        // Spreads the exponents as well: 1e300 for the first task, then 0.5, 0.25 and so on down
        // to 2 to the power of -199, about 1e-60.
        task.verifiedAt = TaskDate::fromReferenceSeconds(index == 0 ? 1e300 : std::ldexp(1.0, -index));
        tasks.append(task);
    }
    const auto back = TaskFile::decode(*TaskFile::encode(tasks));
    ASSERT_TRUE(back.ok()) << qPrintable(back.error());
    // Compares the times for exact equality, so a number off by its last bit fails.
    EXPECT_EQ(*back, tasks);
}

TEST(TaskFile, DictionaryFormUsesSnakeCaseUnixTimesAndKeepsEveryKey)
{
    TaskItem task = sampleTask();
    task.priority = TaskPriority::High;
    QJsonObject open = TaskFile::dictionary(task);
    // QJsonObject returns its keys sorted, hence the alphabetical list. All eight are present
    // although this task has no notes or completion times: here absent values become null, while
    // the file form leaves them out.
    EXPECT_EQ(open.keys(), (QStringList { "completed_at", "created_at", "id", "notes", "priority", "status", "title", "verified_at" }));
    EXPECT_TRUE(open.value("notes").isNull());
    EXPECT_TRUE(open.value("completed_at").isNull());
    EXPECT_TRUE(open.value("verified_at").isNull());
    EXPECT_EQ(open.value("id").toString(), QStringLiteral("5B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    EXPECT_EQ(open.value("priority").toInt(), 1);
    EXPECT_EQ(open.value("status").toInt(), 0);
    // The file counts seconds from the start of 2001 and this form from 1970, so the offset is
    // added: 760000000.25 becomes 1738307200.25.
    EXPECT_DOUBLE_EQ(open.value("created_at").toDouble(), 760000000.25 + 978307200.0);

    task.status = TaskStatus::Verified;
    task.completedAt = TaskDate::fromUnixSeconds(1700000000.5);
    task.notes = QStringLiteral("n");
    const QJsonObject verified = TaskFile::dictionary(task);
    // The time was set from Unix seconds and comes back through the same offset. The comparison
    // allows a few units in the last place for rounding in that addition and subtraction.
    EXPECT_DOUBLE_EQ(verified.value("completed_at").toDouble(), 1700000000.5);
    EXPECT_EQ(verified.value("notes").toString(), QStringLiteral("n"));
    EXPECT_EQ(verified.value("status").toInt(), 2);
}

TEST(TaskEnumerations, RawValuesCycleAndDisplayAttributes)
{
    // Three steps return to the start from any status. With the two single steps checked below,
    // this also fixes that Verified goes back to Pending.
    for (TaskStatus status : { TaskStatus::Pending, TaskStatus::Done, TaskStatus::Verified })
        EXPECT_EQ(nextStatus(nextStatus(nextStatus(status))), status);
    EXPECT_EQ(nextStatus(TaskStatus::Pending), TaskStatus::Done);
    EXPECT_EQ(nextStatus(TaskStatus::Done), TaskStatus::Verified);

    struct RawCase {
        qint64 raw;
        std::optional<TaskStatus> status;
        std::optional<TaskPriority> priority;
    };
    // Runs one past each end of both ranges. The same number means different things in the two
    // enumerations: 1 is Done as a status but High as a priority, and 0 and 3 are each valid in
    // only one of them.
    const RawCase cases[] = {
        { -1, std::nullopt, std::nullopt },
        { 0, TaskStatus::Pending, std::nullopt },
        { 1, TaskStatus::Done, TaskPriority::High },
        { 2, TaskStatus::Verified, TaskPriority::Medium },
        { 3, std::nullopt, TaskPriority::None },
        { 4, std::nullopt, std::nullopt },
    };
    for (const RawCase& c : cases) {
        EXPECT_EQ(taskStatusFromRaw(c.raw), c.status) << c.raw;
        EXPECT_EQ(taskPriorityFromRaw(c.raw), c.priority) << c.raw;
    }
    EXPECT_EQ(priorityLabel(TaskPriority::High), QStringLiteral("P1"));
    EXPECT_EQ(priorityLabel(TaskPriority::Medium), QStringLiteral("P2"));
    // A task without a priority has an empty label and a clear colour, but its icon still gets a
    // visible one, so the two colour functions cannot stand in for each other.
    EXPECT_TRUE(priorityLabel(TaskPriority::None).isEmpty());
    EXPECT_EQ(priorityColor(TaskPriority::None), TaskColor::Clear);
    EXPECT_EQ(priorityIconColor(TaskPriority::None), TaskColor::Secondary);
    EXPECT_EQ(statusIcon(TaskStatus::Verified), QStringLiteral("checkmark.seal.fill"));
}

} // namespace
