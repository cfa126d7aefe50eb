/*
 * These tests play each feedback tone into a file-backed output and judge it by the samples
 * recorded there, not by the calls made. A request goes through FeedbackSounds to the tone player
 * of the configured capture, and pumping the harness moves the sound into the recording. The cases
 * cover the setting and mute gates, the completion of the ready tone, a change of capture, and the
 * latency when no recording has been started.
 */
#include "voice/output/feedback_sounds.h"

#include "../voice_output_harness.h"
#include "state/app_state.h"
#include "test_support.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/tone_player.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

using test::OutputHarness;

// A capture whose tone player plays on an open file-backed output, with the gates in the
// test's hand: the synced on/off setting and the application state's speaker mute.
class FeedbackSoundsTest : public testing::Test {
protected:
    // The output is opened before tone playback is set up on the capture, and only then is the
    // capture handed to the feedback object.
    void SetUp() override
    {
        ASSERT_TRUE(harness.startOutput());
        TonePlayer::of(capture).setupTonePlayback();
        feedback.setSettings(&harness.settings);
        feedback.configure(&capture);
        feedback.setAppState(&appState);
    }

    // Whether the request made any sound.
    bool sounds(const std::function<void()>& request)
    {
        // Clearing first limits the peak to this request, and the half second pumped afterwards
        // lets the tone run out before the next one is measured.
        harness.recorded.clear();
        request();
        harness.pump(0.5);
        return test::peakOf(harness.recorded) > 0.01f;
    }

    // Declared first because the capture below is built from this harness's backend.
    OutputHarness harness;
    SharedAudioCapture capture { harness.backend, nullptr, std::make_shared<ManualVoiceClock>() };
    FeedbackSounds feedback;
    AppState appState;
};

TEST_F(FeedbackSoundsTest, GatesEachToneBySettingAndSpeakerMute)
{
    struct Case {
        const char* name;
        bool enabled;
        bool muted;
        bool hasAppState;
        // Whether each tone should be heard. Mute silences only the tool and processing tones,
        // while the setting silences all four.
        bool ready, sent, tool, processing;
    };
    const Case cases[] = {
        { "on", true, false, true, true, true, true, true },
        { "speaker muted", true, true, true, true, true, false, false },
        { "muted, no application state yet", true, true, false, true, true, true, true },
        { "tones off", false, false, true, false, false, false, false },
    };
    for (const Case& c : cases) {
        harness.settings.setFeedbackEnabled(c.enabled);
        appState.setIsSpeakerMuted(c.muted);
        // Without an application state there is no mute to consult, so the third row expects every
        // tone although appState itself says muted.
        feedback.setAppState(c.hasAppState ? &appState : nullptr);
        EXPECT_EQ(sounds([&] { feedback.playReadyTone({}); }), c.ready) << c.name << ": ready";
        EXPECT_EQ(sounds([&] { feedback.playSentTone(); }), c.sent) << c.name << ": sent";
        EXPECT_EQ(sounds([&] { feedback.playToolTone(); }), c.tool) << c.name << ": tool";
        EXPECT_EQ(sounds([&] { feedback.playProcessingTone(); }), c.processing) << c.name << ": processing";
    }
}

TEST_F(FeedbackSoundsTest, ReadyToneCompletionAlwaysArrivesOnce)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool atOnce;
    };
    const Case cases[] = {
        { "played", [] {}, false },
        { "tones off", [&] { harness.settings.setFeedbackEnabled(false); }, true },
        { "no capture configured", [&] { feedback.configure(nullptr); }, true },
        { "engine stopped", [&] { TonePlayer::of(capture).tearDown(); }, true },
    };
    for (const Case& c : cases) {
        c.arrange();
        int calls = 0;
        feedback.playReadyTone([&] { ++calls; });
        // Checked before any pumping: a tone that really plays must not have completed yet, while
        // a request that cannot play answers inside the call.
        EXPECT_EQ(calls, c.atOnce ? 1 : 0) << c.name;
        // Pumping lets the played tone finish, and would also bring out a second call in the rows
        // that answered at once.
        harness.pump(0.5);
        EXPECT_EQ(calls, 1) << c.name;
    }
}

TEST_F(FeedbackSoundsTest, ReconfiguredCaptureGetsTheLaterTones)
{
    OutputHarness otherHarness;
    SharedAudioCapture other { otherHarness.backend, nullptr, std::make_shared<ManualVoiceClock>() };
    ASSERT_TRUE(otherHarness.startOutput());
    TonePlayer::of(other).setupTonePlayback();
    feedback.configure(&other);
    feedback.playToolTone();
    otherHarness.pump(0.2);
    // Both outputs are pumped equally, so the silence expected of the first one is not just an
    // output that never advanced.
    harness.pump(0.2);
    EXPECT_GT(test::peakOf(otherHarness.recorded), 0.1f);
    EXPECT_EQ(test::peakOf(harness.recorded), 0.0f);
}

TEST_F(FeedbackSoundsTest, LatencyIsKnownOnlyWhileTheEngineRuns)
{
    // An unknown latency is an empty optional rather than zero, so callers can tell it from a real
    // value.
    EXPECT_FALSE(feedback.outputLatencySeconds().has_value());
}

} // namespace
} // namespace zelvio
