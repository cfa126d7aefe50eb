#pragma once

#include "chat/hook_event_processor.h"
#include "core/protocols/chat_event_handler_protocol.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <functional>

namespace zelvio {

class AppState;

// The one writer of the chat transcripts. It keeps no transcript itself: every change goes
// through the application state's message operations, so the views and the companion
// export see one list per session. Once the application state is gone every operation does
// nothing and every query answers false. Main thread only.
//
// Transcript rules it keeps: the thinking entry is last and at most once (new entries go
// before it), and a tool call keeps one entry under its tool-use identifier, running until
// its completion replaces it in place.
class ChatEventHandler : public QObject, public ChatEventHandlerProtocol {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit ChatEventHandler(AppState* appState, QObject* parent = nullptr);
    ~ChatEventHandler() override;

    // The time stamped on new entries; the system clock unless a test sets another.
    void setClock(Clock clock);

    HookConversationEvent processHook(const QUuid& sessionId, const QString& hookName,
                                      const QJsonObject& payload) override;
    void loadHistory(const QUuid& sessionId, const QList<QVariantMap>& events) override;
    // The entries become the start of the transcript, once a worker has made them
    // (agentHistoryPlaced tells): entries the session added meanwhile stay below them, and an
    // entry already there by id is not repeated. A clear or a newer history drops it.
    void loadAgentHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries) override;
    void markPendingAsDelivered(const QUuid& sessionId) override;
    // Marks the session's pending prompts delivered first: the agent has answered them. With
    // `beforeToolUseId` the reply goes directly above that call's card when it is there;
    // without, above the running calls at the end of the chat.
    void addAssistantMessage(const QUuid& sessionId, const QString& text,
                             const std::optional<QString>& beforeToolUseId = std::nullopt) override;
    void addInfoMessage(const QUuid& sessionId, const QString& text) override;
    void showAgentStatus(const QUuid& sessionId, const QString& text) override;
    // A tool entry whose id is already in the transcript is not added twice: a repeated
    // start refreshes the running entry in place, and a finished one is left as it is.
    void addToolMessage(const QUuid& sessionId, const ChatMessage& message) override;
    // Replaces the entry with that id by the completed tool entry (its old timestamp kept,
    // diff and detail exactly as given); adds a completed entry when there is none, named
    // after the text's part before its first ":".
    void updateToolMessage(const QUuid& sessionId, const QString& id, const QString& text, bool success,
                           const std::optional<AgentDiffData>& diffData,
                           const std::optional<ToolDetailData>& toolDetailData) override;
    void addUserMessage(const QUuid& sessionId, const QString& id, const QString& text, MessageStatus status) override;
    void showThinking(const QUuid& sessionId) override;
    void hideThinking(const QUuid& sessionId) override;
    void clearMessages(const QUuid& sessionId) override;

    void updateMessageStatus(const QUuid& sessionId, const QString& messageId, MessageStatus status);
    bool hasMessage(const QUuid& sessionId, const QString& id) const;
    // The latest user entry with exactly that text gets the status.
    void updateMessageStatusByText(const QUuid& sessionId, const QString& text, MessageStatus status);
    // As above; answers whether such an entry was found.
    bool updateMessageStatusByTextIfExists(const QUuid& sessionId, const QString& text, MessageStatus status);

    // An agent's file edit from its structured patch (one map per hunk with "oldStart",
    // "oldLines", "newStart", "newLines" and "lines"); malformed hunks are skipped.
    static AgentDiffData diffData(const QString& fileName, bool isNewFile, const QVariantList& structuredPatch);

signals:
    void agentHistoryPlaced(const QUuid& sessionId);

private:
    void placeAgentHistory(const QUuid& sessionId, QList<ChatMessage> messages, const QSet<QString>& ids);
    QDateTime now() const;
    void applyHookResult(const HookEventResult& result, const QUuid& sessionId);
    // The entry a stored hook event yields in a rebuilt history, if any.
    std::optional<ChatMessage> messageForHistoryHook(const QString& hookName, const QJsonObject& payload,
                                                     const QDateTime& timestamp) const;
    std::optional<ChatMessage> messageFromHistoryEntry(const QVariantMap& entry) const;
    // Inserts a tool entry unless its id is there; a repeated start of a running entry
    // refreshes that entry instead.
    void addOrRefreshTool(const QUuid& sessionId, const ChatMessage& message);

    QPointer<AppState> m_appState;
    Clock m_clock;
    QHash<QUuid, quint64> m_historyGenerations;
    // Last: it joins its thread before the rest goes.
    QThreadPool m_historyWorker;
};

} // namespace zelvio
