/*
 * Plays feedback tones through a file-backed output and judges them by the samples that come out:
 * their length, their peak level and the moment the completion runs. The fixture starts the output
 * before it sets up tone playback; tests that expect sound then ask for a tone, move audio time on
 * through the harness and read audibleOutput. Completions count their calls, so a lost or doubled
 * one shows as a number other than 1. The last test needs no output and hands device lists
 * straight to isBluetoothOutput.
 */
#include "voice/output/tone_player.h"

#include "platform/audio/audio_device.h"
#include "voice/output/feedback_tone_config.h"
#include "../voice_output_harness.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <QThread>

#include <cmath>

namespace zelvio {
namespace {

using test::OutputHarness;

class TonePlayerTest : public testing::Test {
public:
    // Playback is set up on an output that is already running. If the start fails, the assertion
    // ends SetUp and GoogleTest skips the test body.
    void SetUp() override
    {
        player.setSettings(&harness.settings);
        ASSERT_TRUE(harness.startOutput());
        player.setupTonePlayback();
    }

    // A completion that counts its calls and checks it runs on the main thread.
    TonePlayer::Completion counter(int& calls)
    {
        // The count is captured by reference, so the int passed in has to outlive the playback it
        // counts.
        return [&calls] {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            ++calls;
        };
    }

    OutputHarness harness;
    // Declared after the harness because it is built from the harness's backend; members are
    // destroyed in reverse, so the player goes first.
    TonePlayer player { harness.backend };
};

TEST_F(TonePlayerTest, SkippedToneCompletesBeforeTheCallReturns)
{
    struct Case {
        const char* name;
        std::function<void(TonePlayerTest&)> arrange;
    };
    const Case cases[] = {
        { "torn down", [](TonePlayerTest& t) { t.player.tearDown(); } },
        { "output closed", [](TonePlayerTest& t) {
              t.harness.backend->stopOutput();
              // The stop may still be under way when the call returns, so the case waits until the
              // backend no longer reports a running output.
              test::waitFor([&] { return !t.harness.backend->isOutputRunning(); });
          } },
    };
    for (const Case& c : cases) {
        c.arrange(*this);
        int calls = 0;
        // Nothing is pumped between this call and the check, so the completion has to run inside
        // the call. A posted one would leave the count at 0.
        player.playReadyTone([&] { ++calls; });
        EXPECT_EQ(calls, 1) << c.name;
    }
    // This player gets neither settings nor setupTonePlayback and is asked for a null buffer, yet
    // it still owes the completion.
    TonePlayer neverSetUp(harness.backend);
    int calls = 0;
    neverSetUp.playToneBuffer(nullptr, 1.0f, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_F(TonePlayerTest, EachToneSoundsWithItsLengthAtItsSyncedVolume)
{
    // Three different volumes, so a tone that follows the wrong setting shows in its peak. They
    // change after SetUp has set up playback, so the player has to pick up the new values.
    harness.settings.setFeedbackVolume(0.5f);
    harness.settings.setToolVolume(0.25f);
    harness.settings.setProcessingVolume(0.7f);
    struct Case {
        const char* name;
        std::function<void()> play;
        std::size_t frames;
        float peak;
    };
    // The peak is the tone's amplitude times its volume, for example 0.8 × 0.25 = 0.2 for the tool
    // tone. Frames are segments times segment length: two of 5292 make 10584, four of 3528 make
    // 14112.
    const Case cases[] = {
        { "ready", [&] { player.playReadyTone({}); }, 10584, 0.8f * 0.5f },
        { "sent", [&] { player.playSentTone(); }, 10584, 0.8f * 0.5f },
        { "tool", [&] { player.playToolTone(); }, 2205, 0.8f * 0.25f },
        { "processing", [&] { player.playProcessingTone(); }, 14112, 0.4f * 0.7f },
    };
    for (const Case& c : cases) {
        harness.recorded.clear();
        c.play();
        // Leaves room for the longest tone: 14112 frames are 0.32 s at 44.1 kHz.
        harness.pump(0.6);
        const std::vector<float> sound = harness.audibleOutput();
        // The tones fade at their ends, so a few edge samples fall below the thresholds; 30 frames
        // allow for them.
        EXPECT_NEAR(double(test::audibleLength(sound, 1e-3f)), double(c.frames), 30.0) << c.name;
        EXPECT_NEAR(test::peakOf(sound), c.peak, 0.01) << c.name;
    }
}

TEST_F(TonePlayerTest, ReadyToneCompletesOnceAfterItsSound)
{
    int calls = 0;
    player.playReadyTone(counter(calls));
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(harness.pumpUntil([&] { return calls > 0; }, 2.0));
    EXPECT_GE(test::audibleLength(harness.audibleOutput()), 10584u - 30u) << "completion came before the tone had sounded";
    // Goes on past the first completion so that a second call would be counted.
    harness.pump(0.3);
    EXPECT_EQ(calls, 1);
}

TEST_F(TonePlayerTest, NewToneCutsOffThePlayingOneAndBothComplete)
{
    int ready = 0;
    int tool = 0;
    player.playToneBuffer(player.readyToneBuffer(), 1.0f, counter(ready));
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.audibleOutput().empty(); }, 1.0));
    // About 0.05 s of ready tone, or 2205 frames at 44.1 kHz, plus the first audible step and 2205
    // frames of tool tone come to roughly 4900. That lies between the two bounds below, while a
    // ready tone left to play out would reach 10584 by itself.
    harness.pump(0.05);
    player.playToneBuffer(player.toolToneBuffer(), 1.0f, counter(tool));
    ASSERT_TRUE(harness.pumpUntil([&] { return ready == 1 && tool == 1; }, 2.0));
    harness.pump(0.3);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(tool, 1);
    const std::size_t length = test::audibleLength(harness.audibleOutput(), 1e-3f);
    EXPECT_LT(length, 10584u) << "the ready tone played on under the tool tone";
    EXPECT_GT(length, 2205u);
}

TEST_F(TonePlayerTest, ToneDiscardedByTheEngineStopStillCompletes)
{
    int calls = 0;
    player.playReadyTone(counter(calls));
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.audibleOutput().empty(); }, 1.0));
    player.tearDown();
    harness.backend->stopOutput();
    // Audio time is not pumped here, so the completion has to come from the stop and not from the
    // tone reaching its end.
    ASSERT_TRUE(test::waitFor([&] { return calls == 1; }));
    harness.pump(0.3);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(player.hasPlayedFirstTone());
}

TEST_F(TonePlayerTest, BluetoothOutputHearsTheWakeNoiseBeforeTheFirstToneOnly)
{
    // Replaces the device check, so the test needs no Bluetooth hardware.
    player.isOutputBluetooth = [](const QList<audio::AudioDevice>&) { return true; };
    int first = 0;
    player.playToneBuffer(player.toolToneBuffer(), 1.0f, counter(first));
    // The flag is already set when the call returns, before any audio time has passed.
    EXPECT_TRUE(player.hasPlayedFirstTone());
    ASSERT_TRUE(harness.pumpUntil([&] { return first == 1; }, 2.0));
    std::vector<float> sound = harness.audibleOutput();
    ASSERT_GE(sound.size(), 13230u + 2205u - 50u) << "the tone's completion came before wake noise and tone had sounded";
    // Wake noise first, near silent; the tone only after it.
    const std::vector<float> wake(sound.begin(), sound.begin() + 13000);
    // The slice of 13000 frames stays short of the 13230 frames of noise, so no tone falls into
    // it.
    EXPECT_LE(test::peakOf(wake), 0.0011f);
    EXPECT_GT(test::peakOf(sound), 0.7f);

    harness.recorded.clear();
    int second = 0;
    player.playToneBuffer(player.toolToneBuffer(), 1.0f, counter(second));
    ASSERT_TRUE(harness.pumpUntil([&] { return second == 1; }, 2.0));
    sound = harness.audibleOutput();
    // The noise stays near 0.001, so a sample above 0.01 this early belongs to the tone.
    EXPECT_GT(std::abs(sound.at(100)), 0.01f) << "the second tone began with wake noise";
}

// The second request arrives before any pumping and the third 0.05 s later. The length bound adds
// up to 15494 frames; the ready and sent tones together would already take 21168.
TEST_F(TonePlayerTest, ToneAskedForDuringTheWakeNoiseReplacesTheFirstAndBothComplete)
{
    player.isOutputBluetooth = [](const QList<audio::AudioDevice>&) { return true; };
    int first = 0;
    int second = 0;
    player.playToneBuffer(player.readyToneBuffer(), 1.0f, counter(first));
    player.playToneBuffer(player.toolToneBuffer(), 1.0f, counter(second)); // while the output is checked
    harness.pump(0.05);
    int third = 0;
    player.playToneBuffer(player.sentToneBuffer(), 1.0f, counter(third)); // during the wake noise
    ASSERT_TRUE(harness.pumpUntil([&] { return first == 1 && second == 1 && third == 1; }, 2.0));
    harness.pump(0.5);
    // Each count was 1 above, so a sum still at 3 after another 0.5 s means that no completion ran
    // twice.
    EXPECT_EQ(first + second + third, 3);
    // The tool tone (cut short or not) and the whole sent tone; the ready tone never sounded.
    EXPECT_LT(test::audibleLength(harness.audibleOutput(), 1e-2f), 2205u + 2205u + 10584u + 500u);
}

TEST(TonePlayer, RecognisesBluetoothDefaultOutputs)
{
    const auto output = [](const char* name, bool isDefault) {
        return audio::AudioDevice { QString::fromLatin1(name), 0, 2, 48000, false, isDefault };
    };
    struct Case {
        QList<audio::AudioDevice> devices;
        bool expected;
    };
    // The default device decides: a bluealsa entry that is not the default leaves the answer
    // false, and so does an empty list.
    const Case cases[] = {
        { { output("bluealsa", true) }, true },
        { { output("Headset (Bluetooth)", true) }, true },
        { { output("HDA Intel PCH: ALC3246 Analog (hw:0,0)", true), output("bluealsa", false) }, false },
        { { output("default", true) }, false },
        { {}, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TonePlayer::isBluetoothOutput(c.devices), c.expected) << (c.devices.isEmpty() ? "none" : qPrintable(c.devices.first().name));
}

} // namespace
} // namespace zelvio
