/*
 * Checks that claudePromptAsGiven() turns the prompt text held by the agent back into what the
 * user entered, by taking out pasted_content marks whose opening and closing ids agree.
 */
#include "agents/claude/claude_pasted_text.h"

#include <QList>
#include <gtest/gtest.h>

using namespace zelvio;

TEST(ClaudePastedText, APromptComesBackAsItWasGiven)
{
    struct Case {
        QString fromAgent;
        QString given;
    };
    // The newline just inside each mark goes with the mark. The blank line before a block goes too
    // when it opens the prompt, but stays after other text, so "see" and "a" remain two newlines
    // apart.
    const QList<Case> cases {
        { QStringLiteral("fix it"), QStringLiteral("fix it") },
        { QStringLiteral("two\nlines\n"), QStringLiteral("two\nlines") },
        { QStringLiteral("\n\n<pasted_content id=\"cb6f\">\na\nb\n</pasted_content id=\"cb6f\">"), QStringLiteral("a\nb") },
        { QStringLiteral("see\n\n<pasted_content id=\"x1\">\na\n</pasted_content id=\"x1\"> and\n\n<pasted_content id=\"y2\">\nb\n</pasted_content id=\"y2\">"),
          QStringLiteral("see\n\na and\n\nb") },
        // Marks that do not pair up are the user's own text.
        { QStringLiteral("<pasted_content id=\"a\">\nopen"), QStringLiteral("<pasted_content id=\"a\">\nopen") },
        { QStringLiteral("<pasted_content id=\"a\">x</pasted_content id=\"b\">"), QStringLiteral("<pasted_content id=\"a\">x</pasted_content id=\"b\">") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(claudePromptAsGiven(c.fromAgent), c.given) << c.fromAgent.toStdString();
}
