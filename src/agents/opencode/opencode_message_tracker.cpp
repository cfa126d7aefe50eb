/*
 * Turns the agent's message events into application events, remembering by id what was already
 * told. Message announcements only record a role and a model. A user's text is reported at once,
 * while assistant text is kept until a step-finish part releases it as one reply; tool parts
 * report starts and ends directly. These paths meet only in the member tables, so events have to
 * be handed to the same tracker in the order they arrive: a step that finishes before its text was
 * kept gives no reply, and one that finishes before its message named a model reports usage
 * without it.
 */
#include "agents/opencode/opencode_message_tracker.h"

#include "agents/opencode/opencode_diff_builder.h"
#include "agents/opencode/opencode_json.h"
#include "core/json_reader.h"
#include "agents/opencode/opencode_sse_event.h"
#include "agents/opencode/opencode_text_prefix.h"
#include "core/log_categories.h"
#include "core/tool_detail_data.h"
#include "core/uuid_text.h"


namespace zelvio {

namespace {

using opencode_json::jsonString;

// The last eight characters of a message id: enough to tell messages apart in the log.
QString shortId(const QString& messageId)
{
    return messageId.right(8);
}

QString prefix(const QString& value, int count)
{
    return leadingCharacters(value, count);
}

// The text shown as what a tool is doing: the first member that says it in words, else the
// whole input as JSON.
std::optional<QString> startSummary(const QJsonObject& input)
{
    // The order of the keys is the preference: an input with both "command": "ls" and
    // "description": "List files" gives "List files".
    for (const QLatin1StringView key : { QLatin1StringView("description"), QLatin1StringView("command"),
                                         QLatin1StringView("pattern"), QLatin1StringView("filePath") }) {
        if (auto value = jsonStringMember(input, key))
            return value;
    }
    // An empty input gives nullopt here, so the started tool carries no summary.
    return jsonString(input);
}

// Reads state.metadata.filediff and gives nothing when a level is missing. A patch wins over whole
// texts when both are present.
std::optional<AgentDiffData> diffOf(const QString& toolName, const QJsonObject& state)
{
    const auto metadata = jsonObjectMember(state, QLatin1StringView("metadata"));
    if (!metadata)
        return std::nullopt;
    const auto filediff = jsonObjectMember(*metadata, QLatin1StringView("filediff"));
    if (!filediff)
        return std::nullopt;
    const QString file = jsonStringMember(*filediff, QLatin1StringView("file")).value_or(QString());
    // The agent sends the edit as a unified diff; agents before it sent both whole texts.
    if (const auto patch = jsonStringMember(*filediff, QLatin1StringView("patch")))
        return openCodeDiffFromPatch(file, *patch);
    const auto before = jsonStringMember(*filediff, QLatin1StringView("before"));
    const auto after = jsonStringMember(*filediff, QLatin1StringView("after"));
    // One text is enough: the missing side counts as empty, so a lone "after" is shown as a new
    // file.
    if (!before && !after)
        return std::nullopt;
    const bool isNewFile = toolName == QLatin1StringView("Write") || before.value_or(QString()).isEmpty();
    return buildOpenCodeDiff(file, before.value_or(QString()), after.value_or(QString()), isNewFile);
}

// A missing, non-numeric or negative count becomes 0, so a malformed report can't lower a total.
// Fractions are cut off: 12.7 gives 12.
qint64 tokenCount(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() && value.toDouble() >= 0 ? qint64(value.toDouble()) : 0;
}

} // namespace

// Returns at most two events, the two being a newly typed user message and its acknowledgement. An
// empty list is normal, for instance after an announcement or while assistant text is being kept.
// Token usage doesn't go through the list but through onStepUsage, called before this returns.
QList<AppEvent> OpenCodeMessageTracker::handle(const OpenCodeSSEEvent& event, const QUuid& session,
                                               const PendingMessageLookup& pending)
{
    QList<AppEvent> out;
    if (event.type == QLatin1StringView("message.updated")) {
        handleMessageUpdated(event);
        return out;
    }
    if (event.type != QLatin1StringView("message.part.updated"))
        return out;

    const auto part = event.part();
    if (!part)
        return out;
    const auto type = jsonStringMember(*part, QLatin1StringView("type"));
    if (!type)
        return out;
    // Parts of other types are dropped without touching any table.
    if (*type == QLatin1StringView("text"))
        handleTextPart(*part, session, pending, out);
    else if (*type == QLatin1StringView("step-finish"))
        handleStepFinish(*part, session, out);
    else if (*type == QLatin1StringView("tool"))
        handleToolPart(*part, session, out);
    return out;
}

void OpenCodeMessageTracker::handleMessageUpdated(const OpenCodeSSEEvent& event)
{
    const auto info = event.messageInfo();
    if (!info)
        return;
    // A later announcement overwrites the role, and from then on decides how further text parts of
    // the message are treated.
    m_messageRoles.insert(info->id, info->role);
    const QJsonObject fields = event.properties.value(QLatin1StringView("info")).toObject();
    // An announcement without a model leaves the one recorded earlier in place.
    if (const auto model = jsonStringMember(fields, QLatin1StringView("modelID")))
        m_messageModels.insert(info->id, *model);
    qCDebug(lcOpenCode).noquote() << QStringLiteral("Role captured: %1 = %2").arg(shortId(info->id), info->role);
}

void OpenCodeMessageTracker::handleTextPart(const QJsonObject& part, const QUuid& session,
                                            const PendingMessageLookup& pending, QList<AppEvent>& out)
{
    const auto messageId = jsonStringMember(part, QLatin1StringView("messageID"));
    const auto value = jsonStringMember(part, QLatin1StringView("text"));
    // Empty text is skipped before any table changes. Otherwise an empty first part would mark a
    // user message as reported, and its real text, arriving later, would be ignored.
    if (!messageId || !value || value->isEmpty())
        return;

    const auto role = m_messageRoles.constFind(*messageId);
    const bool roleKnown = role != m_messageRoles.constEnd();
    // Returns even when the message was already reported, so a repeated user part never lands in
    // the buffer of replies.
    if (roleKnown && *role == QLatin1StringView("user")) {
        if (!m_emittedUserMessageIds.contains(*messageId))
            handleNewUserMessage(*messageId, *value, session, pending, out);
        return;
    }
    // The role can be unknown when a part overtakes its message's announcement; the text is
    // kept as a reply until the message says otherwise.
    if (roleKnown && *role != QLatin1StringView("assistant"))
        return;
    // Each part event carries the whole text so far: the latest replaces what was kept.
    m_messageTextBuffer.insert(*messageId, *value);
    // Keeps the id of the first text part seen. An entry is made even without an id, as an empty
    // string, because its mere presence tells handleToolPart that text came before the call.
    if (!m_textPartIds.contains(*messageId))
        m_textPartIds.insert(*messageId, jsonStringMember(part, QLatin1StringView("id")).value_or(QString()));
    qCDebug(lcOpenCode).noquote() << QStringLiteral("Text kept for %1: %2...").arg(shortId(*messageId), prefix(*value, 50));
}

void OpenCodeMessageTracker::handleNewUserMessage(const QString& messageId, const QString& value, const QUuid& session,
                                                  const PendingMessageLookup& pending, QList<AppEvent>& out)
{
    // Marked on the first non-empty text, so later parts of the same message are not reported
    // again, even if their text differs.
    m_emittedUserMessageIds.insert(messageId);
    // The lookup may be empty, and calling an empty std::function throws; without one, the message
    // counts as typed here.
    const std::optional<QString> pendingId = pending ? pending(value) : std::nullopt;
    if (pendingId) {
        // The application sent this prompt and already shows it: only confirm it.
        out.append(AppEvent::userMessageAck(session, *pendingId, MessageAckStatus::Processing));
        qCDebug(lcOpenCode).noquote() << QStringLiteral("Message from the companion device confirmed (ACK): %1...").arg(prefix(value, 50));
    } else {
        const QString newId = upperUuidText(QUuid::createUuid());
        // The message goes out before its acknowledgement, and both carry the same new id so that
        // the second can be matched to the first.
        out.append(AppEvent::userMessage(value, session, newId, MessageSource::Desktop, false));
        out.append(AppEvent::userMessageAck(session, newId, MessageAckStatus::Processing));
        qCDebug(lcOpenCode).noquote() << QStringLiteral("Message typed on this computer detected (new): %1...").arg(prefix(value, 50));
    }
    // Text that came before the role was known was kept as a reply. Without this removal, a later
    // step-finish could send the user's own words out as the agent's answer.
    m_messageTextBuffer.remove(messageId);
}

void OpenCodeMessageTracker::handleStepFinish(const QJsonObject& part, const QUuid& session, QList<AppEvent>& out)
{
    const auto reason = jsonStringMember(part, QLatin1StringView("reason"));
    const auto messageId = jsonStringMember(part, QLatin1StringView("messageID"));
    if (!reason || !messageId)
        return;
    qCDebug(lcOpenCode).noquote() << QStringLiteral("step-finish received for %1 - reason: %2").arg(shortId(*messageId), *reason);
    // Counted before the reason is checked, so a step that ended with "length" still reports its
    // tokens.
    countStepUsage(part, *messageId);
    // Other reasons (length, errors, ...) end the step without a reply of its own: the text
    // stays until a step of this message ends normally.
    if (*reason != QLatin1StringView("stop") && *reason != QLatin1StringView("tool-calls"))
        return;

    // take() empties the entry, so a repeated step-finish finds no text and sends no second reply.
    // Text of only white space counts as none.
    const QString reply = m_messageTextBuffer.take(*messageId).trimmed();
    // Has to run before the two removals below, since it reads both tables. They are cleared even
    // when there is no reply, so the message's next step starts afresh.
    const std::optional<QString> before = toolCallAfterText(*messageId);
    m_textPartIds.remove(*messageId);
    m_messageToolParts.remove(*messageId);
    if (reply.isEmpty()) {
        qCDebug(lcOpenCode).noquote() << QStringLiteral("No text collected for %1").arg(shortId(*messageId));
        return;
    }
    out.append(AppEvent::agentResponse(reply, session, before));
    qCDebug(lcOpenCode).noquote() << QStringLiteral("Message emitted (%1): %2...").arg(*reason, prefix(reply, 100));
}

// Reports the usage of one step through onStepUsage. A part without an id can't be recognised as a
// repeat and is counted each time it comes. With no listener set, the id is not marked as counted.
void OpenCodeMessageTracker::countStepUsage(const QJsonObject& part, const QString& messageId)
{
    const auto tokens = jsonObjectMember(part, QLatin1StringView("tokens"));
    const QString partId = jsonStringMember(part, QLatin1StringView("id")).value_or(QString());
    // A part can be sent again unchanged; its tokens count once.
    if (!tokens || !onStepUsage || (!partId.isEmpty() && m_countedStepIds.contains(partId)))
        return;
    if (!partId.isEmpty())
        m_countedStepIds.insert(partId);
    // Without a cache object, both cache counts come out as 0.
    const QJsonObject cache = jsonObjectMember(*tokens, QLatin1StringView("cache")).value_or(QJsonObject());
    StepUsage usage;
    usage.input = tokenCount(*tokens, QLatin1StringView("input"));
    // Reasoning is output the model wrote, and is paid as such.
    usage.output = tokenCount(*tokens, QLatin1StringView("output")) + tokenCount(*tokens, QLatin1StringView("reasoning"));
    usage.cacheRead = tokenCount(cache, QLatin1StringView("read"));
    usage.cacheWrite = tokenCount(cache, QLatin1StringView("write"));
    // The model stays unset if no announcement of this message has named one yet.
    if (const auto model = m_messageModels.constFind(messageId); model != m_messageModels.constEnd())
        usage.model = *model;
    onStepUsage(usage);
}

std::optional<QString> OpenCodeMessageTracker::toolCallAfterText(const QString& messageId) const
{
    const auto text = m_textPartIds.constFind(messageId);
    if (text == m_textPartIds.constEnd())
        return std::nullopt;
    // Goes through the calls in arrival order and stops at the first one after the text. Ids are
    // compared as plain strings: with text "p2" and calls "p1" and "p3", the result is the callId
    // of "p3". If either id is empty, the flag stored at the call's start decides.
    for (const ToolPart& tool : m_messageToolParts.value(messageId)) {
        // The part ids tell the order in the message; without them, the order they came.
        const bool after = !text->isEmpty() && !tool.partId.isEmpty() ? tool.partId > *text : tool.cameAfterText;
        if (after)
            return tool.callId;
    }
    return std::nullopt;
}

// Needs a tool name, a call id and a state with a status; a status other than running, completed
// or error gives no event.
void OpenCodeMessageTracker::handleToolPart(const QJsonObject& part, const QUuid& session, QList<AppEvent>& out)
{
    const auto toolName = jsonStringMember(part, QLatin1StringView("tool"));
    const auto callId = jsonStringMember(part, QLatin1StringView("callID"));
    const auto state = jsonObjectMember(part, QLatin1StringView("state"));
    if (!toolName || !callId || !state)
        return;
    const auto status = jsonStringMember(*state, QLatin1StringView("status"));
    if (!status)
        return;
    const QJsonObject input = jsonObjectMember(*state, QLatin1StringView("input")).value_or(QJsonObject());

    if (*status == QLatin1StringView("running")) {
        // The agent repeats a running part as its input fills in; the start is told once.
        if (m_emittedToolStartIds.contains(*callId))
            return;
        m_emittedToolStartIds.insert(*callId);
        if (const auto messageId = jsonStringMember(part, QLatin1StringView("messageID"))) {
            // Whether text had already come is stored now, because it can't be worked out from the
            // tables once the step ends. A call without a messageID is still reported as started
            // but can't be placed relative to a reply.
            m_messageToolParts[*messageId].append({ jsonStringMember(part, QLatin1StringView("id")).value_or(QString()), *callId,
                                                    m_textPartIds.contains(*messageId) });
        }
        const std::optional<QString> summary = startSummary(input);
        out.append(AppEvent::toolStarted(session, ToolInfo { *toolName, summary, *callId, std::nullopt, std::nullopt }));
        qCDebug(lcOpenCode).noquote() << QStringLiteral("Tool running: %1 - %2")
                                             .arg(*toolName, summary.value_or(QStringLiteral("no input")));
        return;
    }

    if (*status == QLatin1StringView("completed")) {
        const std::optional<AgentDiffData> diff = diffOf(*toolName, *state);
        const std::optional<ToolDetailData> detail = ToolDetailData::fromOpenCodePayload(*toolName, *state);
        // The end carries the whole input as JSON, unlike the start, which prefers a short
        // description.
        out.append(AppEvent::toolFinished(session, ToolInfo { *toolName, jsonString(input), *callId, diff, detail }, true));
        // The set holds only calls that have started and not yet ended.
        m_emittedToolStartIds.remove(*callId);
        qCDebug(lcOpenCode).noquote() << QStringLiteral("Tool finished: %1").arg(*toolName);
        if (detail)
            qCDebug(lcOpenCode).noquote() << QStringLiteral("ToolDetail: %1 - %2").arg(detail->toolName, detail->resultInfo);
        if (diff) {
            qCDebug(lcOpenCode).noquote() << QStringLiteral("Diff: %1 +%2 -%3")
                                                 .arg(diff->fileName())
                                                 .arg(diff->additions())
                                                 .arg(diff->deletions());
        }
        return;
    }

    if (*status == QLatin1StringView("error")) {
        // The error text goes only to the log; the event itself says no more than that the call
        // did not succeed.
        const QString message = jsonStringMember(*state, QLatin1StringView("error")).value_or(QStringLiteral("unknown error"));
        out.append(AppEvent::toolFinished(session, ToolInfo { *toolName, jsonString(input), *callId, std::nullopt, std::nullopt },
                                          false));
        m_emittedToolStartIds.remove(*callId);
        qCWarning(lcOpenCode).noquote() << QStringLiteral("Tool failed or was refused: %1 - %2").arg(*toolName, message);
    }
}

} // namespace zelvio
