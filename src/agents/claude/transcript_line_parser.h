#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace zelvio {

// What one line of a Claude Code transcript (JSON lines) tells the application.
struct TranscriptAssistantText {
    QString text;
    // When the agent wrote the line, if it says.
    std::optional<QDateTime> writtenAt {};
};
struct TranscriptToolUse {
    QString name;
    QJsonObject input;
    QString id {};
};
struct TranscriptToolResult {
    QString text;
};
struct TranscriptToolRejected {
    QString text;
    // The refused call, when the refusal is its tool result.
    std::optional<QString> toolUseId {};
};
struct TranscriptUsage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheCreate5mTokens = 0;
    qint64 cacheCreate1hTokens = 0;
    std::optional<QString> model;
};
using TranscriptReport =
    std::variant<TranscriptAssistantText, TranscriptToolUse, TranscriptToolResult, TranscriptToolRejected, TranscriptUsage>;

class TranscriptLineParser {
public:
    TranscriptLineParser() = delete;

    // The reports of one complete line (no line break), in the order of its blocks, usage
    // first. Lines stamped before `watchStart` give nothing; a line that is not a JSON
    // object gives nothing. Pure: no I/O, no clock.
    static QList<TranscriptReport> parse(QByteArrayView line, const QDateTime& watchStart);

    // "API Error: {json}" becomes "API Error: <message> (<type>)"; anything else is unchanged.
    static QString formatAPIError(const QString& text);

    // RFC 3339 with fractional seconds and a zone; nothing for any other form.
    static std::optional<QDateTime> parseTimestamp(const QString& text);
};

} // namespace zelvio
