/*
 * Drives a libvterm terminal and keeps beside it a scroll-back, stable row numbers, the cursor and
 * the rows that changed. Child output enters through feed(), passes the repeat guard and is parsed
 * by libvterm, which calls back into TerminalScreenCallbacks to update the screen's members and
 * mark damage. Readers ask cell() and text() by stable row number, and takeDamage() for what to
 * redraw. Keys, typed text and pastes go the other way, to onOutput.
 */
#include "sessions/terminal/terminal_screen.h"

#include <algorithm>
#include <deque>
#include <vector>
#include <optional>
#include <utility>
#include <QList>
#include <vterm.h>

namespace zelvio {

namespace {

TerminalColor toColor(const VTermColor& color, bool isForeground)
{
    // Tested first because libvterm marks a default colour with a flag beside its RGB or indexed
    // value; tested later, it would come out as a fixed colour.
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

TerminalCell toCell(const VTermScreenCell& source)
{
    TerminalCell cell;
    // libvterm puts this value in the right half of a wide character. It becomes a cell of width
    // 0, which text() skips.
    if (source.chars[0] == uint32_t(-1)) {
        cell.characters[0] = TerminalCell::kWideContinuation;
        cell.width = 0;
    } else {
        // The list ends with a 0 only when it is not full, so the count has to bound the loop too.
        for (int i = 0; i < TerminalCell::kMaxCharacters && source.chars[i] != 0; ++i)
            cell.characters[i] = source.chars[i];
        cell.width = uint8_t(std::max<int>(source.width, 1));
    }
    TerminalAttributes& attributes = cell.attributes;
    attributes.foreground = toColor(source.fg, true);
    attributes.background = toColor(source.bg, false);
    uint16_t style = 0;
    if (source.attrs.bold)
        style |= TerminalAttributes::Bold;
    if (source.attrs.italic)
        style |= TerminalAttributes::Italic;
    if (source.attrs.underline)
        style |= TerminalAttributes::Underline;
    if (source.attrs.blink)
        style |= TerminalAttributes::Blink;
    if (source.attrs.reverse)
        style |= TerminalAttributes::Inverse;
    if (source.attrs.strike)
        style |= TerminalAttributes::CrossedOut;
    attributes.style = style;
    return cell;
}

// Decides what pushLine() may trim. A space the program printed (0x20) is not blank here, nor is
// an empty cell with a background colour or a style.
bool isBlankCell(const VTermScreenCell& cell)
{
    const VTermScreenCellAttrs& a = cell.attrs;
    return cell.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !a.bold
        && !a.underline && !a.italic && !a.blink && !a.reverse && !a.strike;
}

VTermScreenCell blankCell()
{
    VTermScreenCell cell = {};
    cell.width = 1;
    vterm_color_rgb(&cell.fg, 0, 0, 0);
    // The flag must follow vterm_color_rgb(), which overwrites the whole type field. The black
    // underneath is just a filler.
    cell.fg.type |= VTERM_COLOR_DEFAULT_FG;
    vterm_color_rgb(&cell.bg, 0, 0, 0);
    cell.bg.type |= VTERM_COLOR_DEFAULT_BG;
    return cell;
}

// Other Qt modifiers, such as Meta, are dropped: libvterm knows just these three.
VTermModifier toModifier(Qt::KeyboardModifiers modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

// An empty result means the key has no code of its own, and sendKey() goes on to the Control and
// text paths.
std::optional<VTermKey> toVTermKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Relies on Qt numbering the function keys in sequence: F5 gives 4 + 1 = 5.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return VTermKey(VTERM_KEY_FUNCTION(qtKey - Qt::Key_F1 + 1));
    return std::nullopt;
}

} // namespace

// Lines that scrolled off the top, kept in libvterm's own cell format: pushing a line is a
// copy, and cells are converted only when someone reads them.
struct TerminalScreen::Scrollback {
    std::deque<std::vector<VTermScreenCell>> lines;
};

// libvterm calls these with the screen as its user data.
struct TerminalScreenCallbacks {
    static TerminalScreen* self(void* user) { return static_cast<TerminalScreen*>(user); }

    // libvterm counts rows from the top of the screen, end excluded. With 20 lines dropped and 100
    // in the scroll-back, screen row 3 is stable row 123.
    static int damage(VTermRect rect, void* user)
    {
        TerminalScreen* screen = self(user);
        screen->markRows(screen->screenTopRow() + rect.start_row, screen->screenTopRow() + rect.end_row);
        return 1;
    }
    // Marks from the upper edge of both rectangles to the lower one. Returning 1 tells libvterm
    // the move is dealt with, so it does not report the destination as damage as well.
    static int moveRect(VTermRect dest, VTermRect src, void* user)
    {
        TerminalScreen* screen = self(user);
        const qint64 top = screen->screenTopRow();
        screen->markRows(top + std::min(dest.start_row, src.start_row), top + std::max(dest.end_row, src.end_row));
        return 1;
    }
    // `visible` goes unused because setTermProp() receives the cursor's visibility.
    static int moveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user)
    {
        // Called for every character printed: the rows to redraw are worked out once, when
        // the damage is taken.
        TerminalScreen* screen = self(user);
        screen->m_cursorRow = pos.row;
        screen->m_cursorCol = pos.col;
        return 1;
    }
    static int setTermProp(VTermProp prop, VTermValue* value, void* user)
    {
        TerminalScreen* screen = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            screen->m_isCursorVisible = value->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            screen->m_isAltScreen = value->boolean;
            break;
        default:
            // 0 refuses the property. libvterm goes through with a switch such as the alternate
            // screen only when the answer is 1, so the cases above must reach the end.
            return 0;
        }
        screen->markAll();
        return 1;
    }
    static int bell(void* user)
    {
        if (self(user)->onBell)
            self(user)->onBell();
        return 1;
    }
    static int resize(int rows, int cols, void* user)
    {
        self(user)->markAll();
        return 1;
    }
    // Each pushed line raises screenTopRow() by exactly one, through either the scroll-back size
    // or the dropped count; that keeps the row numbers stable.
    static int pushLine(int cols, const VTermScreenCell* cells, void* user)
    {
        TerminalScreen* screen = self(user);
        if (screen->m_scrollbackLimit == 0) {
            ++screen->m_droppedLines;
            return 1;
        }
        // Trailing blanks are not stored: "ls" on an 80-column screen takes 2 cells. cell() and
        // popLine() fill in the rest.
        int used = cols;
        while (used > 0 && isBlankCell(cells[used - 1]))
            --used;
        auto& lines = screen->m_scrollback->lines;
        if (qint64(lines.size()) >= screen->m_scrollbackLimit) {
            // Reuse the oldest line's storage for the newest.
            std::vector<VTermScreenCell> recycled = std::move(lines.front());
            lines.pop_front();
            ++screen->m_droppedLines;
            recycled.assign(cells, cells + used);
            lines.push_back(std::move(recycled));
        } else {
            lines.emplace_back(cells, cells + used);
        }
        // A copy of the deque's size, needed by the header's inline row functions, where
        // Scrollback is incomplete. Update it after every change to the lines.
        screen->m_scrollbackSize = qint64(lines.size());
        return 1;
    }
    // libvterm asks for lines back when the screen grows taller. The newest scroll-back line
    // becomes the top screen row and keeps its number, since screenTopRow() falls by one.
    static int popLine(int cols, VTermScreenCell* cells, void* user)
    {
        TerminalScreen* screen = self(user);
        auto& lines = screen->m_scrollback->lines;
        if (lines.empty())
            return 0;
        const std::vector<VTermScreenCell> line = std::move(lines.back());
        lines.pop_back();
        screen->m_scrollbackSize = qint64(lines.size());
        // The stored line may be trimmed or come from another width, so it is cut or padded to
        // exactly `cols` cells.
        for (int col = 0; col < cols; ++col)
            cells[col] = col < int(line.size()) ? line[size_t(col)] : blankCell();
        screen->markAll();
        return 1;
    }
    // Carries encoded keys and also libvterm's answers to queries, so onOutput can run inside
    // feed().
    static void output(const char* bytes, size_t length, void* user)
    {
        if (self(user)->m_isProbingOutput) {
            self(user)->m_hasProbeOutput = true;
            return;
        }
        if (self(user)->onOutput)
            self(user)->onOutput(bytes, length);
    }
};

namespace {

// Entries are positional and must follow the field order of VTermScreenCallbacks. libvterm keeps
// the pointer, not a copy, so the table has to outlive every screen.
const VTermScreenCallbacks kScreenCallbacks = {
    TerminalScreenCallbacks::damage,     TerminalScreenCallbacks::moveRect, TerminalScreenCallbacks::moveCursor,
    TerminalScreenCallbacks::setTermProp, TerminalScreenCallbacks::bell,    TerminalScreenCallbacks::resize,
    TerminalScreenCallbacks::pushLine,   TerminalScreenCallbacks::popLine,
};

} // namespace

TerminalScreen::TerminalScreen(int rows, int cols, int scrollbackLimit)
    : m_rows(std::max(rows, 1))
    , m_cols(std::max(cols, kMinimumColumns))
    , m_scrollbackLimit(std::max(scrollbackLimit, 0))
    , m_scrollback(std::make_unique<Scrollback>())
{
    m_vterm = vterm_new(m_rows, m_cols);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, TerminalScreenCallbacks::output, this);
    m_screen = vterm_obtain_screen(m_vterm);
    vterm_screen_set_callbacks(m_screen, &kScreenCallbacks, this);
    // Damage merged per row, not per cell (a callback per character) nor per screen (one
    // rectangle from the top status line down to the newest output).
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_ROW);
    // Without this libvterm refuses the alternate screen, and m_isAltScreen would stay false.
    vterm_screen_enable_altscreen(m_screen, 1);
    vterm_screen_reset(m_screen, 1);
    // The reset runs the callbacks and marks rows; those marks are discarded here. The first
    // takeDamage() still reports the cursor's row, as no cursor has been marked yet.
    m_damage = {};
}

TerminalScreen::~TerminalScreen()
{
    // Frees m_screen too, which belongs to the VTerm.
    vterm_free(m_vterm);
}

void TerminalScreen::feed(const char* bytes, size_t length)
{
    if (length == 0)
        return;
    const QByteArray safe = m_repeatGuard.filter(bytes, length);
    if (safe.isEmpty())
        return;
    vterm_input_write(m_vterm, safe.constData(), size_t(safe.size()));
    // Merged damage is held back inside libvterm; without the flush, takeDamage() could miss the
    // last rows written.
    vterm_screen_flush_damage(m_screen);
}

void TerminalScreen::resize(int rows, int cols)
{
    rows = std::max(rows, 1);
    cols = std::max(cols, kMinimumColumns);
    // Compared after clamping: asking a 24 x 2 screen for 24 x 1 does nothing.
    if (rows == m_rows && cols == m_cols)
        return;
    // Record the size first: libvterm moves lines to and from the scroll-back meanwhile,
    // and stable row numbers depend on the screen's height.
    m_rows = rows;
    m_cols = cols;
    vterm_set_size(m_vterm, rows, cols);
    vterm_screen_flush_damage(m_screen);
    markAll();
}

TerminalCell TerminalScreen::cell(qint64 row, int col) const
{
    if (col < 0 || !hasRow(row))
        return {};
    if (row < screenTopRow()) {
        // With 5 lines dropped and 10 stored, rows 5 to 14 are here and row 7 is lines[2]; row 15
        // is the top of the screen.
        const std::vector<VTermScreenCell>& line = m_scrollback->lines[size_t(row - firstRow())];
        return col < int(line.size()) ? toCell(line[size_t(col)]) : TerminalCell();
    }
    if (col >= m_cols)
        return {};
    VTermScreenCell source;
    if (!vterm_screen_get_cell(m_screen, VTermPos { int(row - screenTopRow()), col }, &source))
        return {};
    return toCell(source);
}

// A negative `toCol` means the screen's current width. Empty cells become spaces so that later
// columns keep their place, and trailing spaces go even if the program printed them.
QString TerminalScreen::text(qint64 row, int fromCol, int toCol) const
{
    if (toCol < 0)
        toCol = m_cols;
    QString result;
    for (int col = std::max(fromCol, 0); col < toCol; ++col) {
        const TerminalCell c = cell(row, col);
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

RowDamage TerminalScreen::takeDamage()
{
    // Must come before the exchange, or a cursor move would be reported one call late.
    markCursor();
    return std::exchange(m_damage, {});
}

void TerminalScreen::markCursor()
{
    const qint64 row = screenTopRow() + m_cursorRow;
    if (row == m_markedCursorRow && m_cursorCol == m_markedCursorCol)
        return;
    // The old row is redrawn to erase the cursor, the new one to draw it: a move from row 5 to 9
    // marks both.
    if (m_markedCursorRow >= 0)
        markRows(m_markedCursorRow, m_markedCursorRow + 1);
    markRows(row, row + 1);
    m_markedCursorRow = row;
    m_markedCursorCol = m_cursorCol;
}

bool TerminalScreen::sendKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const VTermModifier mod = toModifier(modifiers);
    if (const auto key = toVTermKey(qtKey)) {
        // Qt reports Shift+Tab as a key of its own, so Shift is added back for libvterm to encode
        // a back-tab.
        const bool isBacktab = qtKey == Qt::Key_Backtab;
        vterm_keyboard_key(m_vterm, *key, isBacktab ? VTermModifier(mod | VTERM_MOD_SHIFT) : mod);
        return true;
    }
    // With Control the text is already a control character, or empty: encode from the key.
    if ((modifiers & Qt::ControlModifier) && qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        char32_t character = char32_t(qtKey);
        // Qt names letter keys by their capitals: Ctrl+C arrives as 'C' (0x43) and becomes 'c'
        // (0x63), which libvterm encodes as 0x03.
        if (character >= 'A' && character <= 'Z')
            character += 'a' - 'A';
        vterm_keyboard_unichar(m_vterm, character, mod);
        return true;
    }
    bool sent = false;
    // Control characters are skipped, so a key whose text is empty or holds nothing else returns
    // false.
    for (const char32_t character : text.toUcs4()) {
        if (character < 0x20 || character == 0x7f)
            continue;
        vterm_keyboard_unichar(m_vterm, character, mod);
        sent = true;
    }
    return sent;
}

void TerminalScreen::sendText(const QString& text)
{
    // toUcs4() joins surrogate pairs, so an emoji made of two QChars is sent as one character.
    for (const char32_t character : text.toUcs4())
        vterm_keyboard_unichar(m_vterm, character, VTERM_MOD_NONE);
}

void TerminalScreen::paste(const QString& text)
{
    QString normalized = text;
    // CR LF goes first, or it would turn into two returns: "a\r\nb\nc" becomes "a\rb\rc".
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const QByteArray bytes = normalized.toUtf8();
    // libvterm sends the opening and closing marks through output() when the mode is on, so the
    // text must be handed over between these two calls.
    vterm_keyboard_start_paste(m_vterm);
    if (onOutput)
        onOutput(bytes.constData(), size_t(bytes.size()));
    vterm_keyboard_end_paste(m_vterm);
}

bool TerminalScreen::isBracketedPasteEnabled() const
{
    // libvterm keeps the mode to itself; it shows only in whether starting a paste sends the
    // opening mark. The probe's bytes are swallowed.
    m_isProbingOutput = true;
    m_hasProbeOutput = false;
    vterm_keyboard_start_paste(m_vterm);
    // Cleared at once: left set, output() would swallow later keys and answers. The callback has
    // already run inside the call above.
    m_isProbingOutput = false;
    return m_hasProbeOutput;
}

} // namespace zelvio
