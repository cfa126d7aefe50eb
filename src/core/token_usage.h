#pragma once

#include <QString>
#include <optional>

namespace zelvio {

// The running token totals of a session's agent, with the model it last reported.
struct TokenUsage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheCreate5mTokens = 0;
    qint64 cacheCreate1hTokens = 0;
    std::optional<QString> model {};
    qint64 messageCount = 0;

    bool operator==(const TokenUsage&) const = default;

    // Adds one message's usage; an absent model keeps the one already held.
    void add(qint64 input, qint64 output, qint64 cacheRead, qint64 cacheCreate5m, qint64 cacheCreate1h,
             const std::optional<QString>& reportedModel);

    qint64 cacheCreateTokens() const;
    QString formattedInput() const { return formatCount(inputTokens); }
    QString formattedOutput() const { return formatCount(outputTokens); }
    // "Opus", "Sonnet" or "Haiku" when the model identifier names one, else the identifier.
    std::optional<QString> modelShortName() const;

    // 999 -> "999", 1234 -> "1.2K", 12345678 -> "12.3M"; always with a point.
    static QString formatCount(qint64 count);
};

} // namespace zelvio
