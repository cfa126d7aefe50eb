/*
 * Flattens an agent's stored messages into a list of chat entries, in message order.
 * openCodeHistoryEntries checks each message's role and id, then walks its parts: assistant text
 * and tool calls become entries as they are met, while user text is gathered and added as one
 * entry after the last part. toolEntry builds the tool entries and, for completed calls, attaches
 * the diff and the details. Input of an unexpected shape is skipped, so there is no failure
 * result.
 */
#include "agents/opencode/opencode_history.h"

#include "agents/opencode/opencode_diff_builder.h"
#include "agents/opencode/opencode_text_prefix.h"
#include "core/json_reader.h"
#include "core/tool_detail_data.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

namespace zelvio {

namespace {

// Limits only the label of a tool entry; tool.input keeps the whole input.
constexpr int toolSummaryCharacters = 40;

// What a tool card says the call did: its description or command, else the file or pattern.
QString toolSummary(const QJsonObject& input)
{
    // The order is the preference: the first key that yields a string decides, and later ones are
    // not looked at. A call with both a description and a command shows the description.
    for (const QLatin1StringView key : { QLatin1StringView("description"), QLatin1StringView("command"),
                                         QLatin1StringView("filePath"), QLatin1StringView("pattern") }) {
        if (const auto value = jsonStringMember(input, key))
            return leadingCharacters(*value, toolSummaryCharacters);
    }
    return {};
}

AgentHistoryEntry entry(AgentHistoryEntry::Kind kind, const QString& id, const QString& text, const QDateTime& timestamp)
{
    AgentHistoryEntry made;
    made.kind = kind;
    made.id = id;
    made.text = text;
    made.timestamp = timestamp;
    return made;
}

std::optional<AgentHistoryEntry> toolEntry(const QJsonObject& part, const QDateTime& timestamp)
{
    const auto tool = jsonStringMember(part, QLatin1StringView("tool"));
    const auto callId = jsonStringMember(part, QLatin1StringView("callID"));
    const auto state = jsonObjectMember(part, QLatin1StringView("state"));
    if (!tool || !callId || !state)
        return std::nullopt;
    const QString status = jsonStringMember(*state, QLatin1StringView("status")).value_or(QString());
    // A call in any other state has no outcome yet to record in succeeded, so it gives no entry.
    if (status != QLatin1StringView("completed") && status != QLatin1StringView("error"))
        return std::nullopt;
    const QJsonObject input = jsonObjectMember(*state, QLatin1StringView("input")).value_or(QJsonObject());
    const QString summary = toolSummary(input);
    // A tool "bash" with the description "Run tests" reads "bash: Run tests"; without a summary
    // the name stands alone, with no colon.
    AgentHistoryEntry result = entry(AgentHistoryEntry::Kind::Tool, *callId,
                                     summary.isEmpty() ? *tool : *tool + QStringLiteral(": ") + summary, timestamp);
    result.tool.name = *tool;
    result.tool.input = QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact));
    result.tool.toolUseId = *callId;
    result.succeeded = status == QLatin1StringView("completed");
    // A failed call keeps its name, input and id, but gets no diff or details.
    if (!result.succeeded)
        return result;
    // Each missing level falls back to an empty object, so the patch lookup simply finds nothing
    // and diffData is not assigned.
    const QJsonObject metadata = jsonObjectMember(*state, QLatin1StringView("metadata")).value_or(QJsonObject());
    const QJsonObject filediff = jsonObjectMember(metadata, QLatin1StringView("filediff")).value_or(QJsonObject());
    if (const auto patch = jsonStringMember(filediff, QLatin1StringView("patch"))) {
        const QString file = jsonStringMember(filediff, QLatin1StringView("file")).value_or(QString());
        result.tool.diffData = openCodeDiffFromPatch(file, *patch);
    }
    result.tool.toolDetailData = ToolDetailData::fromOpenCodePayload(*tool, *state);
    return result;
}

} // namespace

QList<AgentHistoryEntry> openCodeHistoryEntries(const QJsonArray& messages)
{
    QList<AgentHistoryEntry> entries;
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        const QJsonObject info = message.value(QLatin1StringView("info")).toObject();
        const auto role = jsonStringMember(info, QLatin1StringView("role"));
        const auto messageId = jsonStringMember(info, QLatin1StringView("id"));
        if (!role || !messageId)
            continue;
        const QJsonValue created = info.value(QLatin1StringView("time")).toObject().value(QLatin1StringView("created"));
        // The time is read as milliseconds since the epoch, in UTC. When it is missing or not a
        // number the entry is kept with an invalid QDateTime, so readers must check before using
        // it.
        const QDateTime timestamp = created.isDouble()
            ? QDateTime::fromMSecsSinceEpoch(qint64(created.toDouble()), Qt::UTC)
            : QDateTime();
        const bool isUser = *role == QLatin1StringView("user");
        if (!isUser && *role != QLatin1StringView("assistant"))
            continue;

        QStringList userText;
        for (const QJsonValue& partValue : message.value(QLatin1StringView("parts")).toArray()) {
            const QJsonObject part = partValue.toObject();
            const QString type = jsonStringMember(part, QLatin1StringView("type")).value_or(QString());
            if (type == QLatin1StringView("text")) {
                const QString text = jsonStringMember(part, QLatin1StringView("text")).value_or(QString());
                // Whitespace-only text is dropped here, so a user message made up of nothing else
                // leaves userText empty and gives no entry.
                if (text.trimmed().isEmpty() || part.value(QLatin1StringView("synthetic")).toBool())
                    continue;
                if (isUser) {
                    userText.append(text);
                } else {
                    // The part's own id is preferred, since one assistant message can give several
                    // entries; the message id is the fallback.
                    const QString partId = jsonStringMember(part, QLatin1StringView("id")).value_or(*messageId);
                    entries.append(entry(AgentHistoryEntry::Kind::Assistant, partId, text.trimmed(), timestamp));
                }
            } else if (type == QLatin1StringView("tool") && !isUser) {
                if (auto tool = toolEntry(part, timestamp))
                    entries.append(*tool);
            }
        }
        // Added after the loop so that all text parts share one entry under the message id. They
        // are joined by line feeds and, unlike assistant text, not trimmed.
        if (isUser && !userText.isEmpty())
            entries.append(entry(AgentHistoryEntry::Kind::User, *messageId, userText.join(QLatin1Char('\n')), timestamp));
    }
    return entries;
}

} // namespace zelvio
