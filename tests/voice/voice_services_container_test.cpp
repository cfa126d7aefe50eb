/*
 * Drives the assembled voice services against a file-backed sound card and a silent input file,
 * and checks them through the capture's state, the log lines and the recorded samples. The fixture
 * builds the capture, recognition, synthesis and sound objects first and hands their raw pointers
 * to the container, which the tests then steer. Loading runs in the background, so tests that need
 * the models wait for it before checking. The tests share one settings object, and a changed value
 * counts in the capture only after a notice has been sent.
 */
#include "voice/voice_services_container.h"

#include "platform/speech/recognizer/speech_recognizer.h"
#include "state/app_state.h"
#include "test_support.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/input/voice_detection_config.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/output/tone_player.h"
#include "voice/voice_settings_notifier.h"
#include "voice_output_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

namespace zelvio {
namespace {

using test::OutputHarness;

// The voice services as the shell puts them together, on a file-backed sound card whose
// microphone hears silence: the real detector, recogniser, synthesiser and players.
class VoiceServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything is built: GoogleTest still runs TearDown after a skip in SetUp,
        // and finds the container null.
        if (!test::loadedRecognizer())
            GTEST_SKIP() << "no PocketSphinx model installed";
        capture = std::make_unique<SharedAudioCapture>(harness.backend, test::loadedRecognizer(), std::make_shared<ManualVoiceClock>());
        capture->setSettings(&harness.settings);
        asr = std::make_unique<SharedASRService>(test::loadedRecognizer());
        tts = std::make_unique<SharedTTSService>(&harness.settings);
        feedback = std::make_unique<FeedbackSounds>();
        feedback->setSettings(&harness.settings);
        container = std::make_unique<VoiceServicesContainer>(capture.get(), asr.get(), tts.get(), feedback.get(), &harness.settings);
        // Stands in for the real word lists and records each language asked for, so a test can
        // check which language was chosen.
        container->permissionAnswerWords = [this](const QString& language) {
            askedLanguages.append(language);
            return QStringList { QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("always") };
        };
    }
    void TearDown() override
    {
        if (container)
            container->stopAll(true);
    }

    // False on timeout, so callers assert on it. Both conditions are needed, since loaded models
    // do not yet mean a running engine.
    bool startListeningAndWait()
    {
        container->startListening();
        return test::waitFor([&] { return container->servicesLoaded() && capture->isRecording(); }, test::kSlowWorkTimeoutMs);
    }

    // Members are destroyed in reverse order, so the container goes before the services it points
    // to, and the harness, which owns the settings and the backend, goes last. Keep this order
    // when adding members.
    OutputHarness harness { audio::AudioFormat { 44100, 1 }, test::silentInputFile(2.0) };
    std::unique_ptr<SharedAudioCapture> capture;
    std::unique_ptr<SharedASRService> asr;
    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<FeedbackSounds> feedback;
    std::unique_ptr<VoiceServicesContainer> container;
    QStringList askedLanguages;
};

TEST_F(VoiceServicesTest, StartListeningLoadsOnceAndLeavesDetectionPaused)
{
    // Created before the first call, otherwise the line that announces the loading would be
    // missed.
    test::LogCapture log({ QStringLiteral("ai.zelvio.VoiceServices") });
    container->startListening();
    container->startListening(); // while loading: nothing more
    EXPECT_TRUE(container->isInitializing());
    ASSERT_TRUE(test::waitFor([&] { return container->servicesLoaded() && capture->isRecording(); }, test::kSlowWorkTimeoutMs));
    EXPECT_FALSE(container->isInitializing());
    EXPECT_TRUE(capture->isPaused());
    EXPECT_TRUE(container->isReady());
    EXPECT_TRUE(TonePlayer::of(*capture).isSetUp()) << "the tone player missed the engine's start";
    EXPECT_EQ(log.count(QStringLiteral("Starting service loading")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Services initialized")), 1);

    // The loading's own second look already found the engine running.
    const int before = log.count(QStringLiteral("Audio already recording"));
    // The log is read right after this call without waiting, so the running engine has to be
    // noticed within the call itself.
    container->startListening();
    EXPECT_EQ(log.count(QStringLiteral("Audio already recording")), before + 1);
    EXPECT_EQ(log.count(QStringLiteral("Starting service loading")), 1);
}

TEST_F(VoiceServicesTest, StopAllKeepsOrUnloadsTheModels)
{
    ASSERT_TRUE(startListeningAndWait());
    // Opened after the first load, so its line is not counted: the total stays 0 across the
    // restart with kept models and becomes 1 only after they were unloaded.
    test::LogCapture log({ QStringLiteral("ai.zelvio.VoiceServices") });

    container->stopAll(false);
    EXPECT_FALSE(capture->isRecording());
    EXPECT_TRUE(container->servicesLoaded());
    ASSERT_TRUE(startListeningAndWait());
    EXPECT_EQ(log.count(QStringLiteral("Starting service loading")), 0);
    EXPECT_TRUE(capture->isPaused());

    container->stopAll(true);
    EXPECT_FALSE(container->servicesLoaded());
    EXPECT_FALSE(capture->isVadReady());
    ASSERT_TRUE(startListeningAndWait());
    EXPECT_EQ(log.count(QStringLiteral("Starting service loading")), 1);
}

TEST_F(VoiceServicesTest, StopAllDuringLoadingLeavesTheMicrophoneOff)
{
    container->startListening();
    // Makes sure the stop below really falls into the loading; otherwise the test would only cover
    // an ordinary stop.
    ASSERT_TRUE(container->isInitializing());
    container->stopAll(false);
    // Waits for the loading to end, not for loaded services: a loading that was stopped ends
    // without them, and that wait would time out.
    ASSERT_TRUE(test::waitFor([&] { return !container->isInitializing(); }, test::kSlowWorkTimeoutMs));
    // A start the loading made would have reached the device and come back by now.
    QCoreApplication::processEvents();
    harness.backend->waitUntilCaughtUp();
    QCoreApplication::processEvents();
    EXPECT_FALSE(capture->isRecording()) << "the loading started the engine after the user stopped voice";
    EXPECT_FALSE(container->servicesLoaded());
}

TEST_F(VoiceServicesTest, LoadingWaitersHearOfTheEndOnlyWhileTheyExist)
{
    int calls = 0;
    auto gone = std::make_unique<QObject>();
    QObject stays;
    container->initializeIfNeeded(gone.get(), [&] { ++calls; });
    container->initializeIfNeeded(&stays, [&] { ++calls; });
    // Destroyed before events are handled again, so this waiter is gone by the time the loading
    // can report its end.
    gone.reset();
    ASSERT_TRUE(test::waitFor([&] { return calls > 0; }, test::kSlowWorkTimeoutMs));
    ASSERT_TRUE(test::waitFor([&] { return container->servicesLoaded(); }, test::kSlowWorkTimeoutMs));
    // Gives a wrongly kept callback the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    container->initializeIfNeeded(&stays, [&] { ++calls; });
    EXPECT_EQ(calls, 2) << "loaded services answer at once";
}

TEST_F(VoiceServicesTest, PermissionModeUsesTheAnswerLanguageAndRestoresTheSyncedSilence)
{
    harness.settings.setSilenceDuration(2.5);
    harness.settings.setTtsLanguage(QStringLiteral("es"));
    VoiceSettingsNotifier::instance().post();
    EXPECT_DOUBLE_EQ(capture->config().postSpeechSilenceDuration, 2.5);

    {
        // The braces limit the German environment to the one call that picks the language; the old
        // variables are back before the checks.
        test::ScopedLanguageEnvironment environment;
        environment.set("de_DE.UTF-8"); // the system speaks German; the conversation Spanish
        container->startWaitingPermission();
    }
    EXPECT_EQ(capture->config(), VoiceDetectionConfig::permission);
    EXPECT_TRUE(container->useShortWordPadding());
    EXPECT_EQ(askedLanguages, QStringList { QStringLiteral("es") }) << "hints in another language than the answer matching";
    EXPECT_TRUE(capture->pendingContextStrings().has_value());

    container->stopWaitingPermission();
    // The silence must be the synced 2.5 again, neither the permission value nor a default.
    const VoiceDetectionConfig normal = capture->config();
    EXPECT_DOUBLE_EQ(normal.postSpeechSilenceDuration, 2.5);
    EXPECT_DOUBLE_EQ(normal.minSpeechDuration, 0.3);
    EXPECT_DOUBLE_EQ(normal.preSpeechPadding, 0.4);
    EXPECT_DOUBLE_EQ(normal.postSpeechPadding, 0.3);
    EXPECT_FALSE(container->useShortWordPadding());
    EXPECT_FALSE(capture->pendingContextStrings().has_value());
}

TEST_F(VoiceServicesTest, SilenceSettingIsReappliedOnEveryChange)
{
    struct Case {
        const char* name;
        double silence;
        std::function<void()> announce;
    };
    const Case cases[] = {
        { "settings page", 3.0, [] { VoiceSettingsNotifier::instance().post(); } },
        { "another machine", 0.8, [&] {
              harness.settings.handleExternalChange(0, { QStringLiteral("cloud_silence_duration") });
          } },
    };
    for (const Case& c : cases) {
        // Entering permission mode puts the silence back to 0.5, so every round starts from a
        // known value: in the second round 3.0 becomes 0.5, and then 0.8 after the notice.
        container->startWaitingPermission();
        harness.settings.setSilenceDuration(c.silence);
        EXPECT_DOUBLE_EQ(capture->config().postSpeechSilenceDuration, 0.5) << c.name << ": applied before the notice";
        c.announce();
        EXPECT_DOUBLE_EQ(capture->config().postSpeechSilenceDuration, c.silence) << c.name;
    }
}

TEST_F(VoiceServicesTest, AudioLevelIsRepublishedEveryTime)
{
    QObject context;
    QList<float> levels;
    container->subscribeAudioLevel(&context, [&](float level) { levels.append(level); });
    // The repeated 0.2 matters: publishing only changes would deliver two levels instead of three.
    for (float level : { 0.2f, 0.2f, 0.7f })
        emit capture->audioLevelWritten(level);
    EXPECT_EQ(levels, (QList<float> { 0.2f, 0.2f, 0.7f }));
    EXPECT_FLOAT_EQ(container->audioLevel(), 0.7f);
}

TEST_F(VoiceServicesTest, RepliesAndTonesSoundOnTheRunningEngine)
{
    ASSERT_TRUE(startListeningAndWait());
    int ready = 0;
    // The callback depends on audio time, which only the harness moves, so the test pumps instead
    // of waiting on the wall clock.
    feedback->playReadyTone([&] { ++ready; });
    ASSERT_TRUE(harness.pumpUntil([&] { return ready == 1; }, 2.0));
    EXPECT_GT(test::peakOf(harness.recorded), 0.5f);

    // Drops the tone, so that the length measured below is speech alone.
    harness.recorded.clear();
    QSignalSpy speaking(tts.get(), &SharedTTSService::isSpeakingChanged);
    tts->speak(QStringLiteral("The tests passed."));
    tts->speak(QStringLiteral("All of them."));
    // Two changes are one on and one off: the queued replies must count as a single stretch of
    // speaking, without a drop between them.
    ASSERT_TRUE(harness.pumpUntil([&] { return speaking.count() == 2; }, 20.0));
    // 44100 / 2 is 22050 frames, half a second of mono output. Silence before and after the speech
    // is not counted.
    EXPECT_GT(test::audibleLength(harness.audibleOutput()), std::size_t(44100 / 2));
    EXPECT_FALSE(capture->isTTSPlaying());
    EXPECT_TRUE(harness.backend->isOutputRunning()) << "speech closed the engine's output";
}

} // namespace
} // namespace zelvio
