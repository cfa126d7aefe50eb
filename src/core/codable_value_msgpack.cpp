// MessagePack form of CodableValue: written with msgpack-cxx's packer, read with its
// event parser into our own tree, so that the decoder never allocates for what the input
// only claims (an array header announcing four billion elements costs nothing until the
// elements arrive).

#include "core/codable_value.h"

#include <msgpack.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace zelvio {

namespace {

// Shared by the rejections of input that is well-formed MessagePack but has no place in a
// CodableValue: extension types and map keys that are not text.
const QString cannotDecode = QStringLiteral("Cannot decode CodableValue");

// The packer needs nothing of its stream but write(). The array is only pointed to, so it must
// outlive the packer.
struct ByteArrayStream {
    QByteArray* bytes;
    void write(const char* data, size_t size) { bytes->append(data, qsizetype(size)); }
};

using Packer = msgpack::packer<ByteArrayStream>;

// Writes the tree depth first. A container's header with its count goes out before the elements,
// so exactly that many must follow. On false the bytes written so far stay in the stream as an
// incomplete value, and the caller has to drop them.
bool pack(Packer& packer, const CodableValue& value)
{
    // MessagePack lengths and counts have at most 32 bits. Each size is checked before it is cast,
    // because 2^32 + 5 would otherwise be cut to 5 and the header would not match the body.
    constexpr size_t maxLength = std::numeric_limits<uint32_t>::max();
    switch (value.kind()) {
    case CodableValue::Kind::Bool:
        packer.pack(*value.asBool());
        return true;
    case CodableValue::Kind::Int:
        packer.pack_int64(*value.asInt());
        return true;
    case CodableValue::Kind::UInt:
        // The packer picks the shortest encoding, so uint 5 is the single byte 0x05, which does
        // not say that it was unsigned. It reads back as int 5, and the two values do not compare
        // equal.
        packer.pack_uint64(*value.asUInt());
        return true;
    case CodableValue::Kind::Double:
        packer.pack_double(*value.asDouble());
        return true;
    case CodableValue::Kind::String: {
        // The header counts UTF-8 bytes and not QChars: "é" is one QChar but two bytes. The text
        // is therefore converted before it is measured.
        const QByteArray utf8 = value.asString()->toUtf8();
        if (size_t(utf8.size()) > maxLength)
            return false;
        packer.pack_str(uint32_t(utf8.size()));
        packer.pack_str_body(utf8.constData(), uint32_t(utf8.size()));
        return true;
    }
    case CodableValue::Kind::Data: {
        const QByteArray& bytes = *value.asData();
        if (size_t(bytes.size()) > maxLength)
            return false;
        packer.pack_bin(uint32_t(bytes.size()));
        packer.pack_bin_body(bytes.constData(), uint32_t(bytes.size()));
        return true;
    }
    case CodableValue::Kind::Null:
        packer.pack_nil();
        return true;
    case CodableValue::Kind::Array: {
        const CodableValue::Array& array = *value.asArray();
        if (size_t(array.size()) > maxLength)
            return false;
        packer.pack_array(uint32_t(array.size()));
        for (const CodableValue& element : array) {
            if (!pack(packer, element))
                return false;
        }
        return true;
    }
    case CodableValue::Kind::Dictionary: {
        const CodableValue::Dictionary& dictionary = *value.asDictionary();
        if (size_t(dictionary.size()) > maxLength)
            return false;
        packer.pack_map(uint32_t(dictionary.size()));
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            // Keys take the String case above and so get the same length check. QMap hands them
            // out in sorted order, so equal dictionaries produce the same order of entries.
            if (!pack(packer, CodableValue::fromString(it.key())) || !pack(packer, it.value()))
                return false;
        }
        return true;
    }
    }
    return false;
}

// Builds the tree from the parser's events. Containers under construction sit on a stack
// whose depth is bounded; a finished value goes into the container on top, or becomes
// the result.
class TreeBuilder : public msgpack::null_visitor {
public:
    explicit TreeBuilder(size_t inputSize) : m_inputSize(inputSize) { }

    bool visit_nil() { return put(CodableValue::null()); }
    bool visit_boolean(bool value) { return put(CodableValue::fromBool(value)); }
    bool visit_positive_integer(uint64_t value)
    {
        // Signed first: a positive number that fits is an int, only larger ones are uint.
        if (value <= uint64_t(std::numeric_limits<int64_t>::max()))
            return put(CodableValue::fromInt(int64_t(value)));
        return put(CodableValue::fromUInt(value));
    }
    bool visit_negative_integer(int64_t value) { return put(CodableValue::fromInt(value)); }
    // Widening to double is exact, but the width is forgotten: packing the value again writes a
    // 64-bit float.
    bool visit_float32(float value) { return put(CodableValue::fromDouble(double(value))); }
    bool visit_float64(double value) { return put(CodableValue::fromDouble(value)); }
    // The same event delivers map keys and text values; the frame on top tells which one this is.
    // A key is only remembered here, and put() uses it when its value arrives.
    bool visit_str(const char* data, uint32_t size)
    {
        QString text = QString::fromUtf8(data, qsizetype(size));
        if (expectingKey()) {
            m_stack.back().key = std::move(text);
            return true;
        }
        return put(CodableValue::fromString(std::move(text)));
    }
    // The constructor copies the bytes, so the tree does not depend on the input buffer staying
    // alive.
    bool visit_bin(const char* data, uint32_t size) { return put(CodableValue::fromData(QByteArray(data, qsizetype(size)))); }
    bool visit_ext(const char*, uint32_t) { return fail(cannotDecode); }

    bool start_array(uint32_t count) { return push(false, count); }
    bool end_array() { return pop(); }
    bool start_map(uint32_t count) { return push(true, count); }
    // The parser brackets each key with this call and end_map_key(). In between only visit_str()
    // succeeds, since put() and push() refuse everything else. The stack cannot be empty, because
    // start_map() has pushed the map's frame.
    bool start_map_key()
    {
        m_stack.back().expectingKey = true;
        return true;
    }
    bool end_map_key()
    {
        m_stack.back().expectingKey = false;
        return true;
    }
    bool end_map() { return pop(); }

    // When an earlier event has already failed, fail() keeps that more precise message over this
    // general one.
    void parse_error(size_t, size_t) { fail(QStringLiteral("Malformed MessagePack data")); }
    void insufficient_bytes(size_t, size_t) { fail(QStringLiteral("MessagePack data ends early")); }

    // Needed as a separate flag because m_result starts out as null and would look the same as a
    // decoded nil.
    bool hasResult() const { return m_hasResult; }
    CodableValue takeResult() { return std::move(m_result); }
    const QString& error() const { return m_error; }

private:
    // A container whose elements are still arriving. An array fills `items`; a map fills
    // `entries`, with `key` holding the latest key read.
    struct Frame {
        bool isMap = false;
        bool expectingKey = false;
        CodableValue::Array items;
        CodableValue::Dictionary entries;
        QString key;
    };

    bool expectingKey() const { return !m_stack.empty() && m_stack.back().expectingKey; }

    // Returns false so that an event can pass it straight on, which stops the parser. Only the
    // first message is kept.
    bool fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }

    // Every finished value passes through here. For {"a": [1]} the map is pushed, "a" is
    // remembered, the array is pushed and 1 is appended to it. pop() then puts the array under
    // "a", and the last pop() finds the stack empty and makes the map the result.
    bool put(CodableValue value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
            m_hasResult = true;
            return true;
        }
        Frame& top = m_stack.back();
        if (!top.isMap) {
            top.items.append(std::move(value));
            return true;
        }
        // Only text can be a key of a CodableValue map.
        if (top.expectingKey)
            return fail(cannotDecode);
        // insert() replaces an existing entry, so when a key occurs twice the last value wins.
        top.entries.insert(top.key, std::move(value));
        return true;
    }

    // `count` is only what the header claims: an array announcing 4294967295 elements in a 5-byte
    // input reserves room for 5.
    bool push(bool isMap, uint32_t count)
    {
        // A container cannot be a key either. Refusing it here avoids building all of it before
        // put() turns it down.
        if (expectingKey())
            return fail(cannotDecode);
        // The test runs before the push, so 64 containers may be open at once and the 65th fails.
        if (m_stack.size() >= size_t(CodableValue::maxNestingDepth))
            return fail(QStringLiteral("MessagePack data nests deeper than %1 levels").arg(CodableValue::maxNestingDepth));
        Frame frame;
        frame.isMap = isMap;
        // Every element takes at least one byte, so the input bounds a real count; the cap
        // keeps what unfinished containers reserve small.
        if (!isMap)
            frame.items.reserve(qsizetype(std::min<size_t>({ count, m_inputSize, 1024 })));
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool pop()
    {
        // The frame leaves the stack before put() runs, so that put() finds the parent container
        // on top, or an empty stack for the outermost one.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        if (frame.isMap)
            return put(CodableValue::fromDictionary(std::move(frame.entries)));
        return put(CodableValue::fromArray(std::move(frame.items)));
    }

    size_t m_inputSize;
    std::vector<Frame> m_stack;
    CodableValue m_result;
    bool m_hasResult = false;
    QString m_error;
};

} // namespace

Result<QByteArray, CodableError> CodableValue::toMessagePack() const
{
    QByteArray bytes;
    ByteArrayStream stream { &bytes };
    Packer packer(stream);
    if (!pack(packer, *this))
        return Failure(CodableError { QStringLiteral("Value too large for MessagePack") });
    return bytes;
}

Result<CodableValue, CodableError> CodableValue::fromMessagePack(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return Failure(CodableError { QStringLiteral("MessagePack data is empty") });
    TreeBuilder builder(size_t(bytes.size()));
    size_t offset = 0;
    bool parsed = false;
    try {
        // On success `offset` is left just past the first value, which the check for trailing
        // bytes relies on.
        parsed = msgpack::parse(bytes.data(), size_t(bytes.size()), offset, builder);
    } catch (const std::exception& exception) {
        // The parser throws on a few malformed headers; treat them like any other error.
        return Failure(CodableError { QString::fromUtf8(exception.what()) });
    }
    if (!parsed || !builder.hasResult()) {
        // The fallback covers a parser that stops without any event having recorded a message.
        const QString error = builder.error().isEmpty() ? QStringLiteral("Malformed MessagePack data") : builder.error();
        return Failure(CodableError { error });
    }
    // For the bytes 01 02 the first value, int 1, ends at offset 1 while the size is 2, so the
    // input is refused.
    if (offset != size_t(bytes.size()))
        return Failure(CodableError { QStringLiteral("Unexpected bytes after the MessagePack value") });
    return builder.takeResult();
}

// An empty message is valid and gives the single byte 0x80, a map without entries.
Result<QByteArray, CodableError> CodableValue::dictionaryFromAny(const QVariantMap& message)
{
    Dictionary dictionary;
    for (auto it = message.cbegin(); it != message.cend(); ++it)
        dictionary.insert(it.key(), fromAny(it.value()));
    return fromDictionary(std::move(dictionary)).toMessagePack();
}

Result<QVariantMap, CodableError> CodableValue::decodeDictionary(QByteArrayView bytes)
{
    Result<CodableValue, CodableError> decoded = fromMessagePack(bytes);
    if (!decoded)
        return Failure(decoded.error());
    // Points into `decoded`, which has to stay alive and unchanged until the loop below is done.
    const Dictionary* dictionary = decoded->asDictionary();
    if (!dictionary)
        return Failure(CodableError { QStringLiteral("Expected a MessagePack map") });
    QVariantMap map;
    for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it)
        map.insert(it.key(), it.value().anyValue());
    return map;
}

} // namespace zelvio
