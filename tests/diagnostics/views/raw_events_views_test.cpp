/*
 * Tests the viewers of the raw event log through their widgets and their shared model. Events go
 * into a RawEventLogger; RawEventsModel turns them into filtered rows for RawEventsView, while
 * RawEventsCompactSection shows the latest ones in a card and can open the full viewer. Clearing
 * from either widget empties the log itself, not just the display. The card redraws later than the
 * log changes, so its tests wait for redraws before they read it.
 */
#include "core/raw_event_logger.h"
#include "diagnostics/views/raw_events_compact_section.h"
#include "diagnostics/views/raw_events_model.h"
#include "diagnostics/views/raw_events_view.h"
#include "redraw_wait.h"
#include "test_printers.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zelvio;
using Source = RawEvent::EventSource;

namespace {

// Starts each test with five events that differ in source, type and content, so that a filter can
// match one field and miss the others. The last one carries markup, for the test that it is shown
// as text.
class RawEventsViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        log.log(Source::claudeCode, QStringLiteral("PreToolUse"), QStringLiteral("{\"tool_name\": \"Bash\"}"));
        log.log(Source::openCode, QStringLiteral("message.part.updated"), QStringLiteral("type: TOOL call"));
        log.log(Source::openCode, QStringLiteral("session.status"), QStringLiteral("busy"));
        log.log(Source::system, QStringLiteral("Claude restarted"), QString());
        log.log(Source::claudeCode, QStringLiteral("Stop"), QStringLiteral("<b>bold</b><img src=file:///etc/passwd>"));
    }

    // Reads the types through the model, so the result holds only the rows that pass the current
    // filter, in display order.
    QStringList shownTypes(const RawEventsModel& model)
    {
        QStringList types;
        for (int row = 0; row < model.rowCount(); ++row)
            types << model.eventAt(row)->type;
        return types;
    }

    RawEventLogger log;
};

} // namespace

TEST_F(RawEventsViewTest, SourceAndSearchFilterTypeAndContentWhateverTheCase)
{
    RawEventsView view(&log);
    EXPECT_EQ(view.model()->rowCount(), 5);
    view.selectSource(Source::openCode);
    // Both filters must match. The remaining row is found through "TOOL" in its content, which
    // also shows that case does not matter; "PreToolUse" would match the text but has the wrong
    // source.
    view.setSearchText(QStringLiteral("tool"));
    EXPECT_EQ(shownTypes(*view.model()), QStringList { "message.part.updated" });
    EXPECT_EQ(view.countText(), "1 events");

    view.selectSource(std::nullopt);
    view.setSearchText(QStringLiteral("Claude"));   // the source badge is not searched
    EXPECT_EQ(shownTypes(*view.model()), QStringList { "Claude restarted" });
    // The search text is still set. Neither event from this source has "Claude" in its type or
    // content, so no row is left.
    view.selectSource(Source::claudeCode);
    EXPECT_EQ(view.model()->rowCount(), 0);
    EXPECT_EQ(view.countText(), "0 events");
}

TEST_F(RawEventsViewTest, CopyTakesTheWholeLogAndClearEmptiesIt)
{
    RawEventsView view(&log);
    // Narrows the view to one row, so that copying the rows on display would differ from copying
    // the whole log.
    view.setSearchText(QStringLiteral("busy"));
    view.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), log.exportText());
    view.findChild<QToolButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_TRUE(log.events().isEmpty());
    EXPECT_EQ(view.model()->rowCount(), 0);
    EXPECT_EQ(view.countText(), "0 events");
    // With an empty log the copy still goes through and replaces the earlier text with an empty
    // one.
    view.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST_F(RawEventsViewTest, ClearSearchButtonShowsOnlyWithText)
{
    RawEventsView view(&log);
    // A child widget counts as visible only when its window is shown, so without this call the
    // button would read as hidden in every state.
    view.show();
    auto* clear = view.findChild<QToolButton*>(QStringLiteral("clearSearchButton"));
    EXPECT_FALSE(clear->isVisible());
    view.setSearchText(QStringLiteral("x"));
    EXPECT_TRUE(clear->isVisible());
    // The click also clears the filter, which brings all five rows back.
    clear->click();
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(view.model()->rowCount(), 5);
}

TEST_F(RawEventsViewTest, ExpandedRowShowsTheWholeContentAsPlainText)
{
    RawEventsView view(&log);
    // The list needs a real size and has to be shown before visualRect gives a place to click.
    view.resize(600, 450);
    view.show();
    const QModelIndex last = view.model()->index(4);
    const QRect rect = view.list()->visualRect(last);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, rect.center());
    auto* content = view.list()->findChild<QPlainTextEdit*>(QStringLiteral("expandedContent"));
    ASSERT_NE(content, nullptr);
    // If the content were read as rich text, the tags would be gone from the plain text. Getting
    // them back unchanged shows that they were never interpreted.
    EXPECT_EQ(content->toPlainText(), "<b>bold</b><img src=file:///etc/passwd>");
    EXPECT_TRUE(content->isReadOnly());
    // The rectangle is asked for again because expanding can change it. The click goes near the
    // top left corner, on the row itself and not on the text embedded in it, and collapses the
    // row.
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(last).topLeft() + QPoint(8, 6));
    EXPECT_FALSE(view.model()->isExpanded(last));
}

TEST(RawEventsModel, PreviewCutsAfterAHundredCharacters)
{
    // Exactly 100 characters stay as they are. One more is cut to 100 and gets three dots.
    EXPECT_EQ(RawEventsModel::preview(QString(100, 'a')), QString(100, 'a'));
    EXPECT_EQ(RawEventsModel::preview(QString(101, 'a')), QString(100, 'a') + "...");
}

TEST(RawEventsModel, GrowingAndTrimmingLogKeepsRowsInsteadOfResetting)
{
    RawEventLogger log;
    // Fills the log to its limit of 200 records, so that the next one pushes out the oldest.
    for (int i = 0; i < 200; ++i)
        log.log(Source::claudeCode, QString::number(i), {});
    RawEventsModel model(&log);
    int resets = 0;
    // A reset would make an attached view lose its selection and scroll position, so the test
    // counts them. The change has to arrive as removed and inserted rows instead.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    model.toggleExpanded(model.index(199));
    log.log(Source::claudeCode, QStringLiteral("200"), {});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(model.rowCount(), 200);
    EXPECT_EQ(model.eventAt(0)->type, "1");
    EXPECT_EQ(model.eventAt(199)->type, "200");
    // Record "199" was expanded at row 199. Dropping record "0" moves it to row 198, and the
    // expansion has to follow the record, not the row number.
    EXPECT_TRUE(model.isExpanded(model.index(198)));   // the expanded row moved up with its record
}

TEST(RawEventsViewAutoScroll, FollowsNewEventsOnlyWhileOnAndSomethingMatches)
{
    RawEventLogger log;
    RawEventsView view(&log);
    view.resize(600, 300);
    view.show();
    // Far more rows than fit into 300 pixels, so the bar has a range to move in and must have
    // followed to its end.
    for (int i = 0; i < 100; ++i)
        log.log(Source::claudeCode, QStringLiteral("event %1").arg(i), {});
    QScrollBar* bar = view.list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    view.setSearchText(QStringLiteral("nothing matches"));
    // The next event does not pass the filter. It adds no row, so the view has no reason to
    // scroll.
    bar->setValue(0);
    log.log(Source::claudeCode, QStringLiteral("event 100"), {});
    EXPECT_EQ(bar->value(), 0);

    view.setSearchText(QString());
    // With the filter gone the next event does add a row; only the switched-off setting keeps the
    // bar at the top.
    view.setAutoScroll(false);
    bar->setValue(0);
    log.log(Source::claudeCode, QStringLiteral("event 101"), {});
    EXPECT_EQ(bar->value(), 0);
}

TEST(RawEventsCompactSection, ShowsTheLastEightAndDrivesTheLog)
{
    RawEventLogger log;
    RawEventsCompactSection section(&log);
    section.show();
    auto* count = section.findChild<QLabel*>(QStringLiteral("countLabel"));
    EXPECT_EQ(count->text(), "0 events");
    EXPECT_TRUE(section.shownTypes().isEmpty());

    for (int i = 1; i <= 3; ++i)
        log.log(Source::claudeCode, QString::number(i), {});
    // Labels are brought up to date by a later redraw and not inside log(), so reading them right
    // after the loop would show old texts.
    ASSERT_TRUE(test::waitForRedraws(section));
    EXPECT_EQ(section.shownTypes(), (QStringList { "1", "2", "3" }));
    // A flood of records redraws the lines it has; it does not make new ones for each record.
    const QList<QPointer<QLabel>> lines = [&] {
        // A QPointer turns null when its label is deleted. Holding the labels this way lets the
        // check after the flood tell reused lines from lines that were replaced.
        QList<QPointer<QLabel>> labels;
        for (QLabel* label : section.findChildren<QLabel*>(QStringLiteral("recordType")))
            labels.append(label);
        return labels;
    }();
    // Brings the log to 200 records in one go. Only the last eight are listed, 193 to 200, while
    // the counter shows them all.
    for (int i = 4; i <= 200; ++i)
        log.log(Source::claudeCode, QString::number(i), {});
    ASSERT_TRUE(test::waitForRedraws(section));
    EXPECT_EQ(section.shownTypes(), (QStringList { "193", "194", "195", "196", "197", "198", "199", "200" }));
    EXPECT_EQ(count->text(), "200 events");
    for (const QPointer<QLabel>& line : lines)
        EXPECT_FALSE(line.isNull()) << "a record line was made again";

    auto* recording = section.findChild<QToolButton*>(QStringLiteral("recordingSwitch"));
    // The records above arrived while the switch was off, so it does not decide whether log()
    // stores an event. It reflects isActive and changes it.
    EXPECT_EQ(recording->text(), "OFF");
    recording->click();
    EXPECT_TRUE(log.isActive());
    EXPECT_EQ(recording->text(), "REC");
    EXPECT_EQ(section.borderColor().red(), 255);

    section.findChild<QToolButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_TRUE(log.events().isEmpty());
    // Clearing drops the records but leaves recording on. The log is empty at once; the card
    // follows with its next redraw.
    EXPECT_TRUE(log.isActive());
    ASSERT_TRUE(test::waitForRedraws(section));
    EXPECT_EQ(count->text(), "0 events");
    EXPECT_TRUE(section.shownTypes().isEmpty());

}

TEST(RawEventsCompactSection, TheFullViewerOpensInsideTheWindow)
{
    // The card sits at the bottom of the side panel, on the window's trailing edge.
    const struct {
        // Size of the window and the size the viewer should take in it. The viewer wants 600 by
        // 450 and gives up height when the window is lower: at 320 it becomes 600 by 320.
        QSize window;
        QSize viewer;
    } cases[] = {
        { { 1000, 800 }, { 600, 450 } },
        { { 1000, 320 }, { 600, 320 } },   // a low window: the viewer is shortened
    };
    for (const auto& c : cases) {
        // Declared before the window so that it outlives the section, which the window owns
        // through its layout and which holds a pointer to the log.
        RawEventLogger log;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The stretch takes the free height and pushes the card to the bottom, and the alignment
        // puts it on the right edge.
        layout->addStretch();
        auto* section = new RawEventsCompactSection(&log);
        layout->addWidget(section, 0, Qt::AlignRight);
        // The offset from the screen's origin makes window and screen coordinates differ, so
        // mixing them up would fail the checks below.
        window.setGeometry(QRect(QPoint(50, 40), c.window));
        window.show();
        section->findChild<QToolButton*>(QStringLiteral("fullViewButton"))->click();
        ASSERT_TRUE(section->isShowingFullRawEvents());
        // The viewer's geometry is compared directly with that of the window, so both have to be
        // in screen coordinates.
        const QRect viewer = section->fullViewer()->geometry();
        EXPECT_EQ(viewer.size(), c.viewer);
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        };
        EXPECT_TRUE(window.geometry().contains(viewer)) << "viewer " << text(viewer) << " window " << text(window.geometry());
        // The viewer's right edge may not pass the card's left edge, so the card stays uncovered.
        EXPECT_LE(viewer.right(), section->mapToGlobal(QPoint(0, 0)).x()) << "it opens on the card's leading side";
    }
}
