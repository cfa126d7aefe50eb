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

std::optional<QJsonValue> JsonReader::present(QLatin1StringView key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

QString JsonReader::string(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value || !value->isString()) {
        fail();
        return {};
    }
    return value->toString();
}

std::optional<QString> JsonReader::optionalString(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        fail();
        return std::nullopt;
    }
    return value->toString();
}

bool JsonReader::boolean(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value || !value->isBool()) {
        fail();
        return false;
    }
    return value->toBool();
}

std::optional<bool> JsonReader::optionalBoolean(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        fail();
        return std::nullopt;
    }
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
    const auto value = present(key);
    if (!value || !value->isDouble()) {
        fail();
        return 0;
    }
    return value->toDouble();
}

QJsonObject JsonReader::object(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value || !value->isObject()) {
        fail();
        return {};
    }
    return value->toObject();
}

std::optional<QJsonObject> JsonReader::optionalObject(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isObject()) {
        fail();
        return std::nullopt;
    }
    return value->toObject();
}

QJsonArray JsonReader::array(QLatin1StringView key)
{
    const auto value = present(key);
    if (!value || !value->isArray()) {
        fail();
        return {};
    }
    return value->toArray();
}

} // namespace zelvio
