/*
 * Builds transcript entries, names their delivery status and compares them. Both constructors
 * force the status of anything but a user entry to Delivered, and the two factories go through the
 * fuller constructor, so they keep the same rule. The fields are public, so code that edits an
 * entry later has to keep it too. Comparing two entries goes on into their MessageType, where tool
 * details count only for tools.
 */
#include "state/chat_message.h"

#include "core/uuid_text.h"

#include <QUuid>

namespace zelvio {

namespace {

constexpr detail::EnumTextTable<MessageStatus, 3> statusTexts {{
    { MessageStatus::Sending, "sending" },
    { MessageStatus::Sent, "sent" },
    { MessageStatus::Delivered, "delivered" },
}};

} // namespace

QString toString(MessageStatus status)
{
    return detail::enumText(statusTexts, status);
}

template<>
std::optional<MessageStatus> fromString<MessageStatus>(QStringView text)
{
    return detail::enumFromText(statusTexts, text);
}

std::optional<QString> MessageType::toolName() const
{
    if (m_kind != Kind::Tool)
        return std::nullopt;
    return m_toolName;
}

bool operator==(const MessageType& a, const MessageType& b)
{
    if (a.m_kind != b.m_kind)
        return false;
    // The name and the success flag belong to tools alone, so entries of any other kind are equal
    // once their kinds match.
    if (a.m_kind != MessageType::Kind::Tool)
        return true;
    return a.m_toolName == b.m_toolName && a.m_toolSucceeded == b.m_toolSucceeded;
}

// The status initializer reads this->type because the parameter has already been moved from. That
// works only while the struct declares type before status, since members are initialized in
// declaration order.
ChatMessage::ChatMessage(QString id, QString text, MessageType type, QDateTime timestamp, bool isComplete,
                         std::optional<AgentDiffData> diffData, std::optional<ToolDetailData> toolDetailData,
                         MessageStatus status)
    : id(std::move(id))
    , text(std::move(text))
    , type(std::move(type))
    , timestamp(std::move(timestamp))
    , isComplete(isComplete)
    , status(this->type.kind() == MessageType::Kind::User ? status : MessageStatus::Delivered)
    , diffData(std::move(diffData))
    , toolDetailData(std::move(toolDetailData))
{
}

// isUser wins over isStatus: with both true the entry is a user prompt and keeps the given status.
ChatMessage::ChatMessage(QString text, bool isUser, QDateTime timestamp, bool isStatus, MessageStatus status)
    : id(upperUuidText(QUuid::createUuid()))
    , text(std::move(text))
    , type(isUser ? MessageType::user() : (isStatus ? MessageType::status() : MessageType::assistant()))
    , timestamp(std::move(timestamp))
    , isComplete(true)
    , status(isUser ? status : MessageStatus::Delivered)
{
}

ChatMessage ChatMessage::fromAgentHistory(const AgentHistoryEntry& entry)
{
    // A record without an id gets a random one at each conversion, so converting it twice gives
    // two entries that compare unequal.
    const QString id = entry.id.isEmpty() ? upperUuidText(QUuid::createUuid()) : entry.id;
    const QDateTime timestamp = entry.timestamp.isValid() ? entry.timestamp : QDateTime::currentDateTimeUtc();
    switch (entry.kind) {
    case AgentHistoryEntry::Kind::User:
        return ChatMessage(id, entry.text, MessageType::user(), timestamp, true, std::nullopt, std::nullopt,
                           MessageStatus::Delivered);
    case AgentHistoryEntry::Kind::Assistant:
        return ChatMessage(id, entry.text, MessageType::assistant(), timestamp, true, std::nullopt, std::nullopt,
                           MessageStatus::Delivered);
    // Tool entries are built after the switch, which leaves every path with a return.
    case AgentHistoryEntry::Kind::Tool:
        break;
    }
    return ChatMessage(id, entry.text, MessageType::tool(entry.tool.name, entry.succeeded), timestamp, true,
                       entry.tool.diffData, entry.tool.toolDetailData, MessageStatus::Delivered);
}

ChatMessage ChatMessage::thinkingIndicator(const QDateTime& now)
{
    // The id is fixed and the timestamp is not compared, so two indicators made at different times
    // are equal.
    return ChatMessage(QString(thinkingIndicatorId), QString(), MessageType::thinking(), now, true, std::nullopt,
                       std::nullopt, MessageStatus::Delivered);
}

bool ChatMessage::isStatus() const
{
    switch (type.kind()) {
    case MessageType::Kind::Tool:
    case MessageType::Kind::Status:
    case MessageType::Kind::Info:
        return true;
    default:
        return false;
    }
}

bool operator==(const ChatMessage& a, const ChatMessage& b)
{
    // Entries copied from one another share their texts: those compare equal without being
    // read, which keeps comparing two copies of a long transcript cheap.
    const auto sameText = [](const QString& x, const QString& y) {
        // The size goes first because an equal start address does not prove equal length: strings
        // made over raw data can begin together and end apart.
        return x.size() == y.size() && (x.constData() == y.constData() || x == y);
    };
    // The diff and the tool detail come last, so they are compared only when the other fields
    // already match.
    return a.isComplete == b.isComplete && a.status == b.status && sameText(a.id, b.id) && sameText(a.text, b.text)
        && a.type == b.type && a.diffData == b.diffData && a.toolDetailData == b.toolDetailData;
}

} // namespace zelvio
