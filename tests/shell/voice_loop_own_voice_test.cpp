#include "../platform/speech/flite_speech.h"
#include "../statemachines/manual_clock.h"
#include "../voice/input/voice_input_harness.h"
#include "../voice/voice_output_harness.h"

#include "core/app_action.h"
#include "core/app_event.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/resampler.h"
#include "state/app_state.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_localization.h"
#include "test_support.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 44100;
const QString kReply = QStringLiteral("I have opened the settings file and changed the theme to dark. Anything else?");

std::vector<float> at44k(const std::vector<float>& samples, double rate)
{
    auto converted = audio::Resampler::convertMono(samples, rate, kRate);
    return converted.ok() ? converted.value() : std::vector<float>();
}

// The voice services as the shell builds them, on a file-backed sound card whose microphone
// plays `inputPath`: the real detector, recogniser, synthesiser and players. Audio time and
// the conversation's waits move together, 10 ms at a time; the capture's silence wait is
// moved by the test once the detector has heard the end of speech, and the recogniser's
// answer is then awaited.
struct VoiceLoop {
    explicit VoiceLoop(const QString& inputPath)
        : harness(audio::AudioFormat { kRate, 1 }, inputPath)
        , recognizer(std::make_shared<test::RecordingRecognizer>(test::loadedRecognizer()))
    {
        capture = std::make_unique<SharedAudioCapture>(harness.backend, recognizer, captureClock);
        capture->setSettings(&harness.settings);
        asr = std::make_unique<SharedASRService>(test::loadedRecognizer());
        tts = std::make_unique<SharedTTSService>(&harness.settings);
        feedback = std::make_unique<FeedbackSounds>();
        feedback->setSettings(&harness.settings);
        container = std::make_unique<VoiceServicesContainer>(capture.get(), asr.get(), tts.get(), feedback.get(), &harness.settings);
        QObject::connect(capture.get(), &SharedAudioCapture::isSpeechDetectedChanged, capture.get(), [this](bool detected) {
            speechStarts += detected ? 1 : 0;
        });
    }
    ~VoiceLoop() { container->stopAll(true); }

    bool pumpUntil(const std::function<bool()>& done, double maxSeconds)
    {
        return harness.pumpUntil([&] {
            // The detector judges every chunk cut so far before time moves on.
            test::waitFor([&] {
                const auto progress = capture->progress();
                return progress.chunksJudged == progress.chunksCut;
            }, test::kSlowWorkTimeoutMs);
            QCoreApplication::processEvents();
            if (done())
                return true;
            if (conversationClock)
                conversationClock->advance(10ms);
            return false;
        }, maxSeconds);
    }
    // The utterance under way ends: the silence wait passes and its text is awaited.
    bool finishUtterance(const std::function<bool()>& heard)
    {
        if (!pumpUntil([&] { return !capture->isSpeechDetected(); }, 10.0))
            return false;
        captureClock->advanceSeconds(1.5);
        return test::waitFor(heard, test::kSlowWorkTimeoutMs);
    }
    double audioSeconds() const { return std::chrono::duration<double>(harness.clock->now()).count(); }

    test::OutputHarness harness;
    std::shared_ptr<ManualVoiceClock> captureClock = std::make_shared<ManualVoiceClock>();
    test::ManualClock* conversationClock = nullptr;
    std::shared_ptr<test::RecordingRecognizer> recognizer;
    std::unique_ptr<SharedAudioCapture> capture;
    std::unique_ptr<SharedASRService> asr;
    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<FeedbackSounds> feedback;
    std::unique_ptr<VoiceServicesContainer> container;
    int speechStarts = 0;
};

// What a microphone in a room hears of a sound: the sound `delaySeconds` late (a latency no
// device reports), then reflections decaying by 60 dB over 0.6 s. Fixed reflections, so
// every run hears the same room.
std::vector<float> heardInRoom(const std::vector<float>& sound, double delaySeconds)
{
    const auto delay = std::size_t(delaySeconds * kRate);
    constexpr double kDecaySeconds = 0.6;
    std::vector<std::pair<std::size_t, float>> reflections { { 0, 1.0f } };
    std::uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 300; ++i) {
        const double at = 0.005 + kDecaySeconds * double(next() >> 8) / double(1u << 24);
        const float sign = (next() >> 31) != 0 ? 1.0f : -1.0f;
        reflections.push_back({ std::size_t(at * kRate), sign * 0.08f * float(std::pow(10.0, -3.0 * at / kDecaySeconds)) });
    }
    std::size_t latest = 0; // the last reflection comes up to 5 ms after the decay time
    for (const auto& [at, gain] : reflections)
        latest = std::max(latest, at);
    std::vector<float> heard(delay + latest + sound.size(), 0.0f);
    for (const auto& [at, gain] : reflections) {
        for (std::size_t n = 0; n < sound.size(); ++n)
            heard[delay + at + n] += gain * sound[n];
    }
    return heard;
}

struct LoopCase {
    const char* name;
    bool inRoom;
    double delaySeconds; // how late the room returns the speaker's sound, unreported by the device
};

class VoiceLoopOwnVoice : public testing::TestWithParam<LoopCase> { };

// A whole spoken exchange through the voice services container and the voice conversation,
// with a microphone that hears the speaker: the user asks, the agent's reply is spoken (and
// heard by the microphone), the ready tone sounds, and the user's next request is heard. The
// reply never becomes a prompt or any part of one, also when the speaker's sound comes back
// reverberated and late, by up to a second that no device reports: listening has resumed by
// then, and the echo canceller takes the reply out of what the microphone hears.
TEST_P(VoiceLoopOwnVoice, TheSpokenReplyIsNeverHeardAsTheUserAndTheNextRequestIs)
{
    if (!test::loadedRecognizer())
        GTEST_SKIP() << "no PocketSphinx model installed";
    const auto followUp = test::fliteSpeech(QStringLiteral("run the build again"));
    if (!followUp)
        GTEST_SKIP() << "flite is not installed";

    // What the speaker plays for the reply, from the moment it is asked for.
    std::vector<float> reply;
    {
        VoiceLoop rendering(test::silentInputFile(2.0));
        rendering.container->startListening();
        ASSERT_TRUE(test::waitFor([&] { return rendering.capture->isRecording(); }, test::kSlowWorkTimeoutMs));
        rendering.harness.recorded.clear();
        QSignalSpy speaking(rendering.tts.get(), &SharedTTSService::isSpeakingChanged);
        rendering.tts->speak(kReply);
        ASSERT_TRUE(rendering.pumpUntil([&] { return speaking.count() == 2; }, 30.0));
        reply = rendering.harness.recorded;
    }
    ASSERT_GT(test::audibleLength(reply), std::size_t(kRate));
    if (GetParam().inRoom)
        reply = heardInRoom(reply, GetParam().delaySeconds);

    auto request = audio::AudioFile::read(test::fixturePath(QStringLiteral("voice/open_the_settings_file.wav")));
    ASSERT_TRUE(request.ok());

    // The microphone, from the start of recording: the request at 1 s, the reply exactly where
    // it will play, then after the ready tone the follow-up.
    constexpr double kReplyAt = 9.0;
    std::vector<float> microphone(std::size_t(1.0 * kRate), 0.0f);
    const std::vector<float> first = at44k(request->samples, request->format.sampleRate);
    microphone.insert(microphone.end(), first.begin(), first.end());
    ASSERT_LT(double(microphone.size()) / kRate, kReplyAt - 3.0);
    microphone.resize(std::size_t(kReplyAt * kRate), 0.0f);
    microphone.insert(microphone.end(), reply.begin(), reply.end());
    const double followUpAt = double(microphone.size()) / kRate + 1.5;
    microphone.resize(std::size_t(followUpAt * kRate), 0.0f);
    const std::vector<float> second = at44k(*followUp, 16000);
    microphone.insert(microphone.end(), second.begin(), second.end());
    microphone.resize(microphone.size() + std::size_t(4.0 * kRate), 0.0f);

    VoiceLoop loop(test::writeTestWave(QStringLiteral("voice_loop.wav"), microphone, kRate));
    AppState state;
    const QUuid session = QUuid::createUuid();
    SessionSnapshot snapshot(session);
    snapshot.isSessionReady = true;
    state.upsertSession(snapshot);
    state.setActiveSessionId(session);
    test::ManualClock conversationClock;
    VoiceConversationAdapter adapter(&state);
    adapter.setClock(&conversationClock);
    loop.conversationClock = &conversationClock;
    adapter.setCloudSettings(&loop.harness.settings);
    adapter.configure(loop.container.get(), loop.tts.get(), loop.feedback.get());
    adapter.setEnabled(true);
    QStringList prompts;
    adapter.onTranscriptionReady = [&](const QString& text) { prompts << text; };
    adapter.handleSessionChanged(std::nullopt, session);

    // Voice on: the services load, the microphone opens with detection paused, the ready tone
    // plays and the conversation's resume reaches the capture.
    adapter.processAppAction(action::StartVoiceMode {});
    ASSERT_TRUE(test::waitFor([&] { return loop.capture->isRecording(); }, test::kSlowWorkTimeoutMs));
    const double recordingStart = loop.audioSeconds();
    ASSERT_TRUE(loop.pumpUntil([&] { return state.voiceFSMState() == VoiceConversationState::ListeningReady; }, 2.0));
    ASSERT_FALSE(loop.capture->isPaused());

    // The request is heard and sent; detection goes on while the agent works, so what the
    // user says next is the next prompt, and the reply below is still never heard as one.
    ASSERT_TRUE(loop.pumpUntil([&] { return loop.speechStarts == 1; }, 5.0));
    ASSERT_TRUE(loop.finishUtterance([&] { return prompts.size() == 1; }));
    EXPECT_FALSE(loop.capture->isPaused());
    const QStringList heard = test::wordsOf(prompts[0]);
    EXPECT_TRUE(heard.contains(QStringLiteral("settings")) || heard.contains(QStringLiteral("file"))) << prompts[0].toStdString();

    // The agent answers when the microphone reaches the reply, which it hears as it plays.
    ASSERT_TRUE(loop.pumpUntil([&] { return loop.audioSeconds() - recordingStart >= kReplyAt; }, kReplyAt));
    QSignalSpy ttsPlaying(loop.capture.get(), &SharedAudioCapture::isTTSPlayingChanged);
    adapter.processAppEvent(AppEvent::agentResponse(kReply, session), true);
    adapter.processAppEvent(AppEvent::processingFinished(session), true);
    ASSERT_TRUE(loop.pumpUntil([&] { return ttsPlaying.count() >= 2; }, 30.0));
    // After the reply the ready tone, and listening again.
    ASSERT_TRUE(loop.pumpUntil([&] { return state.voiceFSMState() == VoiceConversationState::ListeningReady; }, 2.0));
    EXPECT_FALSE(loop.capture->isPaused());
    EXPECT_LT(loop.audioSeconds() - recordingStart, followUpAt) << "listening began before the user spoke again";

    // The follow-up is heard on its own, and it is the second and last prompt.
    ASSERT_TRUE(loop.pumpUntil([&] { return loop.speechStarts == 2; }, 5.0));
    ASSERT_TRUE(loop.finishUtterance([&] { return prompts.size() == 2; }));
    // How well PocketSphinx knows flite's voice is not this test's question: one word of the
    // request is enough, and none of the reply may be in it.
    const QStringList next = test::wordsOf(prompts[1]);
    int hits = 0;
    for (const QString& word : next) {
        for (const char* said : { "run", "build", "again" })
            hits += word.startsWith(QLatin1String(said));
    }
    EXPECT_GE(hits, 1) << prompts[1].toStdString();
    for (const char* replyWord : { "opened", "changed", "theme", "dark", "anything", "else" })
        EXPECT_FALSE(next.contains(QString::fromLatin1(replyWord))) << prompts[1].toStdString();
    loop.pumpUntil([] { return false; }, 2.0);
    EXPECT_EQ(prompts.size(), 2);
    EXPECT_EQ(loop.speechStarts, 2);
    // The follow-up's lead-in is the quiet before it, no tail of the reply: everything up to
    // its first loud sample is quiet, and that is a lead-in of at least 0.1 s. (How soon
    // after its soft first sound the detector confirms it moves with where the speech falls
    // in the detector's windows; it is not what this test asks.)
    const auto utterances = loop.recognizer->utterances();
    ASSERT_EQ(utterances.size(), 2u);
    const auto loud = std::find_if(utterances[1].begin(), utterances[1].end(), [](float s) { return std::abs(s) >= 0.01f; });
    ASSERT_NE(loud, utterances[1].end());
    EXPECT_GE(loud - utterances[1].begin(), 1600);
}

INSTANTIATE_TEST_SUITE_P(Loops, VoiceLoopOwnVoice,
                         testing::Values(LoopCase { "Direct", false, 0.0 }, LoopCase { "DelayedInARoom", true, 0.15 },
                                         LoopCase { "HalfASecondLateInARoom", true, 0.5 },
                                         LoopCase { "ASecondLateInARoom", true, 1.0 }),
                         [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// A permission asked aloud and answered at once: the answer, 1.5 s after the question has
// left the speaker (as the room returns it, late and reverberated in some cases), is heard
// through the same loop and applied; the question's echo is never taken for an answer.
struct AnswerCase {
    const char* name;
    const char* word;
    bool granted;
    bool always;
    double roomDelaySeconds = -1; // negative: the microphone hears the speaker directly
};

class VoiceLoopAnswer : public testing::TestWithParam<AnswerCase> { };

TEST_P(VoiceLoopAnswer, AShortAnswerRightAfterTheQuestionIsHeard)
{
    const AnswerCase& answer = GetParam();
    if (!test::loadedRecognizer())
        GTEST_SKIP() << "no PocketSphinx model installed";
    const auto spoken = test::fliteSpeech(QString::fromLatin1(answer.word));
    if (!spoken)
        GTEST_SKIP() << "flite is not installed";
    const QString question = VoiceLocalization::permissionMessage(QStringLiteral("Bash"), std::nullopt,
                                                                  QStringLiteral("en"), true);

    std::vector<float> asked;
    {
        VoiceLoop rendering(test::silentInputFile(2.0));
        rendering.container->startListening();
        ASSERT_TRUE(test::waitFor([&] { return rendering.capture->isRecording(); }, test::kSlowWorkTimeoutMs));
        rendering.harness.recorded.clear();
        QSignalSpy speaking(rendering.tts.get(), &SharedTTSService::isSpeakingChanged);
        rendering.tts->speak(question);
        ASSERT_TRUE(rendering.pumpUntil([&] { return speaking.count() == 2; }, 30.0));
        asked = rendering.harness.recorded;
    }
    ASSERT_GT(test::audibleLength(asked), std::size_t(kRate / 2));
    // The question's end, as the room returns it without its reverberation.
    double questionEnd = double(asked.size()) / kRate;
    if (answer.roomDelaySeconds >= 0) {
        questionEnd = double(test::audibleLength(asked)) / kRate + answer.roomDelaySeconds;
        asked = heardInRoom(asked, answer.roomDelaySeconds);
    }

    constexpr double kAskAt = 2.0;
    std::vector<float> microphone(std::size_t(kAskAt * kRate), 0.0f);
    microphone.insert(microphone.end(), asked.begin(), asked.end());
    microphone.resize(std::max(microphone.size(), std::size_t((kAskAt + questionEnd + 1.5) * kRate)), 0.0f);
    const std::vector<float> word = at44k(*spoken, 16000);
    microphone.insert(microphone.end(), word.begin(), word.end());
    microphone.resize(microphone.size() + std::size_t(4.0 * kRate), 0.0f);

    VoiceLoop loop(test::writeTestWave(QStringLiteral("voice_answer.wav"), microphone, kRate));
    AppState state;
    const QUuid session = QUuid::createUuid();
    SessionSnapshot snapshot(session);
    snapshot.isSessionReady = true;
    state.upsertSession(snapshot);
    state.setActiveSessionId(session);
    test::ManualClock conversationClock;
    VoiceConversationAdapter adapter(&state);
    adapter.setClock(&conversationClock);
    loop.conversationClock = &conversationClock;
    adapter.setCloudSettings(&loop.harness.settings);
    adapter.configure(loop.container.get(), loop.tts.get(), loop.feedback.get());
    adapter.setEnabled(true);
    QList<std::pair<bool, bool>> answers;
    adapter.onRespondPermission = [&](const QUuid&, bool granted, bool always) { answers.append({ granted, always }); };
    QStringList prompts;
    adapter.onTranscriptionReady = [&](const QString& text) { prompts << text; };
    adapter.handleSessionChanged(std::nullopt, session);

    adapter.processAppAction(action::StartVoiceMode {});
    ASSERT_TRUE(test::waitFor([&] { return loop.capture->isRecording(); }, test::kSlowWorkTimeoutMs));
    const double recordingStart = loop.audioSeconds();
    ASSERT_TRUE(loop.pumpUntil([&] { return state.voiceFSMState() == VoiceConversationState::ListeningReady; }, 2.0));

    // The agent asks when the microphone reaches the question.
    ASSERT_TRUE(loop.pumpUntil([&] { return loop.audioSeconds() - recordingStart >= kAskAt; }, kAskAt + 1.0));
    PermissionInfo request;
    request.tool = QStringLiteral("Bash");
    request.toolUseId = QStringLiteral("t1");
    request.allowAlways = true;
    state.updateSession(session, [](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionTool = QStringLiteral("Bash");
        s.pendingPermissionToolUseId = QStringLiteral("t1");
        s.pendingPermissionAllowAlways = true;
    });
    adapter.processAppEvent(AppEvent::permissionRequested(session, request), true);

    ASSERT_TRUE(loop.pumpUntil([&] { return loop.speechStarts >= 1; }, 12.0)) << "the answer was not detected";
    // The recogniser's answer ends the transcription; the answer is then handed on after the
    // conversation's short delivery wait.
    ASSERT_TRUE(loop.finishUtterance([&] {
        const VoiceConversationState now = state.voiceFSMState();
        return now != VoiceConversationState::Capturing && now != VoiceConversationState::Transcribing;
    }));
    ASSERT_TRUE(loop.pumpUntil([&] { return !answers.isEmpty(); }, 2.0)) << "the answer was not applied";
    EXPECT_EQ(answers, (QList<std::pair<bool, bool>> { { answer.granted, answer.always } }));
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(loop.speechStarts, 1);
}

INSTANTIATE_TEST_SUITE_P(Words, VoiceLoopAnswer,
                         testing::Values(AnswerCase { "allow", "allow", true, false }, AnswerCase { "yes", "yes", true, false },
                                         AnswerCase { "always", "always", true, true },
                                         AnswerCase { "cancel", "cancel", false, false },
                                         AnswerCase { "allowHalfASecondLateInARoom", "allow", true, false, 0.5 },
                                         AnswerCase { "yesASecondLateInARoom", "yes", true, false, 1.0 }),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

} // namespace
