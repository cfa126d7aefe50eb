// The emulator widget: what it draws, scrolling back, and repaint coalescing.

#include "sessions/terminal/terminal_emulator_view.h"
#include "sessions/terminal/terminal_screen.h"

#include <QImage>
#include <QPaintEvent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

void wheel(QWidget& widget, int angle)
{
    QWheelEvent event(QPointF(10, 10), widget.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(TerminalEmulatorView, DrawsIndexedColoursFromTheXtermPalette)
{
    TerminalEmulatorView view;
    view.setNativeColors(QColor(229, 229, 229), QColor(26, 26, 30));
    view.feed("\x1b[48;5;208m  \x1b[0m\x1b[48;2;10;20;30m  \x1b[0m\x1b[7m  ");
    const QImage image = view.grab().toImage();
    const int cellWidth = view.width() / view.cols();
    const int y = 3;
    EXPECT_EQ(image.pixelColor(cellWidth / 2, y), QColor(0xff, 0x87, 0x00));
    EXPECT_EQ(image.pixelColor(cellWidth * 2 + cellWidth / 2, y), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(cellWidth * 4 + cellWidth / 2, y), QColor(229, 229, 229)); // inverse
    EXPECT_EQ(image.pixelColor(cellWidth * 8 + cellWidth / 2, y), QColor(26, 26, 30));
}

TEST(TerminalEmulatorView, DrawsTextInItsColourAndLinesUnderBlanks)
{
    TerminalEmulatorView view;
    view.setNativeColors(QColor(229, 229, 229), QColor(0, 0, 0));
    view.feed("\x1b[38;2;255;0;0mMMMMMMMM\x1b[0m\r\n\x1b[4;38;2;0;0;255m        \x1b[0m");
    const QImage image = view.grab().toImage();
    const int cellWidth = view.width() / view.cols();
    const int rowHeight = view.height() / view.rows();
    auto countPixels = [&](int row, auto isWanted) {
        int count = 0;
        for (int y = row * rowHeight; y < (row + 1) * rowHeight; ++y)
            for (int x = 0; x < 8 * cellWidth; ++x)
                count += isWanted(image.pixelColor(x, y)) ? 1 : 0;
        return count;
    };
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
    view.feed(lines);
    EXPECT_TRUE(view.isFollowingOutput());
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1.0);

    wheel(view, 120); // three lines back
    EXPECT_FALSE(view.isFollowingOutput());
    const double position = view.scrollPosition();
    EXPECT_LT(position, 1.0);

    view.feed("more\r\nand more\r\n");
    EXPECT_FALSE(view.isFollowingOutput());
    EXPECT_LT(view.scrollPosition(), position); // the same lines stay in view
    view.scrollTo(0.0);
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 0.0);
    view.scrollTo(1.0);
    EXPECT_TRUE(view.isFollowingOutput());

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
        return false;
    }
};

TEST(TerminalEmulatorView, RepaintsOncePerFrameAndOnlyTheChangedRows)
{
    TerminalEmulatorView view;
    view.setFrameInterval(std::chrono::milliseconds(50));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(20);
    PaintCounter counter;
    view.installEventFilter(&counter);
    for (int i = 0; i < 500; ++i)
        view.feed("chunk " + QByteArray::number(i) + "\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0); // nothing is painted before the frame is due
    QTest::qWait(120);
    EXPECT_EQ(counter.paints, 1);

    // A change on two rows far apart repaints those rows only.
    const int rowHeight = view.height() / view.rows();
    view.feed("\x1b[2;1Hstatus\x1b[20;1Hprompt");
    QTest::qWait(120);
    ASSERT_EQ(counter.paints, 2);
    EXPECT_TRUE(counter.lastRegion.contains(QPoint(5, rowHeight + rowHeight / 2)));
    EXPECT_TRUE(counter.lastRegion.contains(QPoint(5, 19 * rowHeight + rowHeight / 2)));
    EXPECT_FALSE(counter.lastRegion.contains(QPoint(5, 10 * rowHeight + rowHeight / 2)));
}

} // namespace
