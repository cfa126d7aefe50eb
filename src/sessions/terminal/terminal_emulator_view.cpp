/*
 * Shows a terminal screen in a widget and turns keys, pastes, input-method text and mouse gestures
 * into bytes for the program. The screen sits behind a lock in a SharedTerminalScreen, because a
 * reader thread may feed it while the view works. Screen changes come in through
 * takeScreenChanges, gather as damaged rows in m_dirty and become repaint requests in flushFrame;
 * paintEvent then draws from a copy of the rows. Typed bytes and the screen's answers to the
 * program's queries both leave through onTypedInput. Font metrics and widget size together fix the
 * grid, which applyWidgetSize passes to the screen and to onSizeChanged.
 */
#include "sessions/terminal/terminal_emulator_view.h"

#include "terminal/terminal_screen.h"
#include "terminal/xterm_palette.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zelvio {

namespace {

constexpr std::chrono::milliseconds kFrameInterval { 16 };
const QColor kSelectionBackground(60, 90, 140);
// Space between the widget's edges and the cells, so text does not touch the frame.
constexpr int kPadding = 6;

// Averages each channel with integer division, so 229 and 26 give 127. Dim text uses it to sit
// halfway between its colour and its background.
QColor blend(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// An empty cell (base 0) counts as plain, so gaps do not break a run. A cell with a second
// character, such as a combining mark, does not. The upper bound matters: drawAsciiRun indexes its
// glyph table by character minus 0x20.
bool isPlainAscii(const TerminalCell& cell)
{
    return (cell.base() == 0 || (cell.base() >= 0x20 && cell.base() < 0x7f)) && cell.characters[1] == 0;
}

} // namespace

// The order matters: the cell metrics must exist before the grid is computed from contentRect, and
// the scroll bar before contentRect reserves its width. Until m_shared is set, applyWidgetSize and
// updateScrollBar return at once.
TerminalEmulatorView::TerminalEmulatorView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the widget before a paint, so paintEvent has to fill every exposed pixel
    // itself, padding included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    updateCellMetrics();
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("terminalScrollBar"));
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setRange(0, 0);
    // Opaque, so moving it repaints the bar alone and not the cells under it.
    m_scrollBar->setAutoFillBackground(true);
    // The bar's value counts rows from the oldest one kept. With firstRow 100, value 30 and the
    // view's top at 120, this scrolls by 10 lines.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_isUpdatingScrollBar)
            return;
        const auto locked = lockedScreen();
        scrollByLines(locked->firstRow() + value - viewTopRow());
    });
    resize(800, 600);
    // A widget not yet shown gets its resize event later, so the bar is placed by hand here.
    placeScrollBar();
    const QRect content = contentRect();
    m_shared = std::make_shared<SharedTerminalScreen>(std::max(content.height() / m_cellHeight, 1),
                                                      std::max(content.width() / m_cellWidth, 1));
    // The lock is released at the end of this statement and only the pointer is kept. Each later
    // use of m_screen must hold lockedScreen(), as the reader may be changing the screen.
    m_screen = &*m_shared->lock();
    m_shared->setWatcher(this, [this] { takeScreenChanges(); });
    m_frameInterval = kFrameInterval;
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalEmulatorView::flushFrame);
}

TerminalEmulatorView::~TerminalEmulatorView()
{
    // The reader may still feed the screen for a moment; it must not call here any more.
    m_shared->setWatcher(nullptr, {});
}

int TerminalEmulatorView::cols() const
{
    return lockedScreen()->cols();
}

int TerminalEmulatorView::rows() const
{
    return lockedScreen()->rows();
}

// Interprets the bytes on the calling thread. Answers to queries in them are sent only after the
// screen's changes have been taken.
void TerminalEmulatorView::feed(const QByteArray& bytes)
{
    const QByteArray answers = m_shared->feed(bytes.constData(), size_t(bytes.size()));
    takeScreenChanges();
    sendTyped(answers);
}

// Interprets `length` bytes of output left waiting for this thread. With 0 it serves to take over
// changes the screen already has, as serializeBuffer does.
void TerminalEmulatorView::interpretDelivered(qsizetype length)
{
    const QByteArray answers = m_shared->interpretPending(length);
    takeScreenChanges();
    sendTyped(answers);
}

void TerminalEmulatorView::showEvent(QShowEvent*)
{
    // Shown, output is interpreted here as it is delivered, beside the reader's reading.
    m_shared->setInterpretedByReader(false);
}

void TerminalEmulatorView::hideEvent(QHideEvent*)
{
    m_shared->setInterpretedByReader(true);
}

void TerminalEmulatorView::sendTyped(const QByteArray& bytes)
{
    if (onTypedInput && !bytes.isEmpty())
        onTypedInput(bytes);
}

// Takes the bell and the damaged rows gathered since the last call. The bell is handled before the
// damage test, since a bell alone changes no row. Damage is merged, so several changes before a
// frame share one repaint.
void TerminalEmulatorView::takeScreenChanges()
{
    bool hasRung = false;
    const RowDamage damage = m_shared->takeChanges(&hasRung);
    if (hasRung && onBell)
        onBell();
    if (damage.isEmpty())
        return;
    m_dirty.merge(damage);
    scheduleFrame();
}

void TerminalEmulatorView::scheduleFrame()
{
    // A frame is already due, and it will take whatever has been merged into m_dirty by then.
    if (m_frameTimer.isActive())
        return;
    // After a quiet frame interval (a key's echo) the change paints in the next frame; in a
    // flood, one frame interval after the last repaint.
    const qint64 sinceFrame = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : m_frameInterval.count();
    if (sinceFrame >= m_frameInterval.count()) {
        flushFrame();
        return;
    }
    // With a 16 ms interval and the last frame 5 ms ago, the timer waits 11 ms.
    m_frameTimer.start(int(m_frameInterval.count() - sinceFrame));
}

void TerminalEmulatorView::flushFrame()
{
    m_sinceFrame.start();
    const auto locked = lockedScreen();
    const qint64 top = viewTopRow();
    const qint64 bottom = top + m_screen->rows();
    // When the view's top has moved since the last paint, every row sits at another height, so
    // damage by row is not enough.
    if (m_dirty.isAll() || top != m_paintedFirstRow) {
        update();
    } else {
        QRegion region;
        for (const auto& [dirtyFirst, dirtyEnd] : m_dirty.ranges()) {
            const qint64 first = std::max(dirtyFirst, top);
            const qint64 end = std::min(dirtyEnd, bottom);
            if (first < end)
                region += QRect(kPadding, kPadding + int(first - top) * m_cellHeight, m_screen->cols() * m_cellWidth,
                                int(end - first) * m_cellHeight);
        }
        if (!region.isEmpty())
            update(region);
    }
    // Damage outside the view can be dropped too: scrolling there repaints the whole widget from
    // the screen.
    m_dirty = {};
    // History may have grown even when no visible row changed.
    updateScrollBar();
}

// The bar's width is reserved whether or not there is history, so the column count does not jump
// when the first row scrolls off. The rectangle can be empty in a tiny widget; code that derives a
// grid from it raises the result to at least one cell.
QRect TerminalEmulatorView::contentRect() const
{
    const int scrollBarWidth = m_scrollBar ? m_scrollBar->sizeHint().width() : 0;
    return QRect(kPadding, kPadding, std::max(width() - 2 * kPadding - scrollBarWidth, 0),
                 std::max(height() - 2 * kPadding, 0));
}

// `line` counts from the top of the view, unlike the absolute row numbers used for scrolling and
// selection.
QRect TerminalEmulatorView::cellRect(int line, int col) const
{
    return QRect(kPadding + col * m_cellWidth, kPadding + line * m_cellHeight, m_cellWidth, m_cellHeight);
}

// The inverse of contentRect. With 8 by 17 pixel cells and a 14 pixel bar, 80 by 24 gives 666 by
// 420, from which contentRect gets back 640 by 408.
QSize TerminalEmulatorView::sizeForGrid(int cols, int rows) const
{
    return QSize(cols * m_cellWidth + 2 * kPadding + m_scrollBar->sizeHint().width(), rows * m_cellHeight + 2 * kPadding);
}

// The range is the number of history rows above the screen, the value the distance of the view's
// top from the oldest row. With firstRow 500, screenTopRow 1500 and the view at 1200, they are
// 1000 and 700.
void TerminalEmulatorView::updateScrollBar()
{
    if (!m_scrollBar || !m_shared)
        return;
    qint64 range = 0;
    qint64 value = 0;
    int rows = 1;
    {
        const auto locked = lockedScreen();
        range = m_screen->screenTopRow() - m_screen->firstRow();
        value = viewTopRow() - m_screen->firstRow();
        rows = m_screen->rows();
    }
    // setRange and setValue can both emit valueChanged. Without this flag the handler would take
    // that for the user's scrolling and move the view from inside the update.
    m_isUpdatingScrollBar = true;
    m_scrollBar->setRange(0, int(std::clamp<qint64>(range, 0, INT_MAX)));
    m_scrollBar->setPageStep(std::max(rows, 1));
    m_scrollBar->setValue(int(std::clamp<qint64>(value, 0, INT_MAX)));
    m_isUpdatingScrollBar = false;
}

void TerminalEmulatorView::setTerminalFont(const QFont& font)
{
    m_font = font;
    // The styled fonts and glyph tables derive from m_font. Left in place, they would draw the old
    // font on the new grid.
    std::fill(std::begin(m_hasStyledFont), std::end(m_hasStyledFont), false);
    for (QList<quint32>& glyphs : m_asciiGlyphs)
        glyphs.clear();
    updateCellMetrics();
    applyWidgetSize();
    // applyWidgetSize returns early when the grid comes out the same, yet the text still has to be
    // redrawn.
    update();
}

// Colours are resolved while painting, so a repaint is enough. Cells with an indexed or true
// colour keep theirs.
void TerminalEmulatorView::setNativeColors(const QColor& foreground, const QColor& background)
{
    m_foreground = foreground;
    m_background = background;
    update();
}

// One advance serves for all characters, which assumes a fixed-pitch font. The lower bound of 1
// keeps the grid divisions from dividing by zero.
void TerminalEmulatorView::updateCellMetrics()
{
    const QFontMetrics metrics(m_font);
    m_cellWidth = std::max(metrics.horizontalAdvance(QLatin1Char('M')), 1);
    m_cellHeight = std::max(metrics.height(), 1);
    m_ascent = metrics.ascent();
}

// Fits the grid to the widget, dropping partial cells: 645 pixels at 8 per cell make 80 columns,
// and the 5 spare pixels are painted as margin. An unchanged grid returns early, so observers hear
// only of real changes.
void TerminalEmulatorView::applyWidgetSize()
{
    if (!m_shared)
        return;
    const QRect content = contentRect();
    const int newCols = std::max(content.width() / m_cellWidth, 1);
    const int newRows = std::max(content.height() / m_cellHeight, 1);
    {
        // This scope ends before onSizeChanged runs, so the callback is not made with this lock
        // held.
        const auto locked = lockedScreen();
        if (newCols == m_screen->cols() && newRows == m_screen->rows())
            return;
        m_screen->resize(newRows, newCols);
    }
    update(); // the whole view: the screen's changes are not needed
    updateScrollBar();
    if (onSizeChanged)
        onSizeChanged(newCols, newRows);
}

void TerminalEmulatorView::placeScrollBar()
{
    const int scrollBarWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
}

void TerminalEmulatorView::resizeEvent(QResizeEvent*)
{
    placeScrollBar();
    applyWidgetSize();
}

// An unset m_viewTopRow means the view follows the output. A set one is clamped on each reading,
// because old rows can be dropped: a view held at 100 shows 150 once firstRow has reached 150.
// Callers often hold the lock already, so it must allow the same thread to take it again.
qint64 TerminalEmulatorView::viewTopRow() const
{
    const auto locked = lockedScreen();
    if (!m_viewTopRow)
        return m_screen->screenTopRow();
    return std::clamp(*m_viewTopRow, m_screen->firstRow(), m_screen->screenTopRow());
}

// Negative counts go back to older rows. From a following view with screenTopRow 100, -3 holds the
// view at 97 while output moves on; with screenTopRow at 120, +30 is clamped to 120.
void TerminalEmulatorView::scrollByLines(qint64 lines)
{
    const auto locked = lockedScreen();
    const qint64 top = std::clamp(viewTopRow() + lines, m_screen->firstRow(), m_screen->screenTopRow());
    // Reaching the bottom drops the fixed row, so the view follows new output again instead of
    // staying at today's last row.
    if (top >= m_screen->screenTopRow())
        m_viewTopRow.reset();
    else
        m_viewTopRow = top;
    update();
    updateScrollBar();
}

// Called after input has been sent, so the user sees its effect even after scrolling back.
void TerminalEmulatorView::followOutput()
{
    if (!m_viewTopRow)
        return;
    m_viewTopRow.reset();
    update();
    updateScrollBar();
}

// 0 is the oldest row and 1 the bottom, where following resumes. With firstRow 500 and 1000 rows
// of history, 0.5 leads to row 1000. The lock is held throughout, so rows cannot shift between the
// calculation and the scroll.
void TerminalEmulatorView::scrollTo(double position)
{
    const auto locked = lockedScreen();
    const qint64 range = m_screen->screenTopRow() - m_screen->firstRow();
    const qint64 top = m_screen->firstRow() + qint64(std::llround(std::clamp(position, 0.0, 1.0) * double(range)));
    scrollByLines(top - viewTopRow());
}

// Without history the view is at the bottom, hence 1.0, which also avoids dividing by zero.
double TerminalEmulatorView::scrollPosition() const
{
    const auto locked = lockedScreen();
    const qint64 range = m_screen->screenTopRow() - m_screen->firstRow();
    if (range <= 0)
        return 1.0;
    return double(viewTopRow() - m_screen->firstRow()) / double(range);
}

// A default colour depends on its role, so the caller says which one it wants. Inverse is applied
// later, to the resolved colours.
QColor TerminalEmulatorView::resolveColor(const TerminalColor& color, bool isForeground) const
{
    switch (color.kind) {
    case TerminalColor::Kind::Default:
        return isForeground ? m_foreground : m_background;
    case TerminalColor::Kind::Indexed:
        return QColor::fromRgb(xtermColor(color.index));
    case TerminalColor::Kind::TrueColor:
        return QColor(color.red, color.green, color.blue);
    }
    return m_foreground;
}

// Packs the four styles that affect the font into 0 to 15: bold and underlined gives 5. fontFor
// unpacks the same bits, so the two must change together. Styles that only affect colour are left
// out.
int TerminalEmulatorView::styleIndex(uint16_t style)
{
    return (style & TerminalAttributes::Bold ? 1 : 0) | (style & TerminalAttributes::Italic ? 2 : 0)
        | (style & TerminalAttributes::Underline ? 4 : 0) | (style & TerminalAttributes::CrossedOut ? 8 : 0);
}

// Builds the font for a style on first use and keeps it, along with its glyph table, until
// setTerminalFont clears the flags.
const QFont& TerminalEmulatorView::fontFor(uint16_t style)
{
    const int index = styleIndex(style);
    if (!m_hasStyledFont[index]) {
        QFont font = m_font;
        // Cells are drawn one run at a time on a fixed grid: text shaping buys nothing there
        // and costs most of a frame.
        font.setStyleStrategy(QFont::PreferNoShaping);
        font.setKerning(false);
        font.setBold(index & 1);
        font.setItalic(index & 2);
        font.setUnderline(index & 4);
        font.setStrikeOut(index & 8);
        m_styledFonts[index] = font;
        m_hasStyledFont[index] = true;
        // An empty table tells drawAsciiRun to fall back to drawText, so it stays empty unless all
        // the glyphs are found below.
        m_asciiGlyphs[index] = {};
        // Plain ASCII is drawn straight from the font's glyphs, without laying out text.
        const QRawFont raw = QRawFont::fromFont(font);
        QString printable;
        for (char c = 0x20; c < 0x7f; ++c)
            printable += QLatin1Char(c);
        const QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(printable) : QList<quint32>();
        // The table is indexed by position, so it is kept only when it has one entry for each of
        // the 95 characters.
        if (glyphs.size() == printable.size()) {
            m_rawFonts[index] = raw;
            m_asciiGlyphs[index] = glyphs;
        }
    }
    return m_styledFonts[index];
}

// Draws columns `start` up to but not including `end` of m_paintedLine with the painter's current
// pen. The cells must all pass isPlainAscii.
void TerminalEmulatorView::drawAsciiRun(QPainter& painter, int start, int end, int baseline, uint16_t style)
{
    // fontFor comes first because it fills the glyph table and raw font read below.
    const QFont& font = fontFor(style);
    const int index = styleIndex(style);
    const QList<quint32>& glyphs = m_asciiGlyphs[index];
    if (glyphs.isEmpty()) {
        QString run;
        for (int col = start; col < end; ++col) {
            const char32_t character = m_paintedLine[size_t(col)].base();
            run += QLatin1Char(character == 0 ? ' ' : char(character));
        }
        painter.setFont(font);
        painter.drawText(start * m_cellWidth, baseline, run);
        return;
    }
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(end - start);
    positions.reserve(end - start);
    for (int col = start; col < end; ++col) {
        const char32_t character = m_paintedLine[size_t(col)].base();
        if (character <= 0x20)
            continue; // a blank draws nothing; lines under it come from the run
        // 'A' (0x41) is entry 33.
        indexes.append(glyphs[qsizetype(character - 0x20)]);
        // Each glyph is placed at its own cell, relative to the run's start, so the font's own
        // advances cannot make the text drift off the grid.
        positions.append(QPointF((col - start) * m_cellWidth, 0));
    }
    if (!(style & (TerminalAttributes::Underline | TerminalAttributes::CrossedOut)) && indexes.isEmpty())
        return;
    if (style & (TerminalAttributes::Underline | TerminalAttributes::CrossedOut)) {
        // The lines span the whole run, blanks included.
        const QFontMetrics metrics(font);
        const int x = start * m_cellWidth;
        const int width = (end - start) * m_cellWidth;
        const qreal thickness = std::max(metrics.lineWidth(), 1);
        if (style & TerminalAttributes::Underline)
            painter.fillRect(QRectF(x, baseline + metrics.underlinePos(), width, thickness), painter.pen().color());
        if (style & TerminalAttributes::CrossedOut)
            painter.fillRect(QRectF(x, baseline - metrics.strikeOutPos(), width, thickness), painter.pen().color());
    }
    if (indexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_rawFonts[index]);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(start * m_cellWidth, baseline), run);
}

void TerminalEmulatorView::paintEvent(QPaintEvent* event)
{
    // The rows to paint are copied while the screen is locked and drawn after, so the
    // reader goes on interpreting output while the view paints.
    QRect area;
    qint64 top = 0;
    int firstLine = 0;
    int lastLine = -1;
    {
        const auto locked = lockedScreen();
        m_painted.cols = m_screen->cols();
        const QRect cells(kPadding, kPadding, m_screen->cols() * m_cellWidth, m_screen->rows() * m_cellHeight);
        // The exposed parts outside the cells, which no row will cover.
        m_painted.margins = QRegion(event->rect()).subtracted(cells);
        area = event->rect().intersected(cells).translated(-kPadding, -kPadding);
        top = viewTopRow();
        // flushFrame compares against this row to tell whether the view has moved.
        m_paintedFirstRow = top;
        if (!area.isEmpty()) {
            firstLine = std::max(area.top() / m_cellHeight, 0);
            lastLine = std::min(area.bottom() / m_cellHeight, m_screen->rows() - 1);
        }
        const size_t count = size_t(std::max(lastLine - firstLine + 1, 0));
        // The buffer only grows, so later paints reuse its rows.
        if (m_painted.lines.size() < count)
            m_painted.lines.resize(count);
        m_painted.hasRow.assign(count, false);
        for (size_t index = 0; index < count; ++index) {
            const qint64 row = top + firstLine + qint64(index);
            if (m_screen->hasRow(row)) {
                m_painted.hasRow[index] = true;
                m_screen->line(row, m_painted.lines[index]);
            }
        }
        // The cursor's row is absolute, so it scrolls out of sight with its text; -1 stands for a
        // hidden cursor.
        m_painted.cursorRow = m_screen->isCursorVisible() ? m_screen->screenTopRow() + m_screen->cursorRow() : -1;
        m_painted.cursorCol = m_screen->cursorCol();
    }
    QPainter painter(this);
    // The padding and the spare pixels past the last cell.
    for (const QRect& margin : m_painted.margins)
        painter.fillRect(margin, m_background);
    if (area.isEmpty())
        return;
    painter.translate(kPadding, kPadding);
    for (int line = firstLine; line <= lastLine; ++line)
        paintRow(painter, size_t(line - firstLine), top + line, line * m_cellHeight);
}

// Paints one row in three steps: backgrounds by run, while working out each cell's text colour;
// then the text; then the outline of an unfocused cursor. `index` picks the copied line, `row` is
// its absolute number for cursor and selection, and `y` is its top in pixels.
void TerminalEmulatorView::paintRow(QPainter& painter, size_t index, qint64 row, int y)
{
    const int cols = m_painted.cols;
    painter.fillRect(QRect(0, y, cols * m_cellWidth, m_cellHeight), m_background);
    if (!m_painted.hasRow[index])
        return;
    const bool hasCursor = row == m_painted.cursorRow;
    // Clamped so that a cursor reported past the last column still shows, on the last cell.
    const int cursorCol = hasCursor ? std::min(m_painted.cursorCol, cols - 1) : -1;
    const bool isRowSelected = hasSelection() && isSelectedRow(row);

    // The copied line is drawn as m_paintedLine, which the drawing helpers read.
    std::swap(m_paintedLine, m_painted.lines[index]);
    m_paintedForegrounds.resize(size_t(cols));
    // Colours are worked out once per change of attributes, backgrounds filled once per run.
    const TerminalAttributes* resolved = nullptr;
    QColor baseForeground;
    QColor baseBackground;
    QColor runBackground = m_background;
    int runStart = 0;
    // The whole row already has the default background, so runs in that colour need no second
    // fill.
    auto fillRun = [&](int end) {
        if (runBackground != m_background && end > runStart)
            painter.fillRect(QRect(runStart * m_cellWidth, y, (end - runStart) * m_cellWidth, m_cellHeight), runBackground);
    };
    for (int col = 0; col < cols; ++col) {
        const TerminalAttributes& attributes = m_paintedLine[size_t(col)].attributes;
        if (!resolved || *resolved != attributes) {
            resolved = &attributes;
            baseForeground = resolveColor(attributes.foreground, true);
            baseBackground = resolveColor(attributes.background, false);
            if (attributes.has(TerminalAttributes::Inverse))
                std::swap(baseForeground, baseBackground);
        }
        QColor foreground = baseForeground;
        QColor background = baseBackground;
        // The order of these steps counts. The selection replaces the background after the
        // cursor's swap, dimming blends with the final background, and invisible text copies it
        // last, so it stays hidden even when selected.
        if (col == cursorCol && hasFocus())
            std::swap(foreground, background);
        if (isRowSelected && isSelected(row, col))
            background = kSelectionBackground;
        if (attributes.has(TerminalAttributes::Dim))
            foreground = blend(foreground, background);
        if (attributes.has(TerminalAttributes::Invisible))
            foreground = background;
        // With columns 0 to 4 in the default background and 5 to 9 in red, the change at 5 fills
        // nothing, and the red run is filled when it ends at 10.
        if (background != runBackground) {
            fillRun(col);
            runBackground = background;
            runStart = col;
        }
        m_paintedForegrounds[size_t(col)] = foreground;
    }
    fillRun(cols);

    const int baseline = y + m_ascent;
    for (int col = 0; col < cols;) {
        const TerminalCell& first = m_paintedLine[size_t(col)];
        const QColor& firstForeground = m_paintedForegrounds[size_t(col)];
        const bool isEmpty = first.base() == 0 || first.base() == ' ';
        const bool hasLines = first.attributes.style & (TerminalAttributes::Underline | TerminalAttributes::CrossedOut);
        // Backgrounds are done, so a blank matters only when a line runs under or through it.
        if (first.isContinuation() || (isEmpty && !hasLines)) {
            ++col;
            continue;
        }
        painter.setPen(firstForeground);
        // Other characters are drawn cell by cell, together with their combining marks, so a
        // substitute font's widths cannot shift the cells after them.
        if (!isPlainAscii(first)) {
            painter.setFont(fontFor(first.attributes.style));
            QString text;
            for (const char32_t character : first.characters) {
                if (character == 0)
                    break;
                text += QString::fromUcs4(&character, 1);
            }
            painter.drawText(col * m_cellWidth, baseline, text);
            ++col;
            continue;
        }
        // A run of plain characters in one style, drawn at the fixed pitch in one call.
        const int start = col;
        // The first cell meets all these conditions, so the loop advances at least once.
        while (col < cols && isPlainAscii(m_paintedLine[size_t(col)]) && m_paintedForegrounds[size_t(col)] == firstForeground
               && m_paintedLine[size_t(col)].attributes.style == first.attributes.style)
            ++col;
        drawAsciiRun(painter, start, col, baseline, first.attributes.style);
    }

    // A focused cursor was drawn as a block by the swapped colours above. The size is one less
    // because drawRect's outline reaches one pixel further.
    if (hasCursor && !hasFocus()) {
        painter.setPen(m_foreground);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(cursorCol * m_cellWidth, y, m_cellWidth - 1, m_cellHeight - 1));
    }
    // Hands the line back, so its storage is reused without copying cells.
    std::swap(m_paintedLine, m_painted.lines[index]);
}

void TerminalEmulatorView::keyPressEvent(QKeyEvent* event)
{
    // Leaves out bits such as the keypad's, which would defeat the exact comparisons below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    const bool isControlShift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (isControlShift && key == Qt::Key_C) {
        copySelection();
        return;
    }
    if ((isControlShift && key == Qt::Key_V) || (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        pasteClipboard();
        return;
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One row less than the screen, so a line of context stays visible: 23 of 24.
        const qint64 page = std::max(rows() - 1, 1);
        scrollByLines(key == Qt::Key_PageUp ? -page : page);
        return;
    }
    bool isSent = false;
    sendTyped(m_shared->send([&](TerminalScreen& terminal) { isSent = terminal.sendKey(key, modifiers, event->text()); }));
    if (isSent) {
        followOutput();
        event->accept();
        return;
    }
    // A key that neither the view nor the screen used goes on to the default handling.
    QWidget::keyPressEvent(event);
}

void TerminalEmulatorView::inputMethodEvent(QInputMethodEvent* event)
{
    // Events that only update an unfinished composition have no commit string and send nothing.
    if (!event->commitString().isEmpty()) {
        const QString text = event->commitString();
        sendTyped(m_shared->send([&](TerminalScreen& terminal) { terminal.sendText(text); }));
        followOutput();
    }
    event->accept();
}

void TerminalEmulatorView::wheelEvent(QWheelEvent* event)
{
    // An ordinary notch is 120, which makes -3 lines, towards older rows. A delta of 15 divides to
    // 0 and becomes -1.
    const int notches = event->angleDelta().y();
    if (notches == 0)
        return;
    // Three lines per notch; a fine-grained wheel still moves at least one line.
    qint64 lines = -qint64(notches) / 40;
    if (lines == 0)
        lines = notches > 0 ? -1 : 1;
    scrollByLines(lines);
    event->accept();
}

// The column is a boundary between cells, from 0 to cols, and half a cell is added to pick the
// nearest: with 8 pixel cells, 3 pixels into cell 5 gives 5, and 5 pixels in gives 6. The row is
// absolute, so a selection stays with its text as output scrolls. Points outside are clamped,
// which keeps a drag beyond the edge working.
TerminalEmulatorView::CellPosition TerminalEmulatorView::cellAt(const QPoint& point) const
{
    const auto locked = lockedScreen();
    const int line = std::clamp((point.y() - kPadding) / m_cellHeight, 0, m_screen->rows() - 1);
    const int col = std::clamp((point.x() - kPadding + m_cellWidth / 2) / m_cellWidth, 0, m_screen->cols());
    return { viewTopRow() + line, col };
}

bool TerminalEmulatorView::hasSelection() const
{
    return m_selectionAnchor && m_selectionExtent && *m_selectionAnchor != *m_selectionExtent;
}

// The end is exclusive and the two points may come in either order. From row 10, column 5 to row
// 12, column 3, all of row 11 is selected and columns 0 to 2 of row 12.
bool TerminalEmulatorView::isSelected(qint64 row, int col) const
{
    if (!hasSelection())
        return false;
    const auto [start, end] = std::minmax(*m_selectionAnchor, *m_selectionExtent);
    const CellPosition position { row, col };
    return start <= position && position < end;
}

// A quick test that spares isSelected on other rows. It reads both ends unchecked, so hasSelection
// must be true first.
bool TerminalEmulatorView::isSelectedRow(qint64 row) const
{
    const auto [start, end] = std::minmax(*m_selectionAnchor, *m_selectionExtent);
    return row >= start.row && row <= end.row;
}

QString TerminalEmulatorView::selectedText() const
{
    if (!hasSelection())
        return {};
    const auto [start, end] = std::minmax(*m_selectionAnchor, *m_selectionExtent);
    const auto locked = lockedScreen();
    QStringList lines;
    for (qint64 row = start.row; row <= end.row; ++row) {
        const int from = row == start.row ? start.col : 0;
        const int to = row == end.row ? end.col : m_screen->cols();
        lines.append(m_screen->text(row, from, to));
    }
    return lines.join(QLatin1Char('\n'));
}

// Without a selection the clipboard keeps what it has.
void TerminalEmulatorView::copySelection()
{
    if (hasSelection() && onClipboardCopy)
        onClipboardCopy(selectedText().toUtf8());
}

void TerminalEmulatorView::pasteClipboard()
{
    paste(QGuiApplication::clipboard()->text());
}

// Does nothing on platforms without a separate selection clipboard.
void TerminalEmulatorView::pastePrimarySelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        paste(clipboard->text(QClipboard::Selection));
}

void TerminalEmulatorView::paste(const QString& text)
{
    if (text.isEmpty())
        return;
    sendTyped(m_shared->send([&](TerminalScreen& terminal) { terminal.paste(text); }));
    followOutput();
}

// Covers the history as well as the screen, not just the rows in view.
void TerminalEmulatorView::selectAll()
{
    const auto locked = lockedScreen();
    m_selectionAnchor = CellPosition { m_screen->firstRow(), 0 };
    m_selectionExtent = CellPosition { m_screen->screenTopRow() + m_screen->rows() - 1, m_screen->cols() };
    update();
}

// Entries are enabled by the state at creation, so a menu is made for each use. keyPressEvent
// handles the copy and paste keys itself.
QMenu* TerminalEmulatorView::createContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(tr("Copy"), this, &TerminalEmulatorView::copySelection);
    copy->setObjectName(QStringLiteral("terminalCopy"));
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copy->setEnabled(hasSelection());
    QAction* paste = menu->addAction(tr("Paste"), this, &TerminalEmulatorView::pasteClipboard);
    paste->setObjectName(QStringLiteral("terminalPaste"));
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    paste->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu->addSeparator();
    QAction* all = menu->addAction(tr("Select All"), this, &TerminalEmulatorView::selectAll);
    all->setObjectName(QStringLiteral("terminalSelectAll"));
    return menu;
}

void TerminalEmulatorView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    // popup returns at once, so the menu must delete itself; otherwise each one would stay until
    // the view is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void TerminalEmulatorView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::MiddleButton) {
        pastePrimarySelection();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selectionAnchor = cellAt(event->position().toPoint());
    // Equal ends count as no selection, so a press drops the old one.
    m_selectionExtent = m_selectionAnchor;
    m_isSelecting = true;
    update();
}

void TerminalEmulatorView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_isSelecting)
        return;
    m_selectionExtent = cellAt(event->position().toPoint());
    update();
}

void TerminalEmulatorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_isSelecting)
        return;
    m_isSelecting = false;
    m_selectionExtent = cellAt(event->position().toPoint());
    // A plain click leaves no selection behind; a drag offers its text for middle-click pasting.
    if (!hasSelection()) {
        m_selectionAnchor.reset();
        m_selectionExtent.reset();
    } else if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
    update();
}

// The cursor is a block with focus and an outline without it, so both focus events repaint.
void TerminalEmulatorView::focusInEvent(QFocusEvent*)
{
    update();
}

void TerminalEmulatorView::focusOutEvent(QFocusEvent*)
{
    update();
}

bool TerminalEmulatorView::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the program in the terminal
}

} // namespace zelvio
