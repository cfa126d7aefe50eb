/*
 * Checks which kind CodableValue takes from JSON, from untyped QVariant values and from
 * MessagePack bytes, and what it gives back. Equality is strict about kind, which the other tests
 * build on: comparing with an expected value checks its kind as well as its content. Tables feed
 * the conversions, with parseJson and bytes preparing their input. The encoder's output is read by
 * the msgpack library as well as by the class's own decoder, so an error shared by both directions
 * would still show. The last test feeds broken input, which has to end in an error with a
 * description.
 */
#include "qt_printers.h"
#include "core/codable_value.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <limits>

using zelvio::CodableValue;
using Kind = CodableValue::Kind;

namespace {

// Converts only the first array element, so the text must be a single JSON value; "1,2" would
// quietly give just 1.
CodableValue parseJson(const char* text)
{
    // Wrapped in an array so that scalars parse too.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    // An EXPECT, since gtest's ASSERT macros need a function returning void. After a parse error
    // the array is empty, and at(0) then gives an undefined value instead of reading out of range.
    EXPECT_TRUE(document.isArray()) << text;
    return CodableValue::fromJson(document.array().at(0));
}

// Takes int so that bytes above 0x7f can be written in braces; with a signed char, 0xca would be a
// narrowing error. The cast keeps the low eight bits, so values belong in 0 to 255.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

} // namespace

TEST(CodableValue, JsonNumbersTakeTheirKindFromTheValue)
{
    // The numbers sit at the borders between kinds. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it fails if integers pass through double. 9223372036854775808 is 2^63, one
    // more than qint64 can hold, and so becomes a UInt. 1e3 is written as a real but has an
    // integral value that fits, so it is an Int, while 1e300 is too large for either integer kind
    // and stays a Double.
    const struct {
        const char* json;
        CodableValue expected;
    } cases[] = {
        { "true", CodableValue::fromBool(true) },
        { "false", CodableValue::fromBool(false) },
        // 0 and 1 are numbers, not flags.
        { "0", CodableValue::fromInt(0) },
        { "1", CodableValue::fromInt(1) },
        { "7", CodableValue::fromInt(7) },
        { "-7", CodableValue::fromInt(-7) },
        { "9007199254740993", CodableValue::fromInt(9007199254740993) },
        { "-9223372036854775808", CodableValue::fromInt(std::numeric_limits<qint64>::min()) },
        { "1e3", CodableValue::fromInt(1000) },
        { "9223372036854775808", CodableValue::fromUInt(9223372036854775808ull) },
        { "2.5", CodableValue::fromDouble(2.5) },
        { "1e300", CodableValue::fromDouble(1e300) },
        { "\"text\"", CodableValue::fromString(QStringLiteral("text")) },
        { "null", CodableValue::null() },
        { "[]", CodableValue::fromArray({}) },
        { "{\"a\": [1, 0.5, null]}",
          CodableValue::fromDictionary({ { QStringLiteral("a"),
                                           CodableValue::fromArray({ CodableValue::fromInt(1), CodableValue::fromDouble(0.5),
                                                                     CodableValue::null() }) } }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseJson(c.json), c.expected) << c.json;
}

TEST(CodableValue, EqualityIsByKindThenValue)
{
    // NaN is unequal even to itself, while 0.0 and -0.0 are equal, so doubles follow the usual
    // floating-point comparison and not a comparison of their bits.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(CodableValue::fromInt(1), CodableValue::fromDouble(1.0));
    EXPECT_NE(CodableValue::fromInt(1), CodableValue::fromUInt(1));
    EXPECT_NE(CodableValue::fromInt(1), CodableValue::fromBool(true));
    // A null QString is still of the string kind and does not turn into null.
    EXPECT_NE(CodableValue::fromString(QString()), CodableValue::null());
    EXPECT_NE(CodableValue::fromDouble(nan), CodableValue::fromDouble(nan));
    EXPECT_EQ(CodableValue::fromDouble(0.0), CodableValue::fromDouble(-0.0));
    EXPECT_EQ(CodableValue::fromArray({}), CodableValue::fromArray({}));
    EXPECT_NE(CodableValue::fromArray({}), CodableValue::fromDictionary({}));

    // Copies share their storage; a NaN inside must still make them unequal.
    const CodableValue withNan = CodableValue::fromArray({ CodableValue::fromDouble(nan) });
    const CodableValue copy = withNan;
    EXPECT_NE(withNan, copy);
    // The same has to hold inside a dictionary, where the keys match and only the NaN can make the
    // two unequal.
    const CodableValue mapWithNan = CodableValue::fromDictionary({ { QStringLiteral("x"), CodableValue::fromDouble(nan) } });
    EXPECT_NE(mapWithNan, CodableValue(mapWithNan));

    // Both dictionaries have one entry with a null value, so this fails if only sizes and values
    // are compared and keys are ignored.
    EXPECT_NE(CodableValue::fromDictionary({ { QStringLiteral("a"), CodableValue::null() } }),
              CodableValue::fromDictionary({ { QStringLiteral("b"), CodableValue::null() } }));
}

TEST(CodableValue, FromUntypedValues)
{
    // Given in lower case while the table expects upper case, which fixes the letter case of the
    // converted text.
    const QUuid uuid = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // Here the type stored in the QVariant decides the kind, not the value as with JSON: 2.0 stays
    // a Double, 5u is a UInt although it would fit an Int, and 1 does not become a flag. An
    // invalid variant and a nullptr both give null. A date becomes seconds since the epoch with a
    // fraction, so 10500 ms gives 10.5. The float case uses 0.5, which is exact in binary and so
    // widens to double without a rounding difference.
    const struct {
        const char* what;
        QVariant any;
        CodableValue expected;
    } cases[] = {
        { "invalid", QVariant(), CodableValue::null() },
        { "nullptr", QVariant::fromValue(nullptr), CodableValue::null() },
        { "bool", QVariant(true), CodableValue::fromBool(true) },
        { "int 1 stays a number", QVariant(1), CodableValue::fromInt(1) },
        { "qint64 0 stays a number", QVariant(qint64(0)), CodableValue::fromInt(0) },
        { "uint", QVariant(5u), CodableValue::fromUInt(5) },
        { "quint64 max", QVariant(std::numeric_limits<quint64>::max()),
          CodableValue::fromUInt(std::numeric_limits<quint64>::max()) },
        { "double", QVariant(2.0), CodableValue::fromDouble(2.0) },
        { "float", QVariant(0.5f), CodableValue::fromDouble(0.5) },
        { "string", QVariant(QStringLiteral("a")), CodableValue::fromString(QStringLiteral("a")) },
        { "bytes", QVariant(QByteArray("\0\1", 2)), CodableValue::fromData(QByteArray("\0\1", 2)) },
        { "string list", QVariant(QStringList { QStringLiteral("+a") }),
          CodableValue::fromArray({ CodableValue::fromString(QStringLiteral("+a")) }) },
        { "date", QVariant(QDateTime::fromMSecsSinceEpoch(10500, Qt::UTC)), CodableValue::fromDouble(10.5) },
        { "uuid", QVariant(uuid), CodableValue::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) },
        { "url", QVariant(QUrl(QStringLiteral("https://example.com/a"))),
          CodableValue::fromString(QStringLiteral("https://example.com/a")) },
        { "json object", QVariant(QJsonObject { { QLatin1String("n"), 1 } }),
          CodableValue::fromDictionary({ { QStringLiteral("n"), CodableValue::fromInt(1) } }) },
        { "nested",
          QVariantMap { { QStringLiteral("list"), QVariantList { 1, QVariant::fromValue(nullptr) } },
                        { QStringLiteral("hash"), QVariantHash { { QStringLiteral("k"), false } } } },
          CodableValue::fromDictionary(
              { { QStringLiteral("list"), CodableValue::fromArray({ CodableValue::fromInt(1), CodableValue::null() }) },
                { QStringLiteral("hash"),
                  CodableValue::fromDictionary({ { QStringLiteral("k"), CodableValue::fromBool(false) } }) } }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodableValue::fromAny(c.any), c.expected) << c.what;
}

TEST(CodableValue, UntypedRoundTripKeepsKinds)
{
    // The values are ones that could easily slip into another kind: 1.0 looks like an integer, the
    // quint64 maximum does not fit a qint64, the 0xff bytes are not valid UTF-8, and the array is
    // empty.
    const CodableValue value = CodableValue::fromDictionary({
        { QStringLiteral("b"), CodableValue::fromBool(false) },
        { QStringLiteral("i"), CodableValue::fromInt(-3) },
        { QStringLiteral("u"), CodableValue::fromUInt(std::numeric_limits<quint64>::max()) },
        { QStringLiteral("d"), CodableValue::fromDouble(1.0) },
        { QStringLiteral("s"), CodableValue::fromString(QStringLiteral("é")) },
        { QStringLiteral("a"), CodableValue::fromArray({}) },
        { QStringLiteral("data"), CodableValue::fromData(QByteArray(3, '\xff')) },
        { QStringLiteral("n"), CodableValue::null() },
    });
    const QVariant any = value.anyValue();
    const QVariantMap map = any.toMap();
    // A missing key would give an invalid variant, so finding Nullptr shows both that the entry is
    // present and that null has a type of its own.
    EXPECT_EQ(map.value(QStringLiteral("n")).typeId(), QMetaType::Nullptr);
    EXPECT_EQ(map.value(QStringLiteral("i")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("u")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(map.value(QStringLiteral("a")).typeId(), QMetaType::QVariantList);
    // Closes the loop: as equality is strict about kind, a Double that came back as an Int would
    // fail here.
    EXPECT_EQ(CodableValue::fromAny(any), value);
}

TEST(CodableValue, MessagePackMapsDecodeWithTheirTypes)
{
    const QVariantMap message {
        { QStringLiteral("type"), QStringLiteral("session_list") },
        { QStringLiteral("flag"), true },
        { QStringLiteral("negative"), qint64(-40000) },
        { QStringLiteral("count"), qint64(3) },
        { QStringLiteral("big"), std::numeric_limits<quint64>::max() },
        { QStringLiteral("ratio"), 0.25 },
        { QStringLiteral("icon"), QByteArray("\x89PNG", 4) },
        { QStringLiteral("lines"), QVariantList { QStringLiteral("+a"), QStringLiteral("-b") } },
        { QStringLiteral("state"), QVariantMap { { QStringLiteral("is_processing"), false } } },
        { QStringLiteral("secondary_info"), QVariant() },
    };
    const auto encoded = CodableValue::dictionaryFromAny(message);
    // The result is dereferenced from here on, so a failed encoding has to end the test.
    ASSERT_TRUE(encoded) << encoded.error().description.toStdString();
    EXPECT_TRUE(zelvio::isMessagePackMapPayload(*encoded));

    // An independent decoder sees a map with the wire types a phone would see.
    const msgpack::object_handle handle = msgpack::unpack(encoded->constData(), size_t(encoded->size()));
    // A reference into handle, which owns the decoded tree; handle must stay in scope while root
    // is read.
    const msgpack::object& root = handle.get();
    ASSERT_EQ(root.type, msgpack::type::MAP);
    // Keyed by name, so the order in which the entries were written does not matter. The
    // conversion of a key to std::string throws if the key is not text, which fails the test.
    std::map<std::string, msgpack::type::object_type> types;
    for (uint32_t i = 0; i < root.via.map.size; ++i)
        types[root.via.map.ptr[i].key.as<std::string>()] = root.via.map.ptr[i].val.type;
    // The library reports the sign of an integer, not the kind it was encoded from: the signed 3
    // and the quint64 maximum both show as POSITIVE_INTEGER. The icon must arrive as BIN, not STR,
    // or its bytes would be taken for text.
    const std::map<std::string, msgpack::type::object_type> expectedTypes {
        { "type", msgpack::type::STR },
        { "flag", msgpack::type::BOOLEAN },
        { "negative", msgpack::type::NEGATIVE_INTEGER },
        { "count", msgpack::type::POSITIVE_INTEGER },
        { "big", msgpack::type::POSITIVE_INTEGER },
        { "ratio", msgpack::type::FLOAT64 },
        { "icon", msgpack::type::BIN },
        { "lines", msgpack::type::ARRAY },
        { "state", msgpack::type::MAP },
        { "secondary_info", msgpack::type::NIL },
    };
    // Comparing whole maps also catches an entry that was lost or added.
    EXPECT_EQ(types, expectedTypes);

    const auto decoded = CodableValue::decodeDictionary(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().description.toStdString();
    QVariantMap expected = message;
    expected[QStringLiteral("secondary_info")] = QVariant::fromValue(nullptr);
    // Both sides go through fromAny so that the strict equality of CodableValue applies, and not
    // the looser rules of QVariant, which can convert between numeric types.
    EXPECT_EQ(CodableValue::fromAny(*decoded), CodableValue::fromAny(expected));
    // The decoder picks the signed type when the number fits: 3 comes back as LongLong, and only
    // the quint64 maximum needs ULongLong.
    EXPECT_EQ(decoded->value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(decoded->value(QStringLiteral("big")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(decoded->value(QStringLiteral("icon")).typeId(), QMetaType::QByteArray);
}

TEST(CodableValue, MessagePackDecodingPrefersSignedIntegers)
{
    // This trip does not keep the kind: an unsigned 5 comes back as an Int. Code that compares
    // values after decoding has to expect that for unsigned numbers within the qint64 range.
    const auto uintFive = CodableValue::fromUInt(5).toMessagePack();
    ASSERT_TRUE(uintFive);
    EXPECT_EQ(CodableValue::fromMessagePack(*uintFive).value(), CodableValue::fromInt(5));

    // float 32 widens to double; int 8 holding a positive number is still an int.
    EXPECT_EQ(CodableValue::fromMessagePack(bytes({ 0xca, 0x3f, 0xc0, 0x00, 0x00 })).value(), CodableValue::fromDouble(1.5));
    EXPECT_EQ(CodableValue::fromMessagePack(bytes({ 0xd0, 0x05 })).value(), CodableValue::fromInt(5));
    // 0xcf marks a 64-bit unsigned integer, and the eight bytes after it hold 2^63. That is one
    // more than the qint64 maximum, so UInt is the only integer kind left.
    EXPECT_EQ(CodableValue::fromMessagePack(bytes({ 0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0 })).value(),
              CodableValue::fromUInt(9223372036854775808ull));
}

TEST(CodableValue, IsMessagePackMapPayloadLooksAtTheFirstByte)
{
    // Map markers are 0x80 to 0x8f for small maps, 0xde and 0xdf for larger ones. 0x7f and 0x90
    // are the neighbours just outside the small range, 0xdc starts an array and 0xa0 a string.
    // 0x8f followed by a single byte and 0xde alone are both cut short yet count as maps, so a
    // true result says nothing about whether the rest decodes.
    const struct {
        QByteArray bytes;
        bool isMap;
    } cases[] = {
        { QByteArray(), false },
        { bytes({ 0x80 }), true },
        { bytes({ 0x8f, 0x00 }), true },
        { bytes({ 0xde }), true },
        { bytes({ 0xdf }), true },
        { bytes({ 0x90 }), false },
        { bytes({ 0xdc }), false },
        { bytes({ 0xa0 }), false },
        { bytes({ 0x7f }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelvio::isMessagePackMapPayload(c.bytes), c.isMap) << c.bytes.toHex().toStdString();
}

TEST(CodableValue, MalformedOrHostileMessagePackFails)
{
    // Each 0x91 opens an array of one element and 0xc0 is the nil at the bottom. The table puts
    // this under the key "a" of a map, and writes that key as two literals because "\xa1a" would
    // be read as one long hex escape.
    QByteArray deep;
    for (int i = 0; i < CodableValue::maxNestingDepth + 1; ++i)
        deep.append(char(0x91));
    deep.append(char(0xc0));

    // Most rows break one rule each. 0x82 promises two entries but only one follows; 0xdb
    // announces a string of 0xffffffff bytes with one byte present. The four billion counts come
    // with almost no data, so a decoder that reserved memory by the count would ask for gigabytes
    // before noticing. The row with trailing bytes begins with a complete empty map, so decoding
    // must also check that the input is used up.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "array instead of a map", bytes({ 0x91, 0x01 }) },
        { "truncated map", bytes({ 0x82, 0xa1, 'a', 0x01 }) },
        { "truncated string", bytes({ 0x81, 0xa1, 'a', 0xdb, 0xff, 0xff, 0xff, 0xff, 'x' }) },
        { "array claiming four billion elements", bytes({ 0xdd, 0xff, 0xff, 0xff, 0xff, 0x01 }) },
        { "map claiming four billion entries", bytes({ 0xdf, 0xff, 0xff, 0xff, 0xff }) },
        { "integer key", bytes({ 0x81, 0x01, 0x02 }) },
        { "array key", bytes({ 0x81, 0x90, 0x02 }) },
        { "extension value", bytes({ 0x81, 0xa1, 'a', 0xd4, 0x01, 0x02 }) },
        { "reserved byte", bytes({ 0x81, 0xa1, 'a', 0xc1 }) },
        { "trailing bytes", bytes({ 0x80, 0x00 }) },
        { "nested too deep", QByteArray(1, char(0x81)) + QByteArray("\xa1" "a", 2) + deep },
    };
    for (const auto& c : cases) {
        const auto decoded = CodableValue::decodeDictionary(c.bytes);
        EXPECT_FALSE(decoded) << c.what;
        // The error is read only after a failure; a case that wrongly decodes is already reported
        // above, and the loop goes on to the next.
        if (!decoded) {
            EXPECT_FALSE(decoded.error().description.isEmpty()) << c.what;
        }
    }

    // The other side of the limit: exactly maxNestingDepth arrays must still decode, so the nil
    // inside does not count as a further level. It uses fromMessagePack because the outermost
    // value is an array, which decodeDictionary refuses.
    QByteArray deepest;
    for (int i = 0; i < CodableValue::maxNestingDepth; ++i)
        deepest.append(char(0x91));
    deepest.append(char(0xc0));
    EXPECT_TRUE(CodableValue::fromMessagePack(deepest));
}
