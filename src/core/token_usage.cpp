/*
 * Keeps running token totals that stop at the 64-bit limits instead of wrapping, and turns counts
 * and model identifiers into short display text. Every total, the message count and the cache sum
 * included, grows through the same saturating helper.
 */
#include "core/token_usage.h"

#include "core/number_text.h"

#include <limits>

namespace zelvio {

namespace {

// Counts come from agent transcripts; a corrupt line with absurd numbers must not overflow.
void addSaturating(qint64& total, qint64 amount)
{
    // The builtin stores the wrapped sum even when it overflows, so total has to be replaced. Only
    // operands of the same sign can overflow, which is why the sign of amount picks the limit.
    if (__builtin_add_overflow(total, amount, &total))
        total = amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

void TokenUsage::add(qint64 input, qint64 output, qint64 cacheRead, qint64 cacheCreate5m, qint64 cacheCreate1h,
                     const std::optional<QString>& reportedModel)
{
    addSaturating(inputTokens, input);
    addSaturating(outputTokens, output);
    addSaturating(cacheReadTokens, cacheRead);
    addSaturating(cacheCreate5mTokens, cacheCreate5m);
    addSaturating(cacheCreate1hTokens, cacheCreate1h);
    addSaturating(messageCount, 1);
    if (reportedModel)
        model = reportedModel;
}

qint64 TokenUsage::cacheCreateTokens() const
{
    qint64 total = cacheCreate5mTokens;
    addSaturating(total, cacheCreate1hTokens);
    return total;
}

std::optional<QString> TokenUsage::modelShortName() const
{
    if (!model)
        return std::nullopt;
    static const std::pair<const char*, const char*> families[] = {
        { "opus", "Opus" },
        { "sonnet", "Sonnet" },
        { "haiku", "Haiku" },
    };
    // The match is case-sensitive and the first hit in table order wins.
    for (const auto& [word, name] : families) {
        if (model->contains(QLatin1String(word)))
            return QString::fromLatin1(name);
    }
    return model;
}

QString TokenUsage::formatCount(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    // 999999 still takes this branch, and negative counts were already printed in full above.
    if (count < 1000000)
        return fixedPointText(double(count) / 1000.0, 1) + QLatin1Char('K');
    return fixedPointText(double(count) / 1000000.0, 1) + QLatin1Char('M');
}

} // namespace zelvio
