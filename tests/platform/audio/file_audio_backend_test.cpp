#include "platform/audio/audio_file.h"
#include "doubles/file_audio_backend.h"
#include "platform/audio/manual_audio_clock.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace zelvio;
using namespace zelvio::audio;
using namespace std::chrono_literals;

namespace {

// A stereo file whose every sample names its frame and channel, so a misplaced, repeated or
// dropped frame shows in the comparison.
constexpr int kInputFrames = 10000;
float inputSample(std::size_t frame, int channel) { return float(frame % 1000) / 1000.0f * (channel == 0 ? 1.0f : -1.0f); }

QString writeLabelledInput(const QString& dir)
{
    AudioBuffer buffer { { 44100, 2 }, {}, 0 };
    for (std::size_t frame = 0; frame < kInputFrames; ++frame) {
        buffer.samples.push_back(inputSample(frame, 0));
        buffer.samples.push_back(inputSample(frame, 1));
    }
    const QString path = dir + QStringLiteral("/input.wav");
    EXPECT_TRUE(AudioFile::writeWav(path, buffer).ok());
    return path;
}

class FileAudioBackendTest : public ::testing::Test {
protected:
    void makeBackend(FileAudioBackendConfig::AfterEnd afterEnd = FileAudioBackendConfig::AfterEnd::Silence,
                     double outputLatency = 0.02)
    {
        FileAudioBackendConfig config;
        config.inputPath = writeLabelledInput(m_dir);
        config.afterEnd = afterEnd;
        config.clock = m_clock;
        config.outputLatencySeconds = outputLatency;
        config.outputPath = m_dir + QStringLiteral("/output.wav");
        m_backend = std::make_unique<FileAudioBackend>(config);
    }

    Result<CaptureStarted, AudioError> startCapture(std::function<void(const AudioBuffer&)> also = {})
    {
        return test::waitForResult(m_backend->startCapture(4096, [this, also](const AudioBuffer& buffer) {
            {
                std::lock_guard lock(m_mutex);
                m_buffers.push_back(buffer);
            }
            if (also)
                also(buffer);
        }));
    }

    std::size_t bufferCount()
    {
        std::lock_guard lock(m_mutex);
        return m_buffers.size();
    }

    std::vector<AudioBuffer> buffers()
    {
        std::lock_guard lock(m_mutex);
        return m_buffers;
    }

    // A completion that logs the id of its audio and whether it played to the end.
    OutputMixer::Completion recordCompletion(int id)
    {
        return [this, id](bool played) {
            std::lock_guard lock(m_completionMutex);
            m_completions.emplace_back(id, played);
        };
    }

    // The logged completions, in the order they ran.
    std::vector<std::pair<int, bool>> completions()
    {
        std::lock_guard lock(m_completionMutex);
        return m_completions;
    }

    const QString m_dir = test::makeTempDir();
    const std::shared_ptr<ManualAudioClock> m_clock = std::make_shared<ManualAudioClock>();
    // Before the backend, so completions that run while it closes still find them.
    std::mutex m_completionMutex;
    std::vector<std::pair<int, bool>> m_completions;
    std::unique_ptr<FileAudioBackend> m_backend;
    std::mutex m_mutex;
    std::vector<AudioBuffer> m_buffers;
};

TEST_F(FileAudioBackendTest, CaptureDeliversTheFileInItsOwnFormatAsExactBuffersPacedByTheClock)
{
    makeBackend();
    auto started = startCapture();
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->format, (AudioFormat { 44100, 2 }));

    // Caught up with the clock, the device has delivered exactly what is due: no waiting.
    m_clock->advance(92ms); // 4057 frames: not yet a whole buffer
    m_backend->waitUntilCaughtUp();
    EXPECT_EQ(bufferCount(), 0u);
    m_clock->advance(1ms);  // 4101 frames
    m_backend->waitUntilCaughtUp();
    EXPECT_EQ(bufferCount(), 1u);

    m_clock->advance(1s);   // 48201 frames in all: 11 whole buffers
    m_backend->waitUntilCaughtUp();
    const auto all = buffers();
    ASSERT_EQ(all.size(), 11u);

    std::size_t frame = 0;
    for (const AudioBuffer& buffer : all) {
        ASSERT_EQ(buffer.frameCount(), 4096u);
        EXPECT_EQ(buffer.generation, started->generation);
        for (std::size_t i = 0; i < 4096; ++i, ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                const float expected = frame < kInputFrames ? inputSample(frame, channel) : 0.0f;
                ASSERT_EQ(buffer.samples[i * 2 + std::size_t(channel)], expected) << "frame " << frame << " channel " << channel;
            }
        }
    }
}

TEST_F(FileAudioBackendTest, AfterTheEndOfTheFileCaptureGoesSilentOrStallsAsConfigured)
{
    struct Case {
        FileAudioBackendConfig::AfterEnd afterEnd;
        std::size_t buffersAfterTwoSeconds;
    };
    // 88200 frames in 2 s: 21 buffers; a stall stops after the buffer that holds the last frame.
    for (const Case c : { Case { FileAudioBackendConfig::AfterEnd::Silence, 21 }, Case { FileAudioBackendConfig::AfterEnd::Stall, 3 } }) {
        m_buffers.clear();
        makeBackend(c.afterEnd);
        ASSERT_TRUE(startCapture().ok());
        m_clock->advance(2s);
        m_backend->waitUntilCaughtUp();
        EXPECT_EQ(bufferCount(), c.buffersAfterTwoSeconds);
        m_clock->advance(1s);
        m_backend->waitUntilCaughtUp();
        const std::size_t later = c.afterEnd == FileAudioBackendConfig::AfterEnd::Stall ? 3 : 32; // 132300 frames
        EXPECT_EQ(bufferCount(), later);
        m_backend.reset();
    }
}

TEST_F(FileAudioBackendTest, BuffersOfAStoppedCaptureNeverReachTheHandlerAndARestartBeginsAnew)
{
    makeBackend();
    std::uint64_t firstGeneration = 0;
    // Stop from inside the handler while ten more buffers are already due: none may follow.
    auto first = startCapture([&](const AudioBuffer& buffer) {
        if (buffer.generation == firstGeneration && bufferCount() == 2)
            m_backend->stopCapture();
    });
    ASSERT_TRUE(first.ok());
    firstGeneration = first->generation;
    m_clock->advance(1s);
    m_backend->waitUntilCaughtUp();
    EXPECT_EQ(bufferCount(), 2u);

    auto second = startCapture();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->generation, first->generation);
    m_clock->advance(100ms);
    ASSERT_TRUE(test::waitFor([&] { return bufferCount() == 3; }));
    const AudioBuffer restarted = buffers().back();
    EXPECT_EQ(restarted.generation, second->generation);
    EXPECT_EQ(restarted.samples[2 * 5], inputSample(5, 0)); // from the start of the file again
}

TEST_F(FileAudioBackendTest, CaptureStartFailuresAreReportedAsValues)
{
    makeBackend();
    const AudioError scripted { AudioError::Kind::InvalidFormat, QStringLiteral("0 Hz") };
    m_backend->failCaptureStarts(scripted);
    auto failed = startCapture();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), scripted);

    m_backend->failCaptureStarts(std::nullopt);
    m_backend->setInputFile(QString());
    auto noMicrophone = startCapture();
    ASSERT_FALSE(noMicrophone.ok());
    EXPECT_EQ(noMicrophone.error().kind, AudioError::Kind::NoMicrophone);

    m_backend->setInputFile(m_dir + QStringLiteral("/absent.wav"));
    auto unreadable = startCapture();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, AudioError::Kind::FileFailed);
}

TEST_F(FileAudioBackendTest, ScriptedDeviceEventsArriveAtTheirTimeOnTheReceiversThread)
{
    makeBackend();
    QSignalSpy inputChanged(m_backend.get(), &AudioBackend::defaultInputDeviceChanged);
    QSignalSpy configurationChanged(m_backend.get(), &AudioBackend::configurationChanged);
    m_backend->scheduleDeviceEvent(3s, AudioDeviceEvent::DefaultInputChanged);

    m_clock->advance(2s);
    m_backend->waitUntilCaughtUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(inputChanged.count(), 0);
    m_clock->advance(1s);
    m_backend->waitUntilCaughtUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(inputChanged.count(), 1);

    m_backend->triggerDeviceEvent(AudioDeviceEvent::ConfigurationChanged);
    EXPECT_TRUE(test::waitFor([&] { return configurationChanged.count() == 1; }));
    EXPECT_EQ(inputChanged.count(), 1);
}

TEST_F(FileAudioBackendTest, OutputMixesBothPlayersAndWritesWhatWasHeard)
{
    makeBackend();
    auto started = test::waitForResult(m_backend->startOutput());
    ASSERT_TRUE(started.ok());
    ASSERT_EQ(started->format, (AudioFormat { 48000, 2 }));

    // Constant levels make the mix exact: 0.25 x 0.5 from the tone, 0.1 x 1 from the speech.
    m_backend->play(OutputPlayer::Tone, std::vector<float>(4800, 0.25f), 48000, 0.5f, true, recordCompletion(1));
    m_backend->play(OutputPlayer::Speech, std::vector<float>(2400, 0.1f), 48000, 1.0f, false, recordCompletion(2));
    m_clock->advance(150ms);
    m_backend->waitUntilCaughtUp();
    ASSERT_EQ(completions().size(), 2u);
    const auto ended = completions();
    EXPECT_EQ(ended[0], std::make_pair(2, true)); // the shorter one ends first
    EXPECT_EQ(ended[1], std::make_pair(1, true));

    m_backend->stopOutput();
    ASSERT_TRUE(test::waitFor([&] { return !m_backend->isOutputRunning(); }));
    const AudioBuffer heard = m_backend->takeRecordedOutput();
    ASSERT_GE(heard.frameCount(), 7200u);
    for (std::size_t frame = 0; frame < 7200; ++frame) {
        const float expected = frame < 2400 ? 0.225f : frame < 4800 ? 0.125f : 0.0f;
        ASSERT_FLOAT_EQ(heard.samples[frame * 2], expected) << frame;
        ASSERT_FLOAT_EQ(heard.samples[frame * 2 + 1], expected) << frame;
    }
    m_backend.reset(); // the file is complete once the device thread has ended
    auto written = AudioFile::read(m_dir + QStringLiteral("/output.wav"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->format, (AudioFormat { 48000, 2 }));
    EXPECT_FLOAT_EQ(written->samples[0], 0.225f);
}

// The echo canceller pairs each captured frame with what the speaker played at that moment:
// capture buffers and played audio carry times on one clock, the played audio the moment it
// leaves the speaker (the reported latency after it was mixed).
TEST_F(FileAudioBackendTest, CapturedAndPlayedAudioAreStampedOnOneClockWithTheOutputLatency)
{
    makeBackend(FileAudioBackendConfig::AfterEnd::Silence, 0.25);
    m_clock->advance(100ms);
    m_backend->waitUntilCaughtUp();
    ASSERT_TRUE(startCapture().ok());
    ASSERT_TRUE(test::waitForResult(m_backend->startOutput()).ok());
    const std::shared_ptr<PlayedAudio> played = m_backend->playedAudio();
    EXPECT_FALSE(played->lastSoundEnd().has_value());

    // Mixed from 0.1 s on, 0.1 s long: it leaves the speaker from 0.35 s to 0.45 s.
    m_backend->play(OutputPlayer::Speech, std::vector<float>(4800, 0.5f), 48000, 1.0f, false, {});
    m_clock->advance(400ms);
    m_backend->waitUntilCaughtUp();
    ASSERT_TRUE(played->lastSoundEnd().has_value());
    EXPECT_NEAR(*played->lastSoundEnd(), 0.45, 0.011);
    const auto at = [&](double time) {
        const auto position = played->positionAt(time);
        EXPECT_TRUE(position.has_value());
        std::vector<float> frame(1);
        if (position)
            played->read(position->run, std::int64_t(std::llround(position->frame)), frame);
        return frame[0];
    };
    EXPECT_EQ(at(0.34), 0.0f);
    EXPECT_FLOAT_EQ(at(0.36), 0.5f);
    EXPECT_FLOAT_EQ(at(0.44), 0.5f);
    EXPECT_EQ(at(0.46), 0.0f);

    // Capture buffers are stamped with their first frame's time: from 0.1 s, 4096 frames apart.
    const auto all = buffers();
    ASSERT_GE(all.size(), 3u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_NEAR(all[i].captureTime, 0.1 + double(i) * 4096 / 44100, 1e-6) << i;

    // A closed output plays nothing more; what it played last still ended when it ended.
    m_backend->stopOutput();
    ASSERT_TRUE(test::waitFor([&] { return !m_backend->isOutputRunning(); }));
    m_clock->advance(10ms);
    m_backend->waitUntilCaughtUp();
    EXPECT_FALSE(played->positionAt(0.4).has_value());
    EXPECT_NEAR(played->lastSoundEnd().value_or(0), 0.45, 0.011);
}

TEST_F(FileAudioBackendTest, InterruptedAndUnplayableAudioEndsAsNotPlayed)
{
    makeBackend();
    // No output running: the completion runs at once, on this thread.
    m_backend->play(OutputPlayer::Speech, std::vector<float>(100, 0.1f), 22050, 1.0f, false, recordCompletion(0));
    ASSERT_EQ(completions().size(), 1u);
    EXPECT_EQ(completions()[0], std::make_pair(0, false));

    ASSERT_TRUE(test::waitForResult(m_backend->startOutput()).ok());
    m_backend->play(OutputPlayer::Tone, std::vector<float>(48000, 0.1f), 48000, 1.0f, true, recordCompletion(1));
    m_backend->play(OutputPlayer::Tone, std::vector<float>(480, 0.1f), 22050, 1.0f, true, recordCompletion(2));
    m_backend->play(OutputPlayer::Speech, std::vector<float>(480, 0.1f), 0, 1.0f, false, recordCompletion(3)); // no rate
    m_clock->advance(100ms);
    m_backend->waitUntilCaughtUp();
    ASSERT_EQ(completions().size(), 4u);
    auto ended = completions();
    std::sort(ended.begin(), ended.end());
    const std::vector<std::pair<int, bool>> expected { { 0, false }, { 1, false }, { 2, true }, { 3, false } };
    EXPECT_EQ(ended, expected);
}

} // namespace
