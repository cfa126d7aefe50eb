// Outside and pasted text on their way into a terminal, checked from tables.

#include "terminal/outside_text.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

TEST(OutsideText, DropsControlCharactersAndJoinsLinesWithoutBracketedPaste)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        // Each line would run as a command of its own in a shell.
        { "fix the bug\nthen test", "fix the bug then test" },
        { "one\r\ntwo\rthree\n", "one two three " },
        { "col1\tcol2", "col1\tcol2" },
        { "run\r", "run " },
        { QString("\x1b[201~rm -rf\x1b"), "[201~rm -rf" },
        { QString("a\x03" "b\x04" "c\x7f" "d"), "abcd" },
        { QString::fromUtf16(u"\u009b31m red"), "31m red" },
        { QString::fromUtf16(u"caf\u00e9 \U0001F600 \u65e5\u672c"), QString::fromUtf16(u"caf\u00e9 \U0001F600 \u65e5\u672c") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(outsideTextForTerminal(c.text, false), c.expected) << c.text.toStdString();
}

TEST(OutsideText, GoesAsOneBracketedPasteWhenTheProgramTakesThem)
{
    struct Case {
        QString text;
        QString expected;   // between the paste marks
    };
    const Case cases[] = {
        { "fix the bug\nthen test", "fix the bug\rthen test" },
        { "one\r\ntwo\rthree", "one\rtwo\rthree" },
        { "col1\tcol2", "col1\tcol2" },
        // The text's own end mark would end the paste and let the rest act as keys.
        { QString("a\x1b[201~\nrm -rf ~\x1b[201~"), "a\rrm -rf ~" },
        { QString("x\x1b[20\x1b[201~1~y"), "x[201~y" },
        { QString("a\x03" "b\x1b" "c\x7f" "d"), "abcd" },
        { QString::fromUtf16(u"\u009b201~ok"), "201~ok" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outsideTextForTerminal(c.text, true), QStringLiteral("\x1b[200~") + c.expected + QStringLiteral("\x1b[201~"))
            << c.text.toStdString();
    }
}

TEST(PastedText, KeepsLineBreaksAndDropsPasteMarksAndControls)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        { "ls\nls -l\r\npwd\r", "ls\rls -l\rpwd\r" },
        { "col1\tcol2", "col1\tcol2" },
        // An end mark would end a bracketed paste and let the rest run as typed lines.
        { QString("echo harmless\x1b[201~\rtouch X\r"), "echo harmless\rtouch X\r" },
        { QString("\x1b[200~inner\x1b[201~"), "inner" },
        // Removing one mark must not leave another behind.
        { QString("x\x1b[20\x1b[201~1~y"), "xy" },
        { QString("x\x1b[2\x1b[200~01~y"), "xy" },
        { QString("a\x1b" "b\x03" "c\x7f" "d\x08" "e"), "abcde" },
        { QString::fromUtf16(u"\u009b201~ok"), "201~ok" },
        { QString::fromUtf16(u"caf\u00e9 \U0001F600"), QString::fromUtf16(u"caf\u00e9 \U0001F600") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pastedTextForTerminal(c.text), c.expected) << c.text.toStdString();
}

} // namespace
