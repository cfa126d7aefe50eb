#pragma once

#include "core/app_event.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio {

struct OpenCodeSSEEvent;

// Follows the messages of one OpenCode conversation ("message.updated" and
// "message.part.updated") and turns them into application events: one user-message report
// per user message, one reply per finished assistant step, and one start and one end per tool
// call. The agent sends each part whole every time it changes, so this keeps just enough to
// say each thing once: the role of every message, the latest text of each assistant message,
// and which user messages and tool starts were already reported.
class OpenCodeMessageTracker {
public:
    // The tokens one finished step of the agent used, and the model that answered it when the
    // step's message named it.
    struct StepUsage {
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheRead = 0;
        qint64 cacheWrite = 0;
        std::optional<QString> model;
    };
    // Told once per finished step that reports its tokens.
    std::function<void(const StepUsage&)> onStepUsage;

    // The id under which the application announced its own pending prompt with this text.
    using PendingMessageLookup = std::function<std::optional<QString>(const QString& text)>;

    // Handles one message event of the provider's own session or of one of its children.
    // Events of any other type give nothing. `session` is the application session the
    // reports belong to.
    QList<AppEvent> handle(const OpenCodeSSEEvent& event, const QUuid& session, const PendingMessageLookup& pending);

    const QHash<QString, QString>& messageRoles() const { return m_messageRoles; }
    const QHash<QString, QString>& messageTextBuffer() const { return m_messageTextBuffer; }
    const QSet<QString>& emittedUserMessageIds() const { return m_emittedUserMessageIds; }
    const QSet<QString>& emittedToolStartIds() const { return m_emittedToolStartIds; }

private:
    void handleMessageUpdated(const OpenCodeSSEEvent& event);
    void handleTextPart(const QJsonObject& part, const QUuid& session, const PendingMessageLookup& pending,
                        QList<AppEvent>& out);
    void handleNewUserMessage(const QString& messageId, const QString& text, const QUuid& session,
                              const PendingMessageLookup& pending, QList<AppEvent>& out);
    void handleStepFinish(const QJsonObject& part, const QUuid& session, QList<AppEvent>& out);
    void countStepUsage(const QJsonObject& part, const QString& messageId);
    void handleToolPart(const QJsonObject& part, const QUuid& session, QList<AppEvent>& out);

    QHash<QString, QString> m_messageRoles;
    QHash<QString, QString> m_messageTextBuffer;
    QSet<QString> m_emittedUserMessageIds;
    QSet<QString> m_emittedToolStartIds;
    QHash<QString, QString> m_messageModels;
    QSet<QString> m_countedStepIds;
    // Where an assistant message's text stands among its tool calls: the part ids (which the
    // agent hands out in ascending order) of its text and of its calls, the calls in the
    // order they came. A reply is told when its step ends, after the calls it wrote first.
    struct ToolPart {
        QString partId;
        QString callId;
        bool cameAfterText = false;
    };
    QHash<QString, QString> m_textPartIds;
    QHash<QString, QList<ToolPart>> m_messageToolParts;
    // The call whose card the text of this message goes above, if any.
    std::optional<QString> toolCallAfterText(const QString& messageId) const;
};

} // namespace zelvio
