// Voice turns with the real Claude Code through real sound: the application, in this process,
// opens its microphone and speaker with PortAudio on ALSA's default device, which is a private
// PulseAudio room where everything it plays comes back into its microphone. A user speaks by
// playing flite's speech into the room; what the application says is heard by recording the
// room. The agent answers from a scripted Messages API on 127.0.0.1.

#include "pulse_room.h"

#include "../realagents/claude_home.h"
#include "../realagents/scripted_messages_api.h"
#include "../shell/shell_fixture.h"
#include "../voice/input/voice_input_harness.h"

#include "core/app_action.h"
#include "shell/app_delegate.h"
#include "shell/shared_services.h"
#include "shell/zelvio_app.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_conversation_controller.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <thread>

using namespace zelvio;
using zelvio::test::PulseRoom;
using zelvio::test::RoomRecorder;
using zelvio::test::ScriptedMessagesApi;

namespace {

// Generous ceilings for a loaded machine; a passing run waits for the signal, not for these.
constexpr int agentCeilingMs = 60000;
constexpr int voiceCeilingMs = 30000;
// How long after its own reply the application must not hear itself as the user.
constexpr int selfHearingWatchMs = 20000;
// The user answers a spoken question this long after its last sound has left the room.
constexpr double answerPauseSeconds = 1.5;

QStringList wordsOf(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("[^a-z']+")), Qt::SkipEmptyParts);
}

double seconds(std::size_t samples)
{
    return double(samples) / RoomRecorder::kRate;
}

// One step of the voice machine, with where the room's recording was when it happened.
struct HeardStep {
    std::size_t at = 0;
    TransitionRecord record;
};

class RealAudioTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure())
            dumpState();
        quitApp();
        recorder.reset();
    }

    // The room, Claude Code on a private home, and the application with voice mode on in a
    // Claude Code session, listening.
    void startListening(PulseRoom::Loop loop, double noiseDb = PulseRoom::kQuietRoomDb)
    {
        ASSERT_TRUE(QFileInfo(QStringLiteral(ZELVIO_CLAUDE_BINARY)).isExecutable())
            << "run scripts/bootstrap: the pinned Claude Code is missing";
        home = test::testHome();
        folder = test::makeTempDir(QStringLiteral("real-audio"));
        ASSERT_TRUE(room.start(folder, home, loop, noiseDb)) << room.error().toStdString();
        // ALSA's pulse plugin in this process finds the room here.
        environment.push_back(std::make_unique<test::ScopedEnvironment>("PULSE_SERVER", room.serverAddress().toLocal8Bit()));
        recorder = room.record();
        ASSERT_TRUE(recorder->isRunning());

        ASSERT_TRUE(api.listen());
        project = QDir(test::makeTempDir(QStringLiteral("project"))).canonicalPath();
        agents = test::makeTempDir(QStringLiteral("agents"));
        ASSERT_TRUE(QFile::link(QStringLiteral(ZELVIO_CLAUDE_BINARY), agents + QStringLiteral("/claude")));
        test::writeClaudeHome(home, project);
        test::setClaudeEnvironment(environment, api.baseUrl());

        QSettings().setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        platformConfig = test::testPlatformConfig(agents);
        ZelvioAppOptions options = test::applicationOptions(platformConfig, exitCodes);
        // The machine's own sound card: PortAudio on ALSA's default, which is the room.
        options.shared.audioBackend.reset();
        // The machine's own recogniser, seen through a wrapper that keeps what it was given.
        recognizer = std::make_shared<test::RecordingRecognizer>(std::make_shared<PocketSphinxRecognizer>());
        options.shared.recognizer = recognizer;
        app = std::make_unique<ZelvioApp>(std::move(options));
        app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        app->start();
        ASSERT_TRUE(test::waitFor([&] { return app->isLaunchFinished(); }, 15000));
        ASSERT_TRUE(test::waitFor([&] { return app->platform().agentHookServer()->isRunning(); }));

        dispatcher().dispatch(action::CreateSession { QStringLiteral("agent"), SessionConfig::directoryUrl(project),
                                                      QStringLiteral("claude_code") });
        ASSERT_FALSE(sessions().savedSessions().isEmpty());
        session = sessions().savedSessions().constLast();
        ASSERT_TRUE(test::waitFor([&] { return snapshot().isSessionReady; }, agentCeilingMs)) << "the agent never started";

        dispatcher().dispatch(action::StartVoiceMode {});
        auto* adapter = dynamic_cast<VoiceConversationAdapter*>(dispatcher().voiceFSMAdapter());
        ASSERT_TRUE(adapter);
        voice = adapter->controller(session.id);
        voice->setMaxHistorySize(10000);
        QObject::connect(voice, &VoiceConversationController::transitionHistoryChanged, voice, [this] {
            recorder->take();
            const QList<TransitionRecord>& history = voice->transitionHistory();
            if (!history.isEmpty() && (steps.empty() || steps.back().record.id != history.constLast().id))
                steps.push_back({ recorder->position(), history.constLast() });
        });
        ASSERT_TRUE(waitForListening()) << "voice mode never began listening";
    }

    void quitApp() { test::quitApp(app, exitCodes); }

    void dumpState()
    {
        if (!app)
            return;
        recorder->take();
        std::cerr << "--- the room, 0.1 s a character (# sound, : faint, . silent):";
        for (std::size_t at = 0; at < recorder->position(); at += RoomRecorder::kRate / 10) {
            if (at % (RoomRecorder::kRate * 10) == 0)
                std::cerr << "\n  " << seconds(at) << " s ";
            std::cerr << recorder->levelMark(at, RoomRecorder::kRate / 10);
        }
        std::cerr << "\n--- what the recogniser was given:\n";
        for (const std::vector<float>& utterance : recognizer->utterances()) {
            const auto zeros = std::count(utterance.begin(), utterance.end(), 0.0f);
            std::cerr << "  " << double(utterance.size()) / 16000 << " s, " << (utterance.empty() ? 0 : 100 * zeros / qsizetype(utterance.size()))
                      << "% exact zeros\n";
        }
        std::cerr << "--- voice steps (seconds into the room's recording):\n";
        for (const HeardStep& step : steps)
            std::cerr << "  " << seconds(step.at) << " s  " << step.record.description().toStdString() << effectsOf(step.record)
                      << '\n';
        std::cerr << "--- chat:\n";
        for (const ChatMessage& message : state().messages(session.id))
            std::cerr << "  [" << int(message.type.kind()) << "] " << message.text.left(100).toStdString() << '\n';
        for (const ScriptedMessagesApi::Request& request : api.turns())
            std::cerr << "--- model turn: " << request.turnPrompt.left(120).toStdString() << '\n';
    }

    static std::string effectsOf(const TransitionRecord& record)
    {
        std::string text;
        for (const VoiceSideEffect& effect : record.sideEffects) {
            text += " " + effect.description().toStdString();
            if (const auto* speak = std::get_if<VoiceSideEffect::SpeakResponse>(&effect.value))
                text += "(\"" + speak->text.left(60).toStdString() + "\")";
            if (const auto* heard = std::get_if<VoiceSideEffect::ProcessPermissionTranscription>(&effect.value))
                text += "(\"" + heard->text.toStdString() + "\")";
        }
        return text;
    }

    SessionManager& sessions() const { return *app->platform().sessionManager(); }
    ActionDispatcher& dispatcher() const { return *app->platform().actionDispatcher(); }
    AppState& state() const { return *app->platform().appState(); }
    SharedAudioCapture& capture() const { return *app->shared().audioCapture(); }
    SharedTTSService& speech() const { return *app->shared().ttsService(); }
    SessionSnapshot snapshot() const { return state().sessions().value(session.id, SessionSnapshot(session.id)); }
    QString path(const QString& name) const { return project + QLatin1Char('/') + name; }

    // Listening with the microphone open and nothing being said by the application.
    bool waitForListening() const
    {
        return test::waitFor([&] {
            recorder->take();
            return state().voiceFSMState() == VoiceConversationState::ListeningReady && capture().isRecording()
                && !capture().isPaused() && !speech().isSpeaking();
        }, agentCeilingMs);
    }

    // The room has been quiet for a moment, as a user waits after the ready tone before
    // speaking; its echo, if any, has died away (below -60 dBFS).
    bool waitForQuietRoom() const
    {
        recorder->take();
        const std::size_t from = recorder->position() > std::size_t(RoomRecorder::kRate) ? recorder->position() - RoomRecorder::kRate : 0;
        return test::waitFor([&] {
            recorder->take();
            return recorder->position() >= recorder->endOfLevelSince(from, -60.0) + RoomRecorder::kRate / 2;
        }, voiceCeilingMs);
    }

    // From now on, every detector chunk cut while the room had been sounding for the last
    // 0.3 s (above -50 dBFS all along, as the microphone hears it) is the application hearing
    // its own sound: nobody else speaks meanwhile. Also notes where the first chunk after
    // `from` was cut.
    void watchForOwnEcho()
    {
        watchedChunks = capture().progress().chunksCut;
        QObject::connect(&echoWatch, &QTimer::timeout, &echoWatch, [this] {
            recorder->take();
            const std::uint64_t cut = capture().progress().chunksCut;
            const std::size_t window = RoomRecorder::kRate * 3 / 10;
            if (cut > watchedChunks && recorder->position() > window) {
                if (recorder->quietestDbSince(recorder->position() - window) > -50.0)
                    chunksInOwnEcho += int(cut - watchedChunks);
                if (!firstChunkAt)
                    firstChunkAt = recorder->position();
            }
            watchedChunks = cut;
        });
        echoWatch.start(10);
    }

    // The index of the first step from `from` on that satisfies `matches`.
    std::optional<std::size_t> findStep(std::size_t from, const std::function<bool(const TransitionRecord&)>& matches) const
    {
        for (std::size_t index = from; index < steps.size(); ++index) {
            if (matches(steps[index].record))
                return index;
        }
        return std::nullopt;
    }

    template<typename Effect>
    static const Effect* effect(const TransitionRecord& record)
    {
        for (const VoiceSideEffect& each : record.sideEffects) {
            if (const auto* found = std::get_if<Effect>(&each.value))
                return found;
        }
        return nullptr;
    }

    // The application speaks a reply containing `words` (from step `from` on): its voice
    // machine asks for it, and the room hears at least a second of sound from then until the
    // machine listens again. Returns the step after which it listens again.
    std::optional<std::size_t> expectSpoken(std::size_t from, const QString& words)
    {
        std::optional<std::size_t> asked;
        std::optional<std::size_t> listening;
        const bool done = test::waitFor([&] {
            recorder->take();
            asked = findStep(from, [&](const TransitionRecord& record) {
                const auto* speak = effect<VoiceSideEffect::SpeakResponse>(record);
                return speak && speak->text.contains(words);
            });
            if (!asked)
                return false;
            listening = findStep(*asked + 1, [](const TransitionRecord& record) {
                return record.toState == VoiceConversationState::ListeningReady
                    || record.toState == VoiceConversationState::AwaitingPermission;
            });
            return listening.has_value();
        }, agentCeilingMs);
        if (!done) {
            ADD_FAILURE() << (asked ? "the voice machine never listened again after speaking \"" : "the voice machine never spoke \"")
                          << words.toStdString() << "\"";
            return std::nullopt;
        }
        // The recording runs a little behind the output: a second after the machine listens
        // again, all of the reply has reached it.
        const std::size_t until = steps[*listening].at + RoomRecorder::kRate;
        test::waitFor([&] {
            recorder->take();
            return recorder->position() >= until;
        }, voiceCeilingMs);
        const double heard = recorder->audibleSecondsSince(steps[*asked].at);
        EXPECT_GE(heard, 1.0) << "the reply \"" << words.toStdString() << "\" was asked for but the room heard " << heard
                              << " s of sound";
        return listening;
    }

    PulseRoom room;
    std::unique_ptr<RoomRecorder> recorder;
    std::shared_ptr<test::RecordingRecognizer> recognizer;
    ScriptedMessagesApi api;
    QString home;
    QString folder;
    QString project;
    QString agents;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
    PlatformServicesConfig platformConfig;
    std::unique_ptr<ZelvioApp> app;
    QList<int> exitCodes;
    SessionConfig session;
    VoiceConversationController* voice = nullptr;
    std::vector<HeardStep> steps;
    QTimer echoWatch;
    std::uint64_t watchedChunks = 0;
    int chunksInOwnEcho = 0;
    std::optional<std::size_t> firstChunkAt;
};

struct LoopCase {
    const char* name;
    PulseRoom::Loop loop;
};

class RealAudioLoop : public RealAudioTest, public ::testing::WithParamInterface<LoopCase> { };

// A request spoken in the room reaches the agent word for word, its reply is spoken, and the
// application, hearing its own reply in the room, never takes it for the user: no further
// prompt for 20 s. Also when the speaker is heard 150 ms late and reverberated.
TEST_P(RealAudioLoop, ASpokenRequestIsAnsweredAloudAndTheReplyIsNeverHeardAsAPrompt)
{
    startListening(GetParam().loop);
    if (HasFatalFailure())
        return;
    const QString request = QStringLiteral("open the settings file");
    const QString spoken = test::fliteWave(folder, QStringLiteral("request"), request);
    ASSERT_FALSE(spoken.isEmpty()) << "flite is not installed";

    ASSERT_TRUE(waitForQuietRoom());
    const std::size_t firstStep = steps.size();
    ASSERT_TRUE(room.say(spoken));
    ASSERT_TRUE(test::waitFor([&] { return !api.turns().isEmpty(); }, agentCeilingMs)) << "the spoken request never reached the agent";
    std::cerr << "\"" << request.toStdString() << "\" reached the agent as \"" << api.turns().constFirst().prompt.toStdString() << "\"\n";
    EXPECT_EQ(wordsOf(api.turns().constFirst().prompt), wordsOf(request));
    watchForOwnEcho();

    const std::optional<std::size_t> listening = expectSpoken(firstStep, QStringLiteral("Reply to:"));
    ASSERT_TRUE(listening);

    // Its own reply, still in the room or dying away, is no request.
    const qsizetype turns = api.turns().size();
    const std::size_t watched = steps.size();
    const bool heardItself = test::waitFor([&] {
        recorder->take();
        return api.turns().size() > turns || findStep(watched, [](const TransitionRecord& record) {
                   return record.toState == VoiceConversationState::Capturing;
               });
    }, selfHearingWatchMs);
    EXPECT_FALSE(heardItself) << "the application heard itself: "
                              << (api.turns().size() > turns ? api.turns().constLast().prompt.toStdString() : "it began capturing");
    EXPECT_EQ(api.turns().size(), turns);
    // The detector hears nothing of the reply and its echo, and hears the room again once the
    // echo has died away.
    EXPECT_EQ(chunksInOwnEcho, 0) << "the detector was given the application's own echo";
    const std::size_t replyStart = steps[*findStep(firstStep, [](const TransitionRecord& record) {
                                             return effect<VoiceSideEffect::SpeakResponse>(record) != nullptr;
                                         })].at;
    const std::size_t echoEnd = recorder->endOfLevelSince(replyStart, -50.0);
    ASSERT_TRUE(firstChunkAt) << "the detector never heard the room again";
    std::cerr << "the reply's echo fell below -50 dBFS " << seconds(echoEnd - replyStart) << " s after the reply began; the detector heard the room again "
              << (double(*firstChunkAt) - double(echoEnd)) / RoomRecorder::kRate << " s after that\n";
    EXPECT_LT(seconds(*firstChunkAt - std::min(*firstChunkAt, echoEnd)), 6.0) << "the detector stayed deaf long after the echo";
}

// A request said with a pause of 2 s in the middle, after which the first half is taken as
// an utterance of its own: what is said after the pause reaches the agent too, as the next
// prompt (or with the first), never dropped.
TEST_F(RealAudioTest, WhatIsSaidAfterAPauseMidSentenceReachesTheAgentToo)
{
    startListening(PulseRoom::Loop::Direct);
    if (HasFatalFailure())
        return;
    const QString first = test::fliteWave(folder, QStringLiteral("first-half"), QStringLiteral("add a test for"));
    const QString second = test::fliteWave(folder, QStringLiteral("second-half"), QStringLiteral("the login function"));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty()) << "flite is not installed";
    // One recording: the first half, 2 s of silence, the second half (flite's own silence
    // around each half trimmed, so the pause is 2 s from the last sound to the next).
    const auto sox = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("sox"), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    const QStringList trimmed = { QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"), QStringLiteral("0.1%"),
                                  QStringLiteral("reverse"), QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"),
                                  QStringLiteral("0.1%"), QStringLiteral("reverse") };
    const QString firstTrimmed = folder + QStringLiteral("/first-trimmed.wav");
    const QString secondTrimmed = folder + QStringLiteral("/second-trimmed.wav");
    ASSERT_TRUE(sox(QStringList { first, firstTrimmed } + trimmed + QStringList { QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("2") }))
        << "sox is not installed";
    ASSERT_TRUE(sox(QStringList { second, secondTrimmed } + trimmed));
    const QString joined = folder + QStringLiteral("/paused-sentence.wav");
    ASSERT_TRUE(sox({ firstTrimmed, secondTrimmed, joined }));

    ASSERT_TRUE(waitForQuietRoom());
    // Played beside the event loop, so the application hears the pause as it happens.
    QProcess player;
    player.setProcessEnvironment(room.environment());
    player.start(QStringLiteral("paplay"), { QStringLiteral("--device=room"), joined });
    ASSERT_TRUE(player.waitForStarted(10000));
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        return player.state() == QProcess::NotRunning;
    }, voiceCeilingMs));
    ASSERT_EQ(player.exitCode(), 0);

    const auto heardWords = [&] {
        QStringList words;
        for (const ScriptedMessagesApi::Request& turn : api.turns())
            words += wordsOf(turn.prompt);
        return words;
    };
    const bool bothHalves = test::waitFor([&] {
        recorder->take();
        const QStringList words = heardWords();
        return words.contains(QStringLiteral("test")) && words.contains(QStringLiteral("function"));
    }, agentCeilingMs);
    for (const ScriptedMessagesApi::Request& turn : api.turns())
        std::cerr << "prompt: \"" << turn.prompt.toStdString() << "\"\n";
    ASSERT_FALSE(api.turns().isEmpty()) << "nothing reached the agent";
    EXPECT_TRUE(bothHalves) << "what was said after the pause never reached the agent";
    // In order, and nothing heard twice; the recogniser may take a word near the pause
    // amiss ("login" as "logger").
    const QStringList words = heardWords();
    EXPECT_EQ(words.mid(0, 4), wordsOf(QStringLiteral("add a test for")));
    EXPECT_EQ(words.count(QStringLiteral("test")), 1);
    EXPECT_EQ(words.count(QStringLiteral("function")), 1);
    EXPECT_EQ(words.isEmpty() ? QString() : words.constLast(), QStringLiteral("function"));
}

// On a loaded machine the detector's answer reaches the main thread long after the speech
// began. A request whose start is handled two seconds late still reaches the agent from its
// first word: what the detector looked back over is still there.
TEST_F(RealAudioTest, ARequestWhoseStartIsHandledLateKeepsItsFirstWord)
{
    startListening(PulseRoom::Loop::Direct);
    if (HasFatalFailure())
        return;
    const QString request = QStringLiteral("list the files in this project");
    const QString spoken = test::fliteWave(folder, QStringLiteral("late-request"), request);
    ASSERT_FALSE(spoken.isEmpty()) << "flite is not installed";

    ASSERT_TRUE(waitForQuietRoom());
    QProcess player;
    player.setProcessEnvironment(room.environment());
    player.start(QStringLiteral("paplay"), { QStringLiteral("--device=room"), spoken });
    ASSERT_TRUE(player.waitForStarted(10000));
    // The main thread is busy while the audio thread cuts eight detector chunks (about two
    // seconds of the request): the detector's start waits in the queue all that time.
    const std::uint64_t cut = capture().progress().chunksCut;
    QElapsedTimer busy;
    busy.start();
    while (capture().progress().chunksCut < cut + 8 && busy.elapsed() < voiceCeilingMs)
        std::this_thread::yield();
    ASSERT_GE(capture().progress().chunksCut, cut + 8) << "the capture stopped cutting chunks";
    std::cerr << "the main thread was busy for " << busy.elapsed() / 1000.0 << " s after the request began to play\n";

    ASSERT_TRUE(test::waitFor([&] { return !api.turns().isEmpty(); }, agentCeilingMs)) << "the spoken request never reached the agent";
    std::cerr << "\"" << request.toStdString() << "\" reached the agent as \"" << api.turns().constFirst().prompt.toStdString() << "\"\n";
    EXPECT_EQ(wordsOf(api.turns().constFirst().prompt), wordsOf(request));
    ASSERT_TRUE(test::waitFor([&] { return player.state() == QProcess::NotRunning; }, voiceCeilingMs));
}

INSTANTIATE_TEST_SUITE_P(Rooms, RealAudioLoop,
                         testing::Values(LoopCase { "Direct", PulseRoom::Loop::Direct },
                                         LoopCase { "DelayedInARoom", PulseRoom::Loop::DelayedInARoom },
                                         LoopCase { "FarInALongRoom", PulseRoom::Loop::FarInALongRoom }),
                         [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

struct RoomCase {
    const char* name;
    double noiseDb;
};

class RealAudioAnswers : public RealAudioTest, public ::testing::WithParamInterface<RoomCase> { };

// A permission the agent asks for is asked aloud; each spoken answer, said 1.5 s after the
// question has left the room, is heard and carried out, and the agent's final answer after a
// granted permission is spoken. "always" comes last: after it the agent no longer asks. In a
// quiet room and in one with a microphone's hum, which is where a short answer may pick up
// words from the noise around it.
TEST_P(RealAudioAnswers, APermissionAskedAloudTakesEachSpokenAnswer)
{
    startListening(PulseRoom::Loop::Direct, GetParam().noiseDb);
    if (HasFatalFailure())
        return;
    struct Answer {
        const char* word;
        bool granted;
        bool always;
    };
    for (const Answer& answer : { Answer { "allow", true, false }, Answer { "yes", true, false }, Answer { "cancel", false, false },
                                  Answer { "always", true, true } }) {
        SCOPED_TRACE(answer.word);
        const QString file = path(QString::fromLatin1(answer.word) + QStringLiteral(".txt"));
        const QString spoken = test::fliteWave(folder, QString::fromLatin1(answer.word), QString::fromLatin1(answer.word));
        ASSERT_FALSE(spoken.isEmpty()) << "flite is not installed";

        // The agent says what it will do, then asks to run a command.
        const std::size_t asked = steps.size();
        dispatcher().dispatch(action::SendPrompt { session.id, QStringLiteral("say I will run a command. then run bash: touch ") + file, false });
        ASSERT_TRUE(test::waitFor([&] {
            recorder->take();
            return snapshot().isWaitingPermission && state().voiceFSMState() == VoiceConversationState::AwaitingPermission
                && findStep(asked, [](const TransitionRecord& record) { return effect<VoiceSideEffect::SpeakPermissionPrompt>(record); })
                && !speech().isSpeaking() && !capture().isPaused();
        }, agentCeilingMs)) << "the permission was never asked aloud";
        const std::size_t questionStart = steps[*findStep(asked, [](const TransitionRecord& record) {
                                                    return effect<VoiceSideEffect::SpeakPermissionPrompt>(record);
                                                })].at;
        // The question's sound has left the room, and the user's pause has passed.
        std::size_t questionEnd = 0;
        ASSERT_TRUE(test::waitFor([&] {
            recorder->take();
            questionEnd = recorder->endOfSoundSince(questionStart);
            return questionEnd > questionStart && recorder->position() >= questionEnd + std::size_t(answerPauseSeconds * RoomRecorder::kRate);
        }, voiceCeilingMs)) << "the question was never heard in the room";
        EXPECT_GE(seconds(questionEnd - questionStart), 1.0) << "the question was hardly heard";

        const std::size_t answered = steps.size();
        recorder->take();
        const std::size_t saidAt = recorder->position();
        ASSERT_TRUE(room.say(spoken));
        const bool applied = test::waitFor([&] {
            recorder->take();
            return findStep(answered, [](const TransitionRecord& record) { return effect<VoiceSideEffect::SendPermissionResponse>(record); })
                .has_value();
        }, voiceCeilingMs);
        ASSERT_TRUE(applied) << "the spoken \"" << answer.word << "\" was not taken as an answer";
        const auto* response = effect<VoiceSideEffect::SendPermissionResponse>(
            steps[*findStep(answered, [](const TransitionRecord& record) { return effect<VoiceSideEffect::SendPermissionResponse>(record); })]
                .record);
        const auto heard = findStep(answered, [](const TransitionRecord& record) {
            return effect<VoiceSideEffect::ProcessPermissionTranscription>(record);
        });
        std::cerr << "\"" << answer.word << "\" said " << seconds(saidAt - questionEnd) << " s after the question, heard as \""
                  << (heard ? effect<VoiceSideEffect::ProcessPermissionTranscription>(steps[*heard].record)->text.toStdString() : "")
                  << "\" in " << double(recognizer->utterances().empty() ? 0 : recognizer->utterances().back().size()) / 16000
                  << " s of audio\n";
        EXPECT_EQ(response->granted, answer.granted);
        EXPECT_EQ(response->always, answer.always);

        if (answer.granted) {
            ASSERT_TRUE(test::waitFor([&] { return QFile::exists(file); }, agentCeilingMs)) << "the granted command did not run";
            // The agent's last word after the command is spoken, however its end and its
            // last message arrive.
            ASSERT_TRUE(expectSpoken(answered, QStringLiteral("Tool result:")));
        } else {
            ASSERT_TRUE(test::waitFor([&] { return !snapshot().isWaitingPermission && !snapshot().isProcessing; }, agentCeilingMs));
            EXPECT_FALSE(QFile::exists(file)) << "a refused command ran";
        }
        ASSERT_TRUE(waitForListening());
        for (const ScriptedMessagesApi::Request& turn : api.turns())
            EXPECT_NE(wordsOf(turn.prompt), QStringList { QString::fromLatin1(answer.word) }) << "the answer was sent as a prompt";
    }
}

// The agent says what it will do and asks, and its sentence may reach the application after
// the question. The question is the last thing said: an answer given a second after it has
// been spoken is heard and carried out.
TEST_F(RealAudioTest, AnAnswerGivenASecondAfterTheQuestionIsHeard)
{
    startListening(PulseRoom::Loop::Direct);
    if (HasFatalFailure())
        return;
    const QString file = path(QStringLiteral("quick.txt"));
    const QString spoken = test::fliteWave(folder, QStringLiteral("allow"), QStringLiteral("allow"));
    ASSERT_FALSE(spoken.isEmpty()) << "flite is not installed";
    const std::size_t asked = steps.size();
    dispatcher().dispatch(action::SendPrompt { session.id, QStringLiteral("say I will run a command. then run bash: touch ") + file, false });
    // The question has been spoken: what played after it began is over, or the next text began.
    std::optional<std::size_t> questionEnd;
    bool wasQuestionPlaying = false;
    int queuedDuringQuestion = 0;
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        const bool questionAsked = findStep(asked, [](const TransitionRecord& record) {
                                       return effect<VoiceSideEffect::SpeakPermissionPrompt>(record) != nullptr;
                                   }).has_value();
        if (!questionAsked)
            return false;
        if (speech().isSpeaking() && !wasQuestionPlaying) {
            wasQuestionPlaying = true;
            return false;
        }
        queuedDuringQuestion = std::max(queuedDuringQuestion, speech().queuedTextCount());
        const bool over = wasQuestionPlaying && (!speech().isSpeaking() || (queuedDuringQuestion > 0 && speech().queuedTextCount() == 0));
        if (over)
            questionEnd = recorder->position();
        return over;
    }, agentCeilingMs)) << "the permission was never asked aloud";
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        return recorder->position() >= *questionEnd + RoomRecorder::kRate;
    }, voiceCeilingMs));
    const std::size_t answered = steps.size();
    ASSERT_TRUE(room.say(spoken));
    const bool applied = test::waitFor([&] {
        recorder->take();
        return findStep(answered, [](const TransitionRecord& record) { return effect<VoiceSideEffect::SendPermissionResponse>(record); })
            .has_value();
    }, voiceCeilingMs);
    EXPECT_EQ(queuedDuringQuestion, 0) << "something more was said after the question";
    ASSERT_TRUE(applied) << "the \"allow\" said a second after the question was never heard";
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(file); }, agentCeilingMs)) << "the granted command did not run";
}

// A permission question being spoken in one session is cut off when the user switches to
// another; back in the first session it is said again, from its start. A question heard to
// its end is not said again after another switch.
TEST_F(RealAudioTest, AQuestionCutOffByASwitchOfSessionIsSaidAgainOnReturn)
{
    startListening(PulseRoom::Loop::Direct);
    if (HasFatalFailure())
        return;
    const QUuid first = session.id;
    dispatcher().dispatch(action::CreateSession { QStringLiteral("other"), SessionConfig::directoryUrl(project),
                                                  QStringLiteral("claude_code") });
    const QUuid other = sessions().savedSessions().constLast().id;
    ASSERT_NE(other, first);
    sessions().setActiveSessionId(other);
    ASSERT_TRUE(test::waitFor([&] { return state().sessions().value(other, SessionSnapshot(other)).isSessionReady; }, agentCeilingMs))
        << "the other agent never started";
    sessions().setActiveSessionId(first);
    ASSERT_TRUE(waitForListening()) << "the first session did not listen again";

    const auto asksAloud = [](const TransitionRecord& record) { return effect<VoiceSideEffect::SpeakPermissionPrompt>(record) != nullptr; };
    const QString file = path(QStringLiteral("switched.txt"));
    const std::size_t asked = steps.size();
    dispatcher().dispatch(action::SendPrompt { first, QStringLiteral("run bash: touch ") + file, false });
    // The question is being spoken, and the user switches away before its end.
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        return findStep(asked, asksAloud) && voice->state() == VoiceConversationState::Speaking && speech().isSpeaking();
    }, agentCeilingMs)) << "the permission was never asked aloud";
    sessions().setActiveSessionId(other);
    ASSERT_TRUE(test::waitFor([&] { return !speech().isSpeaking(); }, voiceCeilingMs)) << "the question went on in the other session";
    EXPECT_EQ(voice->state(), VoiceConversationState::AwaitingPermission);

    // Back: the question is said again and heard in the room.
    const std::size_t returned = steps.size();
    sessions().setActiveSessionId(first);
    std::optional<std::size_t> repeated;
    std::optional<std::size_t> awaiting;
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        repeated = findStep(returned, asksAloud);
        awaiting = repeated ? findStep(*repeated + 1, [](const TransitionRecord& record) {
            return record.toState == VoiceConversationState::AwaitingPermission;
        }) : std::nullopt;
        return awaiting.has_value() && !speech().isSpeaking();
    }, voiceCeilingMs)) << "the question cut off was not said again on return";
    const std::size_t until = steps[*awaiting].at + RoomRecorder::kRate;
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        return recorder->position() >= until;
    }, voiceCeilingMs));
    EXPECT_GE(recorder->audibleSecondsSince(steps[*repeated].at), 1.0) << "the repeated question was hardly heard";

    // Heard to its end: another switch away and back does not say it again.
    sessions().setActiveSessionId(other);
    const std::size_t back = steps.size();
    sessions().setActiveSessionId(first);
    ASSERT_TRUE(test::waitFor([&] {
        recorder->take();
        return findStep(back, [](const TransitionRecord& record) { return record.event.is<VoiceConversationEvent::SessionResumed>(); }).has_value();
    }, voiceCeilingMs)) << "the first session never resumed";
    const std::size_t resumed = *findStep(back, [](const TransitionRecord& record) { return record.event.is<VoiceConversationEvent::SessionResumed>(); });
    EXPECT_FALSE(asksAloud(steps[resumed].record)) << "a question heard to its end was said again";
    EXPECT_EQ(steps[resumed].record.toState, VoiceConversationState::AwaitingPermission);
    EXPECT_TRUE(snapshot().isWaitingPermission);
}

INSTANTIATE_TEST_SUITE_P(Rooms, RealAudioAnswers,
                         testing::Values(RoomCase { "Quiet", PulseRoom::kQuietRoomDb },
                                         RoomCase { "Humming", PulseRoom::kHummingRoomDb }),
                         [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

} // namespace
