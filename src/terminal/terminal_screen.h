#pragma once

#include "terminal/row_damage.h"
#include "terminal/terminal_cell.h"
#include "terminal/terminal_scrollback.h"
#include "terminal/vterm_input_guard.h"

#include <QByteArray>
#include <QString>
#include <Qt>
#include <functional>
#include <vector>

struct VTerm;
struct VTermState;

namespace zelvio {

// The terminal's state: libvterm parses the program's output and keeps the terminal's modes,
// cursor and pen; the screen's cells, the scroll-back of lines that scrolled off its top and
// what changed since the last look are kept here.
//
// Lines have stable row numbers: a line keeps its number while it moves from the screen
// into the scroll-back, and numbers only grow. Lines dropped from a full scroll-back take
// their numbers with them, so firstRow() rises.
class TerminalScreen {
public:
    static constexpr int kMinimumColumns = 2;
    static constexpr int kDefaultScrollback = 10000;

    TerminalScreen(int rows, int cols, int scrollbackLimit = kDefaultScrollback);
    ~TerminalScreen();

    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Interprets the child's output.
    void feed(const char* bytes, size_t length);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), size_t(bytes.size())); }

    // Takes effect at once, or when the escape sequence being read ends.
    void resize(int rows, int cols);
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }

    qint64 firstRow() const { return m_droppedLines; }
    qint64 screenTopRow() const { return m_screenTopRow; }
    qint64 endRow() const { return screenTopRow() + m_rows; }
    bool hasRow(qint64 row) const { return row >= firstRow() && row < endRow(); }

    // A cell by stable row number; blank outside the line.
    TerminalCell cell(qint64 row, int col) const;
    // A whole line's cells, cols() of them; blank outside the terminal's lines.
    void line(qint64 row, TerminalLine& out) const;
    // The text of a line's columns [fromCol, toCol), without trailing blanks.
    QString text(qint64 row, int fromCol = 0, int toCol = -1) const;

    // Cursor on the screen (0-based), and whether the program shows it.
    int cursorRow() const { return m_cursorRow; }
    int cursorCol() const { return m_cursorCol; }
    bool isCursorVisible() const { return m_isCursorVisible; }
    bool isAltScreen() const { return m_isAltScreen; }
    // Whether the program asked for pastes inside bracketed-paste marks (mode 2004).
    bool isBracketedPasteEnabled() const;

    // Stable rows changed since the last call; all of them after a resize.
    RowDamage takeDamage();

    // Encodes a key press the way the program asked for (cursor-key mode, modifiers) and hands
    // the bytes to onOutput. False when the key means nothing to a terminal.
    bool sendKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    // Sends committed text (an input method's result) as typed characters.
    void sendText(const QString& text);
    // Pasted text (see pastedTextForTerminal()): line breaks become carriage returns, paste
    // marks and control characters go, inside bracketed-paste marks when the program asked
    // for them.
    void paste(const QString& text);

    // Bytes for the child: encoded keys, pasted text and the terminal's answers to queries.
    std::function<void(const char* bytes, size_t length)> onOutput;
    std::function<void()> onBell;

private:
    void sendBytes(const QByteArray& bytes);
    friend struct TerminalStateCallbacks;

    // One screen line. Cells from `usedEnd` on are all never-written blanks, so clearing and
    // storing a line touch only its written part.
    struct Row {
        TerminalLine cells;
        int usedEnd = 0;
        void fill(int from, int to, const TerminalCell& blank);
    };
    // The screen's lines. Scrolling reorders `order` (screen row to stored line), so a
    // scroll moves no cells.
    struct Buffer {
        std::vector<Row> lines;
        std::vector<int> order;
        Row& row(int index) { return lines[size_t(order[size_t(index)])]; }
        const Row& row(int index) const { return lines[size_t(order[size_t(index)])]; }
        void resize(int rows, int cols, const TerminalCell& fill);
    };

    Buffer& buffer() { return m_isAltScreen ? m_altBuffer : m_mainBuffer; }
    const Buffer& buffer() const { return m_isAltScreen ? m_altBuffer : m_mainBuffer; }
    TerminalCell blankCell() const;
    void putGlyph(const uint32_t* characters, int width, int row, int col);
    void scrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward);
    void eraseRect(int startRow, int endRow, int startCol, int endCol);
    void pushLine(const Row& row);
    void applySize(int rows, int cols);
    void resizeBuffers(int rows, int cols, int& cursorRowDelta);
    void setAltScreen(bool isAltScreen);
    void markRow(qint64 row);
    void markRows(qint64 first, qint64 end) { m_damage.add(first, end); }
    void markAll() { m_damage.markAll(); }
    void markCursor();

    VTerm* m_vterm = nullptr;
    VTermState* m_state = nullptr;
    VtermInputGuard m_guard;
    int m_rows;
    int m_cols;
    Buffer m_mainBuffer;
    Buffer m_altBuffer;
    TerminalScrollback m_scrollback;
    qint64 m_droppedLines = 0;
    qint64 m_screenTopRow = 0; // m_droppedLines plus the scroll-back's size
    TerminalAttributes m_pen;
    // The width of the last glyph drawn from text, which a repeat request draws again; the
    // screen alignment test's glyphs do not count.
    int m_lastGlyphWidth = 0;
    bool m_isAligning = false;
    // The row the last glyph went to, while no scroll, resize or screen switch moved rows.
    Row* m_glyphRow = nullptr;
    int m_glyphRowIndex = -1;
    qint64 m_lastMarkedRow = -1; // spares marking a row once per character
    qint64 m_markedCursorRow = -1; // where the cursor was last drawn
    int m_markedCursorCol = -1;
    int m_cursorRow = 0;
    int m_cursorCol = 0;
    bool m_isCursorVisible = true;
    bool m_isAltScreen = false;
    mutable bool m_isProbingOutput = false;
    mutable bool m_hasProbeOutput = false;
    RowDamage m_damage;
};

} // namespace zelvio
