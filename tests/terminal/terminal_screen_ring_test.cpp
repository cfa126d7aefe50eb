// The screen buffer's ring and scroll-back: scroll regions, reverse scrolls, resizes with a
// full scroll-back and the alternate screen, checked against libvterm's own screen layer too.

#include "terminal/terminal_screen.h"
#include "terminal/terminal_scrollback.h"

#include "test_support.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>

using namespace zelvio;

namespace {

// Takes absolute row numbers as a half-open range: from is included, to is not. When both are
// equal the result is an empty list, which is how an empty scroll-back compares.
QStringList lines(const TerminalScreen& screen, qint64 from, qint64 to)
{
    QStringList result;
    for (qint64 row = from; row < to; ++row)
        result.append(screen.text(row));
    return result;
}

// Starts at the first row on screen, so lines that went to the scroll-back are left out, and blank
// screen rows count as empty strings.
QStringList screenLines(const TerminalScreen& screen)
{
    return lines(screen, screen.screenTopRow(), screen.endRow());
}

// The line break goes between numbers and not after the last one, so the cursor stays on the last
// number. With a trailing break, 1 to 6 on a six-row screen would already scroll one line.
QByteArray numberedLines(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += (i == from ? "" : "\r\n") + QByteArray::number(i);
    return out;
}

TEST(TerminalScreenRing, ScrollRegionInsideTheScreenKeepsTheScrollbackAndOtherRows)
{
    TerminalScreen screen(6, 10, 100);
    screen.feed(numberedLines(1, 6));
    screen.feed("\x1b[2;4r\x1b[4;1H\n\nx"); // two lines scroll inside rows 2..4
    EXPECT_EQ(screenLines(screen), (QStringList { "1", "4", "", "x", "5", "6" }));
    // The region does not begin on the first screen row, so what scrolled out of it is discarded.
    // A top row still at 0 shows that the scroll-back is empty.
    EXPECT_EQ(screen.screenTopRow(), 0);
    screen.feed("\x1b[2;1H\x1b[2L"); // insert lines: the region's bottom falls out
    EXPECT_EQ(screenLines(screen), (QStringList { "1", "", "", "4", "5", "6" }));
    screen.feed("\x1b[2;1H\x1b[1M"); // delete a line: the rest move up, a blank enters
    EXPECT_EQ(screenLines(screen), (QStringList { "1", "", "4", "", "5", "6" }));
    EXPECT_EQ(screen.screenTopRow(), 0);
}

TEST(TerminalScreenRing, RegionAtTheTopFeedsTheScrollbackAboveAStatusLine)
{
    TerminalScreen screen(4, 12, 100);
    // The status line is drawn on row 4 before rows 1 to 3 become the region. The numbers that
    // follow then scroll above it without touching it.
    screen.feed("\x1b[4;1Hstatus\x1b[1;3r\x1b[1;1H");
    screen.feed(numberedLines(1, 8));
    EXPECT_EQ(screenLines(screen), (QStringList { "6", "7", "8", "status" }));
    // Eight lines pass through three rows, so 8 - 3 = 5 leave at the top. A region that starts on
    // the first screen row hands them to the scroll-back, although it does not cover the whole
    // screen.
    EXPECT_EQ(lines(screen, screen.firstRow(), screen.screenTopRow()), (QStringList { "1", "2", "3", "4", "5" }));
}

TEST(TerminalScreenRing, ReverseScrollMovesLinesDownAndNeverIntoTheScrollback)
{
    TerminalScreen screen(4, 10, 100);
    screen.feed(numberedLines(1, 6)); // 1 and 2 in the scroll-back
    // ESC M on the first row scrolls down instead of moving the cursor. A blank enters at the top
    // for the a, and 6 falls off the bottom and is gone.
    screen.feed("\x1b[1;1H\x1bM" "a");
    EXPECT_EQ(screenLines(screen), (QStringList { "a", "3", "4", "5" }));
    screen.feed("\x1b[2T");
    EXPECT_EQ(screenLines(screen), (QStringList { "", "", "a", "3" }));
    // Neither downward scroll may add to the scroll-back or pull lines back out of it, so it still
    // holds exactly what the first feed left there.
    EXPECT_EQ(lines(screen, screen.firstRow(), screen.screenTopRow()), (QStringList { "1", "2" }));
    // Rows 2 and 3 hold a blank and a. The reverse scroll pushes a out of the region's bottom,
    // while the 3 on row 4 lies outside the region and stays.
    screen.feed("\x1b[2;3r\x1b[2;1H\x1bM"); // inside a region
    EXPECT_EQ(screenLines(screen), (QStringList { "", "", "", "3" }));
}

TEST(TerminalScreenRing, ResizeWithAFullScrollbackDropsTheOldestAndRestoresTheNewest)
{
    // Rows are numbered from 0 and never renumbered, so here row n holds the text n + 1. Ten lines
    // give rows 0 to 9, and with four on screen and three kept above them the first row is 3.
    TerminalScreen screen(4, 10, 3);
    screen.feed(numberedLines(1, 10)); // screen 7..10, scroll-back 4..6, 1..3 dropped
    EXPECT_EQ(screen.firstRow(), 3);
    EXPECT_EQ(lines(screen, screen.firstRow(), screen.endRow()), (QStringList { "4", "5", "6", "7", "8", "9", "10" }));

    screen.resize(2, 10); // 7 and 8 go to the scroll-back, pushing 4 and 5 out
    EXPECT_EQ(screen.firstRow(), 5);
    EXPECT_EQ(screen.text(5), "6");
    EXPECT_EQ(screen.text(9), "10"); // every line kept its number
    EXPECT_EQ(screenLines(screen), (QStringList { "9", "10" }));
    EXPECT_EQ(screen.cursorRow(), 1);

    screen.resize(6, 10); // the three kept lines come back
    EXPECT_EQ(screen.firstRow(), 5);
    EXPECT_EQ(screen.screenTopRow(), 5);
    // Five lines remain for six rows. The missing one is filled by a blank row at the bottom,
    // numbered 10, and the next line feed moves into it without scrolling.
    EXPECT_EQ(screenLines(screen), (QStringList { "6", "7", "8", "9", "10", "" }));
    EXPECT_EQ(screen.cursorRow(), 4);
    screen.feed("\r\n11");
    EXPECT_EQ(screen.text(10), "11");
}

TEST(TerminalScreenRing, ShrinkingKeepsTheCursorOnTheScreenWhenTextFillsTheRowsBelowIt)
{
    TerminalScreen screen(10, 8, 100);
    screen.feed("\x1b#8\x1b[2;1Hcursor"); // the screen filled with E, the cursor on row 2
    screen.resize(3, 8);
    // Only the one row above the cursor can go to the scroll-back before the cursor itself would
    // leave the screen. Of the ten rows, one is scrolled away, three stay and the last six are
    // cut.
    EXPECT_EQ(screen.cursorRow(), 0);
    EXPECT_EQ(screenLines(screen), (QStringList { "cursorEE", "EEEEEEEE", "EEEEEEEE" }));
    EXPECT_EQ(lines(screen, screen.firstRow(), screen.screenTopRow()), (QStringList { "EEEEEEEE" }));
    // Erasing starts at the cursor, so getting cursorok proves that the column survived the resize
    // as well as the row: the two E after cursor go, and ok takes their place.
    screen.feed("\x1b[Jok");
    EXPECT_EQ(screenLines(screen), (QStringList { "cursorok", "", "" }));

    TerminalScreen top(10, 8, 100);
    top.feed("\x1b#8\x1b[H");
    top.resize(3, 8); // nothing above the cursor: the rows below are cut
    EXPECT_EQ(top.screenTopRow(), 0);
    EXPECT_EQ(top.cursorRow(), 0);
}

TEST(TerminalScreenRing, NewHeightResetsTheScrollRegionAndKeepsTheCursor)
{
    // libvterm alone keeps a region top below a shorter screen and scrolls -4 lines there.
    TerminalScreen screen(10, 10, 100);
    // The region's top, row 6, will lie below a three-row screen. The cursor is left outside the
    // region at row 1, column 4, counted from 0.
    screen.feed("\x1b[6;10r\x1b[2;3Hab");
    screen.resize(3, 10);
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorCol(), 4);
    screen.feed("\x1b[48Sok"); // the whole screen scrolls into the scroll-back
    EXPECT_EQ(screenLines(screen), (QStringList { "", "    ok", "" }));
    // The request is for 48 lines, but the screen has three, so exactly three reach the
    // scroll-back. The cursor does not move with the scroll, which is why ok above starts in
    // column 4 of the emptied middle row.
    EXPECT_EQ(lines(screen, screen.firstRow(), screen.screenTopRow()), (QStringList { "", "  ab", "" }));

    // Resized while a sequence is half read: the sequence runs on the old size, then the
    // new size and the reset apply.
    TerminalScreen split(10, 10, 100);
    split.feed("\x1b[6;10r\x1b[2;3Hab\x1b[3");
    split.resize(3, 10);
    // The size reported is the one in force, so it stays at ten until the open sequence has ended.
    // Callers cannot assume that rows() changes as soon as resize returns.
    EXPECT_EQ(split.rows(), 10);
    split.feed("1mx\x1b[48Sok");
    EXPECT_EQ(split.rows(), 3);
    EXPECT_EQ(screenLines(split), (QStringList { "", "     ok", "" }));
    // The line with abx is now the second one in the scroll-back, with x in column 4. Its red
    // colour shows that the two halves of the sequence were joined across the resize and not
    // dropped.
    EXPECT_EQ(split.cell(split.firstRow() + 1, 4).attributes.foreground, TerminalColor::indexed(1));

    TerminalScreen scrolling(10, 10, 100);
    // With no bottom given, the region runs from row 9 to the last row, and the scroll request is
    // left open after its first digit.
    scrolling.feed("\x1b[9r\x1b[4");
    scrolling.resize(3, 10); // the scroll below runs in the old region, on ten rows
    scrolling.feed("2Sok");
    EXPECT_EQ(scrolling.rows(), 3);
    EXPECT_TRUE(screenLines(scrolling).join(QString()).contains("ok"));
}

TEST(TerminalScreenRing, AlternateScreenSwitchMidScrollLeavesTheMainScreenAndScrollbackAlone)
{
    TerminalScreen screen(5, 10, 100);
    // Twenty lines on five rows put the screen top at row 15. The line feed then scrolls rows 2 to
    // 4, which loses 17 and leaves a blank on row 4, so the switch below happens with a region
    // set.
    screen.feed(numberedLines(1, 20) + "\x1b[2;4r\x1b[4;1H\n");
    const QStringList mainScreen = screenLines(screen);
    const qint64 top = screen.screenTopRow();

    screen.feed("\x1b[?1049h");
    EXPECT_TRUE(screen.isAltScreen());
    EXPECT_EQ(screenLines(screen), (QStringList { "", "", "", "", "" }));
    // The region is cleared first so that the full height scrolls. Of 31 lines, 26 leave at the
    // top, and none may be numbered or kept, or the main screen's rows would shift.
    screen.feed("\x1b[r\x1b[H" + numberedLines(100, 130)); // scrolls the whole alternate screen
    EXPECT_EQ(screen.screenTopRow(), top);
    EXPECT_EQ(screenLines(screen), (QStringList { "126", "127", "128", "129", "130" }));

    screen.feed("\x1b[?1049l");
    EXPECT_FALSE(screen.isAltScreen());
    EXPECT_EQ(screenLines(screen), mainScreen);
    // Nothing was dropped with a limit of 100, so the first row is 0 and the number of lines above
    // the screen equals the screen's top row.
    EXPECT_EQ(lines(screen, screen.firstRow(), top).size(), top);
    // Row 5 lies below the old region 2 to 4, where a line feed would not scroll. With the region
    // cleared it scrolls the whole screen, and one line joins the scroll-back.
    screen.feed("\x1b[r\x1b[5;1H\r\nnext");
    EXPECT_EQ(screen.text(screen.endRow() - 1), "next");
    EXPECT_EQ(screen.screenTopRow(), top + 1);
}

TEST(TerminalScreenRing, ScrollbackLinesRoundTripCompactly)
{
    // Twelve cells cover what the encoding has to keep apart: a double-width character with its
    // continuation, stacked combining marks, a character beyond 16 bits, a change of attributes,
    // and blanks with and without colour.
    TerminalLine cells(12);
    const TerminalAttributes red { TerminalColor::indexed(1), {}, TerminalAttributes::Bold };
    const char32_t text[] = { U'a', U'\u65e5', TerminalCell::kWideContinuation, U'e', U'\U0001F600', U' ' };
    for (int col = 0; col < 6; ++col) {
        cells[size_t(col)].characters[0] = text[col];
        // Column 1 is two cells wide and column 2 is its second half, which has width 0 and holds
        // the continuation marker instead of a character.
        cells[size_t(col)].width = col == 1 ? 2 : col == 2 ? 0 : 1;
        cells[size_t(col)].attributes = col >= 3 ? red : TerminalAttributes();
    }
    cells[3].characters[1] = U'\u0301';
    cells[3].characters[2] = U'\u0302';
    cells[7].attributes.background = TerminalColor::rgb(1, 2, 3); // a coloured blank
    std::string block;
    encodeScrollbackLine(cells.data(), int(cells.size()), block);
    TerminalLine decoded;
    decodeScrollbackLine(block, decoded);
    // Column 7 is the last cell that differs from a plain blank, so 7 + 1 = 8 cells come back.
    // Column 6 is a plain blank too, but it lies before the coloured one and has to stay.
    ASSERT_EQ(decoded.size(), 8u); // trailing blanks dropped, the coloured one kept
    for (size_t col = 0; col < decoded.size(); ++col) {
        EXPECT_EQ(std::vector<char32_t>(decoded[col].characters, decoded[col].characters + 4),
                  std::vector<char32_t>(cells[col].characters, cells[col].characters + 4)) << col;
        EXPECT_EQ(decoded[col].attributes, cells[col].attributes) << col;
        EXPECT_EQ(decoded[col].width, cells[col].width) << col;
    }
    // The encoded line must take less than half the memory of the eight cells it stands for, even
    // with this many changes of style.
    EXPECT_LT(block.size(), 8 * sizeof(TerminalCell) / 2);

    TerminalScrollback scrollback(10);
    scrollback.push(cells.data(), int(cells.size()));
    EXPECT_EQ(scrollback.cell(0, 3).characters[1], U'\u0301');
    EXPECT_EQ(scrollback.cell(0, 3).attributes, red);
    EXPECT_TRUE(scrollback.cell(0, 2).isContinuation());
    // Column 11 lies past the eight cells that the encoding above keeps. Reading there must still
    // work and give a blank.
    EXPECT_TRUE(scrollback.cell(0, 11).isBlank());
}

TEST(TerminalScreenRing, OutputThatBreaksLibvtermAloneLeavesTheScreenWorking)
{
    std::string manyParameters = "\x1b[";
    for (int i = 0; i < 40; ++i)
        manyParameters += "1;";
    manyParameters += "mok";
    std::string leftOfTheScreen = "x";
    // The cursor has to stay behind the x on row 0. If the control acted as a line break, the text
    // would end up further down and the check of row 0 would fail.
    for (int i = 0; i < 300; ++i)
        leftOfTheScreen += "\xc2\x85\x1bH"; // C1 as UTF-8, then a tab stop where the cursor is
    leftOfTheScreen += "\tok";
    std::string combiningPile = "e";
    // The style sequence after each mark splits the pile into separate runs of text, so a limit
    // that looks at one run at a time would not notice how many marks land on the same e.
    for (int i = 0; i < 200000; ++i)
        combiningPile += "\xcc\x81\x1b[m";
    combiningPile += "ok";
    for (const std::string& output : { manyParameters, leftOfTheScreen, combiningPile }) {
        TerminalScreen screen(5, 20, 10);
        screen.feed(output.data(), output.size());
        EXPECT_TRUE(screen.text(0).endsWith("ok")) << screen.text(0).left(20).toStdString();
        EXPECT_GE(screen.cursorCol(), 0);
    }
}

TEST(TerminalScreenRing, TellsWhetherTheProgramAskedForBracketedPaste)
{
    TerminalScreen screen(3, 10, 10);
    QByteArray sent;
    screen.onOutput = [&](const char* bytes, size_t length) { sent.append(bytes, qsizetype(length)); };
    EXPECT_FALSE(screen.isBracketedPasteEnabled());
    screen.feed("\x1b[?2004h");
    EXPECT_TRUE(screen.isBracketedPasteEnabled());
    screen.feed("\x1b[?2004l");
    EXPECT_FALSE(screen.isBracketedPasteEnabled());
    // The literal is split because c is a hexadecimal digit: written together, the compiler would
    // read it as part of the \x1b escape.
    screen.feed("\x1b[?2004h\x1b" "c"); // a reset turns it off
    EXPECT_FALSE(screen.isBracketedPasteEnabled());
    EXPECT_TRUE(sent.isEmpty()); // asking sends nothing to the program
}

// libvterm's own screen layer with a scroll-back, as the reference for what is shown.
struct ReferenceScreen {
    VTerm* vterm;
    VTermScreen* screen;
    // Oldest line first. Each line keeps the width it had when it was pushed, which may differ
    // from the current one.
    std::vector<std::vector<VTermScreenCell>> scrollback;
    int limit;

    ReferenceScreen(int rows, int cols, int scrollbackLimit) : limit(scrollbackLimit)
    {
        vterm = vterm_new(rows, cols);
        vterm_set_utf8(vterm, 1);
        screen = vterm_obtain_screen(vterm);
        // libvterm keeps the pointer to this table, so it must outlive the constructor, hence
        // static. The lambdas capture nothing, as C function pointers require, and find their
        // object through user; the object must therefore stay at its address.
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            [](int cols, const VTermScreenCell* cells, void* user) {
                auto* self = static_cast<ReferenceScreen*>(user);
                self->scrollback.emplace_back(cells, cells + cols);
                // The line is added first and the oldest is dropped after that, so with a limit of
                // 30 the 31st line pushes out the first.
                if (int(self->scrollback.size()) > self->limit)
                    self->scrollback.erase(self->scrollback.begin());
                return 1;
            },
            [](int cols, VTermScreenCell* cells, void* user) {
                auto* self = static_cast<ReferenceScreen*>(user);
                // Returning 0 tells libvterm that there is no line to bring back, so it fills the
                // row itself.
                if (self->scrollback.empty())
                    return 0;
                const auto& line = self->scrollback.back();
                for (int col = 0; col < cols; ++col) {
                    // A stored line may be shorter than the row asked for. The rest becomes empty
                    // cells in the colours of its first cell, which requires that stored lines
                    // have at least one cell.
                    cells[col] = col < int(line.size()) ? line[size_t(col)] : VTermScreenCell { {}, 1, {}, line[0].fg, line[0].bg };
                    if (col >= int(line.size()))
                        cells[col].chars[0] = 0;
                }
                self->scrollback.pop_back();
                return 1;
            },
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        // The screen layer ignores switches to the alternate screen until this is enabled, and the
        // scrambled output contains them. The reset comes last and makes the screen ready for use.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~ReferenceScreen() { vterm_free(vterm); }

    QString text(const std::vector<VTermScreenCell>& cells) const
    {
        QString result;
        for (const VTermScreenCell& cell : cells) {
            // libvterm marks the second half of a double-width character with -1. It is skipped so
            // that the character counts once in the text.
            if (cell.chars[0] == uint32_t(-1))
                continue;
            if (cell.chars[0] == 0)
                result += QLatin1Char(' ');
            // Stops at the smaller of the two capacities, so marks that a TerminalCell has no room
            // for do not show up as differences.
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0 && i < TerminalCell::kMaxCharacters; ++i)
                result += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cell.chars[i]), 1);
        }
        // Written spaces and untouched cells look the same here, so spaces at the end are cut
        // before lines are compared.
        while (result.endsWith(QLatin1Char(' ')))
            result.chop(1);
        return result;
    }

    // Puts the scroll-back, oldest first, before the screen rows, which is the order that lines()
    // gives from firstRow() to endRow().
    QStringList allLines(int rows, int cols) const
    {
        QStringList result;
        for (const auto& line : scrollback)
            result.append(text(line));
        for (int row = 0; row < rows; ++row) {
            std::vector<VTermScreenCell> cells(static_cast<size_t>(cols));
            for (int col = 0; col < cols; ++col)
                vterm_screen_get_cell(screen, VTermPos { row, col }, &cells[size_t(col)]);
            result.append(text(cells));
        }
        return result;
    }
};

// Output mixing what moves lines around: scroll regions, inserted and deleted lines and
// characters, reverse scrolls, erases, wide characters and the alternate screen.
std::string scrambledOutput(unsigned seed, size_t& half)
{
    // Line breaks are listed three times to be drawn three times as often, so that lines really
    // reach the scroll-back. ESC D and ESC E are split literals because D and E are hexadecimal
    // digits.
    static const char* pieces[] = {
        "\r\n", "\r\n", "\r\n", "word ", "longer words here ", "\xe6\x97\xa5\xe6\x9c\xac", "e\xcc\x81",
        "\x1b[31mred\x1b[0m", "\x1b[2;5r", "\x1b[r", "\x1b[1;7r", "\x1bM", "\x1b[2L", "\x1b[M", "\x1b[3S",
        "\x1b[2T", "\x1b[3@", "\x1b[2P", "\x1b[4X", "\x1b[K", "\x1b[1K", "\x1b[J", "\x1b[3;4H", "\x1b[8;1H",
        "\x1b[H", "\x1b[10G", "\x1b[?1049h", "\x1b[?1049l", "\x1b" "D", "\x1b" "E", "\x1b[44m\x1b[2K\x1b[0m",
        "\x1b[?6h", "\x1b[?6l", "\t", "\x08\x08", "\x1b[44m\r\n\x1b[0m", "\x1b[44m\x1b[2S\x1b[0m",
    };
    // The standard fixes the numbers this generator gives for a seed, and a plain remainder keeps
    // the choice the same with each standard library, so a failing seed can be run again.
    std::mt19937 random(seed);
    std::string out;
    for (int i = 0; i < 400; ++i) {
        // Taken before piece 200 is added, so the first part holds pieces 0 to 199 whole. A cut
        // inside a sequence would delay our resize and the two screens would no longer match.
        if (i == 200)
            half = out.size(); // between two sequences
        out += pieces[random() % std::size(pieces)];
    }
    return out;
}

TEST(TerminalScreenRing, ShowsWhatLibvtermsScreenLayerShows)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        size_t half = 0;
        const std::string output = scrambledOutput(seed, half);
        TerminalScreen screen(8, 20, 30);
        ReferenceScreen reference(8, 20, 30);
        // Same pieces for both, made larger once half-way. (Made smaller, libvterm's screen
        // layer may push its cursor above the screen when text fills the rows below it.) A
        // new height resets the scroll region in ours: the reference is told so.
        screen.feed(output.data(), half);
        vterm_input_write(reference.vterm, output.data(), half);
        screen.resize(10, 24);
        vterm_set_size(reference.vterm, 10, 24);
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(reference.vterm), &cursor);
        // Clearing the region sends the cursor home, so its position is read beforehand and
        // restored, with 1 added because the sequence counts from 1: row 4, column 7 becomes 5;8.
        // The region goes first, since in origin mode positions count from its top.
        const std::string reset = "\x1b[r\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
        vterm_input_write(reference.vterm, reset.data(), reset.size());
        screen.feed(output.data() + half, output.size() - half);
        vterm_input_write(reference.vterm, output.data() + half, output.size() - half);

        // Stops at the first seed that differs, because the comparison of colours below relies on
        // both screens showing the same lines.
        ASSERT_EQ(lines(screen, screen.firstRow(), screen.endRow()), reference.allLines(10, 24)) << "seed " << seed;
        for (int row = 0; row < 10; ++row) {
            for (int col = 0; col < 24; ++col) {
                VTermScreenCell expected;
                vterm_screen_get_cell(reference.screen, VTermPos { row, col }, &expected);
                const TerminalCell actual = screen.cell(screen.screenTopRow() + row, col);
                // The second half of a wide character is marked differently by the two sides, so
                // its colours are not compared.
                if (actual.isContinuation())
                    continue;
                // The pieces set no foreground but red and no background but blue, so testing for
                // those two is enough. The blue check also covers blanks that coloured scrolls and
                // erases leave behind.
                const bool isRed = VTERM_COLOR_IS_INDEXED(&expected.fg) && expected.fg.indexed.idx == 1;
                EXPECT_EQ(actual.attributes.foreground == TerminalColor::indexed(1), isRed) << seed << ' ' << row << ' ' << col;
                const bool isBlue = VTERM_COLOR_IS_INDEXED(&expected.bg) && expected.bg.indexed.idx == 4;
                EXPECT_EQ(actual.attributes.background == TerminalColor::indexed(4), isBlue) << seed << ' ' << row << ' ' << col;
            }
        }
    }
}

} // namespace
