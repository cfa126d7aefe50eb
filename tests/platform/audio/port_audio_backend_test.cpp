#include "doubles/file_audio_backend.h"
#include "platform/audio/port_audio_backend.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace zelvio;
using namespace zelvio::audio;

namespace {

// Real PortAudio over real ALSA devices, without a sound card: a private ~/.asoundrc (the test
// home) makes the default device read the microphone from a raw float file and write what is
// played to another. ALSA's null device is not paced, so both run faster than real time.
class PortAudioBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test::makeTempDir(QStringLiteral("alsa"));
        m_micPath = m_dir + QStringLiteral("/mic.raw");
        m_speakerPath = m_dir + QStringLiteral("/speaker.raw");
        QFile mic(m_micPath);
        ASSERT_TRUE(mic.open(QIODevice::WriteOnly));
        for (int i = 0; i < kMicFrames; ++i) {
            const float sample = micSample(i);
            mic.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
        mic.close();
        writeAsoundrc(QStringLiteral(R"(
pcm.zelvio_mic {
    type file
    slave.pcm "null"
    file "/dev/null"
    infile "%1"
    format "raw"
}
pcm.zelvio_speaker {
    type file
    slave.pcm "null"
    file "%2"
    format "raw"
}
pcm.!default {
    type asym
    capture.pcm {
        type plug
        slave { pcm "zelvio_mic"; format FLOAT_LE; rate 16000; channels 1 }
    }
    playback.pcm {
        type plug
        slave { pcm "zelvio_speaker"; format FLOAT_LE; rate 48000; channels 2 }
    }
}
)").arg(m_micPath, m_speakerPath));
    }

    void TearDown() override { QFile::remove(asoundrcPath()); }

    static QString asoundrcPath() { return QDir::homePath() + QStringLiteral("/.asoundrc"); }
    static void writeAsoundrc(const QString& text)
    {
        QFile file(asoundrcPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Skips when ALSA does not read our configuration on this machine.
    bool alsaUsesTestDevices(PortAudioBackend& backend)
    {
        const QList<AudioDevice> devices = test::waitForResult(backend.devices(), kDeviceTimeoutMs);
        return std::any_of(devices.begin(), devices.end(), [](const AudioDevice& d) { return d.name == QStringLiteral("zelvio_mic"); });
    }

    // Opening a real device through ALSA can take a while on a loaded machine.
    static constexpr int kDeviceTimeoutMs = 10000;
    static constexpr int kMicFrames = 16000;
    static float micSample(int i) { return 0.5f * std::sin(float(i) * 0.1f); }

    QString m_dir, m_micPath, m_speakerPath;
};

TEST_F(PortAudioBackendTest, CapturesTheDefaultMicrophoneInOrderedExactBuffers)
{
    PortAudioBackend backend;
    if (!alsaUsesTestDevices(backend))
        GTEST_SKIP() << "ALSA does not read ~/.asoundrc from the test home here";

    std::mutex mutex;
    std::vector<AudioBuffer> buffers;
    auto started = test::waitForResult(backend.startCapture(4096, [&](const AudioBuffer& buffer) {
        std::lock_guard lock(mutex);
        if (buffers.size() < 3)
            buffers.push_back(buffer);
    }), kDeviceTimeoutMs);
    ASSERT_TRUE(started.ok()) << started.error().message.toStdString();
    ASSERT_EQ(started->format.sampleRate, 16000);
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(mutex);
        return buffers.size() == 3;
    }));
    backend.stopCapture();

    // The device hands the file back in order: every frame in place, none lost or repeated
    // (within the 16-bit steps that PortAudio and ALSA may agree on between them).
    int frame = 0;
    for (const AudioBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.frameCount(), 4096u);
        EXPECT_EQ(buffer.generation, started->generation);
        // Stamped on the stream clock, for the echo canceller to pair with what played then.
        // (The null device runs faster than real time: how far apart they are says nothing.)
        EXPECT_GE(buffer.captureTime, 0.0);
        const std::vector<float> first = buffer.channel(0);
        for (std::size_t i = 0; i < first.size(); ++i, ++frame)
            ASSERT_NEAR(first[i], micSample(frame), 1e-4) << "frame " << frame;
    }
}

TEST_F(PortAudioBackendTest, PlaysMixedAudioOnTheDefaultOutput)
{
    PortAudioBackend backend;
    if (!alsaUsesTestDevices(backend))
        GTEST_SKIP() << "ALSA does not read ~/.asoundrc from the test home here";

    auto started = test::waitForResult(backend.startOutput(), kDeviceTimeoutMs);
    ASSERT_TRUE(started.ok()) << started.error().message.toStdString();
    EXPECT_GT(started->latencySeconds, 0);

    std::atomic<int> ended { 0 };
    std::atomic<bool> playedToEnd { false };
    // 0.1 s of a constant 0.4 at half volume, at a rate other than the device's.
    backend.play(OutputPlayer::Speech, std::vector<float>(2205, 0.4f), 22050, 0.5f, false, [&](bool played) {
        playedToEnd = played;
        ++ended;
    });
    ASSERT_TRUE(test::waitFor([&] { return ended == 1; }));
    EXPECT_TRUE(playedToEnd);
    // What played is kept with the time it leaves the speaker, for the echo canceller. (The
    // null device runs faster than real time: where on the clock it lands says nothing.)
    EXPECT_TRUE(backend.playedAudio()->lastSoundEnd().has_value());
    backend.stopOutput();
    ASSERT_TRUE(test::waitFor([&] { return !backend.isOutputRunning(); }));
    QThread::msleep(50); // the control thread closes the stream
    test::waitForResult(backend.devices(), kDeviceTimeoutMs);

    QFile speaker(m_speakerPath);
    ASSERT_TRUE(speaker.open(QIODevice::ReadOnly));
    const QByteArray bytes = speaker.readAll();
    const auto* samples = reinterpret_cast<const float*>(bytes.constData());
    const std::size_t count = std::size_t(bytes.size()) / sizeof(float);
    std::size_t loud = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::fabs(samples[i] - 0.2f) < 0.01f)
            ++loud;
    }
    // About 0.1 s of stereo at 48 kHz, give or take the resamplers' edges.
    EXPECT_NEAR(double(loud), 9600.0, 400.0);
}

TEST_F(PortAudioBackendTest, WithoutAnyDeviceCaptureFailsAsNoMicrophone)
{
    writeAsoundrc(QString());
    PortAudioBackend backend;
    const QList<AudioDevice> devices = test::waitForResult(backend.devices(), kDeviceTimeoutMs);
    if (!devices.isEmpty())
        GTEST_SKIP() << "this machine has sound devices of its own";

    auto started = test::waitForResult(backend.startCapture(4096, [](const AudioBuffer&) {}), kDeviceTimeoutMs);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, AudioError::Kind::NoMicrophone);
    auto output = test::waitForResult(backend.startOutput(), kDeviceTimeoutMs);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().kind, AudioError::Kind::NoOutputDevice);
}

// The sound card's control and delivery threads, and the file-backed device's, carry names.
TEST_F(PortAudioBackendTest, DeviceThreadsAreNamed)
{
    PortAudioBackend backend;
    test::waitForResult(backend.devices(), kDeviceTimeoutMs); // runs on the control thread
    FileAudioBackend files(FileAudioBackendConfig {});
    const QStringList names = test::threadNames();
    for (const char* name : {"zelvio-audio", "zelvio-capture", "zelvio-filedev"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name << " " << names.join(QLatin1Char(',')).toStdString();
}

} // namespace
