/*
 * These tests feed generated sine waves to the speech player and check the recorded output, the
 * playing flag and the completion of each buffer. The player works in two ways: on an output the
 * engine already runs, or on one it opens for the speech and closes again. In both, a buffer's
 * completion must arrive once, whether it was played, stopped or could not be played. Time passes
 * on the output only while the harness is pumped, so tests pump for sound and otherwise just wait
 * for events.
 */
#include "voice/output/speech_player.h"

#include "../voice_output_harness.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_audio_capture.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <numbers>

namespace zelvio {
namespace {

using test::OutputHarness;

std::vector<float> sine(double frequency, double seconds, double rate, float amplitude)
{
    // The length is rounded down to whole samples, for example 0.5 s at 44100 Hz gives 22050. The
    // first sample is exactly zero, which the limiter test relies on.
    std::vector<float> samples(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

class SpeechPlayerTest : public testing::Test {
protected:
    // Builds a completion that counts its calls and checks that it runs on the application's
    // thread. It holds the counter by reference, so the counter must live until the completion has
    // come.
    SpeechPlayer::Completion counter(int& calls)
    {
        return [&calls] {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            ++calls;
        };
    }
    void startEngine()
    {
        // The output has to be open before the player is told that the engine runs, since from
        // then on it plays on that output instead of opening its own.
        ASSERT_TRUE(harness.startOutput());
        player.setEngineRunning(true);
    }

    OutputHarness harness;
    SpeechPlayer player { harness.backend };
    QSignalSpy playing { &player, &SpeechPlayer::isTTSPlayingChanged };
};

TEST_F(SpeechPlayerTest, QueuedBuffersPlayInOrderAtAnyRateWhileTheFlagStaysUp)
{
    startEngine();
    int first = 0;
    int second = 0;
    // Neither buffer has the output's rate, so both must be converted on the way without changing
    // their duration.
    player.playTTSAudio(sine(440, 0.2, 22050, 0.5f), 22050, 1.0f, counter(first));
    player.playTTSAudio(sine(440, 0.3, 16000, 0.5f), 16000, 1.0f, counter(second));
    EXPECT_TRUE(player.isTTSPlaying());
    ASSERT_TRUE(harness.pumpUntil([&] { return first == 1; }, 2.0));
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(player.isTTSPlaying()) << "the flag fell while the second buffer still played";
    ASSERT_TRUE(harness.pumpUntil([&] { return second == 1; }, 2.0));
    EXPECT_FALSE(player.isTTSPlaying());
    // 0.2 s and 0.3 s make 0.5 s, or 22050 samples at 44100 Hz. A wrong rate conversion, or a gap
    // of more than 200 samples, about 4.5 ms, would break this.
    EXPECT_NEAR(double(test::audibleLength(harness.audibleOutput())), 0.5 * 44100, 200.0);
    // Only the first start and the last end are signalled; the change from one buffer to the next
    // is not.
    ASSERT_EQ(playing.count(), 2);
    EXPECT_TRUE(playing.at(0).at(0).toBool());
    EXPECT_FALSE(playing.at(1).at(0).toBool());
}

TEST_F(SpeechPlayerTest, StopSilencesAtOnceAndTheDiscardedEndDoesNotEndTheNextBuffer)
{
    startEngine();
    int discarded = 0;
    int next = 0;
    player.playTTSAudio(sine(440, 2.0, 44100, 0.5f), 44100, 1.0f, counter(discarded));
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.audibleOutput().empty(); }, 1.0));
    harness.pump(0.1);
    player.stopTTSPlayback();
    EXPECT_FALSE(player.isTTSPlaying());
    // Started before the stopped buffer's completion has been seen, so that the late completion
    // arrives while this one plays.
    player.playTTSAudio(sine(880, 0.5, 44100, 0.5f), 44100, 1.0f, counter(next));
    EXPECT_TRUE(player.isTTSPlaying());
    ASSERT_TRUE(harness.pumpUntil([&] { return discarded == 1; }, 1.0));
    EXPECT_TRUE(player.isTTSPlaying()) << "the end of the stopped buffer ended the one playing now";
    ASSERT_TRUE(harness.pumpUntil([&] { return next == 1; }, 2.0));
    EXPECT_FALSE(player.isTTSPlaying());
    // Gives a repeated completion of either buffer time to show up before the counts are checked.
    harness.pump(0.2);
    EXPECT_EQ(discarded, 1);
    EXPECT_EQ(next, 1);
    // 0.1 s and a little of the first buffer, then the whole second one: far less than 2.5 s.
    EXPECT_LT(test::audibleLength(harness.audibleOutput()), std::size_t(0.8 * 44100));
}

TEST_F(SpeechPlayerTest, WithoutTheEngineSpeechOpensItsOwnOutputAndClosesIt)
{
    int calls = 0;
    player.playTTSAudio(sine(440, 0.3, 22050, 0.5f), 22050, 1.0f, counter(calls));
    // The engine was never started, so the player opens the output itself. That need not happen
    // within the call, hence the wait.
    ASSERT_TRUE(harness.pumpUntil([&] { return player.isPlaybackOnly(); }, 1.0));
    EXPECT_TRUE(player.isTTSPlaying());
    EXPECT_TRUE(harness.backend->isOutputRunning());
    ASSERT_TRUE(harness.pumpUntil([&] { return calls == 1; }, 2.0));
    EXPECT_FALSE(player.isPlaybackOnly());
    EXPECT_FALSE(player.isTTSPlaying());
    // What the player opened it must also close, once its speech has ended.
    EXPECT_FALSE(harness.backend->isOutputRunning());
    EXPECT_NEAR(double(test::audibleLength(harness.audibleOutput())), 0.3 * 44100, 200.0);
}

TEST_F(SpeechPlayerTest, StopClosesTheOwnOutput)
{
    int calls = 0;
    player.playTTSAudio(sine(440, 2.0, 22050, 0.5f), 22050, 1.0f, counter(calls));
    ASSERT_TRUE(harness.pumpUntil([&] { return player.isPlaybackOnly(); }, 1.0));
    player.stopTTSPlayback();
    // Closing happens inside the stop itself, with no pumping needed; only the completion may come
    // later.
    EXPECT_FALSE(player.isPlaybackOnly());
    EXPECT_FALSE(harness.backend->isOutputRunning());
    ASSERT_TRUE(test::waitFor([&] { return calls == 1; }));
}

TEST(SpeechPlayer, NoOutputDeviceEndsTheBufferUnplayed)
{
    // An empty format gives the harness no output device, so opening one fails.
    OutputHarness harness(audio::AudioFormat {});
    SpeechPlayer player(harness.backend);
    int calls = 0;
    player.playTTSAudio(sine(440, 0.3, 22050, 0.5f), 22050, 1.0f, [&] { ++calls; });
    // The buffer must still complete, or whoever queued it would wait forever.
    ASSERT_TRUE(test::waitFor([&] { return calls == 1; }));
    EXPECT_FALSE(player.isTTSPlaying());
    EXPECT_FALSE(player.isPlaybackOnly());
}

TEST_F(SpeechPlayerTest, EngineStopEndsItsSpeech)
{
    startEngine();
    int calls = 0;
    player.playTTSAudio(sine(440, 2.0, 44100, 0.5f), 44100, 1.0f, counter(calls));
    harness.pump(0.1);
    // Ending the engine clears the playing flag at once, although most of the two seconds is
    // unplayed.
    player.setEngineRunning(false);
    harness.backend->stopOutput();
    EXPECT_FALSE(player.isTTSPlaying());
    ASSERT_TRUE(test::waitFor([&] { return calls == 1; }));
}

TEST_F(SpeechPlayerTest, LoudSpeechIsLimitedInsteadOfClipped)
{
    startEngine();
    int calls = 0;
    const std::vector<float> speech = sine(300, 0.2, 44100, 0.9f);
    // A peak of 0.9 with a gain of 1.5 would reach 1.35, beyond full scale.
    player.playTTSAudio(speech, 44100, 1.5f, counter(calls));
    ASSERT_TRUE(harness.pumpUntil([&] { return calls == 1; }, 1.0));
    const std::vector<float> sound = harness.audibleOutput();
    const float peak = test::peakOf(sound);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.98f);
    // The shape is kept: the whole buffer is scaled, not flattened at full scale.
    ASSERT_GE(sound.size() + 1, speech.size());
    // The leading zero sample is not part of the audible output, so sound[i - 1] belongs to
    // speech[i]. Dividing by 0.9 gives the sine at full scale, which the scaled buffer must match
    // within 0.001; clipping would flatten the tops and miss it.
    float worst = 0;
    for (std::size_t i = 1; i < speech.size(); ++i)
        worst = std::max(worst, std::abs(sound[i - 1] - speech[i] / 0.9f));
    EXPECT_LT(worst, 1e-3f);
}

} // namespace
} // namespace zelvio

namespace zelvio {
namespace {

TEST(SpeechPlayerOfCapture, StoppingRecordingSilencesSpeechEvenWhenTheEngineNeverRan)
{
    test::OutputHarness harness;
    SharedAudioCapture capture(harness.backend, test::loadedRecognizer(), std::make_shared<ManualVoiceClock>());
    SpeechPlayer& player = SpeechPlayer::of(capture);
    int calls = 0;
    player.playTTSAudio(sine(440, 3.0, 22050, 0.5f), 22050, 1.0f, [&] { ++calls; });
    // Waits until the speech really runs on the player's own output and the capture reports it
    // too, so the stop below has something to end.
    ASSERT_TRUE(harness.pumpUntil([&] { return player.isPlaybackOnly() && capture.isTTSPlaying(); }, 1.0));
    ASSERT_FALSE(capture.isEngineRunning());

    // Recording never started, but the stop must still reach the speech and close the output it
    // opened.
    capture.stopRecording();
    EXPECT_FALSE(player.isTTSPlaying());
    EXPECT_FALSE(player.isPlaybackOnly());
    EXPECT_FALSE(capture.isTTSPlaying());
    EXPECT_FALSE(harness.backend->isOutputRunning());
    ASSERT_TRUE(test::waitFor([&] { return calls == 1; }));
    // Nothing of the stopped speech plays once the output opens again.
    harness.recorded.clear();
    // Opening the output again would reveal any samples of the stopped speech left in a queue.
    ASSERT_TRUE(harness.startOutput());
    harness.pump(0.5);
    EXPECT_TRUE(harness.audibleOutput().empty());
}

} // namespace
} // namespace zelvio
