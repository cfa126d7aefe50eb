// The emulator widget: what it draws, scrolling back, and repaint coalescing.

#include "sessions/terminal/terminal_emulator_view.h"
#include "terminal/terminal_screen.h"
#include "test_support.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QPaintEvent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Sends one wheel event straight to the widget. A positive angle scrolls back towards older lines,
// a negative one towards the newest.
void wheel(QWidget& widget, int angle)
{
    // The pixel delta is left null, so the angle is all the view has to go by. Angles come in
    // eighths of a degree: 120 is 15 degrees, one notch of a common wheel.
    QWheelEvent event(QPointF(10, 10), widget.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // `sendEvent` returns only after the widget has handled the event, so callers can check the
    // scroll position on the next line.
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(TerminalEmulatorView, DrawsIndexedColoursFromTheXtermPalette)
{
    TerminalEmulatorView view;
    view.setNativeColors(QColor(229, 229, 229), QColor(26, 26, 30));
    // Each sequence colours two blank cells: columns 0 and 1 by palette index, 2 and 3 by direct
    // colour, 4 and 5 by inverse. Blanks have no glyph, so the centre of a cell shows its
    // background alone.
    view.feed("\x1b[48;5;208m  \x1b[0m\x1b[48;2;10;20;30m  \x1b[0m\x1b[7m  ");
    const QImage image = view.grab().toImage();
    // The image is read at widget coordinates, which match its pixels at a device pixel ratio of
    // 1.
    auto cellColour = [&](int col) { return image.pixelColor(view.cellRect(0, col).center()); };
    // Index 208 lies in the 6x6x6 colour cube that starts at 16: 208 - 16 = 192 = 5 * 36 + 2 * 6 +
    // 0. Level 5 is 0xff, level 2 is 0x87 and level 0 is 0x00.
    EXPECT_EQ(cellColour(0), QColor(0xff, 0x87, 0x00));
    EXPECT_EQ(cellColour(2), QColor(10, 20, 30));
    EXPECT_EQ(cellColour(4), QColor(229, 229, 229)); // inverse
    // Column 8 was never written, so it shows the native background.
    EXPECT_EQ(cellColour(8), QColor(26, 26, 30));
    // The padding around the cells has the terminal's background, not the first cell's.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(26, 26, 30));
    // These two bounds keep the pixel read at (1, 1) outside the first cell; without padding it
    // would have shown the orange of column 0.
    EXPECT_GT(view.cellRect(0, 0).left(), 2);
    EXPECT_GT(view.cellRect(0, 0).top(), 2);
}

TEST(TerminalEmulatorView, DrawsTextInItsColourAndLinesUnderBlanks)
{
    TerminalEmulatorView view;
    view.setNativeColors(QColor(229, 229, 229), QColor(0, 0, 0));
    // The second row holds only spaces, so blue pixels there can come from the underline but from
    // no glyph.
    view.feed("\x1b[38;2;255;0;0mMMMMMMMM\x1b[0m\r\n\x1b[4;38;2;0;0;255m        \x1b[0m");
    const QImage image = view.grab().toImage();
    const int cellWidth = view.cellRect(0, 0).width();
    // Counts the pixels in the first eight cells of a row that satisfy the predicate. Each caller
    // passes its own lambda, hence the `auto` parameter.
    auto countPixels = [&](int row, auto isWanted) {
        int count = 0;
        const QRect first = view.cellRect(row, 0);
        for (int y = first.top(); y <= first.bottom(); ++y)
            for (int x = first.left(); x < first.left() + 8 * cellWidth; ++x)
                count += isWanted(image.pixelColor(x, y)) ? 1 : 0;
        return count;
    };
    // Colour limits instead of an exact match: the edges of a glyph are blended with the black
    // background, so few pixels need be pure red.
    EXPECT_GT(countPixels(0, [](const QColor& c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60; }), 8);
    // Eight underlined blanks: a line of at least eight cells' width.
    EXPECT_GE(countPixels(1, [](const QColor& c) { return c.blue() > 150 && c.red() < 60; }), 8 * cellWidth);
}

TEST(TerminalEmulatorView, WheelScrollsBackAndHoldsItsPlaceWhileOutputArrives)
{
    TerminalEmulatorView view;
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    // 200 lines are more than the screen holds, so there is scrollback to move through. Position
    // 1.0 is the newest output and 0.0 the oldest line.
    view.feed(lines);
    EXPECT_TRUE(view.isFollowingOutput());
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1.0);

    wheel(view, 120); // three lines back
    EXPECT_FALSE(view.isFollowingOutput());
    const double position = view.scrollPosition();
    EXPECT_LT(position, 1.0);

    view.feed("more\r\nand more\r\n");
    EXPECT_FALSE(view.isFollowingOutput());
    // The view stays on its lines while the scrollback below them grows, so its relative position
    // falls. With 100 lines of scrollback, for example, three lines back is 97/100; two more lines
    // make it 97/102.
    EXPECT_LT(view.scrollPosition(), position); // the same lines stay in view
    view.scrollTo(0.0);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 0.0);
    view.scrollTo(1.0);
    EXPECT_TRUE(view.isFollowingOutput());

    // Scrolls away again first: the view already follows after `scrollTo(1.0)`, so the key press
    // would otherwise prove nothing.
    wheel(view, 120);
    QTest::keyClick(&view, Qt::Key_A); // typing returns to the newest output
    EXPECT_TRUE(view.isFollowingOutput());
}

// Counts the paints of the view it watches and keeps the last painted region.
struct PaintCounter : QObject {
    int paints = 0;
    QRegion lastRegion;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastRegion = static_cast<QPaintEvent*>(event)->region();
        }
        // False passes the event on, so the view still paints; the filter only looks.
        return false;
    }
};

TEST(TerminalEmulatorView, PaintsAChangeAfterAQuietFrameAtOnceAndAFloodOncePerFrame)
{
    TerminalEmulatorView view;
    // No frame is ever due again within the test: what paints is the first change alone.
    view.setFrameInterval(std::chrono::hours(1));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Handles the events left over from showing the window before the counter is installed, so
    // that they do not count as paints of the echo.
    QCoreApplication::processEvents();
    // Declared after the view and so destroyed before it; Qt drops a destroyed filter object by
    // itself.
    PaintCounter counter;
    view.installEventFilter(&counter);
    // A key's echo after a quiet while: painted in the next pass of the event loop.
    view.feed("$ x");
    ASSERT_TRUE(zelvio::test::waitFor([&] { return counter.paints == 1; })) << "the echo waited for a frame";
    // Column 2 is the cell of the "x" in "$ x".
    EXPECT_TRUE(counter.lastRegion.contains(view.cellRect(0, 2).center()));
    for (int i = 0; i < 500; ++i)
        view.feed("chunk " + QByteArray::number(i) + "\r\n");
    // Gives the event loop several chances to deliver a repaint. Without these passes the count
    // would stay at 1 even if each chunk had asked for its own paint.
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1); // the flood waits for the next frame
}

TEST(TerminalEmulatorView, RepaintsADeferredFrameAndOnlyTheChangedRows)
{
    TerminalEmulatorView view;
    view.setFrameInterval(std::chrono::milliseconds(30));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    view.installEventFilter(&counter);
    view.feed("first\r\n");
    view.feed("second\r\n"); // within the frame interval of the first
    // The second line lands on row 1, so the wait ends only once a paint has covered that row.
    ASSERT_TRUE(zelvio::test::waitFor([&] { return counter.paints >= 1 && counter.lastRegion.contains(view.cellRect(1, 0).center()); }))
        << "the deferred frame never came";

    // A change on two rows far apart repaints those rows only.
    view.setFrameInterval(std::chrono::milliseconds(0));
    // Earlier paints are already in the counter, so the wait below compares with this value
    // instead of a fixed number.
    const int paints = counter.paints;
    // Cursor addresses in the sequence count from 1 and cell rows from 0: "2;1H" is row 1 and
    // "20;1H" is row 19. Row 10 lies between them and would be covered if the two changes were
    // merged into one bounding rectangle.
    view.feed("\x1b[2;1Hstatus\x1b[20;1Hprompt");
    ASSERT_TRUE(zelvio::test::waitFor([&] { return counter.paints > paints; }));
    EXPECT_TRUE(counter.lastRegion.contains(view.cellRect(1, 0).center()));
    EXPECT_TRUE(counter.lastRegion.contains(view.cellRect(19, 0).center()));
    EXPECT_FALSE(counter.lastRegion.contains(view.cellRect(10, 0).center()));
}

TEST(TerminalEmulatorView, ScrollBarShowsAndMovesTheScrollback)
{
    TerminalEmulatorView view;
    QScrollBar* bar = view.scrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0);
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    view.feed(lines);
    // `feed` alone need not have moved the bar yet, so the test runs the event loop until its
    // range has grown.
    ASSERT_TRUE(zelvio::test::waitFor([&] { return bar->maximum() > 100; })) << "the next frame sets the bar";
    EXPECT_EQ(bar->value(), bar->maximum());
    // The cells stop short of the bar: no text is drawn under it.
    EXPECT_LE(view.cellRect(0, view.cols() - 1).right(), bar->geometry().left());
    view.show();
    // `sizeForGrid` has to allow for the padding and the bar as well as the cells, or the grid
    // read back would come out smaller than 100 by 30. The view is shown first because Qt holds
    // back the resize event of a hidden widget.
    view.resize(view.sizeForGrid(100, 30));
    EXPECT_EQ(view.cols(), 100);
    EXPECT_EQ(view.rows(), 30);

    bar->setValue(0);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 0.0);
    wheel(view, -120);
    // One notch is three lines, and one step of the bar is one line: from 0 it goes to 3.
    EXPECT_EQ(bar->value(), 3); // the wheel moves the bar with the view
    bar->setValue(bar->maximum());
    EXPECT_TRUE(view.isFollowingOutput());
}

TEST(TerminalEmulatorView, SelectingSetsThePrimarySelectionAndTheMiddleButtonPastesIt)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only an X display has a primary selection; CTest runs this case again under Xvfb.
    if (!clipboard->supportsSelection()) {
        // Where the variable is set, a missing primary selection is a failure, so the run meant to
        // cover this case cannot pass by skipping it.
        if (qEnvironmentVariableIsSet("ZELVIO_EXPECT_PRIMARY_SELECTION"))
            FAIL() << "the display offers no primary selection";
        GTEST_SKIP() << "this platform has no primary selection";
    }
    TerminalEmulatorView view;
    QByteArray typed;
    view.onTypedInput = [&](const QByteArray& bytes) { typed += bytes; };
    view.feed("hello world");
    QTest::mousePress(&view, Qt::LeftButton, {}, view.cellRect(0, 0).topLeft() + QPoint(1, 2));
    // The pointer stops just inside the left edge of column 5, so the selection ends before that
    // cell: columns 0 to 4, "hello", without the space.
    QTest::mouseMove(&view, view.cellRect(0, 5).topLeft() + QPoint(1, 2));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, view.cellRect(0, 5).topLeft() + QPoint(1, 2));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("hello"));
    EXPECT_TRUE(typed.isEmpty());

    // The two clipboards get different texts, so the bytes typed show which one the middle button
    // read.
    clipboard->setText(QStringLiteral("ls -l"), QClipboard::Selection);
    clipboard->setText(QStringLiteral("not this"), QClipboard::Clipboard);
    QTest::mouseClick(&view, Qt::MiddleButton, {}, view.cellRect(1, 1).center());
    // The program never turned bracketed paste on, so the text arrives without paste markers.
    EXPECT_EQ(typed, QByteArray("ls -l"));
}

TEST(TerminalEmulatorView, ContextMenuCopiesPastesAndSelectsAll)
{
    TerminalEmulatorView view;
    QByteArray typed;
    QByteArray copied;
    view.onTypedInput = [&](const QByteArray& bytes) { typed += bytes; };
    view.onClipboardCopy = [&](const QByteArray& bytes) { copied = bytes; };
    view.feed("first line\r\nsecond line");
    QGuiApplication::clipboard()->setText(QStringLiteral("echo hi"));

    // The caller owns the menu. It is never opened; its actions are triggered directly.
    std::unique_ptr<QMenu> menu(view.createContextMenu());
    // Finds entries by object name, so the visible wording can change freely. `menu` is captured
    // by reference, so after the `reset` below the same lambda searches the new menu.
    auto action = [&](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    ASSERT_NE(action("terminalCopy"), nullptr);
    EXPECT_FALSE(action("terminalCopy")->isEnabled()); // nothing selected yet
    action("terminalSelectAll")->trigger();
    // Trimmed, so blank space selected around the text does not matter.
    EXPECT_EQ(view.selectedText().trimmed(), QStringLiteral("first line\nsecond line"));

    // A fresh menu is built after the selection, and its Copy entry is enabled this time.
    menu.reset(view.createContextMenu());
    ASSERT_TRUE(action("terminalCopy")->isEnabled());
    action("terminalCopy")->trigger();
    EXPECT_EQ(copied.trimmed(), QByteArray("first line\nsecond line"));
    action("terminalPaste")->trigger();
    EXPECT_EQ(typed, QByteArray("echo hi"));
}

} // namespace
