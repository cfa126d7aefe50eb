#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// Reads the fields of one record's JSON object. Keys match exactly and unknown keys are
// ignored. A required field that is missing or of another type, or an optional one that is
// present, not null and of another type, marks the whole read as failed; the caller checks
// ok() once at the end instead of after every field, and error() names the first problem.
class JsonReader {
public:
    explicit JsonReader(const QJsonObject& object) : m_object(object) { }

    bool ok() const { return m_ok; }
    // The first problem, naming its key ("\"id\" is missing"); empty while ok() and after a
    // bare fail().
    const QString& error() const { return m_error; }
    void fail() { m_ok = false; }
    // Fails the read with `problem`, unless an earlier problem is already known.
    void fail(const QString& problem);

    QString string(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    bool boolean(QLatin1StringView key);
    std::optional<bool> optionalBoolean(QLatin1StringView key);
    qint64 integer(QLatin1StringView key);
    std::optional<qint64> optionalInteger(QLatin1StringView key);
    double number(QLatin1StringView key);
    QJsonObject object(QLatin1StringView key);
    std::optional<QJsonObject> optionalObject(QLatin1StringView key);
    QJsonArray array(QLatin1StringView key);

    // Each element must be an object that `read` accepts.
    template<typename T, typename Read>
    QList<T> records(QLatin1StringView key, Read read)
    {
        QList<T> result;
        const QJsonArray elements = array(key);
        result.reserve(elements.size());
        for (const QJsonValue& element : elements) {
            std::optional<T> record = element.isObject() ? read(element.toObject()) : std::nullopt;
            if (!record) {
                fail(QStringLiteral("\"%1\" holds an invalid element").arg(key));
                return {};
            }
            result.append(std::move(*record));
        }
        return result;
    }

private:
    enum class Presence { Required, Optional };

    // The value under `key`, or nothing when it is missing or null.
    std::optional<QJsonValue> present(QLatin1StringView key) const;
    // The value under `key` when it has `type`. A value of another type fails the read, and
    // so does a missing one when it is required.
    std::optional<QJsonValue> typed(QLatin1StringView key, QJsonValue::Type type, Presence presence);

    void fail(QLatin1StringView key, const char* problem);

    QJsonObject m_object;
    bool m_ok = true;
    QString m_error;
};

// A JSON number holding an integer that fits in 64 signed bits, exactly; nothing for a
// fraction, NaN, an infinity or a value out of range.
std::optional<qint64> exactJsonInteger(const QJsonValue& value);

// One member of an exact kind: a member of another kind counts as missing, so a step that
// needs it does nothing instead of acting on a coerced value, and its neighbours still read.
std::optional<QString> jsonStringMember(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> jsonObjectMember(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonArray> jsonArrayMember(const QJsonObject& object, QLatin1StringView key);

// The elements of a JSON array whose every element is an object; nothing for any other value.
std::optional<QList<QJsonObject>> jsonObjectList(const QJsonValue& value);

// Writes `value` under `key` only when it is present: absent optionals are left out, never null.
inline void insertIfPresent(QJsonObject& object, QLatin1StringView key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

template<typename T, typename Write>
QJsonArray jsonArrayOf(const QList<T>& items, Write write)
{
    QJsonArray array;
    for (const T& item : items)
        array.append(write(item));
    return array;
}

} // namespace zelvio
