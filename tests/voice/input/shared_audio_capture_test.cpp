/*
 * Runs SharedAudioCapture end to end: wave files or generated samples go in through the harness,
 * and the tests check callbacks, pending text, the audio the recogniser got and the state after
 * stops, stalls and device changes. Two times are kept apart: deliverAudio feeds sound, while the
 * silence wait, the stale-tap check and the restart delays follow a voice clock that the test
 * advances by hand. A typical speech test attaches its observers, starts, resumes processing,
 * delivers audio and then advances the clock, in that order. Work that finishes later is awaited
 * with waitFor. Tests built on CaptureTest are skipped when there is no shared recogniser.
 */
#include "voice_input_harness.h"

#include "../../platform/speech/flite_speech.h"

#include "l10n/l10n.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/port_audio_backend.h"
#include "platform/audio/resampler.h"
#include "test_support.h"
#include "platform/speech/vad/silero_vad_model.h"
#include "voice/input/capture_buffer_pipeline.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace zelvio;
using namespace zelvio::test;

namespace {

QString fixture(const char* name)
{
    return fixturePath(QStringLiteral("voice/") + QString::fromLatin1(name));
}

// Every log message of the run, for the tests that check what reaches the log.
struct LogRecord {
    QtMsgType type;
    QString category;
    QString text;
};
// Guards g_log and the records behind it, because messages may be logged from several threads. It
// is not recursive, so nothing that logs may run while it is held once recordMessage is installed.
std::mutex g_logMutex;
// Points into the live LogCapture and is null when there is none. The LogCapture owns the records.
std::vector<LogRecord>* g_log = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// While installed it takes the place of the previous handler and does not pass messages on, so
// they are kept for the test instead of being printed. A message that arrives after g_log was
// cleared is dropped.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(g_logMutex);
    if (g_log)
        g_log->push_back(LogRecord { type, QString::fromLatin1(context.category ? context.category : ""), text });
}

// Collects log messages between its construction and its destruction. Only one may exist at a
// time: a second would redirect g_log to itself and save recordMessage as the previous handler, so
// messages would no longer reach the first.
class LogCapture {
public:
    LogCapture()
    {
        // Debug output has to be switched on, otherwise these categories could drop their debug
        // messages before the handler sees them.
        QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.*.debug=true"));
        std::lock_guard lock(g_logMutex);
        // The target is set before the handler is installed, so the first message already has
        // somewhere to go.
        g_log = &m_records;
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }
    ~LogCapture()
    {
        // The handler is put back before the pointer is cleared. A thread already inside
        // recordMessage then either appends before the lock is taken here, or finds null
        // afterwards; m_records is destroyed only after that.
        qInstallMessageHandler(g_previousHandler);
        std::lock_guard lock(g_logMutex);
        g_log = nullptr;
        QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.*.debug=false"));
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::vector<LogRecord> records() const
    {
        std::lock_guard lock(g_logMutex);
        return m_records;
    }

private:
    std::vector<LogRecord> m_records;
};

// Callbacks of one capture, in the order they came.
struct Observed {
    QStringList calls;
    // Sample count passed with each "ready" call, so it has one entry for every "ready" in calls.
    std::vector<std::size_t> audioReadySizes;

    // The lambdas keep a pointer to this object, so it must stay where it is for as long as the
    // capture may call back. Each assignment replaces a callback set earlier. The lists have no
    // lock: callbacks are expected on the thread that reads them.
    void attach(SharedAudioCapture& capture)
    {
        capture.onSpeechStart = [this] { calls.append(QStringLiteral("start")); };
        capture.onSpeechEnd = [this] { calls.append(QStringLiteral("end")); };
        capture.onAudioReady = [this](const std::vector<float>& samples) {
            calls.append(QStringLiteral("ready"));
            audioReadySizes.push_back(samples.size());
        };
        capture.onAudioInterrupted = [this] { calls.append(QStringLiteral("interrupted")); };
        capture.onAudioRecovered = [this] { calls.append(QStringLiteral("recovered")); };
    }
};

// Sum of squares, not divided by the length, so silence around a sentence adds nothing. Two
// recordings of the same speech can thus be compared even when one carries more padding. The sum
// is a double so that many tiny squares are not lost to rounding.
double energy(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return sum;
}

class CaptureTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests below need not check for
    // the recogniser themselves.
    void SetUp() override
    {
        if (!sharedRecognizer())
            GTEST_SKIP() << "no PocketSphinx en-US model";
    }
};

} // namespace

TEST_F(CaptureTest, SpokenSentenceGivesOneUtteranceWithItsWordsAndWholeAudio)
{
    LogCapture log;
    CaptureHarness harness(fixture("open_the_settings_file.wav"));
    Observed observed;
    observed.attach(*harness.capture);
    ASSERT_TRUE(harness.initializeAndStart());
    harness.capture->resumeProcessing();

    // 5.0 s of audio for a 3.4 s file leaves about 1.6 s of quiet, enough for the detector to see
    // the end of speech. The voice clock does not move meanwhile, which is why only "start" has
    // been called.
    harness.deliverAudio(5.0); // the file (3.4 s), then a quiet microphone
    ASSERT_EQ(observed.calls, QStringList { QStringLiteral("start") });
    EXPECT_FALSE(harness.capture->isSpeechDetected()) << "the detector has seen the end of speech";

    // The utterance waits for the configured silence before it counts.
    harness.voiceClock->advanceSeconds(1.49);
    EXPECT_EQ(observed.calls.size(), 1);
    harness.voiceClock->advanceSeconds(0.01);
    // The clock only triggers the end of the utterance; the transcription takes real time, hence
    // the long timeout.
    ASSERT_TRUE(waitFor([&] { return observed.calls.size() == 3; }, kSlowWorkTimeoutMs));
    EXPECT_EQ(observed.calls, (QStringList { QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("ready") }));
    // "ready" hands over an empty sample vector. The result of the utterance is the pending
    // transcription, not this audio.
    EXPECT_EQ(observed.audioReadySizes, std::vector<std::size_t> { 0 });

    const QString text = harness.capture->pendingTranscription().value_or(QString());
    const QStringList words = wordsOf(text);
    // Two of the three words are enough, so a single misheard word does not fail the test.
    int hits = 0;
    for (const char* word : { "open", "settings", "file" })
        hits += words.contains(QString::fromLatin1(word));
    EXPECT_GE(hits, 2) << text.toStdString();

    // The recogniser heard the whole sentence, the start included (the pre-speech ring), but
    // not the second of silence in front of it.
    const auto utterances = harness.recognizer->utterances();
    ASSERT_EQ(utterances.size(), 1u);
    auto file = audio::AudioFile::read(fixture("open_the_settings_file.wav"));
    ASSERT_TRUE(file.ok());
    // The recogniser's audio is at 16 kHz, so the file is brought to the same rate before energies
    // are compared; a sum of squares grows with the number of samples.
    auto speech16k = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 16000);
    ASSERT_TRUE(speech16k.ok());
    EXPECT_GT(energy(utterances[0]), 0.95 * energy(speech16k.value()));
    const double heardSeconds = double(utterances[0].size()) / 16000.0;
    // Of the 5.0 s delivered, less than 4.5 s may have reached the recogniser, which shows that it
    // is not simply fed everything the microphone gives.
    EXPECT_LT(heardSeconds, 5.0 - 0.5);

    // Transcribed words reach the log only at debug level.
    for (const LogRecord& record : log.records()) {
        if (record.type == QtDebugMsg)
            continue;
        for (const QString& word : words)
            EXPECT_FALSE(record.text.contains(word, Qt::CaseInsensitive)) << record.text.toStdString();
    }
}

// The first word must reach the recogniser whole, with the configured padding (0.4 s) of what
// came before it, whatever rate the microphone runs at: the detector confirms a start a good
// part of a second after the word began, and the ring has to reach back that far.
TEST_F(CaptureTest, RecogniserHearsThePaddingBeforeTheFirstWordAtAnyDeviceRate)
{
    auto file = audio::AudioFile::read(fixture("open_the_settings_file.wav"));
    ASSERT_TRUE(file.ok());
    auto speech = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 16000);
    ASSERT_TRUE(speech.ok());
    // Index of the first sample louder than 0.02, or the size of the vector when none is. That
    // second result would make the lead-in look as long as the whole recording, and the bounds
    // below would reject it.
    const auto firstLoud = [](const std::vector<float>& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) > 0.02f)
                return i;
        }
        return samples.size();
    };
    const std::size_t speechOnset = firstLoud(speech.value());
    std::vector<float> input(24000, 0.0f); // 1.5 s of a quiet microphone
    input.insert(input.end(), speech->begin(), speech->end());
    // Two more seconds of quiet (32000 / 16000), so that the sentence is followed by silence
    // within the delivered audio.
    input.resize(input.size() + 32000, 0.0f);

    for (const double rate : { 16000.0, 48000.0 }) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        std::vector<float> samples = input;
        // At 16 kHz the samples are used as they are, so that case involves no resampling in the
        // test itself.
        if (rate != 16000.0) {
            auto converted = audio::Resampler::convertMono(input, 16000, rate);
            ASSERT_TRUE(converted.ok());
            samples = converted.value();
        }
        // The rate is part of the name, so the two rounds write different files: lead_in_16000.wav
        // and lead_in_48000.wav.
        CaptureHarness harness(writeTestWave(QStringLiteral("lead_in_%1.wav").arg(int(rate)), samples, rate));
        ASSERT_TRUE(harness.initializeAndStart());
        harness.capture->resumeProcessing();
        harness.deliverAudio(double(samples.size()) / rate);
        // The utterance's audio can be read without advancing the voice clock: the recogniser is
        // fed while speech goes on, not after the silence wait.
        const auto utterances = harness.recognizer->utterances();
        ASSERT_EQ(utterances.size(), 1u);
        // What the recogniser hears is at 16 kHz for either device rate, so the index is divided
        // by 16000 and not by rate. With 0.4 s of padding the first loud sample is expected near
        // index 6400, and the bounds allow 4800 to 7200.
        const double leadIn = double(firstLoud(utterances[0])) / 16000.0;
        // The detector places the start at the first window of its run, within a few windows
        // of the word's first loud sample; the lead-in before that sample is about the padding.
        EXPECT_GT(leadIn, 0.30);
        EXPECT_LT(leadIn, 0.45);
        EXPECT_GT(energy(utterances[0]), 0.95 * energy(speech.value()));
        // Checks the threshold itself: were no sample of the fixture above 0.02, firstLoud would
        // return the size and the lead-in measured above would mean nothing.
        EXPECT_LT(speechOnset, speech->size());
    }
}

// With the enhancer on, the recogniser and the detector hear the cleaned audio: the steady
// noise in front of the sentence is far quieter in the utterance than at the microphone, and
// the sentence is still found and understood.
TEST_F(CaptureTest, SpeechEnhancerCleansWhatTheRecogniserHears)
{
    auto file = audio::AudioFile::read(fixture("open_the_settings_file.wav"));
    ASSERT_TRUE(file.ok());
    auto speech = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 48000);
    ASSERT_TRUE(speech.ok());
    // Noise covers all 7 s and the sentence is added from 2 s on, at index 96000. The 3.4 s file
    // ends near 5.4 s, inside the buffer; a fixture longer than 5 s would write past its end.
    std::vector<float> input = noise(7.0, 48000, 0.01f);
    for (std::size_t i = 0; i < speech->size(); ++i)
        input[std::size_t(2.0 * 48000) + i] += speech.value()[i];

    CaptureHarness harness(writeTestWave(QStringLiteral("enhanced.wav"), input, 48000));
    // Set before the start, so the enhancer is in place from the first sample of the recording.
    harness.capture->setUsesSpeechEnhancer(true);
    ASSERT_TRUE(harness.initializeAndStart());
    harness.capture->resumeProcessing();
    harness.deliverAudio(7.0);
    harness.voiceClock->advanceSeconds(1.5);
    ASSERT_TRUE(waitFor([&] { return harness.capture->pendingTranscription().has_value(); }, kSlowWorkTimeoutMs));
    const QStringList words = wordsOf(*harness.capture->pendingTranscription());
    int hits = 0;
    for (const char* word : { "open", "settings", "file" })
        hits += words.contains(QString::fromLatin1(word));
    EXPECT_GE(hits, 2) << harness.capture->pendingTranscription()->toStdString();

    const auto utterances = harness.recognizer->utterances();
    ASSERT_EQ(utterances.size(), 1u);
    // The lead-in's first 0.2 s is noise only.
    const std::vector<float> leadIn(utterances[0].begin(), utterances[0].begin() + 3200);
    // 0.01 / 1.732 is about 0.0058, so the lead-in's RMS must stay below about 0.0014. A factor of
    // four in amplitude is 20 * log10(4), or 12 dB. The 3200 samples are 0.2 s at 16 kHz, half of
    // the 0.4 s padding, which keeps them clear of the first word.
    const double noiseRms = 0.01 / std::sqrt(3.0); // of uniform noise of that amplitude
    EXPECT_LT(std::sqrt(energy(leadIn) / 3200.0), noiseRms / 4) << "at least 12 dB less noise";
}

// The enhancer is on unless switched off. Its noise estimate and gain start afresh with each
// recording and the first word of a clean utterance comes right after a quiet microphone, at
// the device's own rate: that word must still be heard.
TEST_F(CaptureTest, WithTheDefaultEnhancerTheFirstWordOfACleanUtteranceAt48kHzIsHeard)
{
    struct Case {
        const char* fixture;
        const char* firstWord;
    };
    const Case cases[] = { { "open_the_settings_file.wav", "please" }, { "yes.wav", "yes" } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.fixture);
        auto file = audio::AudioFile::read(fixture(testCase.fixture));
        ASSERT_TRUE(file.ok());
        auto speech = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 48000);
        ASSERT_TRUE(speech.ok());
        std::vector<float> input(std::size_t(1.5 * 48000), 0.0f);
        input.insert(input.end(), speech->begin(), speech->end());
        input.resize(input.size() + 2 * 48000, 0.0f);

        CaptureHarness harness(writeTestWave(QStringLiteral("first_word.wav"), input, 48000));
        // Nothing here sets the enhancer, so this checks the default that the rest of the test
        // depends on.
        EXPECT_TRUE(harness.capture->usesSpeechEnhancer());
        ASSERT_TRUE(harness.initializeAndStart());
        harness.capture->resumeProcessing();
        harness.deliverAudio(double(input.size()) / 48000);
        harness.voiceClock->advanceSeconds(1.5);
        ASSERT_TRUE(waitFor([&] { return harness.capture->pendingTranscription().has_value(); }, kSlowWorkTimeoutMs));
        const QString text = *harness.capture->pendingTranscription();
        // value(0) gives an empty string when no word was recognised, so that case fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(wordsOf(text).value(0).toStdString(), testCase.firstWord) << text.toStdString();
    }
}

// The noise is five times as loud as in the enhancer test (0.05 against 0.01), so that loudness
// alone is shown not to count as speech.
TEST_F(CaptureTest, SilenceAndNoiseGiveNoUtterance)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {
        { "silence", std::vector<float>(48000 * 3, 0.0f) },
        { "noise", noise(3.0, 48000, 0.05f) },
    };
    for (const Case& testCase : cases) {
        CaptureHarness harness(writeTestWave(QString::fromLatin1(testCase.name) + QStringLiteral(".wav"), testCase.samples, 48000));
        Observed observed;
        observed.attach(*harness.capture);
        ASSERT_TRUE(harness.initializeAndStart());
        harness.capture->resumeProcessing();
        harness.deliverAudio(3.0);
        // Twice the 1.5 s silence wait, so an utterance wrongly begun would have had time to end
        // and show up in the checks.
        harness.voiceClock->advanceSeconds(3.0);
        EXPECT_TRUE(observed.calls.isEmpty()) << testCase.name << ": " << observed.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(harness.capture->pendingTranscription()) << testCase.name;
        // Stricter than the missing text: no utterance was opened at the recogniser at all, rather
        // than one opened and given up.
        EXPECT_TRUE(harness.recognizer->utterances().empty()) << testCase.name;
    }
}

// What the recogniser is unsure of is no prompt: talk of several people at once ends without
// a text to send (the words are only shown), while a request said clearly is sent.
TEST_F(CaptureTest, MostlyUnsureWordsAreShownButNotSent)
{
    struct Case {
        const char* name;
        std::optional<std::vector<float>> samples; // 16 kHz
        bool isSent;
    };
    // The speech is synthesised while this table is built. An empty optional means there is no
    // speech to play, which the loop turns into a failure and not a skip.
    const Case cases[] = {
        { "a request", fliteSpeech(QStringLiteral("run the build again and tell me what failed"), QStringLiteral("rms"), 1.0), true },
        { "another request", fliteSpeech(QStringLiteral("please open the settings file"), QStringLiteral("slt"), 1.0), true },
        { "four people talking at once", babble(6.0), false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(testCase.samples && !testCase.samples->empty()) << "flite is not installed";
        std::vector<float> input(16000, 0.0f); // a quiet microphone first
        input.insert(input.end(), testCase.samples->begin(), testCase.samples->end());
        CaptureHarness harness(writeTestWave(QStringLiteral("unsure.wav"), input, 16000));
        Observed observed;
        observed.attach(*harness.capture);
        QStringList sent;
        // The signal also comes when the text is cleared, so only changes that leave a value are
        // counted as sent.
        QObject::connect(harness.capture.get(), &SharedAudioCapture::pendingTranscriptionChanged, harness.capture.get(), [&] {
            if (const auto text = harness.capture->pendingTranscription())
                sent.append(*text);
        });
        ASSERT_TRUE(harness.initializeAndStart());
        harness.capture->resumeProcessing();
        // Runs 2.5 s past the end of the samples, so the detector hears quiet after the last word
        // and can report the end of speech.
        harness.deliverAudio(double(input.size()) / 16000 + 2.5);
        ASSERT_TRUE(observed.calls.contains(QStringLiteral("start")));
        ASSERT_FALSE(harness.capture->isSpeechDetected()) << "the detector has seen the end of speech";
        harness.voiceClock->advanceSeconds(1.5);
        ASSERT_TRUE(waitFor([&] { return observed.calls.contains(QStringLiteral("ready")); }, kSlowWorkTimeoutMs))
            << observed.calls.join(QLatin1Char(',')).toStdString();
        // "ready" alone does not prove that no further text is on its way. Waiting for the
        // recogniser makes the checks for exactly one sent text, or none, meaningful.
        ASSERT_TRUE(harness.waitForRecognizerToCatchUp());
        // Either way the utterance ends, so that whoever waits for it listens again.
        EXPECT_EQ(observed.calls.mid(0, 3), (QStringList { QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("ready") }));
        const std::optional<QString> shown = harness.capture->unclearTranscription();
        if (testCase.isSent) {
            EXPECT_EQ(sent.size(), 1) << sent.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(shown) << shown->toStdString();
        } else {
            EXPECT_TRUE(sent.isEmpty()) << sent.join(QLatin1Char('|')).toStdString();
            ASSERT_TRUE(shown);
            // At least three words must be shown, so an almost empty result does not pass as
            // unclear speech.
            EXPECT_GE(wordsOf(*shown).size(), 3) << shown->toStdString();
        }
    }
}

TEST_F(CaptureTest, PermissionAnswerEndsAfterHalfASecondWithTheAnswerWordsAsHints)
{
    CaptureHarness harness(fixture("yes.wav")); // 16 kHz mono: no conversion on the way
    Observed observed;
    observed.attach(*harness.capture);
    // Answers for "en" only. The hints checked at the end can therefore only be there if the
    // language given to setPermissionContext reached this callback.
    harness.capture->permissionWords = [](const QString& language) {
        return language == QStringLiteral("en") ? QStringList { QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("always") }
                                                : QStringList();
    };
    ASSERT_TRUE(harness.initializeAndStart());
    // The configuration and the language are set while processing has not been resumed, so they
    // hold from the first audio that is listened to.
    harness.capture->setConfig(VoiceDetectionConfig::permission);
    harness.capture->setPermissionContext(QStringLiteral("en"));
    harness.capture->resumeProcessing();

    harness.deliverAudio(3.0);
    ASSERT_EQ(observed.calls, QStringList { QStringLiteral("start") });
    // 0.49 s and then 0.01 s more bracket the 0.5 s silence wait, against 1.5 s in the ordinary
    // configuration.
    harness.voiceClock->advanceSeconds(0.49);
    EXPECT_EQ(observed.calls.size(), 1);
    harness.voiceClock->advanceSeconds(0.01);
    ASSERT_TRUE(waitFor([&] { return harness.capture->pendingTranscription().has_value(); }, kSlowWorkTimeoutMs));
    EXPECT_EQ(wordsOf(*harness.capture->pendingTranscription()).value(0), QStringLiteral("yes"));
    EXPECT_EQ(harness.recognizer->hintsOfStreams().value(0),
              (QStringList { QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("always") }));
}

TEST_F(CaptureTest, UtteranceShorterThanTheMinimumIsDroppedWithoutCallbacks)
{
    CaptureHarness harness(fixture("yes.wav"));
    Observed observed;
    observed.attach(*harness.capture);
    ASSERT_TRUE(harness.initializeAndStart());
    // A text from before the utterance. It must survive, since a dropped utterance may neither
    // replace nor clear it.
    harness.capture->setPendingTranscription(QStringLiteral("earlier answer"));
    // The utterance is timed on the voice clock, which stands still while audio is delivered. It
    // therefore counts as 0.5 s long however long the word sounds, and falls short of the 0.6 s
    // set here.
    harness.capture->setConfig(VoiceDetectionConfig { 0.5, 0.6, 0.1, 0.1 });
    harness.capture->resumeProcessing();

    harness.deliverAudio(3.0);
    harness.voiceClock->advanceSeconds(0.5); // 0.5 s from the start event to the decision
    // Lets the recogniser finish first, so that a late result would be caught by the checks below.
    ASSERT_TRUE(harness.waitForRecognizerToCatchUp());
    EXPECT_EQ(observed.calls, QStringList { QStringLiteral("start") });
    EXPECT_EQ(harness.capture->pendingTranscription(), QStringLiteral("earlier answer"));
}

TEST_F(CaptureTest, PauseDuringTheSilenceWaitDropsTheUtterance)
{
    CaptureHarness harness(fixture("open_the_settings_file.wav"));
    Observed observed;
    observed.attach(*harness.capture);
    ASSERT_TRUE(harness.initializeAndStart());
    harness.capture->resumeProcessing();
    harness.deliverAudio(5.0);
    ASSERT_EQ(observed.calls, QStringList { QStringLiteral("start") });

    // The detector has already seen speech end and the 1.5 s wait is running. The pause has to
    // cancel that wait, or advancing by 3 s would deliver "end" and "ready".
    harness.capture->pauseProcessing();
    harness.voiceClock->advanceSeconds(3.0);
    ASSERT_TRUE(harness.waitForRecognizerToCatchUp());
    EXPECT_EQ(observed.calls, QStringList { QStringLiteral("start") });
    EXPECT_FALSE(harness.capture->pendingTranscription());
    EXPECT_FALSE(harness.capture->isSpeechDetected());
}

TEST_F(CaptureTest, StartIsRefusedWithATextThatSaysWhy)
{
    struct Case {
        const char* name;
        bool loadDetector;
        QString input;
        QString expected;
    };
    // Each case removes one condition only: the first has an input but no detector, the second a
    // loaded detector but no input. The expected text thus belongs to a single cause.
    const Case cases[] = {
        { "detector not loaded", false, fixture("yes.wav"), L10n::vadNotInitialized() },
        { "no microphone at all", true, QString(), L10n::micNotAvailable() },
    };
    for (const Case& testCase : cases) {
        CaptureHarness harness(testCase.input);
        if (testCase.loadDetector) {
            bool loaded = false;
            harness.capture->initializeVAD([&](const std::optional<QString>&) { loaded = true; });
            ASSERT_TRUE(waitFor([&] { return loaded; }, kSlowWorkTimeoutMs));
        }
        bool done = false;
        // The completion callback must come for a refused start as well, otherwise a caller
        // waiting for it would hang.
        harness.capture->startRecording([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; })) << testCase.name;
        EXPECT_FALSE(harness.capture->isRecording()) << testCase.name;
        EXPECT_FALSE(harness.capture->isEngineRunning()) << testCase.name;
        EXPECT_EQ(harness.capture->errorMessage(), testCase.expected) << testCase.name;
    }
}

TEST_F(CaptureTest, FailedDetectorLoadIsNeverReadyAndIsTriedAgain)
{
    CaptureHarness harness(fixture("yes.wav"));
    // Stands in for a broken installation: it returns an error and leaves the model pointer
    // untouched.
    harness.capture->setVadModelLoader([](std::shared_ptr<const vad::SileroVadModel>&) {
        return std::optional<QString>(QStringLiteral("model file missing"));
    });
    std::optional<QString> error;
    bool answered = false;
    harness.capture->initializeVAD([&](const std::optional<QString>& failure) {
        error = failure;
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(error, QStringLiteral("model file missing"));
    EXPECT_FALSE(harness.capture->isVadReady());

    // The return type is spelled out because the branches return a message and std::nullopt, from
    // which no common type can be deduced.
    harness.capture->setVadModelLoader([](std::shared_ptr<const vad::SileroVadModel>& model) -> std::optional<QString> {
        auto loaded = vad::SileroVadModel::loadInstalled();
        if (!loaded)
            return loaded.error().message;
        model = loaded.value();
        return std::nullopt;
    });
    // The earlier failure must not stick: this start loads the detector again with the new loader,
    // and the old error message has to be gone afterwards.
    ASSERT_TRUE(harness.initializeAndStart());
    EXPECT_TRUE(harness.capture->isVadReady());
    EXPECT_FALSE(harness.capture->errorMessage());
}

TEST_F(CaptureTest, StopResetsTheCaptureAndAlwaysPublishesLevelZero)
{
    CaptureHarness harness(fixture("yes.wav"));
    ASSERT_TRUE(harness.initializeAndStart());
    EXPECT_TRUE(harness.capture->isEngineRunning());
    harness.capture->setPendingTranscription(QStringLiteral("left over"));
    std::vector<float> levels;
    int engineStops = 0;
    QObject::connect(harness.capture.get(), &SharedAudioCapture::audioLevelWritten, [&](float level) { levels.push_back(level); });
    QObject::connect(harness.capture.get(), &SharedAudioCapture::engineStopped, [&] { ++engineStops; });

    // The second call stops a capture that is already stopped. It publishes level zero again, so a
    // meter cannot be left standing, but it must not report another engine stop.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(harness.capture->stopRecording().empty());
    EXPECT_EQ(levels, (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_EQ(engineStops, 1);
    EXPECT_FALSE(harness.capture->isRecording());
    EXPECT_FALSE(harness.capture->isEngineRunning());
    EXPECT_FALSE(harness.capture->pendingTranscription());
    EXPECT_FALSE(harness.backend->isOutputRunning());
}

TEST_F(CaptureTest, StalledTapIsRestartedAfterMoreThanFiveSeconds)
{
    CaptureHarness harness(fixture("yes.wav"), audio::FileAudioBackendConfig::AfterEnd::Stall);
    Observed observed;
    observed.attach(*harness.capture);
    ASSERT_TRUE(harness.initializeAndStart());
    // The stale-tap check has to work while processing is paused too, because it watches whether
    // audio arrives and not whether it is used.
    harness.capture->pauseProcessing(); // as the voice services leave it until they listen
    harness.deliverAudio(1.5); // the whole file; then the device hangs

    // The last audio came at clock time 0. At 5 s its age equals the limit, which does not count
    // as stale; by 10 s it has passed the limit and the restart begins.
    harness.voiceClock->advanceSeconds(5.0); // a check at exactly 5 s is not yet stale
    EXPECT_TRUE(observed.calls.isEmpty());
    harness.voiceClock->advanceSeconds(5.0);
    EXPECT_EQ(observed.calls, QStringList { QStringLiteral("interrupted") });
    EXPECT_TRUE(harness.capture->isRecording()) << "still recording while the old engine is torn down";

    // The new engine is started half a second after the teardown, and "recovered" comes only once
    // that start has succeeded.
    harness.voiceClock->advanceSeconds(0.5);
    ASSERT_TRUE(waitFor([&] { return observed.calls.size() == 2; }));
    EXPECT_EQ(observed.calls.last(), QStringLiteral("recovered"));
    EXPECT_TRUE(harness.capture->isRecording());
    EXPECT_TRUE(harness.capture->isEngineRunning());
}

TEST_F(CaptureTest, RestartRetriesThreeTimesThenStaysStopped)
{
    struct Case {
        const char* name;
        int failingAttempts;
        bool recovers;
    };
    const Case cases[] = {
        { "second attempt succeeds", 1, true },
        { "every attempt fails", 4, false },
    };
    for (const Case& testCase : cases) {
        CaptureHarness harness(fixture("yes.wav"), audio::FileAudioBackendConfig::AfterEnd::Stall);
        Observed observed;
        observed.attach(*harness.capture);
        std::vector<bool> recordingChanges;
        QObject::connect(harness.capture.get(), &SharedAudioCapture::isRecordingChanged, [&](bool on) { recordingChanges.push_back(on); });
        ASSERT_TRUE(harness.initializeAndStart());
        // Set after the first start has succeeded, so only the restarts fail.
        harness.backend->failCaptureStarts(audio::AudioError { audio::AudioError::Kind::DeviceFailed, QStringLiteral("device busy") });

        harness.voiceClock->advanceSeconds(10.0); // the watchdog finds the tap stale
        ASSERT_EQ(observed.calls, QStringList { QStringLiteral("interrupted") }) << testCase.name;
        // Attempts 0.5 s after the teardown, then 1, 2 and 3 s after each failure.
        const double delays[] = { 0.5, 1.0, 2.0, 3.0 };
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt == testCase.failingAttempts)
                harness.backend->failCaptureStarts(std::nullopt);
            // Firing the due timer lowers the number of pending timers, and a failed attempt that
            // schedules the next one raises it again. Reaching the old count therefore means that
            // the failure has been handled and the clock may move on.
            const int before = harness.voiceClock->pendingCount();
            harness.voiceClock->advanceSeconds(delays[attempt]);
            // The attempt's start answers from the device thread; a failure schedules the next.
            const bool isLast = attempt == 3;
            waitFor([&] { return harness.capture->isRecording() || (!isLast && harness.voiceClock->pendingCount() >= before); },
                    isLast ? 300 : 5000);
            if (harness.capture->isRecording())
                break;
        }
        EXPECT_EQ(harness.capture->isRecording(), testCase.recovers) << testCase.name;
        EXPECT_EQ(observed.calls.count(QStringLiteral("recovered")), testCase.recovers ? 1 : 0) << testCase.name;
        // The three changes are the first start, the loss of recording when a restart attempt
        // fails, and the recovery.
        if (testCase.recovers)
            EXPECT_EQ(recordingChanges, (std::vector<bool> { true, false, true })) << testCase.name;
        else
            EXPECT_EQ(harness.capture->errorMessage(), QStringLiteral("Error iniciando audio: device busy")) << testCase.name;
    }
}

TEST_F(CaptureTest, DeviceChangeRestartsOnlyOutsideTheQuietPeriodAfterAStart)
{
    struct Case {
        double secondsAfterStart;
        bool restarts;
    };
    // The two cases sit on either side of the 2 s quiet period: at 1.9 s a device change is
    // ignored, at exactly 2.0 s it restarts the engine.
    for (const Case testCase : { Case { 1.9, false }, Case { 2.0, true } }) {
        CaptureHarness harness(fixture("yes.wav"));
        Observed observed;
        observed.attach(*harness.capture);
        ASSERT_TRUE(harness.initializeAndStart());
        harness.voiceClock->advanceSeconds(testCase.secondsAfterStart);
        bool stopped = false;
        // Connected after the start, so only a stop caused by the device event is counted.
        QObject::connect(harness.capture.get(), &SharedAudioCapture::engineStopped, [&] { stopped = true; });
        harness.backend->triggerDeviceEvent(audio::AudioDeviceEvent::DefaultInputChanged);
        // The result is not checked here because either outcome can be right. Where no restart is
        // expected, 200 ms is the time a wrong one is given to show itself.
        waitFor([&] { return stopped; }, testCase.restarts ? 5000 : 200);
        EXPECT_EQ(stopped, testCase.restarts) << testCase.secondsAfterStart;
        if (!testCase.restarts)
            continue;
        harness.voiceClock->advanceSeconds(0.5);
        ASSERT_TRUE(waitFor([&] { return observed.calls.contains(QStringLiteral("recovered")); }));
        // A device change restarts the engine without reporting "interrupted", unlike a stalled
        // tap, though both end in "recovered".
        EXPECT_FALSE(observed.calls.contains(QStringLiteral("interrupted")));
    }
}

// A plain TEST, since only static functions are called: it runs without a recogniser as well.
TEST(CaptureLevels, LevelIsLogarithmicInTheRmsOfTheFirstChannel)
{
    struct Case {
        float rms;
        float level;
    };
    // The values fit a scale of 80 dB: level = 1 + 20 * log10(rms) / 80. An RMS of 0.01 is -40 dB
    // and gives 0.5; 0.0001 is -80 dB and gives 0. An RMS of zero has no logarithm and must still
    // give 0.
    for (const Case testCase : { Case { 0.0001f, 0.0f }, Case { 1.0f, 1.0f }, Case { 0.01f, 0.5f }, Case { 0.0f, 0.0f } }) {
        // Channel 0 holds the signal, channel 1 loud rubbish that must not count.
        std::vector<float> stereo;
        for (int i = 0; i < 4096; ++i) {
            // Alternating signs at constant size make the RMS exactly testCase.rms. The samples
            // are interleaved, so 4096 frames are 8192 floats.
            stereo.push_back(i % 2 ? testCase.rms : -testCase.rms);
            stereo.push_back(0.9f);
        }
        EXPECT_NEAR(SharedAudioCapture::levelOf(stereo.data(), 4096, 2), testCase.level, 1e-4) << testCase.rms;
    }
    // Seconds times 16000: 0.4 s gives 6400 samples. Negative and NaN lengths give none, and huge
    // ones stop at 30 s, or 480000 samples, because the result decides how much audio is kept.
    EXPECT_EQ(SharedAudioCapture::preSpeechLeadInSamples(0.4), 6400u);
    EXPECT_EQ(SharedAudioCapture::preSpeechLeadInSamples(0.1), 1600u);
    EXPECT_EQ(SharedAudioCapture::preSpeechLeadInSamples(-1), 0u);
    EXPECT_EQ(SharedAudioCapture::preSpeechLeadInSamples(std::nan("")), 0u);
    EXPECT_EQ(SharedAudioCapture::preSpeechLeadInSamples(1e12), 30u * 16000u) << "bounded";
}

// The real audio system of this machine: without any input device the start ends cleanly with
// the microphone text, no engine and no recording. Skipped where a microphone exists.
TEST_F(CaptureTest, RealAudioSystemWithoutAMicrophoneSaysSo)
{
    auto backend = std::make_shared<audio::PortAudioBackend>();
    auto devices = backend->devices();
    ASSERT_TRUE(waitFor([&] { return devices.isFinished(); }, 10000));
    const QList<audio::AudioDevice> list = devices.result();
    if (std::any_of(list.begin(), list.end(), [](const audio::AudioDevice& device) { return device.maxInputChannels > 0; }))
        GTEST_SKIP() << "this machine has an input device";

    // Declared before the capture, which gets a plain pointer to it, so that it is destroyed after
    // the capture.
    CloudSettingsService settings(nullptr, std::nullopt, true, true);
    SharedAudioCapture capture(backend, sharedRecognizer(), std::make_shared<ManualVoiceClock>());
    capture.setSettings(&settings);
    bool loaded = false;
    capture.initializeVAD([&](const std::optional<QString>&) { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }, kSlowWorkTimeoutMs));
    // The detector must be ready here; otherwise the start would be refused for that reason and
    // never get as far as the microphone.
    ASSERT_TRUE(capture.isVadReady());
    bool done = false;
    capture.startRecording([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }, 10000));
    EXPECT_FALSE(capture.isRecording());
    EXPECT_FALSE(capture.isEngineRunning());
    EXPECT_EQ(capture.errorMessage(), L10n::micNotAvailable());
}
