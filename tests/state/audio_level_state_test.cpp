#include "state/audio_level_state.h"

#include "test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

TEST(AudioLevelState, EqualLevelNotifiesOnce)
{
    AudioLevelState state;
    QSignalSpy spy(&state, &AudioLevelState::levelChanged);
    state.setLevel(0.5f);
    state.setLevel(0.5f);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FLOAT_EQ(AudioLevelState::shared().level(), 0.0f);
    EXPECT_EQ(&AudioLevelState::shared(), &AudioLevelState::shared());
}

// A burst of measurements within one interval reaches observers twice: the first at once,
// the latest when the interval ends. The values in between never do.
TEST(AudioLevelState, ThrottleDeliversTheFirstThenTheLatestOfEachInterval)
{
    AudioLevelState state;
    state.setThrottleInterval(40ms);
    QList<float> seen;
    QObject::connect(&state, &AudioLevelState::levelChanged, [&] { seen.append(state.level()); });

    for (int i = 1; i <= 50; ++i)
        state.offerLevel(i / 100.0f);
    EXPECT_EQ(seen, QList<float> { 0.01f });

    ASSERT_TRUE(zelvio::test::waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<float> { 0.01f, 0.50f }));

    // Nothing new: the next interval ends without a delivery and the throttle goes quiet,
    // so the following level goes out at once again.
    ASSERT_TRUE(zelvio::test::waitFor([&] { return !state.isThrottling(); }));
    EXPECT_EQ(seen.size(), 2);
    state.offerLevel(0.9f);
    EXPECT_EQ(seen.last(), 0.9f);
}
