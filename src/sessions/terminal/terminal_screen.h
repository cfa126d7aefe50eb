#pragma once

#include "sessions/terminal/repeat_guard.h"
#include "sessions/terminal/row_damage.h"
#include "sessions/terminal/terminal_cell.h"

#include <QByteArray>
#include <QString>
#include <Qt>
#include <functional>
#include <memory>

struct VTerm;
struct VTermScreen;

namespace zelvio {

// The terminal's state over libvterm: the screen, a scroll-back of lines that scrolled off
// its top, the cursor, and what changed since the last look.
//
// Lines have stable row numbers: a line keeps its number while it moves from the screen
// into the scroll-back, and numbers only grow. Lines dropped from a full scroll-back take
// their numbers with them, so firstRow() rises.
class TerminalScreen {
public:
    // libvterm 0.1.4 crashes drawing a wide character on a one-column screen.
    static constexpr int kMinimumColumns = 2;

    static constexpr int kDefaultScrollback = 10000;

    TerminalScreen(int rows, int cols, int scrollbackLimit = kDefaultScrollback);
    ~TerminalScreen();

    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Interprets the child's output.
    void feed(const char* bytes, size_t length);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), size_t(bytes.size())); }

    void resize(int rows, int cols);
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }

    qint64 firstRow() const { return m_droppedLines; }
    qint64 screenTopRow() const { return m_droppedLines + m_scrollbackSize; }
    qint64 endRow() const { return screenTopRow() + m_rows; }
    bool hasRow(qint64 row) const { return row >= firstRow() && row < endRow(); }

    // A cell by stable row number; blank outside the line.
    TerminalCell cell(qint64 row, int col) const;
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
    // Pasted text: line breaks become carriage returns, inside bracketed-paste marks when the
    // program asked for them.
    void paste(const QString& text);

    // Bytes for the child: encoded keys, pasted text and the terminal's answers to queries.
    std::function<void(const char* bytes, size_t length)> onOutput;
    std::function<void()> onBell;

private:
    friend struct TerminalScreenCallbacks;
    void markRows(qint64 first, qint64 end) { m_damage.add(first, end); }
    void markAll() { m_damage.markAll(); }
    void markCursor();
    struct Scrollback;

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    RepeatGuard m_repeatGuard;
    int m_rows;
    int m_cols;
    int m_scrollbackLimit;
    std::unique_ptr<Scrollback> m_scrollback;
    qint64 m_scrollbackSize = 0;
    qint64 m_droppedLines = 0;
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
