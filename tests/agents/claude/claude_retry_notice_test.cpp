/*
 * Gives whole terminal screens to ClaudeRetryNotice::read() and expects the retry text without its
 * leading glyph and trailing words, or nullopt when no line has that shape.
 */
#include "agents/claude/claude_retry_notice.h"

#include <gtest/gtest.h>

using zelvio::ClaudeRetryNotice;

TEST(ClaudeRetryNotice, ReadsTheRetryLineOfTheWorkingIndicatorOnly)
{
    // Stands below the indicator on each screen that is not empty, so the notice has to be found
    // above it. Its own "esc to interrupt" must not be read as a notice.
    const QString box = QStringLiteral("\n\u2500\u2500\u2500\u2500\n\u276f \n\u2500\u2500\u2500\u2500\n  \u23f8 manual mode on \u00b7 esc to interrupt\n");
    struct Case {
        const char* name;
        QString screen;
        // The wording must survive exactly, including the seconds and the attempt count.
        std::optional<QString> notice;
    } cases[] = {
        { "retrying", QStringLiteral("\u276f fail\n\n\u273b API error \u00b7 retrying in 3s \u00b7 attempt 5/10\n") + box,
          QStringLiteral("API error \u00b7 retrying in 3s \u00b7 attempt 5/10") },
        { "another glyph, words after it", QStringLiteral("  \u2722 Overloaded \u00b7 retrying in 12s \u00b7 attempt 1/10 (esc to interrupt)\n") + box,
          QStringLiteral("Overloaded \u00b7 retrying in 12s \u00b7 attempt 1/10") },
        { "working, no retry", QStringLiteral("\u273b Thinking\u2026 (esc to interrupt)\n") + box, std::nullopt },
        { "the words without the shape", QStringLiteral("\u276f tell me about retrying in 3s attempt 5/10\n") + box, std::nullopt },
        { "empty screen", QString(), std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeRetryNotice::read(c.screen), c.notice) << c.name;
}
