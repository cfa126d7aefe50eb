/*
 * Converts CodableValue trees to and from the two untyped forms used around them, QVariant and
 * QJsonValue, and compares trees. Each conversion switches on the type of its source and calls
 * itself for the elements of a container. None of them reports failure: what has no counterpart
 * becomes text or null. The conversions do not all reverse each other. A date comes back as a
 * number of seconds, a UUID as text, and data that went through JSON as a Base64 string.
 */
#include "core/codable_value.h"

#include "core/uuid_text.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <QVariantHash>
#include <QVariantList>
#include <cmath>

namespace zelvio {

namespace {

// 2^63 and 2^64 as doubles: exactly representable, the first values beyond each range.
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr double twoToThe64 = 18446744073709551616.0;

// Keeps every whole number it can as an integer, and a number held as a double can still end up as
// one: 1000.0 gives int 1000. 9223372036854775808 is one past the signed range and gives a uint,
// while 0.5 stays a double.
CodableValue fromJsonNumber(const QJsonValue& value)
{
    // Integer text is held as a 64-bit integer by the parser; going through toDouble()
    // would round anything above 2^53.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return CodableValue::fromInt(variant.toLongLong());
    const double number = value.toDouble();
    if (std::isfinite(number) && number == std::trunc(number)) {
        // The upper bounds here and below are strict because 2^63 and 2^64 themselves do not fit
        // the integer types, and casting a double that is out of range is undefined.
        // 18446744073709551615 as a double rounds up to 2^64, so it fails both tests and stays a
        // double.
        if (number >= -twoToThe63 && number < twoToThe63)
            return CodableValue::fromInt(static_cast<qint64>(number));
        if (number >= 0 && number < twoToThe64)
            return CodableValue::fromUInt(static_cast<quint64>(number));
    }
    return CodableValue::fromDouble(number);
}

// An array of each element of `list` converted with `convert`.
template<typename List, typename Convert>
CodableValue arrayOf(const List& list, Convert convert)
{
    CodableValue::Array array;
    array.reserve(list.size());
    for (const auto& element : list)
        array.append(convert(element));
    return CodableValue::fromArray(std::move(array));
}

// A dictionary of each value of the text-keyed `map` converted with `convert`.
template<typename Map, typename Convert>
CodableValue dictionaryOf(const Map& map, Convert convert)
{
    // The result is a QMap, so its entries are ordered by key even when `map` is a QVariantHash,
    // which has no fixed order.
    CodableValue::Dictionary dictionary;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        dictionary.insert(it.key(), convert(it.value()));
    return CodableValue::fromDictionary(std::move(dictionary));
}

// Text for a value whose type has no case in fromAny(). canConvert() judges the type and not the
// value, so the text can still be empty; a type without a conversion to text is written the way
// QDebug prints it.
QString describe(const QVariant& value)
{
    if (value.canConvert<QString>())
        return value.toString();
    QString text;
    QDebug(&text).nospace().noquote() << value;
    return text;
}

} // namespace

bool operator==(const CodableValue& a, const CodableValue& b)
{
    // Past this check both sides have the same kind, so in each case below the pointers from both
    // as...() calls are non-null and can be dereferenced.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case CodableValue::Kind::Bool:
        return *a.asBool() == *b.asBool();
    case CodableValue::Kind::Int:
        return *a.asInt() == *b.asInt();
    case CodableValue::Kind::UInt:
        return *a.asUInt() == *b.asUInt();
    case CodableValue::Kind::Double:
        return *a.asDouble() == *b.asDouble();
    case CodableValue::Kind::String:
        return *a.asString() == *b.asString();
    case CodableValue::Kind::Data:
        return *a.asData() == *b.asData();
    case CodableValue::Kind::Null:
        return true;
    case CodableValue::Kind::Array: {
        // Element by element even when both share storage: a NaN inside must still make
        // the arrays unequal.
        const CodableValue::Array& left = *a.asArray();
        const CodableValue::Array& right = *b.asArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!(left.at(i) == right.at(i)))
                return false;
        }
        return true;
    }
    case CodableValue::Kind::Dictionary: {
        const CodableValue::Dictionary& left = *a.asDictionary();
        const CodableValue::Dictionary& right = *b.asDictionary();
        if (left.size() != right.size())
            return false;
        // QMap iterates in key order, so equal dictionaries line up pair by pair and no lookup is
        // needed. The size check above lets `r` advance without its own end test. {a, b} against
        // {a, c} differs at the second key.
        for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
            if (l.key() != r.key() || !(l.value() == r.value()))
                return false;
        }
        return true;
    }
    }
    return false;
}

CodableValue CodableValue::fromAny(const QVariant& value)
{
    // Chosen by the exact stored type and not by what the value could convert to, since a QVariant
    // holding an int would also convert to text or to bool.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return null();
    case QMetaType::Bool:
        return fromBool(value.toBool());
    // A plain char counts as a number here: 'A' becomes int 65, not text.
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return fromInt(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return fromUInt(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(value.toDouble());
    case QMetaType::QString:
        return fromString(value.toString());
    case QMetaType::QStringList:
        return arrayOf(value.toStringList(), [](const QString& text) { return fromString(text); });
    case QMetaType::QVariantList:
        return arrayOf(value.toList(), [](const QVariant& element) { return fromAny(element); });
    case QMetaType::QVariantMap:
        return dictionaryOf(value.toMap(), [](const QVariant& element) { return fromAny(element); });
    case QMetaType::QVariantHash:
        return dictionaryOf(value.toHash(), [](const QVariant& element) { return fromAny(element); });
    case QMetaType::QByteArray:
        return fromData(value.toByteArray());
    // What the JSON reader hands out is an untyped value too.
    case QMetaType::QJsonValue:
        return fromJson(value.toJsonValue());
    case QMetaType::QJsonObject:
        return fromJson(value.toJsonObject());
    case QMetaType::QJsonArray:
        return fromJson(value.toJsonArray());
    case QMetaType::QDateTime:
        // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5.
        return fromDouble(double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
    case QMetaType::QUuid:
        return fromString(upperUuidText(value.toUuid()));
    default:
        return fromString(describe(value));
    }
}

// The types can differ from those given to fromAny(): a QVariant int returns as a qlonglong, a
// float as a double, a QStringList as a QVariantList and a QVariantHash as a QVariantMap. Code
// that checks typeId() must expect the wider type.
QVariant CodableValue::anyValue() const
{
    switch (kind()) {
    case Kind::Bool:
        return QVariant(*asBool());
    case Kind::Int:
        return QVariant(qlonglong(*asInt()));
    case Kind::UInt:
        return QVariant(qulonglong(*asUInt()));
    case Kind::Double:
        return QVariant(*asDouble());
    case Kind::String:
        return QVariant(*asString());
    case Kind::Data:
        return QVariant(*asData());
    case Kind::Null:
        // A variant that holds nullptr, unlike an invalid QVariant, has a type of its own;
        // fromAny() turns either one into null.
        return QVariant::fromValue(nullptr);
    case Kind::Array: {
        QVariantList list;
        list.reserve(asArray()->size());
        for (const CodableValue& element : *asArray())
            list.append(element.anyValue());
        return list;
    }
    case Kind::Dictionary: {
        QVariantMap map;
        const Dictionary& dictionary = *asDictionary();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
            map.insert(it.key(), it.value().anyValue());
        return map;
    }
    }
    return QVariant();
}

CodableValue CodableValue::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    // Undefined is what QJsonObject::value() gives for a key that is absent, so such a value turns
    // into null as well.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return null();
    case QJsonValue::Bool:
        return fromBool(value.toBool());
    case QJsonValue::Double:
        return fromJsonNumber(value);
    case QJsonValue::String:
        return fromString(value.toString());
    case QJsonValue::Array:
        return arrayOf(value.toArray(), [](const QJsonValue& element) { return fromJson(element); });
    case QJsonValue::Object:
        return dictionaryOf(value.toObject(), [](const QJsonValue& element) { return fromJson(element); });
    }
    return null();
}

QJsonValue CodableValue::toJson() const
{
    switch (kind()) {
    case Kind::Bool:
        return *asBool();
    case Kind::Int:
        return *asInt();
    case Kind::UInt:
        // A QJsonValue holds integers as qint64, so 9223372036854775807 is still written exactly.
        // Above that only a double is left, and it rounds: 9223372036854775809 becomes
        // 9223372036854775808.
        if (*asUInt() <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(*asUInt());
        return double(*asUInt());
    case Kind::Double:
        // JSON has a single number type, so a whole double does not keep its kind: 1.0 comes back
        // from fromJson() as int 1.
        return *asDouble();
    case Kind::String:
        return *asString();
    case Kind::Data:
        return QString::fromLatin1(asData()->toBase64());
    case Kind::Null:
        return QJsonValue::Null;
    case Kind::Array: {
        QJsonArray array;
        for (const CodableValue& element : *asArray())
            array.append(element.toJson());
        return array;
    }
    case Kind::Dictionary: {
        QJsonObject object;
        const Dictionary& dictionary = *asDictionary();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
            object.insert(it.key(), it.value().toJson());
        return object;
    }
    }
    return QJsonValue::Null;
}

bool isMessagePackMapPayload(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    // char may be signed, and then the byte 0x82 would read as -126 and miss every range below.
    const auto first = static_cast<quint8>(bytes.front());
    // A fixmap keeps its entry count in the low four bits, so 0x82 starts a map of two entries.
    // 0xde and 0xdf are followed by a 16-bit or 32-bit count. The rest of the bytes may still fail
    // to decode.
    return (first >= 0x80 && first <= 0x8f) || first == 0xde || first == 0xdf;
}

} // namespace zelvio
