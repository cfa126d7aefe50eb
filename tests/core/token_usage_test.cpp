/*
 * Feeds counts into a TokenUsage and compares its running totals, its short display texts and its
 * model name with fixed expectations. The tests cover accumulation over several add calls,
 * saturation at the largest qint64, and count texts that ignore the process locale. The locale
 * test changes process-wide state, so it saves both the Qt and the C settings first and restores
 * them at the end.
 */
#include "qt_printers.h"
#include "core/token_usage.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

using zelvio::TokenUsage;

TEST(TokenUsage, AccumulatesCountsAndKeepsTheLastReportedModel)
{
    TokenUsage usage;
    EXPECT_EQ(usage, TokenUsage {});
    EXPECT_EQ(usage.cacheCreateTokens(), 0);
    EXPECT_EQ(usage.formattedInput(), QStringLiteral("0"));
    EXPECT_EQ(usage.modelShortName(), std::nullopt);

    // The same values are added twice, so every total must be double its argument. The two cache
    // creation counts stay separate fields, and cacheCreateTokens() sums them: 10 + 2 = 12.
    usage.add(100, 50, 10, 5, 1, std::nullopt);
    usage.add(100, 50, 10, 5, 1, std::nullopt);
    EXPECT_EQ(usage.inputTokens, 200);
    EXPECT_EQ(usage.outputTokens, 100);
    EXPECT_EQ(usage.cacheReadTokens, 20);
    EXPECT_EQ(usage.cacheCreate5mTokens, 10);
    EXPECT_EQ(usage.cacheCreate1hTokens, 2);
    EXPECT_EQ(usage.cacheCreateTokens(), 12);
    EXPECT_EQ(usage.messageCount, 2);
    EXPECT_EQ(usage.model, std::nullopt);

    // A call with only zeros still counts as a message, which is why messageCount ends at 4. A
    // missing model leaves the last reported one in place.
    usage.add(0, 0, 0, 0, 0, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(usage.model, QStringLiteral("claude-sonnet-4-5"));
    usage.add(0, 0, 0, 0, 0, std::nullopt);
    EXPECT_EQ(usage.model, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(usage.messageCount, 4);
}

TEST(TokenUsage, CorruptHugeCountsSaturateInsteadOfOverflowing)
{
    TokenUsage usage;
    const qint64 max = std::numeric_limits<qint64>::max();
    // Both cache creation counts are at the maximum, so their sum has to saturate as well. The
    // second call does the same to inputTokens, where plain addition would overflow a signed
    // integer.
    usage.add(max, 1, 0, max, max, std::nullopt);
    usage.add(max, 0, 0, 0, 0, std::nullopt);
    EXPECT_EQ(usage.inputTokens, max);
    EXPECT_EQ(usage.outputTokens, 1);
    EXPECT_EQ(usage.cacheCreateTokens(), max);
}

// Short forms are read by the status bar in every locale: the point stays a point, and the
// rounding is that of "%.1f".
TEST(TokenUsage, FormatCountInAnyLocale)
{
    // The unit is chosen before rounding: 999999 is still below a million, so it becomes 999.999 K
    // and prints as "1000.0K". 1250 is exactly 1.25 in binary and the tie goes to the even digit,
    // giving "1.2K". Negative counts stay plain digits.
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {
        { -1500, "-1500" }, { 0, "0" }, { 999, "999" }, { 1000, "1.0K" }, { 1234, "1.2K" }, { 1250, "1.2K" },
        { 1299, "1.3K" }, { 15500, "15.5K" }, { 999999, "1000.0K" }, { 1000000, "1.0M" }, { 12345678, "12.3M" },
        { std::numeric_limits<qint64>::max(), "9223372036854.8M" },
    };
    const QLocale previousDefault;
    // Copied into a std::string because a later setlocale call may overwrite the buffer it
    // returned.
    const std::string previousNumeric = std::setlocale(LC_NUMERIC, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only takes effect where the locale is installed; the Qt default covers the rest.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases)
        EXPECT_EQ(TokenUsage::formatCount(c.count), QLatin1String(c.text)) << c.count;
    TokenUsage usage;
    usage.add(1500, 2500000, 0, 0, 0, std::nullopt);
    EXPECT_EQ(usage.formattedInput(), QStringLiteral("1.5K"));
    EXPECT_EQ(usage.formattedOutput(), QStringLiteral("2.5M"));
    std::setlocale(LC_NUMERIC, previousNumeric.c_str());
    QLocale::setDefault(previousDefault);
}

TEST(TokenUsage, ModelShortName)
{
    // Opus wins when a name holds both families, as in "claude-sonnet-4-5-opus". Matching is
    // case-sensitive, and a name without a known family comes back unchanged.
    const struct {
        const char* model;
        const char* shortName;
    } cases[] = {
        { "claude-opus-4-1", "Opus" },
        { "claude-sonnet-4-5-opus", "Opus" },
        { "claude-haiku-4-5", "Haiku" },
        { "claude-3-5-sonnet-20241022", "Sonnet" },
        { "CLAUDE-OPUS", "CLAUDE-OPUS" },
        { "gpt-5", "gpt-5" },
    };
    for (const auto& c : cases) {
        TokenUsage usage;
        usage.model = QString::fromLatin1(c.model);
        EXPECT_EQ(usage.modelShortName(), QLatin1String(c.shortName)) << c.model;
    }
}
