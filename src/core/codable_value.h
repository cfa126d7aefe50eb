#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <variant>

namespace zelvio {

// Why a value could not be encoded or decoded.
struct CodableError {
    QString description {};
};

// A typed tree of what JSON and MessagePack can hold. It links the untyped maps
// (QVariantMap) with which messages are built and read to the bytes on the wire: every
// companion message is converted value by value and written as one MessagePack map.
// Values of different kinds never compare equal, even for the same number (int 1, uint 1
// and double 1.0 differ); doubles compare as doubles, so NaN never equals itself.
class CodableValue {
public:
    enum class Kind { Bool, Int, UInt, Double, String, Array, Dictionary, Data, Null };
    using Array = QList<CodableValue>;
    using Dictionary = QMap<QString, CodableValue>;

    // Null.
    CodableValue() = default;

    static CodableValue null() { return CodableValue(); }
    static CodableValue fromBool(bool value) { return CodableValue(Storage(std::in_place_index<0>, value)); }
    static CodableValue fromInt(qint64 value) { return CodableValue(Storage(std::in_place_index<1>, value)); }
    static CodableValue fromUInt(quint64 value) { return CodableValue(Storage(std::in_place_index<2>, value)); }
    static CodableValue fromDouble(double value) { return CodableValue(Storage(std::in_place_index<3>, value)); }
    static CodableValue fromString(QString value) { return CodableValue(Storage(std::in_place_index<4>, std::move(value))); }
    static CodableValue fromArray(Array value) { return CodableValue(Storage(std::in_place_index<5>, std::move(value))); }
    static CodableValue fromDictionary(Dictionary value) { return CodableValue(Storage(std::in_place_index<6>, std::move(value))); }
    static CodableValue fromData(QByteArray value) { return CodableValue(Storage(std::in_place_index<7>, std::move(value))); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // The payload when the value is of that kind, else nullptr.
    const bool* asBool() const { return std::get_if<0>(&m_value); }
    const qint64* asInt() const { return std::get_if<1>(&m_value); }
    const quint64* asUInt() const { return std::get_if<2>(&m_value); }
    const double* asDouble() const { return std::get_if<3>(&m_value); }
    const QString* asString() const { return std::get_if<4>(&m_value); }
    const Array* asArray() const { return std::get_if<5>(&m_value); }
    const Dictionary* asDictionary() const { return std::get_if<6>(&m_value); }
    const QByteArray* asData() const { return std::get_if<7>(&m_value); }

    friend bool operator==(const CodableValue& a, const CodableValue& b);
    friend bool operator!=(const CodableValue& a, const CodableValue& b) { return !(a == b); }

    // From an untyped value, by its type: null (or an invalid QVariant) → null, bool → bool,
    // signed integers → int, unsigned integers → uint, double and float → double, text →
    // string, lists → array, maps → dictionary, bytes → data, JSON values as fromJson, a
    // date → double seconds since 1970, a UUID → its upper-case text, anything else → its
    // text form.
    static CodableValue fromAny(const QVariant& value);
    // Back to an untyped value; null becomes QVariant::fromValue(nullptr).
    QVariant anyValue() const;

    // From parsed JSON. Only true and false become bool; an integral number becomes int (or
    // uint above the signed range), any other number double.
    static CodableValue fromJson(const QJsonValue& value);
    // Data is written as Base64 text, as JSON has no bytes; a uint beyond the signed range
    // as a double.
    QJsonValue toJson() const;

    // One MessagePack value, untagged.
    Result<QByteArray, CodableError> toMessagePack() const;
    // Exactly one MessagePack value; trailing bytes, extension types, maps with keys that
    // are not text, nesting deeper than maxNestingDepth and truncated input all fail.
    static Result<CodableValue, CodableError> fromMessagePack(QByteArrayView bytes);

    // One companion message: the map's values converted with fromAny, written as a
    // MessagePack map.
    static Result<QByteArray, CodableError> dictionaryFromAny(const QVariantMap& message);
    // The reverse: MessagePack bytes holding one map with text keys, to an untyped map.
    static Result<QVariantMap, CodableError> decodeDictionary(QByteArrayView bytes);

    static constexpr int maxNestingDepth = 64;

private:
    using Storage = std::variant<bool, qint64, quint64, double, QString, Array, Dictionary, QByteArray, std::monostate>;

    explicit CodableValue(Storage value) : m_value(std::move(value)) { }

    Storage m_value { std::in_place_index<8> };
};

// Whether the bytes begin with a MessagePack map header (fixmap, map 16 or map 32). Looks
// at the first byte only.
bool isMessagePackMapPayload(QByteArrayView bytes);

} // namespace zelvio
