/*
 * Translates what an agent reports into edits of a session's message list in AppState. Live hooks
 * pass through HookEventProcessor, and its result is applied as an appended, updated or restamped
 * message; providers reach the same list through the add, update and status methods. Message ids
 * tie repeated reports of one call to a single entry. Stored conversations are rebuilt either
 * directly by loadHistory() or on a worker thread by loadAgentHistory(), where a generation number
 * per session decides whether the result is still wanted when it returns. Without an AppState the
 * edits do nothing.
 */
#include "chat/chat_event_handler.h"

#include "chat/chat_diff_hunk.h"
#include "core/uuid_text.h"
#include "state/app_state.h"
#include "state/session_snapshot.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace zelvio {

namespace {

// Takes the entry just when it is stored as a text: a number is not converted, and a missing key
// gives an invalid QVariant, which fails the same test.
std::optional<QString> textEntry(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> boolEntry(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

// Tests the stored type, because QVariant would also convert a text such as "12" to a number.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Gives the diff whole or not at all at this level: a missing file name or one hunk that is not a
// map drops it. A hunk that is a map but has no usable "lines" passes this test and is skipped
// later, in diffData().
std::optional<AgentDiffData> historyDiffData(const QVariantMap& entry)
{
    const QVariant value = entry.value(QStringLiteral("diff_data"));
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap diff = value.toMap();
    const auto fileName = textEntry(diff, QStringLiteral("file_name"));
    const QVariant patch = diff.value(QStringLiteral("structured_patch"));
    if (!fileName || patch.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList hunks = patch.toList();
    for (const QVariant& hunk : hunks) {
        if (hunk.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
    }
    return ChatEventHandler::diffData(*fileName, boolEntry(diff, QStringLiteral("is_new_file")).value_or(false),
                                      hunks);
}

// Three texts are required and "secondary_info" is optional; an empty text counts as present.
std::optional<ToolDetailData> historyToolDetail(const QVariantMap& entry)
{
    const QVariant value = entry.value(QStringLiteral("tool_detail_data"));
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap detail = value.toMap();
    const auto toolName = textEntry(detail, QStringLiteral("tool_name"));
    const auto primaryInfo = textEntry(detail, QStringLiteral("primary_info"));
    const auto resultInfo = textEntry(detail, QStringLiteral("result_info"));
    if (!toolName || !primaryInfo || !resultInfo)
        return std::nullopt;
    return ToolDetailData { *toolName, *primaryInfo, textEntry(detail, QStringLiteral("secondary_info")), *resultInfo };
}

// An empty optional compares unequal to both texts, so a missing or unknown status reads as
// Delivered, which suits a prompt from a past conversation.
MessageStatus historyUserStatus(const QVariantMap& entry)
{
    const auto status = textEntry(entry, QStringLiteral("status"));
    if (status == QStringLiteral("sending"))
        return MessageStatus::Sending;
    if (status == QStringLiteral("sent"))
        return MessageStatus::Sent;
    return MessageStatus::Delivered;
}

} // namespace

ChatEventHandler::ChatEventHandler(AppState* appState, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
{
    // With a single thread, histories queued one after the other are converted in that order and
    // never side by side.
    m_historyWorker.setObjectName(QStringLiteral("zelvio-chat-history"));
    m_historyWorker.setMaxThreadCount(1);
}

ChatEventHandler::~ChatEventHandler() = default;

void ChatEventHandler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// The set clock replaces the system time for the messages made here, which lets a caller fix their
// timestamps.
QDateTime ChatEventHandler::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// The chat is changed before the conversation event is returned, so a caller acting on the event
// finds the message already in place. The event is returned even when there is no AppState.
HookConversationEvent ChatEventHandler::processHook(const QUuid& sessionId, const QString& hookName,
                                                    const QJsonObject& payload)
{
    auto [result, conversationEvent] = HookEventProcessor::process(hookName, payload, now());
    applyHookResult(result, sessionId);
    return conversationEvent;
}

// The result is a variant, and at most one branch applies. An alternative other than the three
// tested here leaves the chat as it is.
void ChatEventHandler::applyHookResult(const HookEventResult& result, const QUuid& sessionId)
{
    if (!m_appState)
        return;
    if (const auto* create = std::get_if<hook_result::CreateMessage>(&result)) {
        if (create->message.type.isTool())
            addOrRefreshTool(sessionId, create->message);
        else
            m_appState->appendMessageBeforeThinking(create->message, sessionId);
        return;
    }
    // An update can come for an entry the session does not hold, for example after the chat was
    // cleared. The update then becomes a message of its own, so the outcome of the call is still
    // shown.
    if (const auto* update = std::get_if<hook_result::UpdateMessage>(&result)) {
        const QDateTime timestamp = now();
        if (m_appState->containsMessage(update->id, sessionId)) {
            m_appState->updateMessage(update->id, sessionId, [&](ChatMessage& message) {
                message = HookEventProcessor::applyUpdate(message, update->update);
            });
            return;
        }
        m_appState->appendMessageBeforeThinking(
            HookEventProcessor::messageFromUpdate(update->id, update->update, timestamp), sessionId);
        return;
    }
    if (const auto* status = std::get_if<hook_result::UpdateUserMessageStatus>(&result))
        m_appState->updateMessageStatus(status->messageId, sessionId, status->status);
}

// Keeps one entry per tool call id. A repeated report refreshes the text and the type of a running
// entry and leaves its position and timestamp alone. If "t1" has already finished, a late start
// report for "t1" changes nothing.
void ChatEventHandler::addOrRefreshTool(const QUuid& sessionId, const ChatMessage& message)
{
    // Both the test for the id and the edit of a recent entry cost the same whatever the
    // transcript's length: the state keeps a count of its ids.
    if (!m_appState->containsMessage(message.id, sessionId)) {
        m_appState->appendMessageBeforeThinking(message, sessionId);
        return;
    }
    // The same tool call reported twice (by its hook and by the provider, or a replay):
    // keep one entry. A finished entry is never turned back into a running one.
    m_appState->updateMessage(message.id, sessionId, [&message](ChatMessage& existing) {
        if (existing.isComplete || !existing.type.isTool())
            return;
        existing.text = message.text;
        existing.type = message.type;
    });
}

// The id comes from the caller, who can pass it to updateMessageStatus() later to move the prompt
// on from its first status.
void ChatEventHandler::addUserMessage(const QUuid& sessionId, const QString& id, const QString& text,
                                      MessageStatus status)
{
    if (!m_appState)
        return;
    m_appState->appendMessageBeforeThinking(
        ChatMessage(id, text, MessageType::user(), now(), true, std::nullopt, std::nullopt, status), sessionId);
}

// Finds the place for a reply in three steps: before the named tool call if the session holds it,
// else before the unfinished calls at the end, else at the end but ahead of the thinking entry.
// This keeps a text above the calls it introduces although it arrives after them.
void ChatEventHandler::addAssistantMessage(const QUuid& sessionId, const QString& text,
                                           const std::optional<QString>& beforeToolUseId)
{
    if (!m_appState)
        return;
    // A reply shows that the agent has received the prompts before it, so this comes first,
    // whichever of the places below the text takes.
    m_appState->markPendingAsDelivered(sessionId);
    const ChatMessage message(upperUuidText(QUuid::createUuid()), text, MessageType::assistant(), now(), true,
                              std::nullopt, std::nullopt, MessageStatus::Delivered);
    // The agent's text reaches the chat through its transcript, after the hooks that announced
    // the tool calls written below it, which may even have finished: the provider names the
    // first of them.
    if (beforeToolUseId && m_appState->containsMessage(*beforeToolUseId, sessionId)) {
        qsizetype index = -1;
        {
            // The dereference relies on containsMessage() having just found the id in this
            // session. The list is read by reference, and the inner scope ends that reference
            // before insertMessage() changes the list. The search runs from the end, so the newest
            // entry with the id is the one found.
            const QList<ChatMessage>& messages = m_appState->sessions().constFind(sessionId)->messages;
            for (qsizetype i = messages.size() - 1; i >= 0 && index < 0; --i) {
                if (messages.at(i).id == *beforeToolUseId)
                    index = i;
            }
        }
        if (index >= 0) {
            m_appState->insertMessage(message, sessionId, index);
            return;
        }
    }
    // Otherwise a reply ends with its tool calls, and those still run, so the text goes
    // before the running calls at the end of the chat.
    qsizetype end = 0;
    qsizetype firstRunningTool = 0;
    {
        // The copy is gone before the edit, which then changes the list in place.
        const QList<ChatMessage> messages = m_appState->messages(sessionId);
        end = messages.size();
        // Thinking entries at the end are stepped over, otherwise they would hide the running
        // calls above them.
        while (end > 0 && messages.at(end - 1).type.kind() == MessageType::Kind::Thinking)
            --end;
        firstRunningTool = end;
        // For user, running A, running B, thinking, end is 3 and firstRunningTool stops at 1, so
        // the text lands between the user's prompt and A. If B has finished, the walk stops at
        // once, both values stay 3 and the text is appended after B.
        while (firstRunningTool > 0 && messages.at(firstRunningTool - 1).type.isTool()
               && !messages.at(firstRunningTool - 1).isComplete)
            --firstRunningTool;
    }
    if (firstRunningTool < end)
        m_appState->insertMessage(message, sessionId, firstRunningTool);
    else
        m_appState->appendMessageBeforeThinking(message, sessionId);
}

void ChatEventHandler::addInfoMessage(const QUuid& sessionId, const QString& text)
{
    if (!m_appState)
        return;
    m_appState->appendMessageBeforeThinking(ChatMessage(upperUuidText(QUuid::createUuid()), text, MessageType::info(),
                                                        now(), true, std::nullopt, std::nullopt,
                                                        MessageStatus::Delivered),
                                            sessionId);
}

// Consecutive status reports share one line: the last entry is overwritten when it came from here,
// else a new one is added. "Connecting" followed by "Ready" shows "Ready" alone, but with a reply
// between them both stay.
void ChatEventHandler::showAgentStatus(const QUuid& sessionId, const QString& text)
{
    if (!m_appState)
        return;
    static const QString statusIdPrefix = QStringLiteral("agent-status-");
    const QList<ChatMessage> messages = m_appState->messages(sessionId);
    auto last = messages.crbegin();
    if (last != messages.crend() && last->type.kind() == MessageType::Kind::Thinking)
        ++last;
    // The id prefix tells these entries from other status messages, such as those rebuilt from a
    // history, which must not be overwritten.
    if (last != messages.crend() && last->type.kind() == MessageType::Kind::Status && last->id.startsWith(statusIdPrefix)) {
        // The copy keeps the id, so the entry is replaced where it stands and a later status can
        // find it again by its prefix.
        ChatMessage updated = *last;
        updated.text = text;
        updated.timestamp = now();
        m_appState->replaceMessage(updated.id, sessionId, updated);
        return;
    }
    m_appState->appendMessageBeforeThinking(ChatMessage(statusIdPrefix + upperUuidText(QUuid::createUuid()), text,
                                                        MessageType::status(), now(), true, std::nullopt, std::nullopt,
                                                        MessageStatus::Delivered),
                                            sessionId);
}

void ChatEventHandler::addToolMessage(const QUuid& sessionId, const ChatMessage& message)
{
    if (!m_appState)
        return;
    addOrRefreshTool(sessionId, message);
}

// Closes a tool call. The entry is complete from here on even when the call failed: the failure is
// held in the message type through `success`. Being complete, it is also protected from a later
// refresh by addOrRefreshTool().
void ChatEventHandler::updateToolMessage(const QUuid& sessionId, const QString& id, const QString& text, bool success,
                                         const std::optional<AgentDiffData>& diffData,
                                         const std::optional<ToolDetailData>& toolDetailData)
{
    if (!m_appState)
        return;
    const QDateTime timestamp = now();
    if (m_appState->containsMessage(id, sessionId)) {
        m_appState->updateMessage(id, sessionId, [&](ChatMessage& existing) {
            // The tool name and the start time come from the existing entry, since `text` replaces
            // what was shown and need not repeat the name. "Tool" serves an entry whose type
            // carries no name.
            const QString toolName = existing.type.toolName().value_or(QStringLiteral("Tool"));
            existing = ChatMessage(existing.id, text, MessageType::tool(toolName, success), existing.timestamp, true,
                                   diffData, toolDetailData, MessageStatus::Delivered);
        });
        return;
    }
    // Without an entry the text is the one source for a name: "Bash: ls" gives "Bash", and "Bash"
    // without a colon is taken whole.
    const qsizetype colon = text.indexOf(u':');
    const QString toolName = colon < 0 ? text : text.left(colon);
    m_appState->appendMessageBeforeThinking(ChatMessage(id, text, MessageType::tool(toolName, success), timestamp, true,
                                                        diffData, toolDetailData, MessageStatus::Delivered),
                                            sessionId);
}

void ChatEventHandler::updateMessageStatus(const QUuid& sessionId, const QString& messageId, MessageStatus status)
{
    if (m_appState)
        m_appState->updateMessageStatus(messageId, sessionId, status);
}

bool ChatEventHandler::hasMessage(const QUuid& sessionId, const QString& id) const
{
    return m_appState && m_appState->containsMessage(id, sessionId);
}

void ChatEventHandler::updateMessageStatusByText(const QUuid& sessionId, const QString& text, MessageStatus status)
{
    updateMessageStatusByTextIfExists(sessionId, text, status);
}

// Looks for the prompt by its exact text, for callers that have no id. The search runs from the
// newest entry back, so when "yes" was sent twice the later one takes the status. False means that
// no user message matched, or that there is no such session or state.
bool ChatEventHandler::updateMessageStatusByTextIfExists(const QUuid& sessionId, const QString& text,
                                                         MessageStatus status)
{
    if (!m_appState)
        return false;
    const auto session = m_appState->sessions().constFind(sessionId);
    if (session == m_appState->sessions().constEnd())
        return false;
    // Read in place: a copy of the list held across the store below would make the store
    // copy the whole transcript.
    const QList<ChatMessage>& messages = session->messages;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ChatMessage& message = messages.at(i);
        if (!message.isUser() || message.text != text)
            continue;
        // By position, not through the id: an older entry with the same id must not take the
        // status.
        m_appState->updateMessageStatusAt(sessionId, i, status);
        return true;
    }
    return false;
}

void ChatEventHandler::markPendingAsDelivered(const QUuid& sessionId)
{
    if (m_appState)
        m_appState->markPendingAsDelivered(sessionId);
}

void ChatEventHandler::showThinking(const QUuid& sessionId)
{
    if (m_appState)
        m_appState->showThinking(sessionId);
}

void ChatEventHandler::hideThinking(const QUuid& sessionId)
{
    if (m_appState)
        m_appState->hideThinking(sessionId);
}

// The generation moves on even without an AppState, and before the list is emptied, so a
// conversion still under way cannot bring the old conversation back.
void ChatEventHandler::clearMessages(const QUuid& sessionId)
{
    // A history still being made belongs to the conversation cleared here.
    ++m_historyGenerations[sessionId];
    if (m_appState)
        m_appState->clearMessages(sessionId);
}

// Runs a recorded hook through the same processor as a live one but returns the message instead of
// storing it. Status changes and the conversation event are left out, as neither makes an entry.
std::optional<ChatMessage> ChatEventHandler::messageForHistoryHook(const QString& hookName, const QJsonObject& payload,
                                                                   const QDateTime& timestamp) const
{
    const auto [result, conversationEvent] = HookEventProcessor::process(hookName, payload, timestamp);
    if (const auto* create = std::get_if<hook_result::CreateMessage>(&result))
        return create->message;
    if (const auto* update = std::get_if<hook_result::UpdateMessage>(&result))
        return HookEventProcessor::messageFromUpdate(update->id, update->update, timestamp);
    return std::nullopt;
}

// Chooses the message by the entry's "type". Nothing is returned for a missing or unknown type, or
// for a missing text outside hook entries, and loadHistory() then leaves the entry out.
std::optional<ChatMessage> ChatEventHandler::messageFromHistoryEntry(const QVariantMap& entry) const
{
    const auto kind = textEntry(entry, QStringLiteral("type"));
    if (!kind)
        return std::nullopt;
    const QVariant stamp = entry.value(QStringLiteral("timestamp"));
    // The number counts seconds since the epoch and may have a fraction: 1.5 becomes 1500 ms.
    // Rounding keeps a value just below a whole millisecond from losing one. Without a number the
    // entry takes the present time.
    const QDateTime timestamp = isNumber(stamp)
        ? QDateTime::fromMSecsSinceEpoch(qint64(std::llround(stamp.toDouble() * 1000.0)), Qt::UTC)
        : now();

    // Handled before the text is required, because a hook entry describes its message through the
    // payload. The whole entry, including "type" and "hook_name", is passed on as that payload.
    if (*kind == QLatin1StringView("hook_event")) {
        const QString hookName = textEntry(entry, QStringLiteral("hook_name")).value_or(QString());
        return messageForHistoryHook(hookName, QJsonObject::fromVariantMap(entry), timestamp);
    }

    const auto text = textEntry(entry, QStringLiteral("text"));
    if (!text)
        return std::nullopt;
    // An entry without an id gets a fresh one, so loading the same history twice gives it two
    // different ids.
    const QString id = textEntry(entry, QStringLiteral("id")).value_or(upperUuidText(QUuid::createUuid()));
    const bool isComplete = boolEntry(entry, QStringLiteral("is_complete")).value_or(true);

    if (*kind == QLatin1StringView("response") || *kind == QLatin1StringView("claude_response")
        || *kind == QLatin1StringView("assistant")) {
        return ChatMessage(id, *text, MessageType::assistant(), timestamp, isComplete, std::nullopt, std::nullopt,
                           MessageStatus::Delivered);
    }
    if (*kind == QLatin1StringView("user")) {
        return ChatMessage(id, *text, MessageType::user(), timestamp, true, std::nullopt, std::nullopt,
                           historyUserStatus(entry));
    }
    if (*kind == QLatin1StringView("status") || *kind == QLatin1StringView("info")) {
        const MessageType type = *kind == QLatin1StringView("status") ? MessageType::status() : MessageType::info();
        return ChatMessage(id, *text, type, timestamp, isComplete, historyDiffData(entry), historyToolDetail(entry),
                           MessageStatus::Delivered);
    }
    // "tool:Bash" gives the name "Bash", as the prefix is five characters long. The completion
    // flag also fills the second argument of the tool type.
    if (kind->startsWith(QLatin1StringView("tool:"))) {
        return ChatMessage(id, *text, MessageType::tool(kind->mid(5), isComplete), timestamp, isComplete,
                           historyDiffData(entry), historyToolDetail(entry), MessageStatus::Delivered);
    }
    // Permission prompts and the thinking entry are transient: not rebuilt.
    return std::nullopt;
}

// Converts on the calling thread and sets the session's messages in one step, in the order of the
// entries. Messages the session already shows are not merged in, unlike in placeAgentHistory().
void ChatEventHandler::loadHistory(const QUuid& sessionId, const QList<QVariantMap>& events)
{
    if (!m_appState)
        return;
    QList<ChatMessage> messages;
    messages.reserve(events.size());
    for (const QVariantMap& entry : events) {
        if (auto message = messageFromHistoryEntry(entry))
            messages.append(std::move(*message));
    }
    m_appState->updateSessionMessages(sessionId, messages);
}

// Returns before the history is visible; agentHistoryPlaced() tells when it is. Each call takes a
// new generation: if this one gets 3 and clearMessages() then moves the session to 4, the result
// of 3 is dropped on arrival.
void ChatEventHandler::loadAgentHistory(const QUuid& sessionId, const QList<AgentHistoryEntry>& entries)
{
    if (!m_appState)
        return;
    // Thousands of entries take longer to convert than a frame lasts: the worker makes the
    // entries, the main thread only puts them in place.
    const quint64 generation = ++m_historyGenerations[sessionId];
    // The entries and the generation are captured by value, so the worker reads no member that the
    // main thread may be changing.
    m_historyWorker.start([this, sessionId, generation, entries] {
        QList<ChatMessage> messages;
        messages.reserve(entries.size());
        QSet<QString> ids;
        ids.reserve(entries.size());
        for (const AgentHistoryEntry& entry : entries) {
            ChatMessage message = ChatMessage::fromAgentHistory(entry);
            // The first entry with an id wins. placeAgentHistory() relies on this when it puts a
            // live message in the place of its recorded twin.
            if (ids.contains(message.id))
                continue;
            ids.insert(message.id);
            messages.append(std::move(message));
        }
        // `this` as context: the pool joins this thread before the handler goes, and a call
        // still queued then is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, sessionId, generation, messages = std::move(messages), ids = std::move(ids)]() mutable {
                // Runs in the handler's own thread, where the generations are also changed, so the
                // comparison needs no lock.
                if (generation == m_historyGenerations.value(sessionId))
                    placeAgentHistory(sessionId, std::move(messages), ids);
            },
            Qt::QueuedConnection);
    });
}

// Merges the finished history with what the session shows by now. From the history a, b and the
// live messages b, c comes a, live b, c: a shared id keeps its place in the history but takes the
// live content, which may be further on than the record. `ids` must hold the ids of `messages`, as
// it alone decides between replacing and appending.
void ChatEventHandler::placeAgentHistory(const QUuid& sessionId, QList<ChatMessage> messages, const QSet<QString>& ids)
{
    if (!m_appState)
        return;
    // What the session showed before the history came (its start notice, a prompt sent at
    // once) follows the history; a call both recorded and reported live shows once, as live.
    for (const ChatMessage& existing : m_appState->messages(sessionId)) {
        if (!ids.contains(existing.id))
            messages.append(existing);
        else
            std::replace_if(messages.begin(), messages.end(),
                            [&](const ChatMessage& message) { return message.id == existing.id; }, existing);
    }
    // The list is stored before the signal goes out, so a receiver that reads the session finds
    // the merged messages.
    m_appState->updateSessionMessages(sessionId, messages);
    emit agentHistoryPlaced(sessionId);
}

// Sorts the lines by the same markers as ChatDiffHunk::hunks() but gives them no numbers of their
// own: the hunk header carries the start lines. Hunks that cannot be read are skipped, so a diff
// may come back with a file name and no hunks.
AgentDiffData ChatEventHandler::diffData(const QString& fileName, bool isNewFile, const QVariantList& structuredPatch)
{
    AgentDiffData diff;
    diff.filePath = fileName;
    diff.isNewFile = isNewFile;
    for (const QVariant& element : structuredPatch) {
        const auto fields = detail::readPatchHunk(element);
        if (!fields)
            continue;
        AgentDiffHunk hunk { fields->oldStart, fields->oldLines, fields->newStart, fields->newLines, {} };
        for (const QString& text : fields->lines) {
            // An empty text has no first character to read as a marker.
            if (text.isEmpty())
                continue;
            const QChar marker = text.front();
            if (marker == u'+')
                hunk.lines.append({ AgentDiffLine::LineType::Addition, text.mid(1) });
            else if (marker == u'-')
                hunk.lines.append({ AgentDiffLine::LineType::Deletion, text.mid(1) });
            else if (marker == u' ')
                hunk.lines.append({ AgentDiffLine::LineType::Context, text.mid(1) });
            else
                hunk.lines.append({ AgentDiffLine::LineType::Context, text });
        }
        diff.hunks.append(std::move(hunk));
    }
    return diff;
}

} // namespace zelvio
