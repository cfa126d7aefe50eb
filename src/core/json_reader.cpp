/*
 * Takes typed values out of parsed JSON in two ways. The free functions return nothing on a
 * mismatch, while the JsonReader methods return an empty or zero value and record the problem. The
 * reader's methods find their member through present(), most of them by way of typed(), which also
 * checks the kind. A failure clears m_ok and nothing here sets it again, so a caller can read
 * several members in a row and check once. Until that check, a default cannot be told from a real
 * value.
 */
#include "core/json_reader.h"

#include <QVariant>
#include <cmath>

namespace zelvio {

// Never rounds or clamps: 5.0 gives 5, while 5.5, 9223372036854775808 and the text "5" give
// nothing.
std::optional<qint64> exactJsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // A number parsed from integer text is held as a 64-bit integer; reading it through
    // toDouble() would round anything above 2^53.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is exactly representable and is the first value past the signed range.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// An absent key reads as an undefined value, which is not a string, so absent, null and wrongly
// typed members all give nothing. The object and array variants below work the same way.
std::optional<QString> jsonStringMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> jsonObjectMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

std::optional<QJsonArray> jsonArrayMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

// All or nothing: one element that is not an object discards the whole list. An empty array gives
// an empty list, which differs from nothing.
std::optional<QList<QJsonObject>> jsonObjectList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

namespace {

// Takes the type that was expected, not the one found, and gives the end of a sentence that starts
// with the key.
const char* kindProblem(QJsonValue::Type type)
{
    switch (type) {
    case QJsonValue::String:
        return "is not text";
    case QJsonValue::Bool:
        return "is not a boolean";
    case QJsonValue::Double:
        return "is not a number";
    case QJsonValue::Object:
        return "is not an object";
    case QJsonValue::Array:
        return "is not an array";
    default:
        return "is of another kind";
    }
}

} // namespace

// Keeps the first problem only, so m_ok has to be tested before it is cleared.
void JsonReader::fail(const QString& problem)
{
    if (m_ok)
        m_error = problem;
    m_ok = false;
}

// Both texts go into one arg() call, which fills the places in a single pass; with chained calls a
// key containing "%2" would itself be filled in. The result reads like "port" is missing.
void JsonReader::fail(QLatin1StringView key, const char* problem)
{
    fail(QStringLiteral("\"%1\" %2").arg(key, QLatin1StringView(problem)));
}

// An explicit null counts as absent: it is accepted for an optional member and reported as missing
// for a required one.
std::optional<QJsonValue> JsonReader::present(QLatin1StringView key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

// Optional excuses only absence. A member that is there with the wrong type fails in both modes,
// so "name": 5 read with optionalString() is an error.
std::optional<QJsonValue> JsonReader::typed(QLatin1StringView key, QJsonValue::Type type, Presence presence)
{
    const auto value = present(key);
    if (!value) {
        if (presence == Presence::Required)
            fail(key, "is missing");
        return std::nullopt;
    }
    if (value->type() != type) {
        fail(key, kindProblem(type));
        return std::nullopt;
    }
    return value;
}

QString JsonReader::string(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::String, Presence::Required);
    return value ? value->toString() : QString();
}

std::optional<QString> JsonReader::optionalString(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::String, Presence::Optional);
    if (!value)
        return std::nullopt;
    return value->toString();
}

bool JsonReader::boolean(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Bool, Presence::Required);
    return value && value->toBool();
}

std::optional<bool> JsonReader::optionalBoolean(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Bool, Presence::Optional);
    if (!value)
        return std::nullopt;
    return value->toBool();
}

// Does not use typed(), because being a JSON number is not enough: 5.5 has to fail too, and it
// gets the same message as a text would.
qint64 JsonReader::integer(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value) {
        fail(key, "is missing");
        return 0;
    }
    const std::optional<qint64> number = exactJsonInteger(*value);
    if (!number) {
        fail(key, "is not an integer");
        return 0;
    }
    return *number;
}

std::optional<qint64> JsonReader::optionalInteger(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> number = exactJsonInteger(*value);
    if (!number)
        fail(key, "is not an integer");
    return number;
}

// Accepts whole numbers as well, but as doubles, so integers above 2^53 may be rounded; integer()
// keeps them exact.
double JsonReader::number(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Double, Presence::Required);
    return value ? value->toDouble() : 0;
}

QJsonObject JsonReader::object(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Object, Presence::Required);
    return value ? value->toObject() : QJsonObject();
}

std::optional<QJsonObject> JsonReader::optionalObject(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Object, Presence::Optional);
    if (!value)
        return std::nullopt;
    return value->toObject();
}

QJsonArray JsonReader::array(QLatin1StringView key)
{
    const auto value = typed(key, QJsonValue::Array, Presence::Required);
    return value ? value->toArray() : QJsonArray();
}

} // namespace zelvio
