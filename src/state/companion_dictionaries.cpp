/*
 * Turns chat messages and session snapshots into variant maps for the wire, and applies a received
 * state map to a snapshot. historyDictionary describes one message and nests the maps for its diff
 * and tool detail; stateDictionary describes a session. The maps built here mostly use snake case
 * keys, while applyRemoteState reads camel case. The output of stateDictionary therefore cannot be
 * fed back into it: every flag would turn false and the current tool would be cleared.
 */
#include "state/companion_dictionaries.h"

#include "core/uuid_text.h"
#include "state/chat_message.h"
#include "state/session_snapshot.h"

#include <QMetaType>
#include <QVariantList>

namespace zelvio {

namespace {

QVariantMap hunkDictionary(const AgentDiffHunk& hunk)
{
    QVariantList lines;
    lines.reserve(hunk.lines.size());
    for (const AgentDiffLine& line : hunk.lines) {
        QChar prefix = u' ';
        if (line.type == AgentDiffLine::LineType::Addition)
            prefix = u'+';
        else if (line.type == AgentDiffLine::LineType::Deletion)
            prefix = u'-';
        // The mark is always one character, so the content starts at index 1 in every line: an
        // added "x" becomes "+x" and an unchanged one " x".
        lines.append(QString(prefix) + line.content);
    }
    // The positions are converted to qint64, so the variants have one integer type whatever type
    // the hunk's fields use.
    return {
        { QStringLiteral("oldStart"), QVariant::fromValue<qint64>(hunk.oldStart) },
        { QStringLiteral("oldLines"), QVariant::fromValue<qint64>(hunk.oldLines) },
        { QStringLiteral("newStart"), QVariant::fromValue<qint64>(hunk.newStart) },
        { QStringLiteral("newLines"), QVariant::fromValue<qint64>(hunk.newLines) },
        { QStringLiteral("lines"), lines },
    };
}

QVariantMap diffDictionary(const AgentDiffData& diff)
{
    QVariantList hunks;
    hunks.reserve(diff.hunks.size());
    for (const AgentDiffHunk& hunk : diff.hunks)
        hunks.append(hunkDictionary(hunk));
    // file_name carries the whole filePath as the diff has it, not just its last part.
    return {
        { QStringLiteral("file_name"), diff.filePath },
        { QStringLiteral("structured_patch"), hunks },
        { QStringLiteral("is_new_file"), diff.isNewFile },
    };
}

QVariantMap toolDetailDictionary(const ToolDetailData& detail)
{
    // The key stays present without a secondary text; its value is a null, which the
    // MessagePack writer sends as nil.
    const QVariant secondary =
        detail.secondaryInfo ? QVariant(*detail.secondaryInfo) : QVariant::fromValue(nullptr);
    return {
        { QStringLiteral("tool_name"), detail.toolName },
        { QStringLiteral("primary_info"), detail.primaryInfo },
        { QStringLiteral("secondary_info"), secondary },
        { QStringLiteral("result_info"), detail.resultInfo },
    };
}

// Only a real boolean counts: a number, even 0 or 1, or the text "true" is no flag.
bool strictBool(const QVariantMap& json, const QString& key)
{
    // A missing key gives false too, so callers cannot tell it from a flag sent as false.
    const auto it = json.constFind(key);
    if (it == json.constEnd() || it->typeId() != QMetaType::Bool)
        return false;
    return it->toBool();
}

} // namespace

QString historyTypeText(const MessageType& type)
{
    switch (type.kind()) {
    case MessageType::Kind::Tool:
        // A tool called Read gives "tool:Read". The success flag is not part of this text.
        return QStringLiteral("tool:") + type.toolName().value_or(QString());
    case MessageType::Kind::User:
        return QStringLiteral("user");
    case MessageType::Kind::Assistant:
        return QStringLiteral("assistant");
    case MessageType::Kind::Thinking:
        return QStringLiteral("thinking");
    case MessageType::Kind::Status:
        return QStringLiteral("status");
    case MessageType::Kind::Permission:
        return QStringLiteral("permission");
    case MessageType::Kind::Info:
        return QStringLiteral("info");
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return QString();
}

QVariantMap historyDictionary(const ChatMessage& message)
{
    // Seconds since the epoch, with the milliseconds as the fraction: 1500 ms becomes 1.5. An
    // invalid time is sent as 0.0, which a reader cannot tell from the epoch itself.
    const double seconds = message.timestamp.isValid() ? double(message.timestamp.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    QVariantMap dictionary {
        { QStringLiteral("id"), message.id },
        { QStringLiteral("text"), message.text },
        { QStringLiteral("type"), historyTypeText(message.type) },
        { QStringLiteral("timestamp"), seconds },
        { QStringLiteral("is_complete"), message.isComplete },
        { QStringLiteral("status"), toString(message.status) },
    };
    // A message without a diff or tool detail leaves the key out altogether, unlike
    // secondary_info, which stays with a null.
    if (message.diffData)
        dictionary.insert(QStringLiteral("diff_data"), diffDictionary(*message.diffData));
    if (message.toolDetailData)
        dictionary.insert(QStringLiteral("tool_detail_data"), toolDetailDictionary(*message.toolDetailData));
    return dictionary;
}

QVariantMap stateDictionary(const SessionSnapshot& snapshot)
{
    // These keys are always present; the ones added below appear only when the snapshot has a
    // value for them.
    QVariantMap dictionary {
        { QStringLiteral("session_id"), upperUuidText(snapshot.id) },
        { QStringLiteral("is_processing"), snapshot.isProcessing },
        { QStringLiteral("is_waiting_permission"), snapshot.isWaitingPermission },
        { QStringLiteral("is_compacting"), snapshot.isCompacting },
        { QStringLiteral("is_session_ready"), snapshot.isSessionReady },
        { QStringLiteral("is_session_starting"), snapshot.isSessionStarting },
    };
    if (snapshot.agentSessionId)
        dictionary.insert(QStringLiteral("agent_session_id"), *snapshot.agentSessionId);
    if (snapshot.currentToolName)
        dictionary.insert(QStringLiteral("current_tool"), *snapshot.currentToolName);
    // The tool's name alone decides whether a permission is sent: a message or tool use id without
    // it is dropped. With a tool but no message, the message key holds an empty text, whereas a
    // missing tool use id leaves its key out.
    if (snapshot.pendingPermissionTool) {
        QVariantMap permission {
            { QStringLiteral("tool"), *snapshot.pendingPermissionTool },
            { QStringLiteral("message"), snapshot.pendingPermissionMessage.value_or(QString()) },
        };
        if (snapshot.pendingPermissionToolUseId)
            permission.insert(QStringLiteral("tool_use_id"), *snapshot.pendingPermissionToolUseId);
        dictionary.insert(QStringLiteral("pending_permission"), permission);
    }
    return dictionary;
}

void applyRemoteState(SessionSnapshot& snapshot, const QVariantMap& json)
{
    // The flags are replaced, not merged: a map that lacks isCompacting, or gives it as 1, sets it
    // to false. A sender therefore has to give all five each time. The agent session id and the
    // pending permission fields stay as they were.
    snapshot.isProcessing = strictBool(json, QStringLiteral("isProcessing"));
    snapshot.isWaitingPermission = strictBool(json, QStringLiteral("isWaitingPermission"));
    snapshot.isCompacting = strictBool(json, QStringLiteral("isCompacting"));
    snapshot.isSessionReady = strictBool(json, QStringLiteral("isSessionReady"));
    snapshot.isSessionStarting = strictBool(json, QStringLiteral("isSessionStarting"));

    // Cleared first, so that a missing, empty or non-text currentTool ends the previous tool
    // instead of leaving its name in place.
    snapshot.currentToolName.reset();
    const auto tool = json.constFind(QStringLiteral("currentTool"));
    if (tool != json.constEnd() && tool->typeId() == QMetaType::QString && !tool->toString().isEmpty())
        snapshot.currentToolName = tool->toString();
}

} // namespace zelvio
