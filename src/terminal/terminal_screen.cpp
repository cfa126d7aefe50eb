/*
 * Draws what libvterm makes of the child's output into its own rows of cells, and keeps the
 * scroll-back, stable row numbers and damage in step. Bytes enter through feed(), pass the input
 * guard and reach libvterm, whose state callbacks then write glyphs, erase, scroll, resize or
 * switch between the main and alternate buffers. Those steps record changed rows in m_damage,
 * which takeDamage() hands out and empties, adding the cursor's rows only then. m_screenTopRow
 * ties both buffers to the scroll-back: screen row r has the stable number m_screenTopRow + r.
 * Whatever moves rows must also forget the cached glyph row.
 */
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <utility>
#include <vterm.h>

namespace zelvio {

namespace {

// libvterm flags a default colour on top of its indexed or RGB form, so the default test has to
// come first; otherwise the cell would be tied to a fixed colour and no longer follow the
// terminal's default.
TerminalColor toColor(const VTermColor& color, bool isForeground)
{
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

void setStyle(TerminalAttributes& attributes, TerminalAttributes::Style flag, bool isOn)
{
    attributes.style = isOn ? uint16_t(attributes.style | flag) : uint16_t(attributes.style & ~flag);
}

// True only for the cell that Row::fill() may treat as never written. isBlank() looks at the base
// character and the attributes, so the first combining mark is tested as well.
bool isDefaultBlank(const TerminalCell& cell)
{
    return cell.isBlank() && cell.characters[1] == 0;
}

} // namespace

// libvterm's state layer calls these with the screen as its user data.
struct TerminalStateCallbacks {
    static TerminalScreen* self(void* user) { return static_cast<TerminalScreen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        self(user)->putGlyph(info->chars, info->width, pos.row, pos.col);
        return 1;
    }
    // The column may equal m_cols, one past the last cell, while the row stays on the screen. No
    // damage is recorded here; markCursor() compares positions later.
    static int movecursor(VTermPos pos, VTermPos, int, void* user)
    {
        // Called for every character printed: the rows to redraw are worked out once, when
        // the damage is taken.
        TerminalScreen* screen = self(user);
        screen->m_cursorRow = std::clamp(pos.row, 0, screen->m_rows - 1);
        screen->m_cursorCol = std::clamp(pos.col, 0, screen->m_cols);
        return 1;
    }
    // Returning 1 tells libvterm the scroll is done. On 0 it would fall back to moving the cells
    // through moverect, which is null in the table below.
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        self(user)->scrollRect(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward, rightward);
        return 1;
    }
    static int erase(VTermRect rect, int, void* user)
    {
        self(user)->eraseRect(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }
    static int initpen(void* user)
    {
        self(user)->m_pen = {};
        return 1;
    }
    // Changes only the pen; cells take a copy of it when they are written or erased. An attribute
    // without a case is accepted and leaves the pen as it was.
    static int setpenattr(VTermAttr attr, VTermValue* value, void* user)
    {
        TerminalAttributes& pen = self(user)->m_pen;
        switch (attr) {
        case VTERM_ATTR_BOLD:
            setStyle(pen, TerminalAttributes::Bold, value->boolean);
            break;
        case VTERM_ATTR_UNDERLINE:
            // libvterm gives underline as a number for its kind, 0 being none; each kind becomes
            // the one Underline flag.
            setStyle(pen, TerminalAttributes::Underline, value->number != 0);
            break;
        case VTERM_ATTR_ITALIC:
            setStyle(pen, TerminalAttributes::Italic, value->boolean);
            break;
        case VTERM_ATTR_BLINK:
            setStyle(pen, TerminalAttributes::Blink, value->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            setStyle(pen, TerminalAttributes::Inverse, value->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            setStyle(pen, TerminalAttributes::CrossedOut, value->boolean);
            break;
        case VTERM_ATTR_FOREGROUND:
            pen.foreground = toColor(value->color, true);
            break;
        case VTERM_ATTR_BACKGROUND:
            pen.background = toColor(value->color, false);
            break;
        default:
            break;
        }
        return 1;
    }
    // libvterm keeps a new mode only if this returns 1, so properties without a case are accepted
    // too.
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        TerminalScreen* screen = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            screen->m_isCursorVisible = value->boolean;
            screen->markAll();
            break;
        case VTERM_PROP_ALTSCREEN:
            screen->setAltScreen(value->boolean);
            break;
        default:
            break;
        }
        return 1;
    }
    static int bell(void* user)
    {
        if (self(user)->onBell)
            self(user)->onBell();
        return 1;
    }
    // Runs inside vterm_set_size(). The row delta written here is what libvterm then adds to its
    // own cursor, so it must match how far the lines really moved.
    static int resize(int rows, int cols, VTermPos* delta, void* user)
    {
        self(user)->resizeBuffers(rows, cols, delta->row);
        return 1;
    }
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
    static void output(const char* bytes, size_t length, void* user)
    {
        TerminalScreen* screen = self(user);
        // While probing, output is only noted in m_hasProbeOutput and swallowed, so nothing of it
        // reaches the child.
        if (screen->m_isProbingOutput) {
            screen->m_hasProbeOutput = true;
            return;
        }
        if (screen->onOutput)
            screen->onOutput(bytes, length);
    }
};

namespace {

// The entries are matched by position, so their order must be that of libvterm's struct.
const VTermStateCallbacks kStateCallbacks = {
    TerminalStateCallbacks::putglyph,   TerminalStateCallbacks::movecursor,  TerminalStateCallbacks::scrollrect,
    nullptr /* moverect: scrolls are all ours */, TerminalStateCallbacks::erase, TerminalStateCallbacks::initpen,
    TerminalStateCallbacks::setpenattr, TerminalStateCallbacks::settermprop, TerminalStateCallbacks::bell,
    TerminalStateCallbacks::resize,     TerminalStateCallbacks::setlineinfo,
};

} // namespace

// Fills columns [from, to) while keeping the rule that cells from usedEnd on are default blanks.
// With usedEnd 10, a default fill of 4 to 80 writes only cells 4 to 9 and lowers usedEnd to 4; a
// fill of 2 to 5 leaves it at 10. A blank with a colour or style counts as written, so it is
// stored over the whole range and can raise usedEnd. The caller keeps the range within the row.
void TerminalScreen::Row::fill(int from, int to, const TerminalCell& blank)
{
    if (isDefaultBlank(blank)) {
        // Past usedEnd every cell already is this blank.
        to = std::min(to, usedEnd);
        if (from >= to)
            return;
        std::fill(cells.begin() + from, cells.begin() + to, blank);
        if (to == usedEnd)
            usedEnd = from;
        return;
    }
    std::fill(cells.begin() + from, cells.begin() + to, blank);
    usedEnd = std::max(usedEnd, to);
}

void TerminalScreen::Buffer::resize(int rows, int cols, const TerminalCell& fill)
{
    // Keeps the top rows and left columns, in screen order.
    std::vector<Row> kept;
    kept.reserve(size_t(rows));
    for (int index = 0; index < rows; ++index) {
        Row line = index < int(order.size()) ? std::move(row(index)) : Row();
        const int oldCols = int(line.cells.size());
        // New cells start as default blanks because fill() skips default blanks past usedEnd and
        // relies on them being there already. A row that is new has no cells, so oldCols is 0 and
        // it is filled over its full width.
        line.cells.resize(size_t(cols), TerminalCell());
        line.usedEnd = std::min(line.usedEnd, cols);
        if (cols > oldCols)
            line.fill(oldCols, cols, fill);
        kept.push_back(std::move(line));
    }
    lines = std::move(kept);
    // The rows were gathered in screen order, so the mapping starts again with each screen row at
    // its own index.
    order.resize(size_t(rows));
    for (int index = 0; index < rows; ++index)
        order[size_t(index)] = index;
}

TerminalScreen::TerminalScreen(int rows, int cols, int scrollbackLimit)
    : m_rows(std::max(rows, 1))
    , m_cols(std::max(cols, kMinimumColumns))
    , m_scrollback(scrollbackLimit)
{
    // The buffers must have their size before the reset below, which already calls back into this
    // object to set the pen, erase and place the cursor.
    m_mainBuffer.resize(m_rows, m_cols, TerminalCell());
    m_altBuffer.resize(m_rows, m_cols, TerminalCell());
    m_vterm = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, TerminalStateCallbacks::output, this);
    m_state = vterm_obtain_state(m_vterm);
    vterm_state_set_callbacks(m_state, &kStateCallbacks, this);
    vterm_state_reset(m_state, 1);
    m_guard.onWrite = [this](const char* bytes, size_t length) { vterm_input_write(m_vterm, bytes, length); };
    m_guard.canRepeat = [this] { return m_lastGlyphWidth > 0; };
    m_guard.onScreenAlignment = [this](bool isRunning) { m_isAligning = isRunning; };
    // Drops the damage recorded during the reset; the first takeDamage() still reports the
    // cursor's row, as no drawn position is known yet.
    m_damage = {};
}

// Frees the state obtained from the terminal too, so m_state needs no call of its own.
TerminalScreen::~TerminalScreen()
{
    vterm_free(m_vterm);
}

void TerminalScreen::feed(const char* bytes, size_t length)
{
    if (length > 0)
        m_guard.feed(bytes, length);
}

void TerminalScreen::resize(int rows, int cols)
{
    rows = std::max(rows, 1);
    cols = std::max(cols, kMinimumColumns);
    // Between two sequences only: a sequence half read runs on the size it began with.
    m_guard.runBetweenSequences([this, rows, cols] { applySize(rows, cols); });
}

// Applies a size already clamped by resize(). An unchanged size returns early, so it neither marks
// rows nor resets the scroll region.
void TerminalScreen::applySize(int rows, int cols)
{
    if (rows == m_rows && cols == m_cols)
        return;
    // Must be worked out before vterm_set_size(), whose resize callback overwrites m_rows.
    const bool hasNewHeight = rows != m_rows;
    vterm_set_size(m_vterm, rows, cols);
    markAll();
    if (!hasNewHeight)
        return;
    // A new height resets the scroll region, as in xterm: libvterm keeps a region top that
    // may now lie below the screen, and scrolls a negative number of lines there. Setting
    // the region homes the cursor, so it goes back where it was.
    VTermPos cursor;
    // Read after the resize, so it includes the row delta. Positions count from 0 here and from 1
    // in the sequence: row 4, column 9 is sent as 5;10.
    vterm_state_get_cursorpos(m_state, &cursor);
    const QByteArray reset = "\x1b[r\x1b[" + QByteArray::number(cursor.row + 1) + ';' + QByteArray::number(cursor.col + 1) + 'H';
    vterm_input_write(m_vterm, reset.constData(), size_t(reset.size()));
}

TerminalCell TerminalScreen::blankCell() const
{
    // Erased cells take the pen's colours and styles, as in xterm's erase.
    TerminalCell cell;
    cell.attributes = m_pen;
    return cell;
}

// Writes one glyph with the current pen. The characters end at a 0 or after four; unused slots are
// cleared, or combining marks of the cell's former content would stay.
void TerminalScreen::putGlyph(const uint32_t* characters, int width, int row, int col)
{
    if (!m_isAligning)
        m_lastGlyphWidth = width;
    if (row < 0 || row >= m_rows || col < 0 || col >= m_cols)
        return;
    // The row pointer is looked up once per run of glyphs on a row. It stays valid only until rows
    // are reordered, reallocated or swapped for the other buffer, and each such place sets the
    // index to -1.
    if (row != m_glyphRowIndex) {
        m_glyphRow = &buffer().row(row);
        m_glyphRowIndex = row;
    }
    Row& line = *m_glyphRow;
    TerminalCell& cell = line.cells[size_t(col)];
    cell.characters[0] = characters[0];
    if (characters[0] == 0 || characters[1] == 0) {
        cell.characters[1] = cell.characters[2] = cell.characters[3] = 0;
    } else {
        int count = 1;
        for (; count < TerminalCell::kMaxCharacters && characters[count] != 0; ++count)
            cell.characters[count] = characters[count];
        for (; count < TerminalCell::kMaxCharacters; ++count)
            cell.characters[count] = 0;
    }
    // A glyph is cut at the right edge: width 2 in column 79 of 80 shows as 1, with no
    // continuation cell. Width 0 still takes one cell.
    const int shown = width <= 1 ? 1 : std::min(width, m_cols - col);
    cell.width = uint8_t(std::min(shown, 255));
    cell.attributes = m_pen;
    for (int extra = 1; extra < shown; ++extra) {
        TerminalCell& continuation = line.cells[size_t(col + extra)];
        continuation = TerminalCell();
        continuation.characters[0] = TerminalCell::kWideContinuation;
        continuation.width = 0;
        // The right part carries the pen too, so background and styles cover the whole glyph.
        continuation.attributes = m_pen;
    }
    line.usedEnd = std::max(line.usedEnd, col + shown);
    markRow(m_screenTopRow + row);
}

void TerminalScreen::eraseRect(int startRow, int endRow, int startCol, int endCol)
{
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, m_rows);
    startCol = std::max(startCol, 0);
    endCol = std::min(endCol, m_cols);
    if (startRow >= endRow || startCol >= endCol)
        return;
    const TerminalCell blank = blankCell();
    for (int row = startRow; row < endRow; ++row)
        buffer().row(row).fill(startCol, endCol, blank);
    markRows(screenTopRow() + startRow, screenTopRow() + endRow);
}

// Keeps m_screenTopRow equal to the dropped lines plus the scroll-back's size. With 5 dropped and
// a full scroll-back of 3, the top is 8; one more push drops a line, giving 6 and 9.
void TerminalScreen::pushLine(const Row& row)
{
    if (m_scrollback.push(row.cells.data(), row.usedEnd))
        ++m_droppedLines;
    ++m_screenTopRow; // the line kept its number, in the scroll-back or dropped with it
}

// Moves the content of a region up for positive `downward` and left for positive `rightward`, and
// blanks what is uncovered. Full-width vertical scrolls only reorder rows; the others move cells.
void TerminalScreen::scrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward)
{
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, m_rows);
    startCol = std::max(startCol, 0);
    endCol = std::min(endCol, m_cols);
    const int height = endRow - startRow;
    const int width = endCol - startCol;
    if (height <= 0 || width <= 0 || (downward == 0 && rightward == 0))
        return;
    Buffer& lines = buffer();
    m_glyphRowIndex = -1; // rows move
    const bool isWholeRows = startCol == 0 && endCol == m_cols && rightward == 0;
    const int count = std::min(std::abs(downward), height);

    if (isWholeRows) {
        // Lines leaving the top of a region that starts at the screen's top go to the
        // scroll-back, as in every terminal, even when the region ends above a status line.
        const bool isPushing = downward > 0 && startRow == 0 && !m_isAltScreen;
        // Must come before the rotation, while the leaving lines are still at the top of the
        // order.
        if (isPushing) {
            for (int row = 0; row < count; ++row)
                pushLine(lines.row(row));
        }
        auto first = lines.order.begin() + startRow;
        auto last = lines.order.begin() + endRow;
        // The rows that leave are reused at the other end of the region, still holding their old
        // cells, so they have to be cleared below.
        if (downward > 0)
            std::rotate(first, first + count, last);
        else
            std::rotate(first, last - count, last);
        const TerminalCell blank = blankCell();
        const int clearFrom = downward > 0 ? endRow - count : startRow;
        for (int row = clearFrom; row < clearFrom + count; ++row)
            lines.row(row).fill(0, m_cols, blank);
        // Pushed lines kept their numbers while moving up; only the new rows, and any rows
        // below the region (whose numbers moved), changed.
        if (isPushing)
            markRows(screenTopRow() + endRow - count, this->endRow());
        else
            markRows(screenTopRow() + startRow, screenTopRow() + endRow);
        return;
    }

    // With a shift as large as the region no cell survives, and the moves below need a smaller
    // one.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        eraseRect(startRow, endRow, startCol, endCol);
        return;
    }
    // A region narrower than the screen: its cells move.
    const TerminalCell blank = blankCell();
    if (downward != 0) {
        auto moveRow = [&](int to, int from) {
            Row& target = lines.row(to);
            std::copy(lines.row(from).cells.begin() + startCol, lines.row(from).cells.begin() + endCol,
                      target.cells.begin() + startCol);
            // The copied cells may be written anywhere in the region, so the whole row counts as
            // used. A usedEnd that is too high only costs time; one too low would hide written
            // cells from later clears.
            target.usedEnd = m_cols;
        };
        // Rows are copied in the direction that reads each source before it is overwritten: from
        // the top when content moves up, from the bottom when it moves down.
        if (downward > 0) {
            for (int row = startRow; row < endRow - count; ++row)
                moveRow(row, row + count);
        } else {
            for (int row = endRow - 1; row >= startRow + count; --row)
                moveRow(row, row - count);
        }
        const int clearFrom = downward > 0 ? endRow - count : startRow;
        for (int row = clearFrom; row < clearFrom + count; ++row)
            lines.row(row).fill(startCol, endCol, blank);
    }
    if (rightward != 0) {
        const int shift = std::abs(rightward);
        for (int row = startRow; row < endRow; ++row) {
            lines.row(row).usedEnd = m_cols;
            auto first = lines.row(row).cells.begin() + startCol;
            auto last = lines.row(row).cells.begin() + endCol;
            // Shifting ABCDE by 2 gives CDE and two blanks; by -2, two blanks and ABC. The ranges
            // overlap, so the second case has to move from the end.
            if (rightward > 0) {
                std::move(first + shift, last, first);
                std::fill(last - shift, last, blank);
            } else {
                std::move_backward(first, last - shift, last);
                std::fill(first, first + shift, blank);
            }
        }
    }
    markRows(screenTopRow() + startRow, screenTopRow() + endRow);
}

// Fits both buffers to the new size, trading lines between the main screen and the scroll-back.
// While the alternate screen is shown no lines are traded, and the main buffer is cut or extended
// at the bottom.
void TerminalScreen::resizeBuffers(int rows, int cols, int& cursorRowDelta)
{
    const int oldRows = m_rows;
    m_glyphRowIndex = -1;
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    m_cursorRow = std::clamp(cursor.row, 0, oldRows - 1);
    if (!m_isAltScreen && rows < oldRows) {
        // Lines that no longer fit go to the scroll-back, but only down to the last one with
        // text or the cursor: blank rows below are simply cut. Never more than the rows above
        // the cursor: libvterm would move its cursor above the screen and write outside its
        // line table there; text further below the cursor is cut instead.
        int row = oldRows - 1;
        for (; row >= rows; --row) {
            const Row& line = m_mainBuffer.row(row);
            const auto used = line.cells.begin() + line.usedEnd;
            const bool isEmpty = std::all_of(line.cells.begin(), used, [](const TerminalCell& c) { return c.base() == 0; });
            if (!isEmpty || row == m_cursorRow)
                break;
        }
        const int firstBlankRow = row + 1;
        if (firstBlankRow > rows && m_cursorRow > 0) {
            // From 24 to 10 rows with text and cursor ending at row 15, firstBlankRow is 16, so 6
            // lines are pushed and the cursor lands on row 9. With the cursor on row 3 and text
            // down to row 20, only 3 are pushed.
            const int count = std::min(firstBlankRow - rows, m_cursorRow);
            for (int pushed = 0; pushed < count; ++pushed)
                pushLine(m_mainBuffer.row(pushed));
            // Sends the pushed rows to the end of the order, where the resize below cuts them off;
            // count is at most the number of rows lost.
            std::rotate(m_mainBuffer.order.begin(), m_mainBuffer.order.begin() + count, m_mainBuffer.order.end());
            cursorRowDelta -= count;
        }
    }
    const TerminalCell blank = blankCell();
    m_mainBuffer.resize(rows, cols, blank);
    m_altBuffer.resize(rows, cols, blank);
    m_rows = rows;
    m_cols = cols;
    if (!m_isAltScreen && rows > oldRows) {
        // Room at the bottom brings the newest scroll-back lines back onto the screen.
        TerminalLine restored;
        for (int added = rows - oldRows; added > 0 && m_scrollback.pop(restored); --added) {
            // Takes the last row, one of the blank rows just added, and reuses it as the top. At
            // most as many lines return as rows were added, so no screen text is overwritten.
            std::rotate(m_mainBuffer.order.begin(), m_mainBuffer.order.end() - 1, m_mainBuffer.order.end());
            Row& top = m_mainBuffer.row(0);
            top.cells.assign(size_t(cols), TerminalCell());
            std::copy_n(restored.begin(), std::min(int(restored.size()), cols), top.cells.begin());
            top.usedEnd = std::min(int(restored.size()), cols);
            // The returning line keeps its number: the newest scroll-back line was just above the
            // top, and the top now moves up to it.
            --m_screenTopRow;
            ++cursorRowDelta;
        }
    }
    m_cursorRow = std::clamp(m_cursorRow + cursorRowDelta, 0, m_rows - 1);
    m_cursorCol = std::clamp(m_cursorCol, 0, m_cols);
    markAll();
}

// Both buffers use the same stable numbers, so after a switch each screen number names other cells
// and everything must be redrawn. No cells are cleared here.
void TerminalScreen::setAltScreen(bool isAltScreen)
{
    if (isAltScreen == m_isAltScreen)
        return;
    m_isAltScreen = isAltScreen;
    m_glyphRowIndex = -1;
    markAll();
}

TerminalCell TerminalScreen::cell(qint64 row, int col) const
{
    if (col < 0 || !hasRow(row))
        return {};
    // Scroll-back indexes start at the oldest kept line: with 5 lines dropped, row 7 is index 2.
    // The column is not held to m_cols, as a line stored before the screen was narrowed can be
    // longer.
    if (row < screenTopRow())
        return m_scrollback.cell(row - firstRow(), col);
    if (col >= m_cols)
        return {};
    return buffer().row(int(row - screenTopRow())).cells[size_t(col)];
}

void TerminalScreen::line(qint64 row, TerminalLine& out) const
{
    if (!hasRow(row)) {
        out.assign(size_t(m_cols), TerminalCell());
        return;
    }
    if (row >= screenTopRow()) {
        out = buffer().row(int(row - screenTopRow())).cells;
        return;
    }
    // Only the used part of a line was stored, perhaps at another width, so it is padded or cut to
    // the present columns.
    m_scrollback.line(row - firstRow(), out);
    out.resize(size_t(m_cols), TerminalCell());
}

// A negative toCol means the screen's width. Right parts of wide characters are skipped, so
// positions in the string need not equal columns. Never-written cells become spaces, and trailing
// spaces are removed even if the program printed them.
QString TerminalScreen::text(qint64 row, int fromCol, int toCol) const
{
    if (toCol < 0)
        toCol = m_cols;
    TerminalLine cells;
    line(row, cells);
    QString result;
    const int end = std::min(toCol, int(cells.size()));
    for (int col = std::max(fromCol, 0); col < end; ++col) {
        const TerminalCell& c = cells[size_t(col)];
        if (c.isContinuation())
            continue;
        if (c.base() == 0) {
            result += QLatin1Char(' ');
            continue;
        }
        for (const char32_t character : c.characters) {
            if (character == 0)
                break;
            result += QString::fromUcs4(&character, 1);
        }
    }
    while (result.endsWith(QLatin1Char(' ')))
        result.chop(1);
    return result;
}

void TerminalScreen::markRow(qint64 row)
{
    if (row == m_lastMarkedRow)
        return;
    m_lastMarkedRow = row;
    m_damage.add(row, row + 1);
}

// The cursor must be marked before the damage is handed out. m_lastMarkedRow is reset with it, or
// the next glyph on that same row would be taken as already marked and never reported.
RowDamage TerminalScreen::takeDamage()
{
    markCursor();
    m_lastMarkedRow = -1;
    return std::exchange(m_damage, {});
}

void TerminalScreen::markCursor()
{
    // Compared by stable number, so a cursor that stays on the bottom row while the screen scrolls
    // still counts as moved: from 123 to 124, both rows are marked, one to remove the old cursor
    // and one to draw the new.
    const qint64 row = screenTopRow() + m_cursorRow;
    if (row == m_markedCursorRow && m_cursorCol == m_markedCursorCol)
        return;
    if (m_markedCursorRow >= 0)
        markRows(m_markedCursorRow, m_markedCursorRow + 1);
    markRows(row, row + 1);
    m_markedCursorRow = row;
    m_markedCursorCol = m_cursorCol;
}

} // namespace zelvio
