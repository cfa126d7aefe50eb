#pragma once

#include "test_support.h"
#include "ui/onboarding/voice_test_view.h"
#include "voice/input/shared_asr_service.h"
#include "voice/output/shared_tts_service.h"
#include "voice_input_harness.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zelvio::test {

// The real voice chain on a file-backed microphone that plays a recorded phrase: detector,
// PocketSphinx and espeak-ng, with the audio and detection clocks in the test's hand.
class VoiceChainFixture : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        harness = std::make_unique<CaptureHarness>(fixturePath(QStringLiteral("voice/open_the_settings_file.wav")));
        if (!harness->recognizer)
            GTEST_SKIP() << "no PocketSphinx model installed";
        asr = std::make_unique<SharedASRService>(harness->recognizer);
        tts = std::make_unique<SharedTTSService>(&harness->settings);
        tts->setAudioCapture(harness->capture.get());
        config.initialPause = config.stepPause = config.finalPause = config.promptGap = std::chrono::milliseconds(1);
        config.speechPoll = std::chrono::milliseconds(5);
        config.recognizerLocales = harness->recognizer->supportedLocales();
    }
    void TearDown() override
    {
        tts.reset();
        asr.reset();
        harness.reset();
        QSettings().clear();
    }

    // Delivers `seconds` of the microphone from the start of the running capture, one device
    // buffer at a time, each judged by the detector before the next.
    void deliverMicrophone(double seconds)
    {
        SharedAudioCapture& capture = *harness->capture;
        const auto start = harness->audioClock->now();
        const std::uint64_t firstBuffer = capture.progress().tapBuffers;
        const double bufferSeconds = 4096.0 / harness->inputRate;
        for (int n = 1; n * bufferSeconds <= seconds; ++n) {
            const auto due = start + std::chrono::nanoseconds(std::int64_t(std::ceil(n * bufferSeconds * 1e9)));
            harness->audioClock->advance(due - harness->audioClock->now());
            waitFor([&] {
                const auto progress = capture.progress();
                return progress.tapBuffers >= firstBuffer + std::uint64_t(n) && progress.chunksJudged == progress.chunksCut;
            }, 20000);
        }
    }

    // Waits for `done` while the sound card's time runs on, so speech being played ends.
    bool waitWhilePlaying(const std::function<bool()>& done, double maxSeconds = 30.0)
    {
        for (double played = 0; played < maxSeconds; played += 0.05) {
            if (done())
                return true;
            harness->audioClock->advance(std::chrono::milliseconds(50));
            waitFor([] { return false; }, 2);
        }
        return done();
    }

    std::unique_ptr<CaptureHarness> harness;
    std::unique_ptr<SharedASRService> asr;
    std::unique_ptr<SharedTTSService> tts;
    VoiceTestConfig config;
};

} // namespace zelvio::test
