// The screen model over libvterm: serialisation with SGR sequences, stable row numbers,
// the xterm palette and key encoding.

#include "terminal/sgr_text.h"
#include "terminal/terminal_cell.h"
#include "terminal/terminal_screen.h"
#include "terminal/xterm_palette.h"

#include "test_support.h"

#include <QRgb>
#include <gtest/gtest.h>

#include <cmath>

using namespace zelvio;

namespace {

TEST(SgrText, SequenceNamesEveryStyleAndColour)
{
    using A = TerminalAttributes;
    struct Case {
        TerminalAttributes attributes;
        QByteArray expected;
    };
    // Each sequence starts with 0 and names both colours, with 39 and 49 for the defaults, so it
    // does not depend on the style before it. Colours 0 to 7 use 30 and 40 upwards, 8 to 15 use 90
    // and 100 upwards: 15 as a background is 100 + 7 = 107.
    const Case cases[] = {
        { {}, "\x1b[0;39;49m" },
        { { TerminalColor::indexed(1), {}, A::Bold }, "\x1b[0;1;31;49m" },
        { { TerminalColor::indexed(7), TerminalColor::indexed(0), 0 }, "\x1b[0;37;40m" },
        { { TerminalColor::indexed(8), TerminalColor::indexed(15), 0 }, "\x1b[0;90;107m" },
        { { TerminalColor::indexed(16), TerminalColor::indexed(255), 0 }, "\x1b[0;38;5;16;48;5;255m" },
        { { TerminalColor::rgb(255, 135, 0), TerminalColor::rgb(0, 0, 1), 0 }, "\x1b[0;38;2;255;135;0;48;2;0;0;1m" },
        { { {}, {}, uint16_t(A::Bold | A::Dim | A::Italic | A::Underline | A::Blink | A::Inverse | A::Invisible | A::CrossedOut) },
          "\x1b[0;1;2;3;4;5;7;8;9;39;49m" },
    };
    // The message leaves out the leading escape character, so a failure prints the sequence as
    // readable text instead of styling the output.
    for (const Case& c : cases)
        EXPECT_EQ(sgrSequence(c.attributes), c.expected) << c.expected.mid(1).toStdString();
}

TEST(SgrText, SerialisedScreenMatchesGoldenOutput)
{
    for (const char* name : { "styles", "colors", "wide", "scrollback" }) {
        TerminalScreen screen(4, 24, 100);
        // Each name stands for a pair of fixtures: the raw output to feed and the exact bytes
        // expected back. A deliberate change to the serialised form means updating the second one.
        const QByteArray input = zelvio::test::readFixture(QStringLiteral("terminal/%1.in").arg(name));
        const QByteArray expected = zelvio::test::readFixture(QStringLiteral("terminal/%1.sgr").arg(name));
        // An empty input would compare nothing more than a blank screen, so the test stops here
        // instead.
        ASSERT_FALSE(input.isEmpty()) << name;
        screen.feed(input);
        EXPECT_EQ(serializeScreen(screen), expected) << name;
    }
}

TEST(SgrText, CellsTheCursorJumpedOverAreSpacesUpToTheLastWrittenOne)
{
    // Full-screen programs draw a gap by moving the cursor (CSI C, CSI G) rather than writing it.
    struct Case {
        const char* input;
        QByteArray expected;
    };
    // CSI G takes a column counted from 1: after a, column 5 leaves three untouched cells, which
    // come out as spaces. In the last case nothing is written after the jump, so no spaces are
    // added behind tail.
    const Case cases[] = {
        { "manual mode\x1b[1Con", "\x1b[0;39;49mmanual mode on\x1b[0m\r\n" },
        { "a\x1b[5Gb", "\x1b[0;39;49ma   b\x1b[0m\r\n" },
        { "\x1b[3Gx", "\x1b[0;39;49m  x\x1b[0m\r\n" },
        { "tail\x1b[4C", "\x1b[0;39;49mtail\x1b[0m\r\n" },
    };
    for (const Case& c : cases) {
        TerminalScreen screen(1, 20, 0);
        screen.feed(c.input);
        EXPECT_EQ(serializeScreen(screen), c.expected) << c.input;
    }
}

// At most 10,001 lines, and always the newest: a full scroll-back must never push the screen
// (a permission menu, the last lines of an ended agent, what a phone is shown) out.
TEST(SgrText, SerialisationKeepsTheNewest10001Lines)
{
    // The scroll-back has room for 20000 lines, so it drops none of them and any cut comes from
    // the serialisation alone.
    TerminalScreen screen(5, 10, 20000);
    QByteArray input;
    for (int i = 0; i < 10100; ++i)
        input += QByteArray::number(i) + "\r\n";
    input += "prompt";
    screen.feed(input);
    const QByteArray text = serializeScreen(screen);
    EXPECT_EQ(text.count("\r\n"), 10001);
    // There are 10100 numbered lines and the prompt, 10101 in all. Keeping 10001 drops the first
    // 100, which are numbered 0 to 99, so the text starts at 100.
    EXPECT_TRUE(text.startsWith("\x1b[0;39;49m100\x1b[0m\r\n"));
    EXPECT_TRUE(text.endsWith("\x1b[0;39;49m10099\x1b[0m\r\n\x1b[0;39;49mprompt\x1b[0m\r\n"));
}

TEST(TerminalScreen, RowNumbersStayWithTheirLinesAsTheyScrollAndAreDropped)
{
    // Three rows on screen and four above them make seven lines at most. Nine lines, a to i, take
    // the numbers 0 to 8, so rows 0 and 1 are the ones given up.
    TerminalScreen screen(3, 10, 4);
    screen.feed("a\r\nb\r\nc");
    EXPECT_EQ(screen.firstRow(), 0);
    EXPECT_EQ(screen.text(0), "a");
    EXPECT_EQ(screen.text(2), "c");

    screen.feed("\r\nd\r\ne"); // a and b scroll into the scroll-back, same numbers
    EXPECT_EQ(screen.screenTopRow(), 2);
    EXPECT_EQ(screen.text(0), "a");
    EXPECT_EQ(screen.text(4), "e");

    screen.feed("\r\nf\r\ng\r\nh\r\ni"); // scroll-back holds 4: a and b are dropped
    EXPECT_EQ(screen.firstRow(), 2);
    // A dropped number is not handed to another line. Code that holds on to a row number can ask
    // this way whether its line still exists.
    EXPECT_FALSE(screen.hasRow(1));
    EXPECT_EQ(screen.text(2), "c");
    EXPECT_EQ(screen.text(8), "i");
    EXPECT_TRUE(serializeScreen(screen).startsWith("\x1b[0;39;49mc\x1b[0m\r\n"));
}

TEST(TerminalScreen, ResizeKeepsLinesAndMarksEverythingDamaged)
{
    TerminalScreen screen(4, 10, 100);
    screen.feed("1\r\n2\r\n3\r\n4");
    // Clears the damage from the first feed, so that what is found after the resize was caused by
    // the resize.
    screen.takeDamage();
    screen.resize(2, 10); // the cursor line stays on screen; lines above go to the scroll-back
    EXPECT_TRUE(screen.takeDamage().isAll());
    // The cursor's row counts from the top of the screen, so adding the top row gives the absolute
    // number: 2 + 1 = 3, the line that holds 4.
    EXPECT_EQ(screen.text(screen.screenTopRow() + screen.cursorRow()), "4");
    EXPECT_EQ(screen.text(screen.firstRow()), "1");
    // Height and width change together here: the two lines from the scroll-back return to their
    // old rows, 0 and 1, while the screen also becomes wider.
    screen.resize(4, 20); // and come back when there is room again
    EXPECT_EQ(screen.screenTopRow(), 0);
    EXPECT_EQ(screen.text(0), "1");
    EXPECT_EQ(screen.text(3), "4");
    EXPECT_EQ(screen.cols(), 20);
}

TEST(TerminalScreen, WideCharactersOnTheNarrowestScreenDoNotCrash)
{
    // libvterm alone crashes drawing a double-width character on a one-column screen.
    TerminalScreen screen(3, 1, 10);
    // The constructor raises a width that is too small instead of refusing it, and resize does the
    // same with 0 below. Callers must read cols() back and not assume they got the width they
    // asked for.
    EXPECT_EQ(screen.cols(), TerminalScreen::kMinimumColumns);
    screen.feed("x\xe4\xb8\xad");
    screen.resize(3, 0);
    screen.feed("\xe4\xb8\xad\xe4\xb8\xad");
    EXPECT_EQ(screen.cols(), TerminalScreen::kMinimumColumns);
}

TEST(TerminalScreen, DamageCoversOnlyChangedRows)
{
    using Ranges = std::vector<std::pair<qint64, qint64>>;
    TerminalScreen screen(10, 20, 100);
    screen.feed("\x1b[5;1Hhello");
    screen.takeDamage();
    screen.feed("\x1b[8;3Hx");
    // Ranges are half-open, so 4, 5 is row 4 alone. Nothing was written there this time, but the
    // cursor left it and it has to be drawn again without the cursor.
    EXPECT_EQ(screen.takeDamage().ranges(), (Ranges { { 4, 5 }, { 7, 8 } })); // old cursor row, new row
    // Taking the damage also clears it, so a second call with no output in between finds nothing.
    EXPECT_TRUE(screen.takeDamage().isEmpty());
    screen.feed("\x1b[1;1Hstatus\x1b[8;1Hy");
    // The cursor passes from row 7 to row 0 and back. The rows between are not reported, as the
    // two places stay separate ranges.
    EXPECT_EQ(screen.takeDamage().ranges(), (Ranges { { 0, 1 }, { 7, 8 } }));
}

TEST(RowDamage, KeepsSeparateRangesAndJoinsThoseThatMeet)
{
    using Ranges = std::vector<std::pair<qint64, qint64>>;
    RowDamage damage;
    damage.add(10, 12);
    damage.add(2, 3);
    // Ranges are half-open, so 2 to 3 and 3 to 5 share no row, yet they are joined because no row
    // lies between them.
    damage.add(3, 5); // touches 2..3
    damage.add(11, 20);
    damage.add(7, 7); // empty
    EXPECT_EQ(damage.ranges(), (Ranges { { 2, 5 }, { 10, 20 } }));
    // Reaches from inside the first range into the second and closes the gap between 5 and 10, so
    // both become one range.
    damage.add(4, 11);
    EXPECT_EQ(damage.ranges(), (Ranges { { 2, 20 } }));

    RowDamage many;
    // Steps of two leave an undamaged row between the pieces, so none of them join. The loop adds
    // kMaxRanges + 1 pieces, one more than are kept apart.
    for (qint64 row = 0; row < 2 * qint64(RowDamage::kMaxRanges) + 2; row += 2)
        many.add(row, row + 1);
    EXPECT_EQ(many.ranges().size(), 1u); // too many pieces: one band
    EXPECT_EQ(many.ranges().front().first, 0);
    RowDamage all;
    all.markAll();
    // Merging in a damage that covers everything makes the result cover everything too, whatever
    // ranges it held before.
    damage.merge(all);
    EXPECT_TRUE(damage.isAll());
}

TEST(TerminalScreen, KeepsWideCharactersCombiningMarksAndColours)
{
    TerminalScreen screen(2, 10, 10);
    // The literals are split because an e directly after \xa5 would be read as another hexadecimal
    // digit. On screen the wide character takes columns 0 and 1, the accented e column 2 and the
    // emoji starts in column 3.
    screen.feed("\xe6\x97\xa5" "e\xcc\x81" "\x1b[38;5;208m\xf0\x9f\x98\x80");
    EXPECT_EQ(screen.cell(0, 0).width, 2);
    EXPECT_TRUE(screen.cell(0, 1).isContinuation());
    EXPECT_EQ(screen.cell(0, 2).characters[0], U'e');
    EXPECT_EQ(screen.cell(0, 2).characters[1], U'\u0301');
    EXPECT_EQ(screen.cell(0, 3).base(), U'\U0001F600');
    EXPECT_EQ(screen.cell(0, 3).attributes.foreground, TerminalColor::indexed(208));
    // The text has no character for a continuation cell and keeps the mark behind its letter, so
    // it equals the input without the colour sequence.
    EXPECT_EQ(screen.text(0), QString::fromUtf8("\xe6\x97\xa5" "e\xcc\x81" "\xf0\x9f\x98\x80"));
}

TEST(TerminalScreen, RepeatRequestsWithNothingToRepeatNeitherHangNorDraw)
{
    // libvterm alone spins forever on each of these; every one is ordinary program output.
    const char* outputs[] = {
        "\x1b[5b",                       // nothing drawn yet
        "\t\x1b[38;5b",                 // only a control before it
        "\x1b(0\x1b[3b\x1b(B",          // a charset switch, no glyph
        "\xcc\x81\x1b[2b",             // a combining mark with nothing to join
        "x\x1b[5G\xcc\x81\x1b[3b",      // a mark cut off from its glyph by a cursor move
        "x\r\n\xe2\x80\x8b\x1b[3b",     // a zero-width space alone on a new line
        "\x1b]0;title\x07\x1b[4b",       // a title string, no glyph
        "\xc2\x9b\x1b[2b",               // a C1 control written as UTF-8
        "\x1b#8\x1b[H\x1b[3b",           // only the alignment test's E glyphs
    };
    for (const char* output : outputs) {
        TerminalScreen screen(3, 10, 10);
        // Fed whole and byte by byte: the sequence may arrive in any pieces.
        screen.feed(output);
        // A second screen gets the same bytes one at a time, so a repeat request is also tested
        // when its start, its count and its final letter arrive in separate calls.
        TerminalScreen pieces(3, 10, 10);
        for (const char* p = output; *p; ++p)
            pieces.feed(p, 1);
        screen.feed("ok");
        pieces.feed("ok");
        for (const TerminalScreen* s : { &screen, &pieces }) {
            // The cases leave the cursor on different rows, so the three rows are joined before
            // searching. Finding ok exactly once shows that the screen still takes text after the
            // request and draws it once.
            const QString shown = s->text(0) + s->text(1) + s->text(2);
            EXPECT_EQ(shown.count(QStringLiteral("ok")), 1) << output;
        }
    }
}

TEST(TerminalScreen, RepeatRequestsAfterAGlyphStillRepeatIt)
{
    // The count is added to the glyph already there: ab with 3 gives one b and three more. Without
    // a count it is 1, and an accented letter is repeated together with its mark.
    const struct {
        const char* output;
        const char* firstRow;
    } cases[] = {
        { "ab\x1b[3b", "abbbb" },
        { "e\xcc\x81\x1b[2b", "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" },
        { "x\x1b[31m\x1b[2b", "xxx" },  // attributes between glyph and repeat
        { "\x1b[5b" "a\x1b[b", "aa" },   // a dropped request does not block later ones
    };
    for (const auto& c : cases) {
        TerminalScreen screen(2, 10, 10);
        screen.feed(c.output);
        EXPECT_EQ(screen.text(0), QString::fromUtf8(c.firstRow)) << c.output;
    }
}

namespace {

// WCAG contrast ratio of two opaque colours.
double contrastRatio(QRgb a, QRgb b)
{
    auto luminance = [](QRgb rgb) {
        // Undoes the sRGB curve, as luminance adds up linear light. Near black the curve is a
        // straight line, so small values are divided and the others go through the power.
        auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        // The three weights add up to 1, so black has luminance 0 and white 1. Green counts most
        // because the eye is most sensitive to it.
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // is at least 1. White on black gives 1.05 / 0.05 = 21, the largest possible ratio.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(XtermPalette, SystemColoursReadOnTheTerminalBackground)
{
    const QRgb background = qRgb(0x1a, 0x1a, 0x1e);
    // 4.5 is the WCAG AA minimum for normal text. Index 0 is left out here and has a lower bound
    // of its own below.
    for (int index = 1; index < 16; ++index)
        EXPECT_GE(contrastRatio(xtermColor(index), background), 4.5) << index;
    // Black stays dark (programs draw light text on it) but is not lost on the background.
    EXPECT_GE(contrastRatio(xtermColor(0), background), 2.0);
    // Black also serves as a background, so both whites must be readable on it. Making black
    // lighter helps the check above and works against these two.
    EXPECT_GE(contrastRatio(xtermColor(7), xtermColor(0)), 4.5);
    EXPECT_GE(contrastRatio(xtermColor(15), xtermColor(0)), 4.5);
}

TEST(XtermPalette, MapsTheCubeAndGreysToXtermColours)
{
    struct Case {
        int index;
        QRgb rgb;
    };
    // Cube colours are 16 + 36r + 6g + b with steps from 0 to 5: 208 is 5, 2, 0, which gives ff,
    // 87, 00. Greys are 8 + 10 for each index above 232: 244 gives 8 + 120 = 128, or 80 in
    // hexadecimal.
    const Case cases[] = {
        { 16, 0x000000 },  { 21, 0x0000ff },  { 208, 0xff8700 }, { 231, 0xffffff },
        { 232, 0x080808 }, { 244, 0x808080 }, { 255, 0xeeeeee },
    };
    // The mask removes the alpha byte, which the expected values do not have.
    for (const Case& c : cases)
        EXPECT_EQ(xtermColor(c.index) & 0xffffff, c.rgb) << c.index;
}

TEST(TerminalScreen, EncodesKeysAsTheProgramAskedFor)
{
    struct Case {
        const char* name;
        QByteArray setup;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QByteArray expected;
    };
    // The text column is what the key event carries. It may be empty or already a control
    // character, and both must send the same: control-c gives 03 either way. Alt puts an escape in
    // front. A zero byte needs an explicit length, since a plain literal would end at it.
    const Case cases[] = {
        { "return", "", Qt::Key_Return, {}, "\r", "\r" },
        { "letter", "", Qt::Key_A, {}, "a", "a" },
        { "shifted letter", "", Qt::Key_A, Qt::ShiftModifier, "A", "A" },
        { "non-ASCII text", "", Qt::Key_unknown, {}, QString::fromUtf8("\xc3\xa9"), "\xc3\xa9" },
        { "control-c", "", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03" },
        { "control-c without text", "", Qt::Key_C, Qt::ControlModifier, "", "\x03" },
        { "alt-x", "", Qt::Key_X, Qt::AltModifier, "x", "\x1bx" },
        { "backspace", "", Qt::Key_Backspace, {}, "\x08", "\x7f" },
        { "escape", "", Qt::Key_Escape, {}, "\x1b", "\x1b" },
        { "tab", "", Qt::Key_Tab, {}, "\t", "\t" },
        { "shift-tab", "", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z" },
        { "up", "", Qt::Key_Up, {}, "", "\x1b[A" },
        { "up in application cursor mode", "\x1b[?1h", Qt::Key_Up, {}, "", "\x1bOA" },
        { "control-right", "", Qt::Key_Right, Qt::ControlModifier, "", "\x1b[1;5C" },
        { "page down", "", Qt::Key_PageDown, {}, "", "\x1b[6~" },
        { "f1", "", Qt::Key_F1, {}, "", "\x1bOP" },
        // Control chords send what xterm sends without a keyboard protocol, never CSI-u.
        { "control-equals", "", Qt::Key_Equal, Qt::ControlModifier, "=", "=" },
        { "control-plus", "", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", "+" },
        { "control-minus is readline's undo", "", Qt::Key_Minus, Qt::ControlModifier, "", "\x1f" },
        { "control-underscore", "", Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, "\x1f", "\x1f" },
        { "control-period", "", Qt::Key_Period, Qt::ControlModifier, ".", "." },
        { "control-1", "", Qt::Key_1, Qt::ControlModifier, "1", "1" },
        { "control-space", "", Qt::Key_Space, Qt::ControlModifier, "", QByteArray("\0", 1) },
        { "control-bracket is escape", "", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "\x1b" },
        { "control-i is tab", "", Qt::Key_I, Qt::ControlModifier, "\t", "\t" },
        { "control-m is return", "", Qt::Key_M, Qt::ControlModifier, "\r", "\r" },
        { "control-alt-x", "", Qt::Key_X, Qt::ControlModifier | Qt::AltModifier, "", "\x1b\x18" },
        { "shift-return", "", Qt::Key_Return, Qt::ShiftModifier, "\r", "\r" },
        { "control-return", "", Qt::Key_Return, Qt::ControlModifier, "", "\r" },
        { "control-backspace", "", Qt::Key_Backspace, Qt::ControlModifier, "", "\x08" },
        { "shift-space", "", Qt::Key_Space, Qt::ShiftModifier, " ", " " },
        { "shift-tab as tab with shift", "", Qt::Key_Tab, Qt::ShiftModifier, "", "\x1b[Z" },
    };
    for (const Case& c : cases) {
        TerminalScreen screen(5, 20, 10);
        // The setup runs before the output is captured, so sent holds nothing but the bytes of the
        // key.
        screen.feed(c.setup);
        QByteArray sent;
        screen.onOutput = [&](const char* bytes, size_t length) { sent.append(bytes, qsizetype(length)); };
        EXPECT_TRUE(screen.sendKey(c.key, c.modifiers, c.text)) << c.name;
        EXPECT_EQ(sent, c.expected) << c.name;
    }
    TerminalScreen screen(5, 20, 10);
    // A modifier pressed alone has nothing to send, and the false result tells the caller that the
    // key was not used.
    EXPECT_FALSE(screen.sendKey(Qt::Key_Shift, Qt::ShiftModifier, ""));
}

TEST(TerminalScreen, PastesWithCarriageReturnsInsideBracketsWhenAsked)
{
    TerminalScreen screen(5, 20, 10);
    QByteArray sent;
    screen.onOutput = [&](const char* bytes, size_t length) { sent.append(bytes, qsizetype(length)); };
    // Both kinds of line break turn into a single carriage return, the byte that the Return key
    // sends. A pair must not become two, or the program would see an empty line.
    screen.paste("one\ntwo\r\nthree");
    EXPECT_EQ(sent, "one\rtwo\rthree");
    sent.clear();
    screen.feed("\x1b[?2004h");
    screen.paste("x\n");
    // The brackets go around the converted text, so the line break inside them is a carriage
    // return here too.
    EXPECT_EQ(sent, "\x1b[200~x\r\x1b[201~");
}

TEST(TerminalScreen, AnswersQueriesAndRingsTheBell)
{
    TerminalScreen screen(5, 20, 10);
    QByteArray sent;
    int bells = 0;
    screen.onOutput = [&](const char* bytes, size_t length) { sent.append(bytes, qsizetype(length)); };
    screen.onBell = [&] { ++bells; };
    // After ab the cursor stands in the third column, and the position report counts from 1, so
    // the answer is row 1, column 3. The bell is reported through its own callback and adds
    // nothing to the bytes sent.
    screen.feed("ab\x1b[6n\a");
    EXPECT_EQ(sent, "\x1b[1;3R");
    EXPECT_EQ(bells, 1);
}

} // namespace
