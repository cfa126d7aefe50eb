#pragma once

#include "core/ask_user_question_data.h"
#include "core/permission_info.h"
#include "state/chat_message.h"
#include "state/permission_response_selection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <limits>
#include <optional>

namespace zelvio {

// The visible state of one session: what the event pipeline keeps up to date, the pending
// permission request and the queue behind it, the agent's question, the transcript and the
// session's place in the list. A plain value: readers take a copy, writers store a changed
// copy back into the application state.
struct SessionSnapshot {
    QUuid id;
    std::optional<QString> agentSessionId;
    bool isProcessing = false;
    bool isWaitingPermission = false;
    bool isCompacting = false;
    bool isSessionReady = false;
    bool isSessionStarting = false;
    // What a session that is not ready yet still waits for, as the window says it; absent while
    // it starts as usual.
    std::optional<QString> waitingFor;
    bool isSessionActive = false;
    bool launchedFromRemote = false;
    std::optional<QString> currentToolName;
    std::optional<QString> pendingPermissionTool;
    std::optional<QString> pendingPermissionToolUseId;
    // The pending request's identity, to which every answer is bound: its tool-use id, else
    // the agent's own id of the request, else one made when it took the slot.
    std::optional<QString> pendingPermissionRequestId;
    std::optional<QString> pendingPermissionMessage;
    // True whenever no request is pending.
    bool pendingPermissionAllowAlways = true;
    std::optional<AskUserQuestionData> pendingAskUserQuestion;
    PermissionResponseSelection voiceSelectedPermissionResponse = PermissionResponseSelection::None;
    // Requests waiting behind the pending one, oldest first.
    QList<PermissionInfo> queuedPermissions;
    QStringList activeSubagentIds;
    // The transcript, oldest first. Implicitly shared: copying a snapshot does not copy it.
    QList<ChatMessage> messages;
    QString name;
    QString path;
    bool isRunning = false;
    bool isClosing = false;
    // The provider type's text ("claude_code" or "open_code").
    QString sessionType = QStringLiteral("claude_code");
    std::optional<QUuid> projectId;
    // Smaller first; a session without an order comes last.
    qint64 sortOrder = std::numeric_limits<qint64>::max();

    SessionSnapshot() = default;
    explicit SessionSnapshot(const QUuid& id) : id(id) { }
    SessionSnapshot(const QUuid& id, QString name, QString path, bool isRunning, QString type,
                    std::optional<QUuid> projectId);

    bool hasPendingPermission() const { return pendingPermissionTool.has_value(); }
    // Ready and idle: not processing, compacting or waiting for a permission answer.
    bool canSpeak() const;
    // "red", "blue", "gray", "purple", "orange" or "green" for the session's row.
    QString statusColorName() const;

    bool operator==(const SessionSnapshot&) const = default;
};

} // namespace zelvio
