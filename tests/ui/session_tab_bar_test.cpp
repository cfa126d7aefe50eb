// The session tab bar: which buttons show, their badges, the binding to the host's tab and
// the hidden five-click gesture that reveals the debug button.

#include "ui/session/session_tab_bar.h"

#include "ui/style/symbol_button.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Stands in for the bar's host: it holds the selected tab, which the bar reads and writes through
// two callbacks, and a clock that moves only when a test sets nowMs. Tests build a bar with
// makeBar, click its buttons or give it new inputs, then check the bar and these fields.
class TabBarTest : public ::testing::Test {
protected:
    // The callbacks and the clock capture the fixture, so a bar must not outlive its test. Several
    // bars made in one test share the same selection, write count and time.
    std::unique_ptr<SharedSessionTabBar> makeBar(SharedSessionTabBar::Inputs inputs)
    {
        auto bar = std::make_unique<SharedSessionTabBar>([this] { return selected; }, [this](SessionTab tab) {
            selected = tab;
            ++writes;
        }, std::move(inputs));
        bar->clock = [this] { return base.addMSecs(nowMs); };
        // A child widget reports isVisible() only when its parents are shown too, so without this
        // each visibility check would see false.
        bar->show();
        return bar;
    }

    SessionTab selected = SessionTab::Agent;
    // Counts calls of the setter, not changes of the tab: writing the same tab again counts as
    // well.
    int writes = 0;
    qint64 nowMs = 0;
    // An arbitrary fixed instant; only the distance between clicks matters.
    QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

} // namespace

TEST_F(TabBarTest, ShowsTheTabsThatAreNotHiddenInOrder)
{
    auto bar = makeBar({});
    EXPECT_EQ(bar->shownTabs(), (QList<SessionTab> { SessionTab::Agent, SessionTab::Shell, SessionTab::Tasks, SessionTab::Git }));
    SharedSessionTabBar::Inputs hidden;
    hidden.hiddenTabs = { SessionTab::Git };
    // A count on the hidden tab proves that hiding wins over the badge.
    hidden.badgeCounts = { { SessionTab::Git, 4 } };
    bar->setInputs(hidden);
    EXPECT_EQ(bar->shownTabs(), (QList<SessionTab> { SessionTab::Agent, SessionTab::Shell, SessionTab::Tasks }));
    EXPECT_FALSE(bar->tabButton(SessionTab::Git)->isVisible());
    EXPECT_EQ(bar->badgeText(SessionTab::Git), QString()) << "a hidden tab shows no badge";
    EXPECT_EQ(bar->tabButton(SessionTab::Shell)->toolTip(), QStringLiteral("Shell"));
}

TEST_F(TabBarTest, BadgesShowCountsUpToNinetyNineOnTabsNotSelected)
{
    // Zero and negative counts give no badge, and 150 is cut to "99" without a plus sign.
    const QList<QPair<int, QString>> cases { { 0, "" }, { -3, "" }, { 1, "1" }, { 99, "99" }, { 150, "99" } };
    for (const auto& [count, text] : cases) {
        SharedSessionTabBar::Inputs inputs;
        inputs.badgeCounts = { { SessionTab::Tasks, count } };
        auto bar = makeBar(inputs);
        EXPECT_EQ(bar->badgeText(SessionTab::Tasks), text) << count;
        EXPECT_EQ(bar->badgeText(SessionTab::Git), QString()) << "no entry, no badge";
    }
    SharedSessionTabBar::Inputs inputs;
    inputs.badgeCounts = { { SessionTab::Tasks, 3 } };
    auto bar = makeBar(inputs);
    // Three clicks follow: Tasks, Agent, Agent again. The bars in the loop above were never
    // clicked, so writes goes from 0 to 3, the last one for a tab that was already selected.
    QTest::mouseClick(bar->tabButton(SessionTab::Tasks), Qt::LeftButton);
    EXPECT_EQ(selected, SessionTab::Tasks);
    EXPECT_EQ(bar->badgeText(SessionTab::Tasks), QString()) << "the selected tab shows no badge";
    QTest::mouseClick(bar->tabButton(SessionTab::Agent), Qt::LeftButton);
    // The count was only held back while its tab was selected; it returns without new inputs.
    EXPECT_EQ(bar->badgeText(SessionTab::Tasks), QStringLiteral("3"));
    QTest::mouseClick(bar->tabButton(SessionTab::Agent), Qt::LeftButton);
    EXPECT_EQ(writes, 3) << "clicking the selected tab writes it again";
}

TEST_F(TabBarTest, FiveClicksWithinThreeSecondsRevealTheDebugButton)
{
    struct Case {
        QList<qint64> clicksMs;
        bool unlocks;
    };
    // In the first case the fifth click comes at 2900 ms, when the first is 2900 ms old and still
    // counts. In the second the click at 0 has dropped out by 3000, so at 3500 only those at 1000,
    // 2000, 3000 and 3500 remain: four. The third never reaches five.
    const Case cases[] = {
        { { 0, 500, 1000, 1500, 2900 }, true },
        { { 0, 1000, 2000, 3000, 3500 }, false },  // the first is exactly 3.0 s old at 3.0 s
        { { 0, 100, 200, 300 }, false },
    };
    for (const Case& c : cases) {
        int debugTaps = 0;
        SharedSessionTabBar::Inputs inputs;
        inputs.onDebugTapped = [&debugTaps] { ++debugTaps; };
        // A new bar for each case, so no taps carry over when the time jumps back to 0.
        auto bar = makeBar(inputs);
        ASSERT_TRUE(bar->debugTapSquare()->isVisible());
        EXPECT_FALSE(bar->debugButton()->isVisible());
        for (const qint64 at : c.clicksMs) {
            // Set before the click, because the bar asks its clock when the tap arrives.
            nowMs = at;
            QTest::mouseClick(bar->debugTapSquare(), Qt::LeftButton);
        }
        EXPECT_EQ(bar->isDebugUnlocked(), c.unlocks);
        EXPECT_EQ(bar->debugButton()->isVisible(), c.unlocks);
        EXPECT_EQ(bar->debugTapSquare()->isVisible(), !c.unlocks);
        if (c.unlocks) {
            // Unlocking uses up the collected taps.
            EXPECT_EQ(bar->pendingTapCount(), 0);
            QTest::mouseClick(bar->debugButton(), Qt::LeftButton);
            EXPECT_EQ(debugTaps, 1);
        }
        EXPECT_EQ(debugTaps, c.unlocks ? 1 : 0) << "the square itself never calls the host";
    }
}

TEST_F(TabBarTest, AnActivePanelShowsItsButtonOnALockedBar)
{
    int debugTaps = 0;
    SharedSessionTabBar::Inputs inputs;
    inputs.onDebugTapped = [&debugTaps] { ++debugTaps; };
    inputs.isDebugActive = true;
    auto bar = makeBar(inputs);
    EXPECT_TRUE(bar->debugButton()->isVisible());
    EXPECT_EQ(bar->debugButton()->symbol(), QStringLiteral("ladybug.fill"));
    QTest::mouseClick(bar->debugButton(), Qt::LeftButton);
    EXPECT_EQ(debugTaps, 1);
    // Being shown for an active panel isn't an unlock, and clicking the button doesn't make it
    // one. Once the panel is inactive the tap square takes the place back.
    EXPECT_FALSE(bar->isDebugUnlocked());
    inputs.isDebugActive = false;
    bar->setInputs(inputs);
    EXPECT_TRUE(bar->debugTapSquare()->isVisible());
}

TEST_F(TabBarTest, WithoutCallbacksTheFootSlotsAreAbsent)
{
    auto bar = makeBar({});
    EXPECT_FALSE(bar->debugButton()->isVisible());
    EXPECT_FALSE(bar->debugTapSquare()->isVisible());
    EXPECT_FALSE(bar->tipsButton()->isVisible());
    // Calls the tap handler directly, as the hidden square can't be clicked. Six taps at a
    // standing clock are more than the five that would unlock a bar with a debug action.
    for (int i = 0; i < 6; ++i)
        bar->registerDebugTap();
    EXPECT_FALSE(bar->debugButton()->isVisible()) << "nothing unlocks a bar without a debug action";

    int tips = 0;
    SharedSessionTabBar::Inputs inputs;
    inputs.onTipsTapped = [&tips] { ++tips; };
    // The callback arrives on a living bar, so the tips button must appear through setInputs too.
    bar->setInputs(inputs);
    QTest::mouseClick(bar->tipsButton(), Qt::LeftButton);
    EXPECT_EQ(tips, 1);
}
