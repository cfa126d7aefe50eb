#include "input/voice_input_harness.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/resampler.h"
#include "test_support.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"
#include "voice_output_harness.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace zelvio {
namespace {

constexpr double kRate = 44100;
const QString kReply = QStringLiteral("I have opened the settings file and changed the theme to dark. Anything else?");

double energy(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return sum;
}

// The voice services as the shell builds them, on a file-backed sound card whose microphone
// plays `inputPath`, with the real detector, recogniser, synthesiser and players.
struct VoiceServices {
    explicit VoiceServices(const QString& inputPath)
        : harness(audio::AudioFormat { kRate, 1 }, inputPath)
        , recognizer(std::make_shared<test::RecordingRecognizer>(test::loadedRecognizer()))
    {
        capture = std::make_unique<SharedAudioCapture>(harness.backend, recognizer, voiceClock);
        capture->setSettings(&harness.settings);
        asr = std::make_unique<SharedASRService>(test::loadedRecognizer());
        tts = std::make_unique<SharedTTSService>(&harness.settings);
        feedback = std::make_unique<FeedbackSounds>();
        feedback->setSettings(&harness.settings);
        container = std::make_unique<VoiceServicesContainer>(capture.get(), asr.get(), tts.get(), feedback.get(), &harness.settings);
        capture->onSpeechStart = [this] { ++speechStarts; };
    }
    ~VoiceServices() { container->stopAll(true); }

    bool startListening()
    {
        container->startListening();
        return test::waitFor([&] { return container->servicesLoaded() && capture->isRecording(); }, test::kSlowWorkTimeoutMs);
    }
    // Audio time moves on until `done`, the detector judging every chunk cut before each check.
    bool pumpUntil(const std::function<bool()>& done, double maxSeconds)
    {
        return harness.pumpUntil([&] {
            test::waitFor([&] {
                const auto progress = capture->progress();
                return progress.chunksJudged == progress.chunksCut;
            }, test::kSlowWorkTimeoutMs);
            QCoreApplication::processEvents();
            return done();
        }, maxSeconds);
    }
    // Speaks the reply and returns once its playback has ended.
    bool speakReply()
    {
        QSignalSpy speaking(tts.get(), &SharedTTSService::isSpeakingChanged);
        tts->speak(kReply);
        return pumpUntil([&] { return speaking.count() == 2; }, 30.0);
    }

    test::OutputHarness harness;
    std::shared_ptr<ManualVoiceClock> voiceClock = std::make_shared<ManualVoiceClock>();
    std::shared_ptr<test::RecordingRecognizer> recognizer;
    std::unique_ptr<SharedAudioCapture> capture;
    std::unique_ptr<SharedASRService> asr;
    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<FeedbackSounds> feedback;
    std::unique_ptr<VoiceServicesContainer> container;
    int speechStarts = 0;
};

// The microphone hears everything the speaker plays. While the app's reply sounds, nothing of
// it may become an utterance, and after it (and the ready tone) the user's answer is heard on
// its own: the reply's tail is no part of its lead-in.
TEST(OwnVoice, TheAppsReplyIsNeverTranscribedAndTheUsersAnswerAfterItIs)
{
    if (!test::loadedRecognizer())
        GTEST_SKIP() << "no PocketSphinx model installed";

    // What the speaker plays for the reply, from the moment it is asked for.
    std::vector<float> reply;
    {
        VoiceServices rendering(test::silentInputFile(2.0));
        ASSERT_TRUE(rendering.startListening());
        rendering.harness.recorded.clear();
        ASSERT_TRUE(rendering.speakReply());
        reply = rendering.harness.recorded;
    }
    ASSERT_GT(test::audibleLength(reply), std::size_t(kRate));

    auto file = audio::AudioFile::read(test::fixturePath(QStringLiteral("voice/open_the_settings_file.wav")));
    ASSERT_TRUE(file.ok());
    auto answer = audio::Resampler::convertMono(file->samples, file->format.sampleRate, kRate);
    ASSERT_TRUE(answer.ok());

    // The microphone: a second of quiet, the reply exactly as it plays, quiet, then the user.
    constexpr double kReplyAt = 1.0;
    std::vector<float> microphone(std::size_t(kReplyAt * kRate), 0.0f);
    microphone.insert(microphone.end(), reply.begin(), reply.end());
    const double answerAt = double(microphone.size()) / kRate + 1.0;
    microphone.resize(std::size_t(answerAt * kRate), 0.0f);
    microphone.insert(microphone.end(), answer->begin(), answer->end());
    microphone.resize(microphone.size() + std::size_t(3.0 * kRate), 0.0f);

    VoiceServices services(test::writeTestWave(QStringLiteral("own_voice.wav"), microphone, kRate));
    ASSERT_TRUE(services.startListening());
    // The container is the capture port of the conversation: its resume reaches the capture.
    ASSERT_TRUE(services.capture->isPaused());
    services.container->resumeProcessing();
    ASSERT_FALSE(services.capture->isPaused());
    services.harness.pump(kReplyAt);

    QSignalSpy ttsPlaying(services.capture.get(), &SharedAudioCapture::isTTSPlayingChanged);
    ASSERT_TRUE(services.speakReply());
    EXPECT_GE(ttsPlaying.count(), 2) << "the capture knew the reply was playing";
    EXPECT_FALSE(services.capture->isTTSPlaying());
    // Long enough for any utterance of the reply to have ended and been decided.
    services.voiceClock->advanceSeconds(3.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(services.speechStarts, 0);
    EXPECT_TRUE(services.recognizer->utterances().empty());
    EXPECT_FALSE(services.capture->pendingTranscription());

    int ready = 0;
    services.feedback->playReadyTone([&] { ++ready; });
    ASSERT_TRUE(services.pumpUntil([&] { return ready == 1; }, 2.0));

    // The user's answer starts, ends, and after the silence wait is confirmed.
    ASSERT_TRUE(services.pumpUntil([&] { return services.speechStarts == 1; }, 6.0));
    ASSERT_TRUE(services.pumpUntil([&] { return !services.capture->isSpeechDetected(); }, 8.0));
    services.voiceClock->advanceSeconds(1.5);
    ASSERT_TRUE(test::waitFor([&] { return services.capture->pendingTranscription().has_value(); }, test::kSlowWorkTimeoutMs));
    const QStringList words = test::wordsOf(*services.capture->pendingTranscription());
    int hits = 0;
    for (const char* word : { "open", "settings", "file" })
        hits += words.contains(QString::fromLatin1(word));
    EXPECT_GE(hits, 2) << services.capture->pendingTranscription()->toStdString();

    // One utterance, made of the answer and the quiet before it: none of the reply.
    const auto utterances = services.recognizer->utterances();
    ASSERT_EQ(utterances.size(), 1u);
    auto answer16k = audio::Resampler::convertMono(answer.value(), kRate, 16000);
    auto reply16k = audio::Resampler::convertMono(reply, kRate, 16000);
    ASSERT_TRUE(answer16k.ok() && reply16k.ok());
    EXPECT_GT(energy(utterances[0]), 0.9 * energy(answer16k.value()));
    EXPECT_LT(energy(utterances[0]), energy(answer16k.value()) + 0.02 * energy(reply16k.value()));
}

} // namespace
} // namespace zelvio
