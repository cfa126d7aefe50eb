/*
 * Tests the companion message helpers: the mapping between message types and their text, the
 * numbering buffer, the choice of decoder for an incoming frame, and the typed field readers. The
 * tests share no state, and typed() gives them a minimal map holding only a type. Within the
 * buffer test order matters, because each expectation depends on the sequence numbers used up by
 * the adds before it.
 */
#include "companion/incoming_message.h"
#include "companion/message_buffer.h"
#include "companion/ws_protocol.h"
#include "core/codable_value.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

QVariantMap typed(const QString& type)
{
    return QVariantMap { { QStringLiteral("type"), type } };
}

TEST(WSProtocolMessageType, EveryWireTextParsesBackAndOthersAreUnknown)
{
    // Casting the index covers values 0 to wsProtocolMessageTypeCount - 1, so a type numbered
    // outside that range would go untested.
    for (int i = 0; i < wsProtocolMessageTypeCount; ++i) {
        const auto type = WSProtocolMessageType(i);
        EXPECT_EQ(wsProtocolMessageTypeFromString(toString(type)), type) << toString(type).toStdString();
    }
    EXPECT_EQ(wsProtocolMessageTypeFromString(QStringLiteral("Ping")), WSProtocolMessageType::Unknown);
    EXPECT_EQ(wsProtocolMessageTypeFromString(QString()), WSProtocolMessageType::Unknown);
    EXPECT_EQ(toString(WSProtocolMessageType::Hello), QStringLiteral("hello"));
    EXPECT_EQ(WSProtocol::unbufferedTypes().size(), 11);
}

TEST(MessageBuffer, NumbersEveryMessageAndKeepsTheLastHundredBufferedOnes)
{
    MessageBuffer buffer;
    for (int i = 0; i < 101; ++i) {
        // A fresh map is needed on each pass because add() writes the assigned seq into its
        // argument as well as returning it.
        QVariantMap message = typed(QStringLiteral("status"));
        EXPECT_EQ(buffer.add(message, false), quint64(i + 1));
        EXPECT_EQ(message.value(QStringLiteral("seq")).toULongLong(), quint64(i + 1));
    }
    // With a capacity of 100, the 101st add evicts seq 1, leaving 2 to 101.
    ASSERT_EQ(buffer.buffer().size(), 100);
    EXPECT_EQ(buffer.buffer().first().seq, 2u);
    QVariantMap output = typed(QStringLiteral("terminal_output"));
    // Passing true uses up number 102 without storing the message, so the newest buffered entry is
    // still 101.
    EXPECT_EQ(buffer.add(output, true), 102u);
    EXPECT_EQ(buffer.buffer().last().seq, 101u);
    EXPECT_EQ(buffer.messages(0).size(), 100);
    EXPECT_TRUE(buffer.messages(102).isEmpty());
    // The argument is an exclusive lower bound: 99 yields 100 and 101.
    const QList<QVariantMap> after = buffer.messages(99);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.first().value(QStringLiteral("seq")).toULongLong(), 100u);
}

TEST(IncomingMessage, ChoosesTheDecoderByFrameAndFirstByte)
{
    const QByteArray packed = *CodableValue::dictionaryFromAny(typed(QStringLiteral("ping")));
    auto binary = decodeIncomingMessage(packed, true);
    EXPECT_EQ(binary.outcome, IncomingMessage::Outcome::Message);
    EXPECT_EQ(binary.message.value(QStringLiteral("type")).toString(), QStringLiteral("ping"));
    // A MessagePack map header wins even in a text frame.
    EXPECT_EQ(decodeIncomingMessage(packed, false).outcome, IncomingMessage::Outcome::Message);

    struct Case { QByteArray bytes; bool binary; IncomingMessage::Outcome outcome; };
    // In a binary frame, '{' is 0x7b, which MessagePack reads as the integer 123 and not a map.
    // The bytes c3 28 fail as UTF-8 because 28 is no continuation byte. Both TooDeep inputs nest
    // 40 arrays inside a map. The last input declares an array of 4294967295 elements but supplies
    // none, so the decoder must reject it despite the huge count.
    const std::vector<Case> cases {
        { "{\"type\":\"ping\",\"n\":2}", false, IncomingMessage::Outcome::Message },
        { "[1,2]", false, IncomingMessage::Outcome::PlainText },
        { "hello there", false, IncomingMessage::Outcome::PlainText },
        { "{\"type\":\"ping\"}", true, IncomingMessage::Outcome::BadMessagePack },
        { QByteArray("\xc3\x28", 2), false, IncomingMessage::Outcome::NotUtf8 },
        { "{\"a\":" + QByteArray(40, '[') + QByteArray(40, ']') + "}", false, IncomingMessage::Outcome::TooDeep },
        { QByteArray("\x81\xa1" "a") + QByteArray(40, char(0x91)) + QByteArray(1, char(0xc0)), true, IncomingMessage::Outcome::TooDeep },
        { QByteArray("\x81\xa1" "a\xdd\xff\xff\xff\xff", 8), true, IncomingMessage::Outcome::BadMessagePack },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeIncomingMessage(c.bytes, c.binary).outcome, c.outcome) << c.bytes.toHex().toStdString();
}

TEST(IncomingMessage, FieldReadersTreatAWrongKindAsAbsent)
{
    const QVariantMap message {
        { QStringLiteral("text"), QStringLiteral("hi") },
        { QStringLiteral("flag"), true },
        { QStringLiteral("int"), qint64(-3) },
        { QStringLiteral("big"), QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()) },
        { QStringLiteral("float"), 80.5 },
        { QStringLiteral("lower"), QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f") },
        { QStringLiteral("braced"), QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}") },
    };
    EXPECT_EQ(readText(message, QStringLiteral("text")), QStringLiteral("hi"));
    EXPECT_FALSE(readText(message, QStringLiteral("flag")));
    EXPECT_EQ(readBool(message, QStringLiteral("flag")), true);
    // Integers are not coerced to booleans, even when non-zero.
    EXPECT_FALSE(readBool(message, QStringLiteral("int")));
    EXPECT_EQ(readWholeNumber(message, QStringLiteral("int")), -3);
    // The maximum quint64 does not fit a signed 64-bit integer, so it reads as absent instead of
    // wrapping to -1; 80.5 is likewise not truncated to 80.
    EXPECT_FALSE(readWholeNumber(message, QStringLiteral("big")));
    EXPECT_FALSE(readWholeNumber(message, QStringLiteral("float")));
    EXPECT_TRUE(readSessionId(message, QStringLiteral("lower")));
    // Same identifier as above apart from case and braces; only the unbraced form is accepted.
    EXPECT_FALSE(readSessionId(message, QStringLiteral("braced")));
    EXPECT_FALSE(readSessionId(message, QStringLiteral("missing")));
}

} // namespace
} // namespace zelvio
