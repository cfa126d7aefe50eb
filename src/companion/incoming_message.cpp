/*
 * Turns the bytes of a phone's message into a map, or into an outcome that says why that failed,
 * and reads typed fields from such a map. decodeIncomingMessage() chooses between MessagePack and
 * JSON and measures the nesting on the raw bytes before a parser builds any values. Both measuring
 * functions are plain loops, so deep input costs them no call stack. The readers return nullopt
 * for a missing key and for a value of the wrong type, and do not convert between types.
 */
#include "companion/incoming_message.h"

#include "core/codable_value.h"
#include "core/uuid_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace zelvio {

namespace {

// The MessagePack nesting depth of the bytes, walking headers without building values;
// nullopt when the bytes end early. Stops descending past `limit`.
std::optional<int> messagePackDepth(const QByteArray& bytes, int limit)
{
    // Remaining element counts of the open containers, innermost last.
    std::vector<quint64> open;
    int deepest = 0;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    auto byte = [&](qsizetype index) { return quint8(bytes.at(index)); };
    // Reads a big-endian number, so 01 02 gives 258, and moves `at` only when all its bytes are
    // there.
    auto readUInt = [&](int width) -> std::optional<quint64> {
        if (at + width > size)
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | byte(at + i);
        at += width;
        return value;
    };
    auto skip = [&](quint64 count) {
        // Compares with what is left instead of adding to `at`, so a huge declared length cannot
        // overflow the position.
        if (quint64(size - at) < count)
            return false;
        at += qsizetype(count);
        return true;
    };
    // Each round closes a finished container or reads one value. For 92 01 91 02, the array [1,
    // [2]]: 92 opens a container of 2 (depth 1), 01 uses one, 91 uses the other and opens a
    // container of 1 (depth 2), 02 uses that, and two rounds close both, giving 2. The walk ends
    // with the first complete value; bytes after it are not looked at.
    do {
        if (!open.empty()) {
            if (open.back() == 0) {
                open.pop_back();
                // Jumps to the loop's condition, so closing the outermost container ends the walk.
                continue;
            }
            --open.back();
        }
        if (at >= size)
            return std::nullopt;
        const quint8 head = byte(at++);
        // Set for arrays and maps alone; other values are stepped over and add no depth.
        std::optional<quint64> containerCount;
        bool isMap = false;
        if (head <= 0x7f || head >= 0xe0 || (head >= 0xc0 && head <= 0xc3)) {
            // fixint, nil, bool, never used
        } else if (head >= 0x80 && head <= 0x8f) {
            containerCount = head & 0x0f;
            isMap = true;
        } else if (head >= 0x90 && head <= 0x9f) {
            containerCount = head & 0x0f;
        } else if (head >= 0xa0 && head <= 0xbf) {
            // The low five bits are the string's length: a3 skips 3 bytes.
            if (!skip(head & 0x1f))
                return std::nullopt;
        } else {
            switch (head) {
            // Binary data and strings: a length of 1, 2 or 4 bytes, then that many bytes of
            // content.
            case 0xc4: case 0xd9: { auto n = readUInt(1); if (!n || !skip(*n)) return std::nullopt; break; }
            case 0xc5: case 0xda: { auto n = readUInt(2); if (!n || !skip(*n)) return std::nullopt; break; }
            case 0xc6: case 0xdb: { auto n = readUInt(4); if (!n || !skip(*n)) return std::nullopt; break; }
            // Extension values carry a type byte that their length leaves out, hence the added 1:
            // c7 05 skips 6 bytes. The fixed-size ones below include it too, so 16 bytes of data
            // skip 17.
            case 0xc7: { auto n = readUInt(1); if (!n || !skip(*n + 1)) return std::nullopt; break; }
            case 0xc8: { auto n = readUInt(2); if (!n || !skip(*n + 1)) return std::nullopt; break; }
            case 0xc9: { auto n = readUInt(4); if (!n || !skip(*n + 1)) return std::nullopt; break; }
            case 0xca: case 0xce: case 0xd2: if (!skip(4)) return std::nullopt; break;
            case 0xcb: case 0xcf: case 0xd3: if (!skip(8)) return std::nullopt; break;
            case 0xcc: case 0xd0: if (!skip(1)) return std::nullopt; break;
            case 0xcd: case 0xd1: if (!skip(2)) return std::nullopt; break;
            case 0xd4: if (!skip(2)) return std::nullopt; break;
            case 0xd5: if (!skip(3)) return std::nullopt; break;
            case 0xd6: if (!skip(5)) return std::nullopt; break;
            case 0xd7: if (!skip(9)) return std::nullopt; break;
            case 0xd8: if (!skip(17)) return std::nullopt; break;
            case 0xdc: containerCount = readUInt(2); if (!containerCount) return std::nullopt; break;
            case 0xdd: containerCount = readUInt(4); if (!containerCount) return std::nullopt; break;
            case 0xde: containerCount = readUInt(2); if (!containerCount) return std::nullopt; isMap = true; break;
            case 0xdf: containerCount = readUInt(4); if (!containerCount) return std::nullopt; isMap = true; break;
            default: break;
            }
        }
        if (containerCount) {
            // Every element needs at least one byte: a count beyond what is left is cut short.
            const quint64 elements = isMap ? *containerCount * 2 : *containerCount;
            // A map of n pairs holds 2n values. Counts have at most 32 bits, so doubling cannot
            // overflow the 64-bit number.
            if (elements > quint64(size - at))
                return std::nullopt;
            // An empty container is pushed as well: it counts as a level and is closed in the next
            // round.
            open.push_back(elements);
            deepest = std::max(deepest, int(open.size()));
            // Depth grows one level at a time, so the result here is limit + 1. It means "deeper
            // than allowed", not the full depth.
            if (deepest > limit)
                return deepest;
        }
    } while (!open.empty());
    return deepest;
}

} // namespace

int jsonNestingDepth(const QByteArray& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    // Working on bytes is enough for UTF-8, as the bytes of a multi-byte character are all above
    // 0x7f and cannot look like a quote or bracket. In {"a":"[[","b":[1]} the brackets inside the
    // string are passed over and the result is 2.
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == ']' || c == '}') {
            // Brackets are counted, not paired; malformed text is left for QJsonDocument to turn
            // down.
            --depth;
        }
    }
    return deepest;
}

IncomingMessage decodeIncomingMessage(const QByteArray& bytes, bool isBinary)
{
    IncomingMessage result;
    // A text message whose bytes look like a MessagePack map is decoded as one too, but a binary
    // message is not tried as JSON.
    if (isBinary || isMessagePackMapPayload(bytes)) {
        const std::optional<int> depth = messagePackDepth(bytes, maxIncomingNesting);
        // No depth means the bytes ended before the limit was passed; decodeDictionary() then
        // decides what becomes of them.
        if (depth && *depth > maxIncomingNesting) {
            result.outcome = IncomingMessage::Outcome::TooDeep;
            return result;
        }
        auto decoded = CodableValue::decodeDictionary(bytes);
        if (!decoded) {
            result.outcome = IncomingMessage::Outcome::BadMessagePack;
            return result;
        }
        result.message = std::move(decoded).value();
        return result;
    }
    // Stateless makes a character cut off at the end an error; otherwise the decoder would hold it
    // back for a next call that does not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        result.outcome = IncomingMessage::Outcome::NotUtf8;
        return result;
    }
    // Set before the checks below, so TooDeep and PlainText results from this branch still carry
    // the text.
    result.text = text;
    if (jsonNestingDepth(bytes, maxIncomingNesting) > maxIncomingNesting) {
        result.outcome = IncomingMessage::Outcome::TooDeep;
        return result;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Invalid JSON and valid JSON that is not an object, such as [1], both count as plain text.
    if (!document.isObject()) {
        result.outcome = IncomingMessage::Outcome::PlainText;
        return result;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        result.message.insert(it.key(), CodableValue::fromJson(it.value()).anyValue());
    return result;
}

std::optional<QString> readText(const QVariantMap& message, const QString& key)
{
    const auto it = message.constFind(key);
    // An empty string is returned as a value; the number 5 is not turned into "5".
    if (it == message.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<bool> readBool(const QVariantMap& message, const QString& key)
{
    const auto it = message.constFind(key);
    // Neither 1 nor "true" passes for a bool.
    if (it == message.constEnd() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<qint64> readWholeNumber(const QVariantMap& message, const QString& key)
{
    const auto it = message.constFind(key);
    if (it == message.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return it->toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort: {
        const quint64 value = it->toULongLong();
        // 9223372036854775808 is one more than qint64 holds and would turn negative in the cast.
        if (value > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    // Floating-point values end here, even 5.0, and so do numbers written as strings.
    default:
        return std::nullopt;
    }
}

std::optional<QUuid> readSessionId(const QVariantMap& message, const QString& key)
{
    const std::optional<QString> text = readText(message, key);
    // 36 characters is the hyphenated form, 32 digits and 4 hyphens; the form in braces has 38 and
    // is refused.
    if (!text || text->size() != 36)
        return std::nullopt;
    return uuidFromText(*text);
}

} // namespace zelvio
