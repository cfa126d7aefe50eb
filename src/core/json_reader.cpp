#include "core/json_reader.h"

#include <QVariant>
#include <cmath>

namespace zelvio {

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

std::optional<QJsonValue> JsonReader::present(QLatin1StringView key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

std::optional<QJsonValue> JsonReader::typed(QLatin1StringView key, QJsonValue::Type type, Presence presence)
{
    const auto value = present(key);
    if (!value) {
        if (presence == Presence::Required)
            fail();
        return std::nullopt;
    }
    if (value->type() != type) {
        fail();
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

qint64 JsonReader::integer(QLatin1StringView key)
{
    const auto value = present(key);
    const std::optional<qint64> number = value ? exactJsonInteger(*value) : std::nullopt;
    if (!number) {
        fail();
        return 0;
    }
    return *number;
}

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
