#pragma once

#include "core/agent_diff_data.h"
#include "core/agent_history_entry.h"
#include "core/protocols/hook_conversation_event.h"
#include "core/tool_detail_data.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace zelvio {

// Transcript records live with the application state.
struct ChatMessage;
enum class MessageStatus;

// The writer of the chat transcripts as the dispatcher reaches it. Implemented by a QObject
// on the main thread. Every operation acts on the given session's transcript only and does
// nothing for a session the application state does not hold.
class ChatEventHandlerProtocol {
public:
    virtual ~ChatEventHandlerProtocol() = default;

    // One Claude Code hook event (its name and JSON payload) turned into a transcript change.
    virtual HookConversationEvent processHook(const QUuid& sessionId, const QString& hookName,
                                              const QJsonObject& payload) = 0;
    // Replaces the transcript with the entries rebuilt from companion history dictionaries.
    virtual void loadHistory(const QUuid& sessionId, const QList<QVariantMap>& events) = 0;
    // Puts a resumed agent session's own record of its conversation above what the session
    // reported since.
    virtual void loadAgentHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries) = 0;
    virtual void markPendingAsDelivered(const QUuid& sessionId) = 0;
    // A reply; above the card of `beforeToolUseId` when that call is in the transcript.
    virtual void addAssistantMessage(const QUuid& sessionId, const QString& text,
                                     const std::optional<QString>& beforeToolUseId = std::nullopt) = 0;
    virtual void addInfoMessage(const QUuid& sessionId, const QString& text) = 0;
    // The agent's passing state (a model request it tries again): one row, brought up to date
    // by each report while nothing else has come after it.
    virtual void showAgentStatus(const QUuid& sessionId, const QString& text) = 0;
    // A running tool entry keyed by its tool-use identifier.
    virtual void addToolMessage(const QUuid& sessionId, const ChatMessage& message) = 0;
    // Completes the tool entry with that id (or adds a completed one).
    virtual void updateToolMessage(const QUuid& sessionId, const QString& id, const QString& text, bool success,
                                   const std::optional<AgentDiffData>& diffData,
                                   const std::optional<ToolDetailData>& toolDetailData) = 0;
    virtual void addUserMessage(const QUuid& sessionId, const QString& id, const QString& text,
                                MessageStatus status) = 0;
    virtual void showThinking(const QUuid& sessionId) = 0;
    virtual void hideThinking(const QUuid& sessionId) = 0;
    virtual void clearMessages(const QUuid& sessionId) = 0;
};

} // namespace zelvio
