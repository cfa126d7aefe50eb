/*
 * Turns one transcript line into a list of reports. A line passes several gates in order: it must
 * be a JSON object, must not be stamped before the watch started, and must carry a message with a
 * role; the role then picks the handler that appends the reports, in the order they are to be
 * delivered. No state is kept between lines. The API error formatting and timestamp parsing also
 * serve the history reader, so a change to them shows in restored conversations too.
 */
#include "agents/claude/transcript_line_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

#include "core/log_categories.h"

namespace zelvio {

namespace {

// Token counts are whole numbers; anything else (text, fraction, out of range) reads as 0.
qint64 count(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 9.0e15 lies just below 2^53, up to which a double holds each whole number exactly. 1200
    // passes, 12.5 gives 0, and a negative whole number within the range is passed on as it is.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9.0e15)
        return 0;
    return value.toInteger(0);
}

// Matches either word anywhere in the text, in any letter case. The history reader uses the same
// words to leave out user text, so keep the two alike.
bool isRefusal(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("interrupted")) || lower.contains(QLatin1String("rejected"));
}

// The blocks are all checked to be objects before anything is appended, so a malformed list leaves
// no partial reports. Usage goes in ahead of the texts and tool calls of the same message.
void handleAssistantMessage(const QJsonObject& message, const std::optional<QDateTime>& writtenAt,
                            QList<TranscriptReport>& reports)
{
    const QJsonValue content = message.value(QStringLiteral("content"));
    if (!content.isArray())
        return;
    const QJsonArray blocks = content.toArray();
    for (const QJsonValue& block : blocks) {
        if (!block.isObject())
            return;   // not a list of blocks: nothing of this line counts, not even its usage
    }

    const QJsonValue usageValue = message.value(QStringLiteral("usage"));
    if (usageValue.isObject()) {
        const QJsonObject usage = usageValue.toObject();
        TranscriptUsage report;
        report.inputTokens = count(usage, "input_tokens");
        report.outputTokens = count(usage, "output_tokens");
        report.cacheReadTokens = count(usage, "cache_read_input_tokens");
        // Without this object both cache creation counts keep their defaults.
        const QJsonValue cacheCreation = usage.value(QStringLiteral("cache_creation"));
        if (cacheCreation.isObject()) {
            report.cacheCreate5mTokens = count(cacheCreation.toObject(), "ephemeral_5m_input_tokens");
            report.cacheCreate1hTokens = count(cacheCreation.toObject(), "ephemeral_1h_input_tokens");
        }
        const QJsonValue model = message.value(QStringLiteral("model"));
        if (model.isString())
            report.model = model.toString();
        reports.append(report);
    }

    for (const QJsonValue& blockValue : blocks) {
        const QJsonObject block = blockValue.toObject();
        const QString type = block.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("text")) {
            const QJsonValue text = block.value(QStringLiteral("text"));
            if (!text.isString())
                continue;
            const QString trimmed = text.toString().trimmed();
            if (trimmed.isEmpty())
                continue;
            qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Message from Claude: %1...").arg(trimmed.left(100));
            reports.append(TranscriptAssistantText { TranscriptLineParser::formatAPIError(trimmed), writtenAt });
        } else if (type == QLatin1String("tool_use")) {
            // A call without a name is still reported, as "unknown"; a missing input or id becomes
            // an empty object or string. The history reader, which needs the id to pair results,
            // drops calls that lack a name or id instead.
            const QJsonValue name = block.value(QStringLiteral("name"));
            TranscriptToolUse use { name.isString() ? name.toString() : QStringLiteral("unknown"),
                                    block.value(QStringLiteral("input")).toObject(),
                                    block.value(QStringLiteral("id")).toString() };
            qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Tool use: %1").arg(use.name);
            reports.append(std::move(use));
        }
    }
}

// The user side of a transcript carries both prompts and tool results. An ordinary prompt gives no
// report; only refusals and results do.
void handleUserMessage(const QJsonObject& message, QList<TranscriptReport>& reports)
{
    const QJsonValue content = message.value(QStringLiteral("content"));
    if (content.isString()) {
        const QString text = content.toString();
        if (isRefusal(text)) {
            qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("User cancelled: %1...").arg(text.left(60));
            // No block names the call here, so the report goes out without a tool-use id.
            reports.append(TranscriptToolRejected { text });
        }
        return;
    }
    if (!content.isArray())
        return;
    for (const QJsonValue& blockValue : content.toArray()) {
        // An element that is not an object is skipped alone, whereas handleAssistantMessage()
        // gives up the whole line.
        if (!blockValue.isObject())
            continue;
        const QJsonObject block = blockValue.toObject();
        const QString type = block.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("text")) {
            const QJsonValue text = block.value(QStringLiteral("text"));
            if (text.isString() && isRefusal(text.toString())) {
                qCDebug(lcTranscriptWatcher).noquote()
                    << QStringLiteral("User cancelled (text block): %1...").arg(text.toString().left(60));
                reports.append(TranscriptToolRejected { text.toString() });
            }
        } else if (type == QLatin1String("tool_result")) {
            const QJsonValue resultContent = block.value(QStringLiteral("content"));
            if (!resultContent.isString())
                continue;
            const QString text = resultContent.toString();
            qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Tool result: %1...").arg(text.left(50));
            const bool isError = block.value(QStringLiteral("is_error")).toBool(false);
            // Both conditions are needed: a successful command whose output mentions "rejected" is
            // an ordinary result, and so is an error without either word.
            if (isError && isRefusal(text)) {
                qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("User cancelled: %1...").arg(text.left(60));
                const QJsonValue id = block.value(QStringLiteral("tool_use_id"));
                reports.append(TranscriptToolRejected { text, id.isString() ? std::optional(id.toString()) : std::nullopt });
            } else {
                reports.append(TranscriptToolResult { text });
            }
        }
    }
}

} // namespace

QList<TranscriptReport> TranscriptLineParser::parse(QByteArrayView line, const QDateTime& watchStart)
{
    QList<TranscriptReport> reports;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("Could not parse a JSON line: %1").arg(QString::fromUtf8(line.first(std::min<qsizetype>(line.size(), 100))));
        return reports;
    }
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QStringLiteral("type"));
    const std::optional<QString> type = typeValue.isString() ? std::optional(typeValue.toString()) : std::nullopt;

    // A line without a stamp, or with an unreadable one, is still processed, just without a
    // writing time. The comparison is strict: with a start at 10:00:00.500, a line stamped .499 is
    // dropped and one stamped .500 is reported.
    const QJsonValue stamp = object.value(QStringLiteral("timestamp"));
    std::optional<QDateTime> writtenAt;
    if (stamp.isString()) {
        const auto date = parseTimestamp(stamp.toString());
        writtenAt = date;
        if (!date) {
            qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Could not parse a timestamp: %1").arg(stamp.toString());
        } else if (*date < watchStart) {
            qCDebug(lcTranscriptWatcher).noquote()
                << QStringLiteral("Ignoring an old message: %1 - messageDate=%2 < watchStartTime=%3")
                       .arg(type.value_or(QStringLiteral("unknown")), date->toString(Qt::ISODateWithMs),
                            watchStart.toString(Qt::ISODateWithMs));
            return reports;
        }
    }
    if (type == QLatin1String("assistant") || type == QLatin1String("user"))
        qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Relevant event: %1").arg(*type);

    // toObject() on anything but an object is empty, so a missing message simply has no role.
    const QJsonValue messageValue = object.value(QStringLiteral("message"));
    const QJsonValue role = messageValue.toObject().value(QStringLiteral("role"));
    if (messageValue.isObject() && role.isString()) {
        // The message's role decides, not the line's type.
        if (role.toString() == QLatin1String("assistant")) {
            // The agent writes filler of its own ("No response requested.") when a session
            // resumes after an interruption; its API error reports are the turn's outcome.
            if (messageValue.toObject().value(QStringLiteral("model")).toString() == QLatin1String("<synthetic>")
                && !object.value(QStringLiteral("isApiErrorMessage")).toBool()) {
                qCDebug(lcTranscriptWatcher) << "Ignoring the agent's own filler message";
                return reports;
            }
            qCDebug(lcTranscriptWatcher) << "Processing an assistant message";
            handleAssistantMessage(messageValue.toObject(), writtenAt, reports);
        } else if (role.toString() == QLatin1String("user")) {
            handleUserMessage(messageValue.toObject(), reports);
        }
        return reports;
    }
    // Line types expected to come without a role; listing one here only keeps it out of the debug
    // log.
    static const QStringList silent = { QStringLiteral("progress"), QStringLiteral("file-history-snapshot"),
                                        QStringLiteral("system") };
    if (type && !silent.contains(*type))
        qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("Event without message.role: %1").arg(*type);
    return reports;
}

// Shortens "API Error: 529 {"error":{"type":"overloaded_error","message":"Overloaded"}}" to "API
// Error: Overloaded (overloaded_error)". Whenever the error object or its message is missing or
// does not parse, the text comes back unchanged.
QString TranscriptLineParser::formatAPIError(const QString& text)
{
    if (!text.startsWith(QLatin1String("API Error:")))
        return text;
    // The JSON is taken to run from the first brace to the end of the text; anything after it
    // makes the parse fail.
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace < 0)
        return text;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(brace).toUtf8());
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    // Lookups on a failed parse or a wrong type just give empty values, so the chain can run first
    // and be checked once below.
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!document.isObject() || !error.isObject() || !message.isString())
        return text;
    const QJsonValue type = error.toObject().value(QStringLiteral("type"));
    return QStringLiteral("API Error: ") + message.toString() + QStringLiteral(" (")
        + (type.isString() ? type.toString() : QStringLiteral("error")) + QLatin1Char(')');
}

// Fraction and zone are both required: a stamp ending in "12:00:00Z" gives nothing.
std::optional<QDateTime> TranscriptLineParser::parseTimestamp(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})\.(\d{1,9})(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Milliseconds are all the comparison needs; Qt reads exactly three digits reliably.
    const QString millis = (match.captured(2) + QStringLiteral("00")).left(3);
    // The fraction is padded or cut to three digits, not rounded: "5" becomes "500" and "123987"
    // becomes "123".
    const QDateTime date = QDateTime::fromString(match.captured(1) + QLatin1Char('.') + millis + match.captured(3), Qt::ISODateWithMs);
    // The pattern checks only the shape, so month 13 gets this far and is rejected here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace zelvio
