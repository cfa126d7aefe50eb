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
#include "voice/input/shared_audio_capture.h"
#include "voice/input/voice_detection_config.h"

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

} // namespace

// Each answer of a question, said by each voice, in a quiet room and in one with a
// microphone's hum, is heard as the answer it is or, when the recogniser cannot tell, as no
// answer (the question is asked again): never as another answer, never with a word that was
// not said. The table of what was heard is printed.
TEST_P(RealAudioAnswerTable, EveryShortAnswerOfEveryVoiceIsTheAnswerSaid)
{
    const QString home = test::testHome();
    const QString folder = test::makeTempDir(QStringLiteral("answers"));
    PulseRoom room;
    ASSERT_TRUE(room.start(folder, home, PulseRoom::Loop::Direct, GetParam().noiseDb)) << room.error().toStdString();
    test::ScopedEnvironment pulse("PULSE_SERVER", room.serverAddress().toLocal8Bit());
    std::shared_ptr<SpeechRecognizer> recognizer = test::sharedRecognizer();
    ASSERT_TRUE(recognizer) << "run scripts/bootstrap: no speech model is installed";
    std::unique_ptr<RoomRecorder> recorder = room.record();

    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    SharedAudioCapture capture(std::make_shared<audio::PortAudioBackend>(), recognizer);
    capture.setSettings(&settings);
    QList<AskUserQuestionOption> options;
    capture.permissionWords = [&options](const QString& language) {
        QStringList labels;
        for (const AskUserQuestionOption& option : options)
            labels.append(option.label);
        return VoiceLocalization::answerHints(language, labels);
    };
    std::optional<QString> heard;
    capture.onAudioReady = [&](const std::vector<float>&) { heard = capture.pendingTranscription(); };
    bool loaded = false;
    std::optional<QString> failure;
    capture.initializeVAD([&](const std::optional<QString>& error) {
        failure = error;
        loaded = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return loaded; }, hearingCeilingMs));
    ASSERT_FALSE(failure) << failure->toStdString();
    bool started = false;
    capture.startRecording([&] { started = true; });
    ASSERT_TRUE(test::waitFor([&] { return started; }, hearingCeilingMs) && capture.isRecording()) << "the room's microphone did not open";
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
            recorder->take();
            const std::size_t from = recorder->position();
            ASSERT_TRUE(test::waitFor([&] {
                recorder->take();
                return recorder->position() >= recorder->endOfLevelSince(from > 16000 ? from - 16000 : 0, -60.0) + RoomRecorder::kRate / 2;
            }, hearingCeilingMs));
            heard.reset();
            capture.setPendingTranscription(std::nullopt);
            ASSERT_TRUE(room.say(wave));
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
    capture.stopRecording();
}

INSTANTIATE_TEST_SUITE_P(Rooms, RealAudioAnswerTable,
                         testing::Values(AnswerRoom { "Quiet", PulseRoom::kQuietRoomDb }, AnswerRoom { "Humming", PulseRoom::kHummingRoomDb }),
                         [](const testing::TestParamInfo<AnswerRoom>& info) { return std::string(info.param.name); });
