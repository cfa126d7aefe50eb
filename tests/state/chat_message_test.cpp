/*
 * Checks the rules by which chat entries are built, compared and turned into text. The tests build
 * entries through the small helper below or through the constructors, then read the public fields
 * back; the table-driven ones run a single loop over rows of input and expected result. The entry
 * type decides much of the outcome: whether a given status is kept, whether the entry counts as a
 * user or a status entry, and whether it has a tool name. The tests share only a constant time, so
 * they can run in any order.
 */
#include "state/chat_message.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// A fixed time instead of the current one keeps results the same on every run and lets a test
// compare timestamps exactly.
const QDateTime someTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Id, text, time and completeness are constant and both optional parts are absent, so two results
// differ only in the type and status passed in.
ChatMessage entry(MessageType type, MessageStatus status)
{
    return ChatMessage(QStringLiteral("m1"), QStringLiteral("hello"), type, someTime, true, std::nullopt, std::nullopt,
                       status);
}

} // namespace

// Every row passes Sending, and only the user row expects it back. A result of Delivered therefore
// shows that the constructor replaced the argument; if the rows passed Delivered, a constructor
// that stored it unchanged would pass too.
TEST(ChatMessage, FullInitialiserKeepsTheStatusOnlyForUserEntries)
{
    const struct {
        MessageType type;
        MessageStatus expected;
    } cases[] = {
        { MessageType::user(), MessageStatus::Sending },
        { MessageType::assistant(), MessageStatus::Delivered },
        { MessageType::tool(QStringLiteral("Edit"), true), MessageStatus::Delivered },
        { MessageType::info(), MessageStatus::Delivered },
        { MessageType::status(), MessageStatus::Delivered },
        { MessageType::permission(), MessageStatus::Delivered },
        { MessageType::thinking(), MessageStatus::Delivered },
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry(c.type, MessageStatus::Sending).status, c.expected) << int(c.type.kind());
}

// The user flag wins over the status flag: the first row sets both and still expects a User entry
// that keeps Sending. The status flag matters only when the user flag is false, and then the given
// status gives way to Delivered.
TEST(ChatMessage, ShortInitialiserPicksTheKindAndStatus)
{
    const struct {
        bool isUser;
        bool isStatus;
        MessageStatus given;
        MessageType::Kind kind;
        MessageStatus status;
    } cases[] = {
        { true, true, MessageStatus::Sending, MessageType::Kind::User, MessageStatus::Sending },
        { true, false, MessageStatus::Sent, MessageType::Kind::User, MessageStatus::Sent },
        { false, false, MessageStatus::Sent, MessageType::Kind::Assistant, MessageStatus::Delivered },
        { false, true, MessageStatus::Sending, MessageType::Kind::Status, MessageStatus::Delivered },
    };
    for (const auto& c : cases) {
        const ChatMessage message(QStringLiteral("text"), c.isUser, someTime, c.isStatus, c.given);
        EXPECT_EQ(message.type.kind(), c.kind);
        EXPECT_EQ(message.status, c.status);
        EXPECT_TRUE(message.isComplete);
        EXPECT_FALSE(message.diffData);
        EXPECT_FALSE(message.toolDetailData);
    }
    // Both calls get identical arguments, so the generated id is all that can tell the two entries
    // apart.
    const ChatMessage a(QStringLiteral("same"), false, someTime, false, MessageStatus::Delivered);
    const ChatMessage b(QStringLiteral("same"), false, someTime, false, MessageStatus::Delivered);
    EXPECT_NE(a.id, b.id) << "each entry gets its own identifier";
    // Upper-casing must change nothing, which means the generated id holds no lower-case letters.
    EXPECT_EQ(a.id, a.id.toUpper());
}

// Each variant starts as a copy of an entry and changes one field, so a failure points at that
// field. The copies keep the id, which matters because a separately built entry could differ by
// its id alone.
TEST(ChatMessage, EqualityIgnoresTheTimestampOnly)
{
    const ChatMessage base = entry(MessageType::user(), MessageStatus::Sent);

    ChatMessage later = base;
    later.timestamp = someTime.addSecs(3600);
    EXPECT_EQ(base, later);

    ChatMessage otherStatus = base;
    otherStatus.status = MessageStatus::Delivered;
    EXPECT_NE(base, otherStatus);

    ChatMessage withDiff = base;
    withDiff.diffData = AgentDiffData { QStringLiteral("/a.txt"), false, {} };
    EXPECT_NE(base, withDiff);
    ChatMessage otherDiff = withDiff;
    // Both sides have a diff here, so this fails if equality looks only at whether a diff is
    // present and not at its content. The tool detail below is checked in the same two steps.
    otherDiff.diffData->isNewFile = true;
    EXPECT_NE(withDiff, otherDiff);

    ChatMessage withDetail = base;
    withDetail.toolDetailData = ToolDetailData { QStringLiteral("Read"), QStringLiteral("a"), std::nullopt, QStringLiteral("1") };
    EXPECT_NE(base, withDetail);
    ChatMessage otherDetail = withDetail;
    otherDetail.toolDetailData->secondaryInfo = QStringLiteral("src");
    EXPECT_NE(withDetail, otherDetail);
}

TEST(MessageType, ToolsCompareByNameAndSuccess)
{
    const auto edit = MessageType::tool(QStringLiteral("Edit"), true);
    EXPECT_EQ(edit, MessageType::tool(QStringLiteral("Edit"), true));
    EXPECT_NE(edit, MessageType::tool(QStringLiteral("Edit"), false));
    EXPECT_NE(edit, MessageType::tool(QStringLiteral("Write"), true));
    EXPECT_NE(edit, MessageType::assistant());
    EXPECT_EQ(MessageType::user(), MessageType::user());
    EXPECT_NE(MessageType::user(), MessageType::assistant());
}

// Status entries are wider than the Status kind: tool and info entries count too, while permission
// and thinking entries do not.
TEST(MessageType, ToolNameAndStatusLineKinds)
{
    const struct {
        MessageType type;
        std::optional<QString> toolName;
        bool isStatus;
        bool isUser;
    } cases[] = {
        { MessageType::tool(QStringLiteral("Bash"), false), QStringLiteral("Bash"), true, false },
        { MessageType::user(), std::nullopt, false, true },
        { MessageType::assistant(), std::nullopt, false, false },
        { MessageType::thinking(), std::nullopt, false, false },
        { MessageType::status(), std::nullopt, true, false },
        { MessageType::permission(), std::nullopt, false, false },
        { MessageType::info(), std::nullopt, true, false },
    };
    for (const auto& c : cases) {
        const ChatMessage message = entry(c.type, MessageStatus::Delivered);
        EXPECT_EQ(c.type.toolName(), c.toolName) << int(c.type.kind());
        EXPECT_EQ(message.isStatus(), c.isStatus) << int(c.type.kind());
        EXPECT_EQ(message.isUser(), c.isUser) << int(c.type.kind());
    }
}

TEST(MessageStatus, TextFormsRoundTrip)
{
    for (MessageStatus status : allMessageStatuses)
        EXPECT_EQ(fromString<MessageStatus>(toString(status)), status);
    EXPECT_EQ(toString(MessageStatus::Sending), QStringLiteral("sending"));
    // The text form is lower case and matching is exact, so a capital letter gives no value
    // instead of a near match.
    EXPECT_FALSE(fromString<MessageStatus>(u"Delivered"));
}

// The id is a fixed text, unlike the generated ones, so the indicator can be recognised by id as
// well as by type.
TEST(ChatMessage, ThinkingIndicatorShape)
{
    const ChatMessage thinking = ChatMessage::thinkingIndicator(someTime);
    EXPECT_EQ(thinking.id, QStringLiteral("thinking-indicator"));
    EXPECT_TRUE(thinking.text.isEmpty());
    EXPECT_EQ(thinking.type, MessageType::thinking());
    EXPECT_TRUE(thinking.isComplete);
    EXPECT_EQ(thinking.status, MessageStatus::Delivered);
    EXPECT_EQ(thinking.timestamp, someTime);
}
