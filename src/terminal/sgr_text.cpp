/*
 * Turns terminal rows back into bytes that a terminal can replay. serializeScreen walks the newest
 * rows cell by cell, asks sgrSequence for a sequence whenever the attributes differ from the cell
 * before, and writes the characters as UTF-8. Each sequence begins with a reset, so none depends
 * on an earlier one.
 */
#include "terminal/sgr_text.h"

#include "terminal/terminal_cell.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <optional>

namespace zelvio {

namespace {

// Each parameter brings its own leading semicolon, since it always follows the 0 or a style
// already written.
void appendColor(QByteArray& out, const TerminalColor& color, bool isForeground)
{
    switch (color.kind) {
    case TerminalColor::Kind::Default:
        out += isForeground ? ";39" : ";49";
        return;
    case TerminalColor::Kind::Indexed:
        // As foreground, index 1 gives 31, index 9 gives 91 (90 + 9 - 8) and index 200 gives
        // 38;5;200.
        if (color.index < 8)
            out += ';' + QByteArray::number((isForeground ? 30 : 40) + color.index);
        else if (color.index < 16)
            out += ';' + QByteArray::number((isForeground ? 90 : 100) + color.index - 8);
        else
            out += (isForeground ? ";38;5;" : ";48;5;") + QByteArray::number(color.index);
        return;
    case TerminalColor::Kind::TrueColor:
        out += (isForeground ? ";38;2;" : ";48;2;") + QByteArray::number(color.red) + ';'
            + QByteArray::number(color.green) + ';' + QByteArray::number(color.blue);
        return;
    }
}

// Values from 0x110000 up lie beyond Unicode and write nothing. U+20AC takes the three-byte branch
// and gives e2 82 ac.
void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x110000) {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

void appendCharacters(QByteArray& out, const TerminalCell& cell)
{
    if (cell.base() == 0 || cell.isContinuation())
        return;
    // A zero ends the list early; characters after the base follow it directly in the output.
    for (const char32_t character : cell.characters) {
        if (character == 0)
            break;
        appendUtf8(out, character);
    }
}

} // namespace

QByteArray sgrSequence(const TerminalAttributes& attributes)
{
    static constexpr std::pair<TerminalAttributes::Style, char> styles[] = {
        { TerminalAttributes::Bold, '1' },      { TerminalAttributes::Dim, '2' },
        { TerminalAttributes::Italic, '3' },    { TerminalAttributes::Underline, '4' },
        { TerminalAttributes::Blink, '5' },     { TerminalAttributes::Inverse, '7' },
        { TerminalAttributes::Invisible, '8' }, { TerminalAttributes::CrossedOut, '9' },
    };
    // The 0 clears earlier styles, so those missing here need no parameter to turn them off.
    QByteArray out("\x1b[0");
    for (const auto& [flag, parameter] : styles) {
        if (attributes.has(flag)) {
            out += ';';
            out += parameter;
        }
    }
    appendColor(out, attributes.foreground, true);
    appendColor(out, attributes.background, false);
    out += 'm';
    return out;
}

QByteArray serializeScreen(const TerminalScreen& screen, int maxLines)
{
    QByteArray out;
    const int cols = screen.cols();
    // The newest lines: with a full scroll-back the oldest would push the screen itself out.
    const qint64 end = screen.endRow();
    // With rows 0 to 49 and maxLines 10, start is 40; with fewer rows than maxLines, firstRow()
    // wins.
    const qint64 start = std::max(screen.firstRow(), end - qint64(maxLines));
    TerminalLine cells;
    for (qint64 row = start; row < end; ++row) {
        // Empty at each row's start, so the first cell writes its sequence even if the attributes
        // match the row above, which ended in a reset.
        std::optional<TerminalAttributes> previous;
        screen.line(row, cells);
        // Blank cells before the line's last written one are spaces (a program that moved the
        // cursor over them still shows a gap there); blank cells after it add nothing.
        int lastWritten = std::min(cols, int(cells.size()));
        // A continuation cell counts as written and stops the walk back.
        while (lastWritten > 0 && cells[size_t(lastWritten - 1)].base() == 0 && !cells[size_t(lastWritten - 1)].isContinuation())
            --lastWritten;
        for (int col = 0; col < cols; ++col) {
            const TerminalCell& cell = cells[size_t(col)];
            if (!previous || *previous != cell.attributes) {
                out += sgrSequence(cell.attributes);
                previous = cell.attributes;
            }
            // For the cells a, blank, b, blank, lastWritten is 3: the first blank becomes a space,
            // the last writes nothing.
            if (cell.base() == 0 && !cell.isContinuation()) {
                if (col < lastWritten)
                    out += ' ';
            } else {
                appendCharacters(out, cell);
            }
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

} // namespace zelvio
