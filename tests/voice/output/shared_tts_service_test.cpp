/*
 * These tests drive the speech service from text to recorded samples, with real synthesis and a
 * file-backed output. Texts are queued and rendered asynchronously, then handed to the capture's
 * player, and pumping the harness moves the sound into the recording. Most playback tests compare
 * that recording with a separate rendering of the same text and check that the speaking flag rises
 * and falls once. Others cover voice choice, saved settings and the voice list, and the last two
 * use the provider without the service.
 */
#include "voice/output/shared_tts_service.h"

#include "../voice_output_harness.h"
#include "platform/speech/synthesizer/espeak_engine.h"
#include "platform/speech/synthesizer/speech_chunks.h"
#include "platform/speech/synthesizer/synthesis_types.h"
#include "test_support.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/system_tts_provider.h"
#include "voice/output/tone_synthesis.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>

namespace zelvio {
namespace {

using test::OutputHarness;

// Speech output into a file-backed sound card at the synthesiser's own rate, so that the
// output holds the rendered samples unchanged (times the playback gain).
class SpeechOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The saved voice and speed are removed before the service is built, because its
        // constructor reads them and an earlier test may have left values behind.
        QSettings().remove(QLatin1String(SharedTTSService::selectedVoiceKey));
        QSettings().remove(QLatin1String(SharedTTSService::voiceSpeedKey));
        tts = std::make_unique<SharedTTSService>(&harness.settings);
        tts->setAudioCapture(&capture);
        // The spy is attached after construction and before any speech, so its list starts empty
        // and holds every later change of the flag.
        speaking = std::make_unique<QSignalSpy>(tts.get(), &SharedTTSService::isSpeakingChanged);
    }

    // The text as the service renders it, on its own.
    std::vector<float> render(const QString& text)
    {
        std::vector<float> samples;
        bool done = false;
        QObject context;
        // This goes straight to the provider with the voice and speed the service would choose, so
        // neither the queue, the speaking flag nor the output is touched.
        tts->provider().synthesize(text, tts->voiceIdentifier(text), tts->voiceSpeed(), &context,
                                   [&](Result<SpeechAudio, TTSError> result) {
            // A failed rendering leaves the vector empty, which findInOutput reports as -1.
            if (result)
                samples = result.value().samples;
            done = true;
        });
        test::waitFor([&] { return done; });
        return samples;
    }

    // Where the rendering best lines up with the output, by the loudness envelope of 10 ms
    // blocks (the synthesiser's timing varies by a few samples between runs); -1 when
    // nothing in the output looks like it.
    long long findInOutput(const std::vector<float>& rendering)
    {
        // At 22050 Hz, 10 ms is 220.5 samples, rounded down here. Positions returned by this
        // function count blocks, so callers multiply by 220 to get samples.
        constexpr std::size_t block = 220;
        const auto envelope = [](const std::vector<float>& samples) {
            // The integer division drops an incomplete last block: 1000 samples give 4 levels and
            // the last 120 samples are ignored.
            std::vector<double> levels(samples.size() / block);
            for (std::size_t b = 0; b < levels.size(); ++b) {
                double sum = 0;
                for (std::size_t i = 0; i < block; ++i)
                    sum += double(samples[b * block + i]) * samples[b * block + i];
                // Root mean square of the block, so the level does not depend on the sign or phase
                // of the samples.
                levels[b] = std::sqrt(sum / block);
            }
            return levels;
        };
        const std::vector<double> wanted = envelope(rendering);
        const std::vector<double> output = envelope(harness.recorded);
        // Covers a rendering shorter than one block as well as a recording too short to contain
        // it.
        if (wanted.empty() || output.size() < wanted.size())
            return -1;
        double best = 0;
        long long bestAt = -1;
        // The sum on the left keeps the unsigned arithmetic from wrapping, which output.size() -
        // wanted.size() could do without the check above.
        for (std::size_t p = 0; p + wanted.size() <= output.size(); ++p) {
            double dot = 0, a = 0, b = 0;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                dot += wanted[i] * output[p + i];
                a += wanted[i] * wanted[i];
                b += output[p + i] * output[p + i];
            }
            // Dividing by both energies cancels the playback gain. Levels {1, 2} against {2, 4}
            // give 10 / sqrt(5 * 20) = 1, a perfect match at twice the loudness. A silent window
            // has b = 0 and counts as 0 instead of dividing by zero.
            const double correlation = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
            // The strict comparison keeps the earliest of equally good positions.
            if (correlation > best) {
                best = correlation;
                bestAt = (long long)p;
            }
        }
        // Some window nearly always correlates a little, so only a near-perfect match counts as
        // found.
        return best > 0.97 ? bestAt : -1;
    }

    bool pumpUntilQuiet(double seconds = 30.0)
    {
        // The limit keeps a service that never finishes from hanging the test; the caller then
        // sees false. Long replies need more than the default.
        return harness.pumpUntil([&] { return !tts->isSpeaking(); }, seconds);
    }

    // The speaking flag's values in the order they were signalled. One uninterrupted stretch of
    // speech gives {true, false}, and a gap between texts would add another pair.
    QList<bool> flagChanges() const
    {
        QList<bool> changes;
        for (const QList<QVariant>& call : *speaking)
            changes.append(call.at(0).toBool());
        return changes;
    }

    // The order of these members matters: the capture is built on the harness's backend, and the
    // service uses both. Destruction runs in reverse, so the service goes before the things it
    // points to.
    OutputHarness harness { audio::AudioFormat { 22050, 1 } };
    SharedAudioCapture capture { harness.backend, nullptr, std::make_shared<ManualVoiceClock>() };
    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<QSignalSpy> speaking;
};

TEST_F(SpeechOutputTest, QueuedTextsAreSpokenInOrderWithTheFlagUpOnce)
{
    const QStringList texts { QStringLiteral("  Good morning.\n"), QStringLiteral("The build has finished."),
                              QStringLiteral("Three tests failed.") };
    // Nothing is pumped between the calls, so the first text is still being rendered when the
    // other two arrive and they have to wait in the queue.
    for (const QString& text : texts)
        tts->speak(text);
    EXPECT_TRUE(tts->isSpeaking());
    EXPECT_EQ(tts->queuedTextCount(), 2) << "a text that came during the first rendering was rendered beside it";
    ASSERT_TRUE(pumpUntilQuiet());
    // Exactly one rise and one fall: the flag must not drop between two queued texts.
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));

    long long previous = -1;
    for (const QString& text : texts) {
        // The service is given the first text with its surrounding blanks, but the comparison uses
        // the trimmed one, so this also checks that the blanks do not change what is spoken.
        const long long at = findInOutput(render(text.trimmed()));
        ASSERT_GE(at, 0) << qPrintable(text) << " never reached the output";
        // Block positions must strictly increase; starting from -1 lets the first text sit at
        // position 0.
        EXPECT_GT(at, previous) << qPrintable(text) << " was spoken out of order";
        previous = at;
    }
}

// A reply of `sentences` sentences, no two alike.
QString replyOf(int sentences)
{
    static const char* const kSentences[] = {
        "In step %1 I updated the parser so that empty lines are skipped and the tests pass again.",
        "The retry logic of part %1 now lives in its own function, which keeps the handler short.",
        "Next I looked at loader number %1, because it read the file twice.",
    };
    QStringList reply;
    // The templates repeat every three sentences, and the number keeps them apart: sentence 4 uses
    // the first template again but says "step 4" instead of "step 1".
    for (int i = 0; i < sentences; ++i)
        reply.append(QString::fromLatin1(kSentences[i % 3]).arg(i + 1));
    return reply.join(QLatin1Char(' '));
}

// Counts handed-over pieces by their log lines, so it depends on the wording of that message. The
// log capture must exist before the speech starts, or early pieces are missed.
int piecesHandedToThePlayer(const test::LogCapture& log)
{
    int count = 0;
    for (const QString& line : log.lines())
        count += line.startsWith(QLatin1String("Playing TTS via the speech player")) ? 1 : 0;
    return count;
}

// A long reply sounds as soon as its first sentence is rendered; the rest follows piece by
// piece without a gap, and the speaking flag falls once, after the last piece has played.
TEST_F(SpeechOutputTest, ALongReplyPlaysPieceByPieceAndEndsOnceAfterTheLast)
{
    const QString reply = replyOf(12);
    const QStringList pieces = SpeechChunks::split(reply);
    // With fewer than three pieces the limit on rendering ahead, checked below, would prove
    // little.
    ASSERT_GE(pieces.size(), 3);
    test::LogCapture log({QStringLiteral("ai.zelvio.TTS")});
    QList<bool> playing;
    // Follows the player's own flag, separate from the service's: it would fall and rise again if
    // a piece ran out before the next was queued.
    QObject::connect(&capture, &SharedAudioCapture::isTTSPlayingChanged, tts.get(), [&](bool on) { playing.append(on); });
    std::size_t heardWhenFlagFell = 0;
    QObject::connect(tts.get(), &SharedTTSService::isSpeakingChanged, tts.get(), [&](bool on) {
        // Remembers how much had been recorded at the moment the flag fell, to be compared at the
        // end with the position of the last sound.
        if (!on)
            heardWhenFlagFell = harness.recorded.size();
    });

    tts->speak(reply);
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.audibleOutput().empty(); }, 5.0));
    // At the first audible sample one piece is playing and at most one more may be waiting.
    // Handing over the whole reply up front would exceed this.
    EXPECT_LE(piecesHandedToThePlayer(log), 2) << "more than the next piece was rendered ahead";
    ASSERT_TRUE(pumpUntilQuiet(120.0));

    EXPECT_EQ(piecesHandedToThePlayer(log), pieces.size());
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
    EXPECT_EQ(playing, (QList<bool> { true, false })) << "the player ran dry between two pieces";
    // The reply starts with its first piece and lasts as long as all pieces together (renders
    // of a long text vary in length by up to 1%); the flag fell after its last sound.
    const std::size_t leadingSilence = harness.recorded.size() - harness.audibleOutput().size();
    // The block position times 220 gives the sample where the first piece starts. It may differ
    // from the end of the leading silence by 441 samples, which is 20 ms or about two blocks.
    EXPECT_LE(std::llabs(findInOutput(render(pieces.front())) * 220 - (long long)(leadingSilence)), 441);
    std::size_t rendered = 0;
    for (const QString& piece : pieces)
        rendered += render(piece).size();
    // The audible length is counted from the start of the recording, so the silence before the
    // first piece is taken off to leave the speech alone.
    const std::size_t audible = test::audibleLength(harness.recorded) - leadingSilence;
    // The pieces are rendered again one by one for the comparison. The 3% margin absorbs varying
    // render lengths, yet a lost or repeated piece of a reply this size would exceed it.
    EXPECT_NEAR(double(audible), double(rendered), 0.03 * double(rendered));
    EXPECT_GE(heardWhenFlagFell, test::audibleLength(harness.recorded)) << "the flag fell before the last piece had played";
}

// A stop (the user's barge-in) during a long reply silences it for good: no later piece is
// rendered or heard.
TEST_F(SpeechOutputTest, StopInTheMiddleOfALongReplyEndsItAll)
{
    test::LogCapture log({QStringLiteral("ai.zelvio.TTS")});
    tts->speak(replyOf(12));
    // Waiting for the third piece puts the stop well inside the reply, with earlier pieces played
    // and later ones still to come.
    ASSERT_TRUE(harness.pumpUntil([&] { return piecesHandedToThePlayer(log) >= 3; }, 60.0));
    tts->stop();
    // Both marks are taken right after the stop, so whatever the next three seconds add to the log
    // or the recording came too late.
    const int handed = piecesHandedToThePlayer(log);
    const std::size_t heard = harness.recorded.size();
    harness.pump(3.0);
    // Only the samples recorded after the stop are examined; the speech before it is legitimate
    // and loud.
    const std::vector<float> after(harness.recorded.begin() + std::ptrdiff_t(heard), harness.recorded.end());
    EXPECT_LT(test::peakOf(after), 1e-4f) << "speech went on after stop()";
    EXPECT_EQ(piecesHandedToThePlayer(log), handed);
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_FALSE(capture.isTTSPlaying());
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
}

TEST_F(SpeechOutputTest, BlankTextsAreSkipped)
{
    // A null string, plain spaces and mixed white space are all refused before the flag is raised,
    // so the spy must not see even a short rise and fall.
    for (const QString& text : { QString(), QStringLiteral("   "), QStringLiteral(" \n\t ") })
        tts->speak(text);
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_EQ(speaking->count(), 0);
}

TEST_F(SpeechOutputTest, StopDuringRenderingPlaysNothing)
{
    tts->speak(QStringLiteral("This sentence is stopped before anybody hears it."));
    tts->speak(QStringLiteral("And so is this one."));
    // No events are handled between speak and stop, so the first rendering cannot have been
    // delivered yet. Its result arrives later and has to be dropped.
    tts->stop();
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_EQ(tts->queuedTextCount(), 0);
    // Two seconds are enough for a late rendering to show itself if it were still played.
    harness.pump(2.0);
    EXPECT_TRUE(harness.audibleOutput().empty());
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
}

TEST_F(SpeechOutputTest, StopDuringPlaybackSilencesAndDropsTheQueue)
{
    tts->speak(QStringLiteral("The first reply is a long one, with several words in it, so it is still playing."));
    tts->speak(QStringLiteral("The second reply waits."));
    // Waits for real sound, so that the stop hits playback and not rendering as in the previous
    // test.
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.audibleOutput().empty(); }, 5.0));
    harness.pump(0.2);
    tts->stop();
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_FALSE(capture.isTTSPlaying());
    // Everything recorded from this index on belongs to the time after the stop, including
    // anything the queued second reply might add.
    const std::size_t heard = harness.recorded.size();
    harness.pump(3.0);
    const std::vector<float> after(harness.recorded.begin() + std::ptrdiff_t(heard), harness.recorded.end());
    EXPECT_LT(test::peakOf(after), 1e-4f) << "speech went on after stop()";
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
}

TEST_F(SpeechOutputTest, FailedRenderingOfAQueuedTextKeepsTheFlagAndSpeaksTheRest)
{
    tts->speak(QStringLiteral("First."));
    // Control characters are not white space, so this text is not skipped as blank: it enters the
    // queue and fails there, with another text waiting behind it.
    tts->speak(QString(QChar(0x01)) + QChar(0x02)); // nothing speakable: the synthesiser fails it
    tts->speak(QStringLiteral("Last one."));
    std::size_t heardWhenFlagFell = 0;
    QObject::connect(tts.get(), &SharedTTSService::isSpeakingChanged, tts.get(), [&](bool on) {
        if (!on)
            heardWhenFlagFell = harness.recorded.size();
    });
    ASSERT_TRUE(pumpUntilQuiet());
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
    const std::vector<float> last = render(QStringLiteral("Last one."));
    // The start of the last text is found in blocks. The check below wants the flag to fall no
    // earlier than nine tenths into it, a margin for block rounding and varying render lengths. At
    // block 100 with 22050 samples, that is 22000 + 19845 = 41845.
    const long long at = findInOutput(last);
    ASSERT_GE(at, 0);
    // The application must not listen while the last text plays.
    EXPECT_GE(heardWhenFlagFell, std::size_t(at) * 220 + last.size() * 9 / 10) << "the flag fell before the last text had played";
}

TEST_F(SpeechOutputTest, WithoutAnEngineEachTextStillEnds)
{
    // With no capture there is nothing to play on, yet each text must still finish so that the
    // queue moves on and the flag falls.
    tts->setAudioCapture(nullptr);
    tts->speak(QStringLiteral("Nobody hears this."));
    tts->speak(QStringLiteral("Nor this."));
    // Only events are waited for here and nothing is pumped, because no output is involved.
    ASSERT_TRUE(test::waitFor([&] { return !tts->isSpeaking(); }));
    EXPECT_EQ(flagChanges(), (QList<bool> { true, false }));
}

TEST_F(SpeechOutputTest, AutomaticVoiceFollowsTheTextsLanguage)
{
    struct Case {
        QString selected;
        QString text;
        QString expected;
    };
    // The first two rows let the text decide the language. The third has a fixed voice selected,
    // which wins even though the text is Spanish.
    const Case cases[] = {
        { QStringLiteral("system-default-auto"), QStringLiteral("dime que hora es"), QStringLiteral("system-default-es") },
        { QStringLiteral("system-default-auto"), QStringLiteral("tell me the time"), QStringLiteral("system-default-en") },
        { QStringLiteral("gmw/en-GB-x-rp"), QStringLiteral("dime que hora es"), QStringLiteral("gmw/en-GB-x-rp") },
    };
    for (const Case& c : cases) {
        tts->setSelectedVoice(c.selected);
        EXPECT_EQ(tts->voiceIdentifier(c.text), c.expected) << qPrintable(c.text);
    }
}

TEST_F(SpeechOutputTest, VoiceAndSpeedPersistForTheNextStart)
{
    tts->setSelectedVoice(QStringLiteral("roa/es"));
    tts->setVoiceSpeed(0.5f);
    // A second service on the same settings stands for the next start of the application; it sees
    // only what the first one saved.
    SharedTTSService next(&harness.settings);
    EXPECT_EQ(next.selectedVoice(), QStringLiteral("roa/es"));
    EXPECT_FLOAT_EQ(next.voiceSpeed(), 0.5f);

    // A stored speed of zero is not usable, so the service falls back to normal speed, 1.0.
    QSettings().setValue(QLatin1String(SharedTTSService::voiceSpeedKey), 0.0f);
    EXPECT_FLOAT_EQ(SharedTTSService(&harness.settings).voiceSpeed(), 1.0f);
}

TEST_F(SpeechOutputTest, FirstStartTakesTheSyncedOrSystemLanguage)
{
    test::ScopedLanguageEnvironment environment;
    // SetUp removed any saved voice, so the choice falls to the system language until the synced
    // one is set below; from then on the synced one wins.
    environment.set("de_DE.UTF-8");
    EXPECT_EQ(SharedTTSService(&harness.settings).selectedVoice(), QStringLiteral("system-default-de"));
    harness.settings.setTtsLanguage(QStringLiteral("fr"));
    EXPECT_EQ(SharedTTSService(&harness.settings).selectedVoice(), QStringLiteral("system-default-fr"));
    EXPECT_FALSE(QSettings().contains(QLatin1String(SharedTTSService::selectedVoiceKey))) << "nothing is written back unasked";
}

TEST_F(SpeechOutputTest, ChangingTheLanguagePicksItsDefaultVoice)
{
    harness.settings.setTtsLanguage(QStringLiteral("en"));
    tts->setSelectedVoice(QStringLiteral("gmw/en-US"));
    // Created after the first voice is selected, so only changes caused by the language count.
    QSignalSpy voiceChanged(tts.get(), &SharedTTSService::selectedVoiceChanged);
    tts->setSelectedLanguage(QStringLiteral("fr"));
    EXPECT_EQ(harness.settings.ttsLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(tts->selectedVoice(), QStringLiteral("system-default-fr"));
    // Choosing the language already in use must leave the voice alone and send no signal, so the
    // count below stays at one.
    tts->setSelectedLanguage(QStringLiteral("fr"));
    EXPECT_EQ(voiceChanged.count(), 1);
}

TEST_F(SpeechOutputTest, VoiceListShowsTheEnginesVoicesPerLanguage)
{
    bool ready = false;
    // Voices are loaded asynchronously; the list is read only after this callback has run.
    tts->warmUpVoices([&] { ready = true; });
    ASSERT_TRUE(test::waitFor([&] { return ready; }));
    EXPECT_TRUE(tts->isVoicesReady());

    harness.settings.setTtsLanguage(QStringLiteral("en"));
    const QList<TTSVoice> english = tts->currentAvailableVoices();
    // Stops the test on a short list, since first() below needs at least one entry.
    ASSERT_GE(english.size(), 3);
    // The default entry of the language leads its list, ahead of the individual voices.
    EXPECT_EQ(english.first().id, QStringLiteral("system-default-en"));
    for (const TTSVoice& voice : english) {
        EXPECT_EQ(voice.language, QStringLiteral("en"));
        EXPECT_EQ(voice.provider, QStringLiteral("apple"));
    }
    const auto american = std::find_if(english.begin(), english.end(), [](const TTSVoice& v) { return v.id == QStringLiteral("gmw/en-US"); });
    // Must hold before the iterator is dereferenced on the next line.
    ASSERT_NE(american, english.end());
    EXPECT_TRUE(american->name.endsWith(QStringLiteral("(United States)"))) << qPrintable(american->name);

    // Setting a voice that belongs to the current language must leave that language as it is.
    tts->setVoice(QStringLiteral("gmw/en-US"));
    EXPECT_EQ(tts->selectedVoice(), QStringLiteral("gmw/en-US"));
    EXPECT_EQ(tts->selectedLanguage(), QStringLiteral("en"));

    const auto languages = SharedTTSService::availableLanguages();
    const auto spanish = std::find_if(languages.begin(), languages.end(), [](const auto& l) { return l.code == QStringLiteral("es"); });
    ASSERT_NE(spanish, languages.end());
    EXPECT_EQ(spanish->name, QStringLiteral("Spanish"));
    // The languages are sorted by displayed name without regard to case, not by code.
    EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    }));
}

TEST_F(SpeechOutputTest, SystemLanguageWithoutAVoiceFallsBackToEnglish)
{
    bool ready = false;
    // The voices are loaded first, because whether a language falls back depends on which ones
    // have a voice.
    tts->warmUpVoices([&] { ready = true; });
    ASSERT_TRUE(test::waitFor([&] { return ready; }));
    test::ScopedLanguageEnvironment environment;
    struct Case {
        const char* language;
        const char* expected;
    };
    // Region and encoding are cut off, so "es_MX.UTF-8" becomes "es". A language without a voice,
    // and the plain "C" locale, both end at "en".
    for (const Case c : { Case { "es_MX.UTF-8", "es" }, Case { "zz_ZZ", "en" }, Case { "de_DE", "de" }, Case { "C", "en" } }) {
        environment.set(c.language);
        EXPECT_EQ(SharedTTSService::defaultSystemLanguageCode(), QLatin1String(c.expected)) << c.language;
    }
}

TEST(SystemTTSProvider, BuildsOneDefaultEntryPerLanguageAndMarksRegions)
{
    // The installed list holds one voice twice, and two languages whose codes start alike, "ko"
    // and "kok".
    const QList<SynthesisVoice> installed {
        { QStringLiteral("gmw/en-US"), QStringLiteral("English_(America)"), QStringLiteral("en-us") },
        { QStringLiteral("gmw/en"), QStringLiteral("English_(Great_Britain)"), QStringLiteral("en-gb") },
        { QStringLiteral("gmw/en-US"), QStringLiteral("English_(America)"), QStringLiteral("en-us") },
        { QStringLiteral("roa/fr"), QStringLiteral("French_(France)"), QStringLiteral("fr-fr") },
        { QStringLiteral("ko"), QStringLiteral("Korean"), QStringLiteral("ko") },
        { QStringLiteral("inc/kok"), QStringLiteral("Konkani"), QStringLiteral("kok") },
    };
    const QList<TTSVoice> list = SystemTTSProvider::buildVoiceList(installed);
    QStringList ids;
    QStringList languages;
    for (const TTSVoice& voice : list) {
        ids.append(voice.id);
        languages.append(voice.language);
    }
    // Six entries become nine: the repeated voice is dropped, leaving five, and each of the four
    // languages gets a default entry in front of its voices. "kok" stays a language of its own and
    // is not folded into "ko".
    EXPECT_EQ(ids, (QStringList { "system-default-en", "gmw/en-US", "gmw/en", "system-default-fr", "roa/fr",
                                  "system-default-ko", "ko", "system-default-kok", "inc/kok" }));
    EXPECT_EQ(languages, (QStringList { "en", "en", "en", "fr", "fr", "ko", "ko", "kok", "kok" }));
    // Underscores turn into spaces, and because English appears with two regions, each voice gets
    // the region of its tag appended: "en-us" adds "(United States)".
    EXPECT_EQ(list.at(1).name, QStringLiteral("English (America) (United States)"));
    EXPECT_EQ(list.at(2).name, QStringLiteral("English (Great Britain) (United Kingdom)"));
    EXPECT_EQ(list.at(4).name, QStringLiteral("French (France)")) << "a language of one region needs no region name";
}

TEST(SystemTTSProvider, OverlappingRequestsEachGetTheirOwnAudioOnce)
{
    SystemTTSProvider provider;
    QObject context;
    const QStringList texts { QStringLiteral("one"), QStringLiteral("two three four five six"), QStringLiteral("seven") };
    // Counts answers instead of setting a flag, so that a request answered twice is noticed.
    std::vector<int> answers(std::size_t(texts.size()), 0);
    std::vector<std::size_t> lengths(std::size_t(texts.size()), 0);
    for (int i = 0; i < texts.size(); ++i) {
        provider.synthesize(texts[i], QStringLiteral("system-default-en"), 1.0f, &context,
                            [&, i](Result<SpeechAudio, TTSError> result) {
            ++answers[std::size_t(i)];
            if (result)
                lengths[std::size_t(i)] = result.value().samples.size();
        });
    }
    // This only shows that each request was answered at least once; the exact count is checked
    // after the engine has gone idle.
    ASSERT_TRUE(test::waitFor([&] { return std::all_of(answers.begin(), answers.end(), [](int n) { return n > 0; }); }));
    // Every answer the engine gave is posted once it is idle, and handled here.
    EspeakEngine::shared()->waitUntilIdle();
    // Handling the posted answers here gives a surplus one the chance to raise its count to 2
    // before the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<int> { 1, 1, 1 }));
    // Each alone renders the same length: no samples of one text ended up in another.
    for (int i = 0; i < texts.size(); ++i) {
        std::size_t alone = 0;
        bool done = false;
        provider.synthesize(texts[i], QStringLiteral("system-default-en"), 1.0f, &context, [&](Result<SpeechAudio, TTSError> result) {
            alone = result ? result.value().samples.size() : 0;
            done = true;
        });
        ASSERT_TRUE(test::waitFor([&] { return done; }));
        // Lengths are compared rather than samples because renderings differ slightly from run to
        // run. The three texts differ in length by far more than 3%, so mixed-up audio would show.
        EXPECT_NEAR(double(lengths[std::size_t(i)]), double(alone), 0.03 * double(alone)) << qPrintable(texts[i]);
    }
}

} // namespace
} // namespace zelvio
