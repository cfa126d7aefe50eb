// The level meter: how a level becomes four bar heights, when the bars move at all, and
// where the bars are drawn for both sizes.

#include "ui/session/vu_meter_view.h"

#include "state/audio_level_state.h"

#include <QTest>
#include <gtest/gtest.h>
#include <cmath>

using namespace zelvio;

namespace {

using History = std::array<double, VUMeterView::barCount>;

// A meter whose random factors are the ends of their ranges, chosen by the test.
struct MeterWithFactors {
    // Starts active at level 0, so the first level above zero counts as a change and draws.
    explicit MeterWithFactors(bool takeHighEnd) : meter(0.0f, true, VUMeterView::Size::Compact, Qt::white)
    {
        meter.randomFactor = [takeHighEnd](double lo, double hi) { return takeHighEnd ? hi : lo; };
    }
    VUMeterView meter;
};

} // namespace

TEST(VUMeterView, LevelsScaleEachBarWithinItsOwnRange)
{
    struct Case {
        float level;
        bool highEnd;
        History expected;
    };
    // The outer bars take a factor from 0.4 to 1 and the inner ones from 0.5 to 1, times the
    // level. At 0.5 the low ends give 0.5 × 0.4 = 0.2 and 0.5 × 0.5 = 0.25. A level that is not a
    // number ends up as full height.
    const Case cases[] = {
        { 1.0f, true, { 1.0, 1.0, 1.0, 1.0 } },
        { 1.0f, false, { 0.4, 0.5, 0.5, 0.4 } },
        { 3.0f, false, { 0.4, 0.5, 0.5, 0.4 } },  // above 1 counts as 1
        { 0.5f, false, { 0.2, 0.25, 0.25, 0.2 } },
        { 0.5f, true, { 0.5, 0.5, 0.5, 0.5 } },
        { std::nanf(""), true, { 1.0, 1.0, 1.0, 1.0 } },
    };
    for (const Case& c : cases) {
        // Every case needs a new meter: an unchanged level is ignored, so two cases in a row with
        // level 1 would leave the second with the first one's bars.
        MeterWithFactors m(c.highEnd);
        m.meter.setAudioLevel(c.level);
        for (int i = 0; i < VUMeterView::barCount; ++i)
            EXPECT_NEAR(m.meter.levelHistory()[i], c.expected[i], 1e-6) << "level " << c.level << " bar " << i;
    }
}

TEST(VUMeterView, QuietLevelsDropEveryBarAndTheFloatNearestFiveHundredthsDoesNot)
{
    MeterWithFactors m(true);
    // The bars are raised first, so that the drop to zero further down is a real change.
    m.meter.setAudioLevel(0.8f);
    m.meter.setAudioLevel(0.05f);
    // 0.05f widened is 0.0500000007..., just above the threshold.
    EXPECT_GT(m.meter.levelHistory()[0], 0.0);
    m.meter.setAudioLevel(0.04f);
    EXPECT_EQ(m.meter.levelHistory(), (History { 0, 0, 0, 0 }));
    m.meter.setAudioLevel(0.0f);
    EXPECT_EQ(m.meter.levelHistory(), (History { 0, 0, 0, 0 }));
}

TEST(VUMeterView, RealFactorsStayInTheirRangesAndDrawAfreshForEveryBar)
{
    // No factor function is set here, so the meter's own random source is under test.
    VUMeterView meter(0.0f, true, VUMeterView::Size::Regular, Qt::white);
    bool sawDifferentBars = false;
    for (int round = 0; round < 200; ++round) {
        // The level alternates because repeating it would draw nothing and the rounds would check
        // the same bars again.
        meter.setAudioLevel(round % 2 ? 1.0f : 0.9f);
        const History& h = meter.levelHistory();
        // The meter receives a float, and 0.9f widened is slightly less than 0.9, so the bounds
        // start from the widened value.
        const double c = round % 2 ? 1.0 : double(0.9f);
        for (int i : { 0, 3 }) {
            EXPECT_GE(h[i], 0.4 * c - 1e-9);
            EXPECT_LE(h[i], std::min(c, 1.0));
        }
        for (int i : { 1, 2 }) {
            EXPECT_GE(h[i], 0.5 * c - 1e-9);
            EXPECT_LE(h[i], std::min(c, 1.0));
        }
        // The two inner bars share a range and a level. If one factor were used for both they
        // would be equal in all 200 rounds, so a single difference proves separate draws.
        sawDifferentBars = sawDifferentBars || h[1] != h[2];
    }
    EXPECT_TRUE(sawDifferentBars);
}

TEST(VUMeterView, UnchangedOrInactiveLevelsLeaveTheBarsAlone)
{
    int draws = 0;
    VUMeterView meter(0.0f, true, VUMeterView::Size::Compact, Qt::white);
    meter.randomFactor = [&draws](double, double hi) {
        ++draws;
        return hi;
    };
    meter.setAudioLevel(0.6f);
    // One factor is drawn per bar, so one accepted level adds four.
    EXPECT_EQ(draws, 4);
    meter.setAudioLevel(0.6f);
    EXPECT_EQ(draws, 4) << "the same level twice is no change";

    meter.setActive(false);
    EXPECT_EQ(meter.levelHistory(), (History { 0, 0, 0, 0 })) << "turning inactive shrinks the bars to zero";
    // A level that arrives while inactive is not drawn: the count stays at 4 and the bars stay
    // down.
    meter.setAudioLevel(0.9f);
    EXPECT_EQ(draws, 4);
    EXPECT_EQ(meter.levelHistory(), (History { 0, 0, 0, 0 }));
    meter.setActive(true);
    EXPECT_EQ(meter.levelHistory(), (History { 0, 0, 0, 0 })) << "turning active waits for the next level";
    // This level differs from both 0.6 and 0.9, so it counts as a change whichever of them the
    // meter last remembered.
    meter.setAudioLevel(0.7f);
    EXPECT_NEAR(meter.levelHistory()[0], 0.7, 1e-6);
}

TEST(VUMeterView, BarsAreCentredAndGrowBothWays)
{
    using Size = VUMeterView::Size;
    // Compact bars are 3 wide with gaps of 2, so four take 4 × 3 + 3 × 2 = 18 and start at 0, 5,
    // 10 and 15. A bar at zero keeps a height of 4, centred in 22 at (22 - 4) / 2 = 9.
    const auto compactLow = VUMeterView::barRects(Size::Compact, { 0, 0, 0, 0 }, QSizeF(18, 22));
    EXPECT_EQ(compactLow[0], QRectF(0, 9, 3, 4));
    EXPECT_EQ(compactLow[3].x(), 15);
    const auto compactHigh = VUMeterView::barRects(Size::Compact, { 1, 1, 1, 1 }, QSizeF(18, 22));
    EXPECT_EQ(compactHigh[1], QRectF(5, 0, 3, 22));
    // Regular bars are 4 wide with gaps of 3, which makes 4 × 4 + 3 × 3 = 25. Heights run from 5
    // to 18, so a resting bar starts at (18 - 5) / 2 = 6.5.
    const auto regular = VUMeterView::barRects(Size::Regular, { 0, 1, 0, 0 }, QSizeF(25, 18));
    EXPECT_EQ(regular[0], QRectF(0, 6.5, 4, 5));
    EXPECT_EQ(regular[1], QRectF(7, 0, 4, 18));
    EXPECT_EQ(regular[3].x(), 21);
    // Spare width is split evenly on both sides: (30 - 18) / 2 = 6.
    EXPECT_EQ(VUMeterView::barRects(Size::Compact, { 0, 0, 0, 0 }, QSizeF(30, 22))[0].x(), 6);
}

TEST(VUMeterContainer, FollowsTheSharedLevelHolder)
{
    AudioLevelState levels;
    levels.setThrottleInterval(std::chrono::milliseconds(0));
    VUMeterContainer container(&levels, true);
    container.meter()->randomFactor = [](double, double hi) { return hi; };
    EXPECT_EQ(container.height(), 22);
    levels.setLevel(0.8f);
    EXPECT_NEAR(container.meter()->levelHistory()[2], 0.8, 1e-6);
    // With the throttle interval at zero, an offered level gets through as promptly as a set one.
    levels.offerLevel(0.3f);
    EXPECT_NEAR(container.meter()->levelHistory()[0], 0.3, 1e-6);
    container.setActive(false);
    levels.setLevel(0.9f);
    EXPECT_EQ(container.meter()->levelHistory(), (History { 0, 0, 0, 0 }));
}
