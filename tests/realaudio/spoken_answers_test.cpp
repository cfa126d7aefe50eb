// Short spoken answers through real sound: flite's voices say each answer into a private
// PulseAudio room, the application's capture hears it there with PortAudio, as it does while
// a question waits (the short-answer detection and the answers as hints), and the text it
// hears is read the way the voice conversation reads an answer.

#include "pulse_room.h"

#include "../shell/shell_fixture.h"
#include "../voice/input/voice_input_harness.h"

#include "platform/audio/port_audio_backend.h"
#include "state/cloud_settings_service.h"
#include "statemachines/option_matching.h"
#include "statemachines/voice_localization.h"
#include "voice/input/capture_timing.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/input/voice_detection_config.h"

#include <QElapsedTimer>

using namespace zelvio;
using zelvio::test::PulseRoom;
using zelvio::test::RoomRecorder;

namespace {

constexpr int hearingCeilingMs = 20000;

struct AnswerRoom {
    const char* name;
    double noiseDb;
};

class RealAudioAnswerTable : public ::testing::TestWithParam<AnswerRoom> { };

// What an answer does: 'y' grants, 'a' grants for good, 'n' refuses, '1' picks the first
// option of a question, '-' is not understood and the question is asked again.
char readAnswer(const QString& text, const QList<AskUserQuestionOption>& options)
{
    if (!options.isEmpty()) {
        const std::optional<qint64> option = matchOptionIndex(text, options);
        return option ? char('1' + *option) : '-';
    }
    const PermissionAnswer answer = VoiceLocalization::detectPermissionResponse(text, QStringLiteral("en"));
    return answer.always ? 'a' : answer.negative ? 'n' : answer.affirmative ? 'y' : '-';
}

// The room and the application's capture listening in it, as while a question waits.
class RoomCapture {
public:
    // False (with a failure added) when the room or the capture did not start.
    bool start(double noiseDb)
    {
        home = test::testHome();
        folder = test::makeTempDir(QStringLiteral("answers"));
        if (!room.start(folder, home, PulseRoom::Loop::Direct, noiseDb)) {
            ADD_FAILURE() << room.error().toStdString();
            return false;
        }
        pulse = std::make_unique<test::ScopedEnvironment>("PULSE_SERVER", room.serverAddress().toLocal8Bit());
        std::shared_ptr<SpeechRecognizer> recognizer = test::sharedRecognizer();
        if (!recognizer) {
            ADD_FAILURE() << "run scripts/bootstrap: no speech model is installed";
            return false;
        }
        recorder = room.record();
        capture = std::make_unique<SharedAudioCapture>(std::make_shared<audio::PortAudioBackend>(), recognizer);
        capture->setSettings(&settings);
        capture->permissionWords = [this](const QString& language) {
            QStringList labels;
            for (const AskUserQuestionOption& option : options)
                labels.append(option.label);
            return VoiceLocalization::answerHints(language, labels);
        };
        capture->onAudioReady = [this](const std::vector<float>&) { heard = capture->pendingTranscription(); };
        bool loaded = false;
        std::optional<QString> failure;
        capture->initializeVAD([&](const std::optional<QString>& error) {
            failure = error;
            loaded = true;
        });
        if (!test::waitFor([&] { return loaded; }, hearingCeilingMs) || failure) {
            ADD_FAILURE() << "detection did not load: " << failure.value_or(QString()).toStdString();
            return false;
        }
        bool started = false;
        capture->startRecording([&] { started = true; });
        if (!test::waitFor([&] { return started; }, hearingCeilingMs) || !capture->isRecording()) {
            ADD_FAILURE() << "the room's microphone did not open";
            return false;
        }
        return true;
    }

    ~RoomCapture()
    {
        if (capture)
            capture->stopRecording();
    }

    // A quiet moment: the last sound has left the room (below -60 dBFS for half a second).
    bool waitForQuietRoom()
    {
        recorder->take();
        const std::size_t from = recorder->position();
        return test::waitFor([&] {
            recorder->take();
            return recorder->position() >= recorder->endOfLevelSince(from > 16000 ? from - 16000 : 0, -60.0) + RoomRecorder::kRate / 2;
        }, hearingCeilingMs);
    }

    QString home;
    QString folder;
    PulseRoom room;
    std::unique_ptr<test::ScopedEnvironment> pulse;
    std::unique_ptr<RoomRecorder> recorder;
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    std::unique_ptr<SharedAudioCapture> capture;
    QList<AskUserQuestionOption> options;
    std::optional<QString> heard;
};

} // namespace

// Each answer of a question, said by each voice, in a quiet room and in one with a
// microphone's hum, is heard as the answer it is or, when the recogniser cannot tell, as no
// answer (the question is asked again): never as another answer, never with a word that was
// not said. The table of what was heard is printed.
TEST_P(RealAudioAnswerTable, EveryShortAnswerOfEveryVoiceIsTheAnswerSaid)
{
    RoomCapture room;
    if (!room.start(GetParam().noiseDb))
        return;
    SharedAudioCapture& capture = *room.capture;
    std::optional<QString>& heard = room.heard;
    QList<AskUserQuestionOption>& options = room.options;
    const QString& folder = room.folder;
    capture.setConfig(VoiceDetectionConfig::permission);

    struct Answer {
        const char* words;
        char expected;
        bool isOption;
    };
    const Answer answers[] = { { "allow", 'y', false }, { "yes", 'y', false }, { "no", 'n', false },
                               { "cancel", 'n', false }, { "always", 'a', false }, { "option one", '1', true } };
    const QList<AskUserQuestionOption> questionOptions = { { QStringLiteral("Run the tests") }, { QStringLiteral("Skip them") },
                                                           { QStringLiteral("Ask me later") } };
    int right = 0;
    int wrong = 0;
    int askedAgain = 0;
    std::string table;
    for (const char* voice : { "slt", "rms", "awb", "kal16" }) {
        table += std::string("  ") + voice + ":";
        for (const Answer& answer : answers) {
            SCOPED_TRACE(std::string(voice) + " \"" + answer.words + "\"");
            const QString wave = test::fliteWave(folder, QString::fromLatin1(voice) + QString::number(answer.expected),
                                                 QString::fromLatin1(answer.words), QString::fromLatin1(voice));
            ASSERT_FALSE(wave.isEmpty()) << "flite is not installed";
            options = answer.isOption ? questionOptions : QList<AskUserQuestionOption>();
            capture.setPermissionContext(QStringLiteral("en"));
            // A user answers in a quiet moment: the last answer has left the room.
            ASSERT_TRUE(room.waitForQuietRoom());
            heard.reset();
            capture.setPendingTranscription(std::nullopt);
            ASSERT_TRUE(room.room.say(wave));
            test::waitFor([&] { return heard.has_value(); }, hearingCeilingMs);
            const char got = heard ? readAnswer(*heard, options) : '-';
            table += std::string(" ") + answer.words + "=\"" + heard.value_or(QString()).toStdString() + "\"" + (got == answer.expected ? "" : "(!)");
            if (got == answer.expected)
                ++right;
            else if (got == '-')
                ++askedAgain;
            else
                ++wrong;
            // Not understood is asked again; another answer than the one said is a fault.
            EXPECT_TRUE(got == answer.expected || got == '-')
                << "taken as '" << got << "', heard as \"" << heard.value_or(QStringLiteral("(nothing)")).toStdString() << "\"";
            // Only the words said: an answer never gains one.
            if (heard)
                EXPECT_LE(heard->split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), QString::fromLatin1(answer.words).split(QLatin1Char(' ')).size())
                    << "heard as \"" << heard->toStdString() << "\"";
        }
        table += "\n";
    }
    std::cerr << GetParam().name << " room: " << right << " right, " << askedAgain << " asked again, " << wrong << " wrong of "
              << right + askedAgain + wrong << "\n" << table;
    EXPECT_EQ(wrong, 0) << "a spoken answer was taken for another one";
}

INSTANTIATE_TEST_SUITE_P(Rooms, RealAudioAnswerTable,
                         testing::Values(AnswerRoom { "Quiet", PulseRoom::kQuietRoomDb }, AnswerRoom { "Humming", PulseRoom::kHummingRoomDb }),
                         [](const testing::TestParamInfo<AnswerRoom>& info) { return std::string(info.param.name); });

// Talk that never pauses for long (a television, people talking nearby) is no request that
// goes on for ever: the utterance it makes ends at its longest length while the talk goes on,
// and the capture listens afresh.
TEST(RealAudioBabble, TalkThatNeverPausesEndsItsUtteranceAtTheLongestLength)
{
    RoomCapture room;
    if (!room.start(PulseRoom::kQuietRoomDb))
        return;
    QStringList sentences;
    for (int i = 0; i < 6; ++i)
        sentences << QStringLiteral("and then the weather in the north will turn cold with rain and wind for most of the week ahead");
    const QString talk = test::fliteWave(room.folder, QStringLiteral("talk"), sentences.join(QStringLiteral(" ")), QStringLiteral("rms"));
    ASSERT_FALSE(talk.isEmpty()) << "flite is not installed";
    QElapsedTimer clock;
    std::optional<qint64> started;
    std::optional<qint64> ended;
    room.capture->onSpeechStart = [&] {
        if (!started)
            started = clock.elapsed();
    };
    room.capture->onSpeechEnd = [&] {
        if (!ended)
            ended = clock.elapsed();
    };
    ASSERT_TRUE(room.waitForQuietRoom());
    clock.start();
    ASSERT_TRUE(room.room.say(talk));
    const qint64 talked = clock.elapsed();
    ASSERT_TRUE(started) << "the talk was never heard as speech";
    ASSERT_TRUE(test::waitFor([&] { return ended.has_value(); }, hearingCeilingMs)) << "the talk's utterance never ended";
    std::cerr << "talk of " << talked / 1000.0 << " s: its utterance began at " << *started / 1000.0 << " s and ended at " << *ended / 1000.0
              << " s\n";
    ASSERT_GT(talked, 20000) << "the talk is too short to test its longest length";
    // The longest length, the recogniser's final pass (at most its limit) and a loaded
    // machine's delays; the talk itself goes on for half as long again.
    const CaptureTiming timing;
    EXPECT_LT(double(*ended - *started) / 1000, timing.maxUtteranceSeconds + timing.finalizeLimit + 1.5)
        << "the utterance went on as long as the talk";
    EXPECT_LT(*ended, talked) << "the utterance ended only when the talk did";
}
