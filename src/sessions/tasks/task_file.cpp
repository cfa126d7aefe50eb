/*
 * Translates tasks to and from JSON. Decoding parses the bytes with Qt and hands each array
 * element to readRecord, which stops at the first bad member; decode then puts the record's index
 * before the message. Encoding goes around Qt's JSON writer: RecordWriter appends text straight to
 * a byte array, because a QJsonObject sorts its keys and the members here need a fixed order. The
 * dictionary functions build Qt JSON values instead and shift the times to the 1970 epoch.
 */
#include "sessions/tasks/task_file.h"

#include "core/uuid_text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <charconv>
#include <cmath>

namespace zelvio {

namespace {

// ---- Reading ------------------------------------------------------------------------------

// The value under `key`, or nothing when the member is missing or null.
std::optional<QJsonValue> presentMember(const QJsonObject& object, QLatin1StringView key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull())
        return std::nullopt;
    return *found;
}

// Only a whole number passes: 2.0 gives 2, while 2.5 and the string "2" give nothing. The limit of
// 9.0e15 lies just under 2^53, so no accepted double has lost integer precision and the cast to
// qint64 cannot overflow.
std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// A JSON number that we can write back: huge literals parse as infinities.
std::optional<TaskDate> dateValue(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return TaskDate::fromReferenceSeconds(value.toDouble());
}

QString missingOrWrong(QLatin1StringView key)
{
    return QStringLiteral("member \"%1\" is missing or has the wrong type").arg(key);
}

// ---- Writing ------------------------------------------------------------------------------

void appendString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // Works on UTF-8 bytes. Every byte of a multi-byte character is 0x80 or higher, so it reaches
    // the default case and is copied unchanged.
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
        // characters and index `hex` below its start.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double. Plain decimals for the range that
// times live in, so files stay readable; exponent form beyond it.
bool appendNumber(QByteArray& out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[128];
    const double magnitude = std::fabs(value);
    // Zero is tested apart because it lies below the lower bound. 725846400.5 is written just like
    // that, with no exponent.
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    if (error != std::errc())
        return false;
    out.append(buffer, end - buffer);
    return true;
}

// Members in the order readers of older versions expect to see them; optional members that
// are absent are left out, never written as null.
class RecordWriter {
public:
    // Opens the object; finish() has to be called once after the last member to close it. The
    // buffer is only referenced, so it must outlive the writer.
    explicit RecordWriter(QByteArray& out) : m_out(out) { m_out += '{'; }

    void string(const char* key, const QString& value)
    {
        // The parameter hides the method of the same name, hence `this->`.
        this->key(key);
        appendString(m_out, value);
    }
    void integer(const char* key, int value)
    {
        this->key(key);
        m_out += QByteArray::number(value);
    }
    void number(const char* key, double value)
    {
        this->key(key);
        // When this fails, the key and its colon are already in the buffer with no value after
        // them, so the text is not valid JSON. Callers must check failedKey() and drop the buffer.
        // With several failures the last key is the one reported.
        if (!appendNumber(m_out, value))
            m_failedKey = key;
    }
    void finish() { m_out += '}'; }
    const char* failedKey() const { return m_failedKey; }

private:
    void key(const char* name)
    {
        // The comma goes in front of a member, not behind it, so a skipped optional member leaves
        // no stray comma.
        if (!m_first)
            m_out += ',';
        m_first = false;
        appendString(m_out, QString::fromLatin1(name));
        m_out += ':';
    }

    QByteArray& m_out;
    bool m_first = true;
    const char* m_failedKey = nullptr;
};

// Appends one object to `out` and returns the error text, or nothing on success. After an error
// `out` holds a broken record; encodeRecord and encode return a Failure in its place.
std::optional<QString> appendRecord(QByteArray& out, const TaskItem& task)
{
    RecordWriter writer(out);
    writer.string("id", upperUuidText(task.id));
    writer.string("title", task.title);
    writer.integer("status", rawValue(task.status));
    writer.integer("priority", rawValue(task.priority));
    writer.number("createdAt", task.createdAt.referenceSeconds());
    if (task.completedAt)
        writer.number("completedAt", task.completedAt->referenceSeconds());
    if (task.verifiedAt)
        writer.number("verifiedAt", task.verifiedAt->referenceSeconds());
    if (task.notes)
        writer.string("notes", *task.notes);
    writer.finish();
    if (writer.failedKey())
        return QStringLiteral("member \"%1\" holds a time that JSON cannot represent").arg(QLatin1String(writer.failedKey()));
    return std::nullopt;
}

// An absent date becomes an explicit null, so its key stays in the dictionary.
QJsonValue unixTime(const std::optional<TaskDate>& date)
{
    if (!date)
        return QJsonValue(QJsonValue::Null);
    return date->unixSeconds();
}

} // namespace

// Fills a task member by member. "id", "title", "priority" and "createdAt" are required; the two
// other times and "notes" may be missing or null, and unknown members are ignored. Members are not
// checked against each other: a done task without "completedAt" is accepted.
Result<TaskItem, QString> TaskFile::readRecord(const QJsonObject& object)
{
    TaskItem task;

    const QJsonValue id = object.value(QLatin1String("id"));
    const QString idText = id.toString();
    // 36 characters is 32 hex digits and 4 hyphens, so a UUID in braces, 38 long, is turned down
    // before uuidFromText sees it.
    const std::optional<QUuid> uuid = id.isString() && idText.size() == 36 ? uuidFromText(idText) : std::nullopt;
    if (!uuid)
        return Failure(QStringLiteral("member \"id\" is missing or not a UUID"));
    task.id = *uuid;

    const QJsonValue title = object.value(QLatin1String("title"));
    if (!title.isString())
        return Failure(missingOrWrong(QLatin1String("title")));
    task.title = title.toString();

    // A missing member reads as an undefined value, which is not a double, so it is reported the
    // same way as a wrong type.
    const std::optional<qint64> priorityRaw = exactInteger(object.value(QLatin1String("priority")));
    if (!priorityRaw)
        return Failure(missingOrWrong(QLatin1String("priority")));
    const std::optional<TaskPriority> priority = taskPriorityFromRaw(*priorityRaw);
    if (!priority)
        return Failure(QStringLiteral("member \"priority\" holds %1, not 1, 2 or 3").arg(*priorityRaw));
    task.priority = *priority;

    const std::optional<TaskDate> createdAt = dateValue(object.value(QLatin1String("createdAt")));
    if (!createdAt)
        return Failure(missingOrWrong(QLatin1String("createdAt")));
    task.createdAt = *createdAt;

    for (const auto& [key, field] : { std::pair { QLatin1String("completedAt"), &task.completedAt },
                                      std::pair { QLatin1String("verifiedAt"), &task.verifiedAt } }) {
        const std::optional<QJsonValue> value = presentMember(object, key);
        if (!value)
            continue;
        *field = dateValue(*value);
        // Tests whether a date was read, not what it is, so a time of 0 seconds passes. A member
        // that is present but not a finite number fails the record, while a null one was skipped
        // above.
        if (!*field)
            return Failure(missingOrWrong(key));
    }

    if (const std::optional<QJsonValue> notes = presentMember(object, QLatin1String("notes"))) {
        if (!notes->isString())
            return Failure(missingOrWrong(QLatin1String("notes")));
        task.notes = notes->toString();
    }

    // When "status" is present it decides alone and "isCompleted" is not looked at. A null status
    // counts as missing and takes the older path.
    if (const std::optional<QJsonValue> status = presentMember(object, QLatin1String("status"))) {
        const std::optional<qint64> raw = exactInteger(*status);
        if (!raw)
            return Failure(missingOrWrong(QLatin1String("status")));
        const std::optional<TaskStatus> parsed = taskStatusFromRaw(*raw);
        if (!parsed)
            return Failure(QStringLiteral("member \"status\" holds %1, not 0, 1 or 2").arg(*raw));
        task.status = *parsed;
    } else {
        // Files from before statuses existed only say whether the task was completed.
        task.status = TaskStatus::Pending;
        if (const std::optional<QJsonValue> completed = presentMember(object, QLatin1String("isCompleted"))) {
            if (!completed->isBool())
                return Failure(missingOrWrong(QLatin1String("isCompleted")));
            if (completed->toBool())
                task.status = TaskStatus::Done;
        }
    }

    task.isRunning = false;
    return task;
}

// An empty array gives an empty list, but empty input is an error, since it is not valid JSON.
Result<QList<TaskItem>, QString> TaskFile::decode(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isArray())
        return Failure(QStringLiteral("the file does not hold a JSON array"));

    const QJsonArray records = document.array();
    QList<TaskItem> tasks;
    tasks.reserve(records.size());
    for (qsizetype index = 0; index < records.size(); ++index) {
        const QJsonValue record = records.at(index);
        if (!record.isObject())
            return Failure(QStringLiteral("record %1 is not an object").arg(index));
        Result<TaskItem, QString> task = readRecord(record.toObject());
        // The index counts from zero: "record 2" is the third element.
        if (!task)
            return Failure(QStringLiteral("record %1: %2").arg(index).arg(task.error()));
        tasks.append(std::move(task).value());
    }
    return tasks;
}

Result<QByteArray, QString> TaskFile::encodeRecord(const TaskItem& task)
{
    QByteArray out;
    if (std::optional<QString> error = appendRecord(out, task))
        return Failure(*error);
    return out;
}

// An empty list encodes as "[]". The first task that fails ends the whole encoding, so a caller
// gets a complete array or none.
Result<QByteArray, QString> TaskFile::encode(const QList<TaskItem>& tasks)
{
    QByteArray out;
    out += '[';
    for (qsizetype index = 0; index < tasks.size(); ++index) {
        if (index > 0)
            out += ',';
        if (std::optional<QString> error = appendRecord(out, tasks.at(index)))
            return Failure(QStringLiteral("task %1: %2").arg(index).arg(*error));
    }
    out += ']';
    return out;
}

// `isRunning` is left out here as well. A createdAt of 0, the start of 2001, comes out as
// 978307200.
QJsonObject TaskFile::dictionary(const TaskItem& task)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), upperUuidText(task.id));
    object.insert(QLatin1String("title"), task.title);
    object.insert(QLatin1String("status"), rawValue(task.status));
    object.insert(QLatin1String("priority"), rawValue(task.priority));
    object.insert(QLatin1String("created_at"), task.createdAt.unixSeconds());
    object.insert(QLatin1String("completed_at"), unixTime(task.completedAt));
    object.insert(QLatin1String("verified_at"), unixTime(task.verifiedAt));
    object.insert(QLatin1String("notes"), task.notes ? QJsonValue(*task.notes) : QJsonValue(QJsonValue::Null));
    return object;
}

QJsonArray TaskFile::dictionaries(const QList<TaskItem>& tasks)
{
    QJsonArray array;
    for (const TaskItem& task : tasks)
        array.append(dictionary(task));
    return array;
}

} // namespace zelvio
