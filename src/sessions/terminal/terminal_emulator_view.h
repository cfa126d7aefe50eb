#pragma once

#include "terminal/row_damage.h"
#include "terminal/shared_terminal_screen.h"
#include "terminal/terminal_cell.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QRawFont>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QScrollBar;

namespace zelvio {

class TerminalScreen;

// Our terminal emulator widget: draws a TerminalScreen inside a small padding, encodes keys
// through it, scrolls back with the mouse wheel or its scroll bar, selects with the mouse
// (setting the primary selection, as Linux terminals do) and copies and pastes: Ctrl+Shift+C/V,
// middle-click, and a context menu.
//
// The screen may be fed on another thread (the pseudo-terminal's reader, through
// sharedScreen()); the view hears of the changes on its own thread. Repaints are coalesced:
// a change paints in the next frame when the last one is a frame interval old, and else when
// that interval is up, so a flood repaints at most once per frame, and only the rows that
// changed.
class TerminalEmulatorView : public QWidget {
    Q_OBJECT

public:
    explicit TerminalEmulatorView(QWidget* parent = nullptr);
    ~TerminalEmulatorView() override;

    // The screen, locked while the result lives.
    SharedTerminalScreen::Locked lockedScreen() const { return m_shared->lock(); }
    // For the thread that reads the child's output: it feeds the screen directly.
    const std::shared_ptr<SharedTerminalScreen>& sharedScreen() const { return m_shared; }

    // Output for the screen, on the main thread; its answers to queries go to onTypedInput.
    void feed(const QByteArray& bytes);
    // Interprets up to `length` bytes of the output the reader left to the main thread
    // (sharedScreen()->feedFromReader()), as feed() does.
    void interpretDelivered(qsizetype length);

    // Columns and rows of the emulator.
    int cols() const;
    int rows() const;

    void setTerminalFont(const QFont& font);
    void setNativeColors(const QColor& foreground, const QColor& background);
    QColor nativeForeground() const { return m_foreground; }
    QColor nativeBackground() const { return m_background; }

    // 0 shows the oldest line at the top, 1 follows the newest output.
    void scrollTo(double position);
    double scrollPosition() const;
    bool isFollowingOutput() const { return !m_viewTopRow.has_value(); }

    // The shortest time between two repaints for output.
    void setFrameInterval(std::chrono::milliseconds interval) { m_frameInterval = interval; }

    // The selected text, lines joined with line feeds, trailing blanks removed.
    QString selectedText() const;
    bool hasSelection() const;
    void copySelection();
    void pasteClipboard();
    // Pastes the primary selection (the middle button's paste).
    void pastePrimarySelection();
    void selectAll();

    // Where the cell at this screen line and column is drawn.
    QRect cellRect(int line, int col) const;
    // The widget size that holds exactly this many columns and rows, padding and scroll bar
    // included.
    QSize sizeForGrid(int cols, int rows) const;
    QScrollBar* scrollBar() const { return m_scrollBar; }
    // The context menu's entries, built for the moment it opens.
    class QMenu* createContextMenu();

    // Bytes typed by the user (keys, pastes) and the terminal's answers to the program.
    std::function<void(const QByteArray&)> onTypedInput;
    // The emulator changed to this many columns and rows.
    std::function<void(int cols, int rows)> onSizeChanged;
    // UTF-8 text the user asked to copy.
    std::function<void(const QByteArray&)> onClipboardCopy;
    std::function<void()> onBell;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct CellPosition {
        qint64 row = 0;
        int col = 0;
        auto operator<=>(const CellPosition&) const = default;
    };

    void updateCellMetrics();
    QRect contentRect() const;
    void placeScrollBar();
    void updateScrollBar();
    void paste(const QString& text);
    void applyWidgetSize();
    void takeScreenChanges();
    void sendTyped(const QByteArray& bytes);
    void scheduleFrame();
    void flushFrame();
    qint64 viewTopRow() const;
    void scrollByLines(qint64 lines);
    void followOutput();
    CellPosition cellAt(const QPoint& point) const;
    bool isSelected(qint64 row, int col) const;
    bool isSelectedRow(qint64 row) const;
    void paintRow(class QPainter& painter, size_t index, qint64 row, int y);
    QColor resolveColor(const struct TerminalColor& color, bool isForeground) const;
    static int styleIndex(uint16_t style);
    const QFont& fontFor(uint16_t style);
    void drawAsciiRun(class QPainter& painter, int start, int end, int baseline, uint16_t style);

    std::shared_ptr<SharedTerminalScreen> m_shared;
    TerminalScreen* m_screen = nullptr; // m_shared's screen: use it only while locked
    QFont m_font;
    QFont m_styledFonts[16];
    bool m_hasStyledFont[16] = {};
    QRawFont m_rawFonts[16];
    QList<quint32> m_asciiGlyphs[16]; // per style, the glyph of each of ' ' .. '~'
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    QColor m_foreground { 229, 229, 229 };
    QColor m_background { 26, 26, 30 };
    std::optional<qint64> m_viewTopRow; // none: follow the newest output
    qint64 m_paintedFirstRow = 0;
    RowDamage m_dirty;
    TerminalLine m_paintedLine; // reused by every row painted
    // What a paint draws, copied from the screen at its start.
    struct PaintedRows {
        int cols = 0;
        QRegion margins;
        std::vector<TerminalLine> lines;
        std::vector<bool> hasRow;
        qint64 cursorRow = -1; // none while the cursor is hidden
        int cursorCol = 0;
    } m_painted;
    std::vector<QColor> m_paintedForegrounds;
    QTimer m_frameTimer;
    std::chrono::milliseconds m_frameInterval;
    QElapsedTimer m_sinceFrame; // since the last repaint for output
    std::optional<CellPosition> m_selectionAnchor;
    std::optional<CellPosition> m_selectionExtent;
    bool m_isSelecting = false;
    QScrollBar* m_scrollBar = nullptr;
    bool m_isUpdatingScrollBar = false;
};

} // namespace zelvio
