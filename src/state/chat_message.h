#pragma once

#include "core/agent_diff_data.h"
#include "core/agent_history_entry.h"
#include "core/enum_text.h"
#include "core/tool_detail_data.h"

#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <array>
#include <optional>

namespace zelvio {

// How far a user prompt has got, earliest first. Every entry that is not a user prompt
// carries Delivered.
enum class MessageStatus { Sending, Sent, Delivered };

inline constexpr std::array<MessageStatus, 3> allMessageStatuses {
    MessageStatus::Sending,
    MessageStatus::Sent,
    MessageStatus::Delivered,
};

QString toString(MessageStatus status);
template<>
std::optional<MessageStatus> fromString<MessageStatus>(QStringView text);

// The kind of a transcript entry. A tool entry carries the tool's name as the agent gives
// it and whether the call succeeded (true while it runs).
class MessageType {
public:
    enum class Kind { Tool, User, Assistant, Thinking, Status, Permission, Info };

    MessageType() = default;

    static MessageType tool(const QString& name, bool success) { return MessageType(Kind::Tool, name, success); }
    static MessageType user() { return MessageType(Kind::User); }
    static MessageType assistant() { return MessageType(Kind::Assistant); }
    static MessageType thinking() { return MessageType(Kind::Thinking); }
    static MessageType status() { return MessageType(Kind::Status); }
    static MessageType permission() { return MessageType(Kind::Permission); }
    static MessageType info() { return MessageType(Kind::Info); }

    Kind kind() const { return m_kind; }
    bool isTool() const { return m_kind == Kind::Tool; }
    // The tool's name for a tool entry; nothing for every other kind.
    std::optional<QString> toolName() const;
    // Whether the tool call succeeded; false for every other kind.
    bool toolSucceeded() const { return m_kind == Kind::Tool && m_toolSucceeded; }

    // Same kind and, for tools, the same name and success flag.
    friend bool operator==(const MessageType& a, const MessageType& b);

private:
    explicit MessageType(Kind kind, QString toolName = {}, bool success = false)
        : m_kind(kind), m_toolName(std::move(toolName)), m_toolSucceeded(success)
    {
    }

    Kind m_kind = Kind::Assistant;
    QString m_toolName;
    bool m_toolSucceeded = false;
};

// One entry of a session's chat transcript. `id` and `timestamp` are set when the entry is
// made and are not meant to change; the other fields are edited through the application
// state's message operations.
struct ChatMessage {
    // The identifier of the transient "agent is working" entry; a transcript holds it at
    // most once, at its end.
    static constexpr QLatin1String thinkingIndicatorId { "thinking-indicator" };

    QString id;
    QString text;
    MessageType type;
    QDateTime timestamp;
    bool isComplete = true;
    MessageStatus status = MessageStatus::Delivered;
    std::optional<AgentDiffData> diffData;
    std::optional<ToolDetailData> toolDetailData;

    ChatMessage() = default;

    // Every field given; `status` is kept only for a user entry, any other entry is Delivered.
    ChatMessage(QString id, QString text, MessageType type, QDateTime timestamp, bool isComplete,
                std::optional<AgentDiffData> diffData, std::optional<ToolDetailData> toolDetailData,
                MessageStatus status);

    // A complete entry with a new random identifier: a user prompt with `status` when
    // `isUser`, otherwise a status line (`isStatus`) or an assistant reply, both Delivered.
    ChatMessage(QString text, bool isUser, QDateTime timestamp, bool isStatus, MessageStatus status);

    // The transient thinking entry, made at `now`.
    static ChatMessage thinkingIndicator(const QDateTime& now);
    // The complete entry an agent's record of its conversation gives; a tool call keeps its
    // success, diff and summary. Without an id or a time, a new id and the current time.
    static ChatMessage fromAgentHistory(const AgentHistoryEntry& entry);

    bool isUser() const { return type.kind() == MessageType::Kind::User; }
    // Tool, status and info entries are drawn as status lines.
    bool isStatus() const;

    // Compares every field but the timestamp, which differs between an entry and its
    // rebuilt copy from a stored history.
    friend bool operator==(const ChatMessage& a, const ChatMessage& b);
};

} // namespace zelvio
