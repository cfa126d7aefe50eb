/*
 * Reduces a hook payload to two things: a result that says how the transcript changes, and a
 * conversation event for the caller. process picks a helper by hook name; the helper reads its
 * fields from the JSON. A tool call spans two events tied by tool_use_id: the first creates a
 * running entry, the later one carries an update, which applyUpdate merges into that entry or
 * messageFromUpdate turns into a new one.
 */
#include "chat/hook_event_processor.h"

#include "chat/chat_event_handler.h"
#include "core/tool_helper.h"
#include "core/json_reader.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"

#include <QJsonArray>
#include <QUuid>

namespace zelvio {

namespace {

// Shared by the start and the completion of a tool call, so both build their text with the same
// limit.
constexpr qsizetype toolDetailLength = 40;

// The entry takes the tool-use id as its own id, because the completing event names its target by
// that id. An entry without it could not be matched later, so the id is required along with the
// tool name.
std::pair<HookEventResult, HookConversationEvent> preToolUse(const QJsonObject& payload, const QDateTime& timestamp)
{
    const auto tool = jsonStringMember(payload, QLatin1StringView("tool_name"));
    const auto toolUseId = jsonStringMember(payload, QLatin1StringView("tool_use_id"));
    if (!tool || !toolUseId)
        return { hook_result::NoAction {}, HookConversationEvent::none() };
    const QString detail = ToolHelper::extractDetail(jsonObjectMember(payload, QLatin1StringView("tool_input")), *tool,
                                                     toolDetailLength);
    // The success flag is true from the start; what marks the call as still running is the false
    // for isComplete.
    ChatMessage message(*toolUseId, *tool + detail, MessageType::tool(*tool, true), timestamp, false, std::nullopt,
                        std::nullopt, MessageStatus::Delivered);
    return { hook_result::CreateMessage { std::move(message) }, HookConversationEvent::preToolUse(*tool) };
}

// Sets text, type and isComplete every time it returns an update, so messageFromUpdate can build a
// full entry from it when there is no started one to complete.
HookEventResult postToolUse(const QJsonObject& payload, bool isFailure)
{
    const auto tool = jsonStringMember(payload, QLatin1StringView("tool_name"));
    const auto toolUseId = jsonStringMember(payload, QLatin1StringView("tool_use_id"));
    if (!tool || !toolUseId)
        return hook_result::NoAction {};
    const auto input = jsonObjectMember(payload, QLatin1StringView("tool_input"));
    const auto response = jsonObjectMember(payload, QLatin1StringView("tool_response"));
    const bool reportedError = response && response->value(QLatin1StringView("is_error")).toBool(false);

    hook_result::MessageUpdate update;
    update.text = *tool + ToolHelper::extractDetail(input, *tool, toolDetailLength);
    // Failure can be reported in two ways. A PostToolUse whose tool_response has is_error true
    // counts as failed, and a PostToolUseFailure counts as failed even when it has no response at
    // all.
    update.type = MessageType::tool(*tool, !isFailure && !reportedError);
    update.isComplete = true;
    if (*tool == QLatin1StringView("Edit") || *tool == QLatin1StringView("Write")) {
        // An absent or empty patch leaves diffData unset, and applyUpdate then keeps whatever diff
        // the entry has.
        const QJsonValue patch = response ? response->value(QLatin1StringView("structuredPatch")) : QJsonValue();
        if (patch.isArray() && !patch.toArray().isEmpty()) {
            const QString fileName = input ? jsonStringMember(*input, QLatin1StringView("file_path")).value_or(QStringLiteral("file"))
                                           : QStringLiteral("file");
            update.diffData = ChatEventHandler::diffData(fileName, *tool == QLatin1StringView("Write"),
                                                         patch.toArray().toVariantList());
        }
    }
    update.toolDetailData = ToolDetailData::fromHookPayload(*tool, input, response);
    return hook_result::UpdateMessage { *toolUseId, std::move(update) };
}

HookEventResult userPromptSubmit(const QJsonObject& payload, const QDateTime& timestamp)
{
    const auto prompt = jsonStringMember(payload, QLatin1StringView("prompt"));
    if (!prompt)
        return hook_result::NoAction {};
    // A message_id is taken to name an entry made when the prompt was sent, so only its status
    // changes; creating another would show the prompt twice.
    if (const auto messageId = jsonStringMember(payload, QLatin1StringView("message_id")))
        return hook_result::UpdateUserMessageStatus { *messageId, MessageStatus::Delivered };
    return hook_result::CreateMessage { ChatMessage(upperUuidText(QUuid::createUuid()), *prompt, MessageType::user(),
                                                    timestamp, true, std::nullopt, std::nullopt,
                                                    MessageStatus::Delivered) };
}

// The start sentence for the agent's source, with the model when the agent named one.
HookEventResult sessionStart(const QJsonObject& payload, const QDateTime& timestamp)
{
    // Neither field is required, so unlike the other helpers this one never answers NoAction.
    const QString text = L10n::sessionStartDescription(jsonStringMember(payload, QLatin1StringView("source")),
                                                       jsonStringMember(payload, QLatin1StringView("model")));
    return hook_result::CreateMessage { ChatMessage(upperUuidText(QUuid::createUuid()), text, MessageType::info(),
                                                    timestamp, true, std::nullopt, std::nullopt,
                                                    MessageStatus::Delivered) };
}

} // namespace

std::pair<HookEventResult, HookConversationEvent> HookEventProcessor::process(const QString& hookName,
                                                                              const QJsonObject& payload,
                                                                              const QDateTime& timestamp)
{
    if (hookName == QLatin1StringView("PreToolUse"))
        return preToolUse(payload, timestamp);
    if (hookName == QLatin1StringView("PostToolUse"))
        return { postToolUse(payload, false), HookConversationEvent::none() };
    if (hookName == QLatin1StringView("PostToolUseFailure"))
        return { postToolUse(payload, true), HookConversationEvent::none() };
    if (hookName == QLatin1StringView("UserPromptSubmit"))
        return { userPromptSubmit(payload, timestamp), HookConversationEvent::none() };
    if (hookName == QLatin1StringView("SessionStart") || hookName == QLatin1StringView("SubagentStart"))
        return { sessionStart(payload, timestamp), HookConversationEvent::none() };
    // A turn that failed (an API error) ends as well, with StopFailure instead of Stop.
    if (hookName == QLatin1StringView("Stop") || hookName == QLatin1StringView("StopFailure"))
        return { hook_result::NoAction {}, HookConversationEvent::processingFinished() };
    // Hook names not listed above change nothing and raise no event.
    return { hook_result::NoAction {}, HookConversationEvent::none() };
}

// An update can replace a field but not clear it, since an absent optional means keep. Text set to
// an empty string still replaces the old text, while an unset text leaves it.
ChatMessage HookEventProcessor::applyUpdate(const ChatMessage& message, const hook_result::MessageUpdate& update)
{
    return ChatMessage(message.id, update.text.value_or(message.text), update.type.value_or(message.type),
                       message.timestamp, update.isComplete.value_or(message.isComplete),
                       update.diffData ? update.diffData : message.diffData,
                       update.toolDetailData ? update.toolDetailData : message.toolDetailData, message.status);
}

// The fallbacks matter only for an update that leaves fields out: one with just a text, for
// example, becomes a finished status entry.
ChatMessage HookEventProcessor::messageFromUpdate(const QString& id, const hook_result::MessageUpdate& update,
                                                  const QDateTime& timestamp)
{
    return ChatMessage(id, update.text.value_or(QString()), update.type.value_or(MessageType::status()), timestamp,
                       update.isComplete.value_or(true), update.diffData, update.toolDetailData,
                       MessageStatus::Delivered);
}

} // namespace zelvio
