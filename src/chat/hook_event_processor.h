#pragma once

#include "core/agent_diff_data.h"
#include "core/protocols/hook_conversation_event.h"
#include "core/tool_detail_data.h"
#include "state/chat_message.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace zelvio {

// What one Claude Code hook event does to a transcript.
namespace hook_result {

struct CreateMessage {
    ChatMessage message;
};

// The fields an update replaces; absent ones keep their value.
struct MessageUpdate {
    std::optional<QString> text {};
    std::optional<MessageType> type {};
    std::optional<bool> isComplete {};
    std::optional<AgentDiffData> diffData {};
    std::optional<ToolDetailData> toolDetailData {};
};

struct UpdateMessage {
    QString id;
    MessageUpdate update;
};

struct UpdateUserMessageStatus {
    QString messageId;
    MessageStatus status = MessageStatus::Delivered;
};

struct NoAction {
};

} // namespace hook_result

using HookEventResult = std::variant<hook_result::NoAction, hook_result::CreateMessage, hook_result::UpdateMessage,
                                     hook_result::UpdateUserMessageStatus>;

// Turns hook events into transcript changes. Pure: no state, no clock of its own.
class HookEventProcessor {
public:
    // Decides by the exact hook name; a payload without the fields a hook needs gives
    // NoAction. The time stamps the entries it makes.
    static std::pair<HookEventResult, HookConversationEvent> process(const QString& hookName,
                                                                     const QJsonObject& payload,
                                                                     const QDateTime& timestamp);

    // The entry with every field the update holds replaced; id and timestamp stay, and the
    // status stays only while the entry is a user prompt.
    static ChatMessage applyUpdate(const ChatMessage& message, const hook_result::MessageUpdate& update);

    // The new entry an update makes when its entry is not in the transcript.
    static ChatMessage messageFromUpdate(const QString& id, const hook_result::MessageUpdate& update,
                                         const QDateTime& timestamp);
};

} // namespace zelvio
