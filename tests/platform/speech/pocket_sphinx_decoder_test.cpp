#include "desk_audio.h"
#include "flite_speech.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace zelvio;
using zelvio::test::fliteSpeech;

namespace {

std::vector<int16_t> toPcm16(const std::vector<float>& samples)
{
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return pcm;
}

// How the audio of one utterance reaches the decoder.
enum class Feeding {
    streamed, // in the capture's chunks, the partial text read after each, as while listening
    keptOnly, // in chunks nobody reads a partial text of, as a batch recognition's
};

struct Heard {
    QString final;
    QStringList partials;
};

Heard hear(PocketSphinxDecoder& decoder, const std::vector<float>& samples, Feeding feeding,
           const QStringList& hints = {})
{
    const std::vector<int16_t> pcm = toPcm16(samples);
    Heard heard;
    EXPECT_TRUE(decoder.startUtterance());
    for (size_t at = 0; at < pcm.size(); at += 4096) {
        const bool needsPartial = feeding == Feeding::streamed;
        EXPECT_TRUE(decoder.process(pcm.data() + at, std::min<size_t>(4096, pcm.size() - at), needsPartial));
        if (needsPartial && !decoder.partialText().isEmpty())
            heard.partials.append(decoder.partialText());
    }
    auto text = decoder.finishUtterance(hints);
    EXPECT_TRUE(text.ok());
    heard.final = text.ok() ? text.value() : QString();
    return heard;
}

class PocketSphinxDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
        if (!m_model || !fliteSpeech(QStringLiteral("yes")))
            GTEST_SKIP() << "needs the PocketSphinx en-US model and flite";
    }

    std::unique_ptr<PocketSphinxDecoder> decoder(const DecoderTuning& tuning)
    {
        auto created = PocketSphinxDecoder::create(*m_model, tuning);
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().toStdString());
        return created.ok() ? std::move(created).value() : nullptr;
    }

    static std::vector<float> speech(const char* text, const char* voice = "slt")
    {
        return fliteSpeech(QString::fromLatin1(text), QString::fromLatin1(voice), 1.0).value_or(std::vector<float>());
    }

    std::optional<PocketSphinxModel> m_model;
};

// `speech` in noise `snrDb` below it, as the capture hands it on: through the speech
// enhancer, which has been listening to the noise for a second before.
std::vector<float> inNoise(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb)
{
    const zelvio::test::RoomAudio room = zelvio::test::inNoise(speech, noise, snrDb, 16000);
    return zelvio::test::enhanced(audioprocessing::SpeechEnhancer::Config {}, room.background, room.utterance);
}

} // namespace

// The streamed pass prunes harder than the pass over the whole utterance and only feeds the
// volatile text: the final text must come from the whole-utterance pass alone, the same
// however the audio arrived and whatever the streamed pass made of it.
TEST_F(PocketSphinxDecoderTest, FinalTextIsTheWholeUtterancePassHoweverTheAudioArrived)
{
    const DecoderTuning tuning;
    ASSERT_NE(tuning.streamedPass, tuning.finalPass) << "the defaults no longer stream with their own pruning";
    DecoderTuning alike = tuning;
    alike.streamedPass = tuning.finalPass;
    auto cheap = decoder(tuning);
    auto wide = decoder(alike);
    ASSERT_TRUE(cheap && wide);

    const std::vector<float> noisy = zelvio::test::mixedWithNoise(speech("show me the last error", "awb"),
                                                                  zelvio::test::pinkNoise(4.0, 0.5f), 20.0);
    for (const std::vector<float>& samples : {speech("please open the settings file"), noisy}) {
        const Heard streamed = hear(*cheap, samples, Feeding::streamed);
        EXPECT_FALSE(streamed.partials.isEmpty()) << "the streamed pass gives volatile text";
        EXPECT_FALSE(streamed.final.isEmpty());
        EXPECT_EQ(hear(*cheap, samples, Feeding::keptOnly).final.toStdString(), streamed.final.toStdString());
        EXPECT_EQ(hear(*wide, samples, Feeding::streamed).final.toStdString(), streamed.final.toStdString());
    }
}

// Each utterance is decoded on its own: the engine's noise estimate (its spectral subtraction
// and its split of sound from silence) must not carry over from the utterances before it, nor
// from one pass over an utterance into the next.
TEST_F(PocketSphinxDecoderTest, AnUtteranceIsHeardTheSameWhateverWasHeardBeforeIt)
{
    auto d = decoder(DecoderTuning {});
    ASSERT_TRUE(d);
    const QStringList hints = {QStringLiteral("allow"), QStringLiteral("deny"), QStringLiteral("yes"),
                               QStringLiteral("no"), QStringLiteral("two")};
    const char* const before[] = {"please open the settings file", "show me the last error"};
    struct Case {
        const char* sentence;
        const char* voice;
        QStringList hints;
    };
    const Case cases[] = {
        {"wait what does that command do", "kal16", hints},
        {"run the tests again", "awb", {}},
    };
    for (const Case& testCase : cases) {
        const std::vector<float> samples = speech(testCase.sentence, testCase.voice);
        auto fresh = decoder(DecoderTuning {});
        ASSERT_TRUE(fresh);
        const QString alone = hear(*fresh, samples, Feeding::keptOnly, testCase.hints).final;
        for (const char* other : before)
            hear(*d, speech(other, "kal16"), Feeding::keptOnly);
        EXPECT_EQ(hear(*d, samples, Feeding::keptOnly, testCase.hints).final.toStdString(), alone.toStdString())
            << testCase.sentence;
        hear(*d, zelvio::test::whiteNoise(1.5, 0.05f), Feeding::streamed);
        EXPECT_EQ(hear(*d, samples, Feeding::streamed, testCase.hints).final.toStdString(), alone.toStdString())
            << testCase.sentence << " after noise";
    }
}

// An utterance longer than the decoder keeps has no whole-utterance pass: its text is the
// streamed one, which must then have heard the audio that was only kept before it overflowed
// (here the first second, "please open"). The streamed text depends on how the audio was cut
// up (the running cepstral mean moves with it), so the words are checked, not the whole text.
TEST_F(PocketSphinxDecoderTest, AnUtteranceTooLongToKeepEndsWithTheStreamedTextOfAllItsAudio)
{
    DecoderTuning tuning;
    tuning.maxUtteranceSeconds = 1;
    tuning.phraseHints.maxAnswerSeconds = 1;
    auto d = decoder(tuning);
    ASSERT_TRUE(d);
    const std::vector<float> samples = speech("please open the settings file", "kal16");
    ASSERT_GT(samples.size(), 2u * 16000u);

    const Heard kept = hear(*d, samples, Feeding::keptOnly);
    const QStringList words = zelvio::test::spokenWords(kept.final);
    EXPECT_TRUE(words.contains(QStringLiteral("please"))) << kept.final.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("file"))) << kept.final.toStdString();
    const Heard streamed = hear(*d, samples, Feeding::streamed);
    EXPECT_TRUE(zelvio::test::spokenWords(streamed.final).contains(QStringLiteral("file"))) << streamed.final.toStdString();
}

// A phrase hint can bring in a word the searched vocabulary lacks, which grows the dictionary
// under searches made before it: every later utterance, streamed or kept, must still be
// decoded, with the agent model and with the general model alone.
TEST_F(PocketSphinxDecoderTest, AHintWordFromOutsideTheVocabularyLeavesLaterUtterancesDecodable)
{
    // With the general model's likeliest words searched only, a rare word lies outside them.
    DecoderTuning restricted;
    restricted.languageModel.generalVocabulary = 20000;
    DecoderTuning generalOnly = restricted;
    generalOnly.languageModel.usesAgentModel = false;
    const std::vector<float> answer = speech("walrus");
    const std::vector<float> prompt = speech("please open the settings file");
    for (const DecoderTuning& tuning : {restricted, generalOnly}) {
        SCOPED_TRACE(tuning.languageModel.usesAgentModel ? "agent model" : "general model alone");
        auto d = decoder(tuning);
        ASSERT_TRUE(d);
        ASSERT_FALSE(d->isKnownWord(QStringLiteral("walrus"))) << "the hint must lie outside the searched words";
        const QStringList hints = {QStringLiteral("walrus"), QStringLiteral("allow"), QStringLiteral("deny")};
        EXPECT_EQ(hear(*d, answer, Feeding::streamed, hints).final.toStdString(), "walrus");
        EXPECT_TRUE(d->isKnownWord(QStringLiteral("walrus")));
        for (const Feeding feeding : {Feeding::streamed, Feeding::keptOnly, Feeding::streamed}) {
            const QStringList words = zelvio::test::spokenWords(hear(*d, prompt, feeding).final);
            EXPECT_TRUE(words.contains(QStringLiteral("settings")) && words.contains(QStringLiteral("file")))
                << words.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// While the audio thread outruns the decoder, the kept audio reaches the streamed search in
// one large piece when a partial text is next asked for. The search runs behind the phone
// look-ahead and must still find every frame it needs (after short answers, which is when
// the engine once aborted on it).
TEST_F(PocketSphinxDecoderTest, AStreamThatFellBehindIsDecodedInOnePiece)
{
    auto d = decoder(DecoderTuning {});
    ASSERT_TRUE(d);
    for (const char* answer : {"allow", "deny", "yes", "no", "two", "always", "cancel", "three"})
        hear(*d, speech(answer), Feeding::keptOnly);
    const std::vector<int16_t> pcm = toPcm16(speech("please open the settings file"));
    // The pieces the recogniser's worker handed over in a run that fell behind.
    const std::pair<size_t, bool> pieces[] = {{4096, true}, {8000, false}, {4288, true}, {4253, true},
                                              {8000, false}, {8000, false}, {4638, true}};
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(d->startUtterance());
        size_t at = 0;
        for (auto [count, needsPartial] : pieces) {
            count = std::min(count, pcm.size() - at);
            EXPECT_TRUE(d->process(pcm.data() + at, count, needsPartial));
            at += count;
        }
        EXPECT_TRUE(d->process(pcm.data() + at, pcm.size() - at, true));
        EXPECT_TRUE(zelvio::test::spokenWords(d->partialText()).contains(QStringLiteral("file"))) << d->partialText().toStdString();
        const auto final = d->finishUtterance({});
        ASSERT_TRUE(final.ok());
        EXPECT_EQ(final.value().toStdString(), "please open the settings file");
    }
}

// Noise changes the acoustic model of the pass over the whole utterance: loud noise has one,
// noise 15-20 dB below the speech another; speech in a quiet room is heard with the plain
// model, also right after noise.
TEST_F(PocketSphinxDecoderTest, EachNoiseLevelIsHeardWithItsOwnModelAndQuietSpeechWithThePlainOne)
{
    auto d = decoder(DecoderTuning {});
    ASSERT_TRUE(d);
    const std::vector<float> prompt = speech("please open the readme file and show me the diff", "rms");
    const std::vector<float> white = zelvio::test::whiteNoise(5.0, 0.5f, 41);
    const std::vector<float> pink = zelvio::test::pinkNoise(5.0, 0.5f, 43);
    const QString quietText = hear(*d, inNoise(prompt, white, 60), Feeding::streamed).final;
    EXPECT_EQ(d->heardNoise(), NoiseLevel::quiet);
    const struct {
        const char* name;
        const std::vector<float>& noise;
        double snrDb;
        NoiseLevel level;
    } cases[] = {
        {"white 10 dB", white, 10, NoiseLevel::loud},     {"quiet", white, 60, NoiseLevel::quiet},
        {"pink 10 dB", pink, 10, NoiseLevel::loud},       {"white 20 dB", white, 20, NoiseLevel::moderate},
        {"white 10 dB", white, 10, NoiseLevel::loud},     {"pink 16 dB", pink, 16, NoiseLevel::moderate},
        {"quiet", pink, 60, NoiseLevel::quiet},           {"pink 16 dB", pink, 16, NoiseLevel::moderate},
    };
    for (const auto& c : cases) {
        hear(*d, inNoise(prompt, c.noise, c.snrDb), Feeding::streamed);
        EXPECT_EQ(d->heardNoise(), c.level) << c.name;
    }
    // Back from noise, the plain model hears what it heard before any.
    for (const double snrDb : {10.0, 20.0}) {
        hear(*d, inNoise(prompt, white, snrDb), Feeding::streamed);
        EXPECT_EQ(hear(*d, inNoise(prompt, white, 60), Feeding::streamed).final.toStdString(), quietText.toStdString());
        EXPECT_EQ(d->heardNoise(), NoiseLevel::quiet);
    }
}

// The acoustic models for noise were made for steady noise. Other people talking behind the
// speaker also make an utterance measure as noisy, but their background rises and falls with
// their syllables, and it is heard with the plain model (searched as noise that loud is);
// steady noise as loud keeps its own.
TEST_F(PocketSphinxDecoderTest, OtherTalkersBehindTheSpeakerAreHeardWithThePlainModelAndSteadyNoiseWithItsOwn)
{
    const DecoderTuning tuning;
    auto d = decoder(tuning);
    ASSERT_TRUE(d);
    // Four talkers at once, each starting at another point so that their pauses do not line up.
    const struct {
        const char* line;
        const char* voice;
    } talkers[] = {{"the build is failing on the main branch again today", "awb"},
                   {"can you look at the login page and the settings", "slt"},
                   {"we should rename the config loader before the release", "kal16"},
                   {"show me where the tests are set up for the server", "rms"}};
    std::vector<float> talk;
    size_t offset = 0;
    for (const auto& talker : talkers) {
        std::vector<float> voice = speech(talker.line, talker.voice);
        ASSERT_FALSE(voice.empty()) << talker.voice;
        std::rotate(voice.begin(), voice.begin() + std::ptrdiff_t(offset % voice.size()), voice.end());
        offset += 11000;
        talk.resize(std::max(talk.size(), voice.size()), 0.0f);
        for (size_t i = 0; i < voice.size(); ++i)
            talk[i] += voice[i] / 2.0f;
    }
    const std::vector<float> prompt = speech("please open the readme file and show me the diff", "rms");
    const std::vector<float> white = zelvio::test::whiteNoise(5.0, 0.5f, 41);
    const std::vector<float> pink = zelvio::test::pinkNoise(5.0, 0.5f, 43);
    const struct {
        const char* name;
        const std::vector<float>& noise;
        double snrDb;
        bool isSteady;
    } cases[] = {
        {"pink 16 dB", pink, 16, true},   {"pink 10 dB", pink, 10, true},    {"white 10 dB", white, 10, true},
        {"talkers 15 dB", talk, 15, false}, {"talkers 10 dB", talk, 10, false},
    };
    for (const auto& c : cases) {
        const std::vector<float> heard = inNoise(prompt, c.noise, c.snrDb);
        const std::vector<int16_t> pcm = toPcm16(heard);
        // Noisy enough for a model of its own, were it steady.
        ASSERT_LT(detail::signalToNoiseDb(pcm), tuning.loudNoise.moderateBelowDb) << c.name;
        const double unsteadinessDb = detail::backgroundUnsteadinessDb(pcm);
        EXPECT_EQ(unsteadinessDb < tuning.loudNoise.unsteadyFromDb, c.isSteady) << c.name << ": " << unsteadinessDb << " dB";
        hear(*d, heard, Feeding::keptOnly);
        EXPECT_NE(d->heardNoise(), NoiseLevel::quiet) << c.name;
        EXPECT_EQ(d->heardWithNoiseModel(), c.isSteady) << c.name;
    }
}

// Speech in a quiet room is searched wider than speech in moderate noise, where the wider
// search costs more than it finds: each noise level's final pass prunes as its own settings
// say. A pass made useless shows where each level's text comes from.
TEST_F(PocketSphinxDecoderTest, QuietSpeechAndModerateNoiseArePrunedEachAsTheirOwn)
{
    const DecoderTuning tuning;
    ASSERT_NE(tuning.loudNoise.moderatePass, tuning.finalPass) << "moderate noise no longer prunes on its own";
    const SearchPruning useless = {1e-20, 1e-10, 300, 2, 10, true, 1e-20, 1e-10, 1e-5};
    DecoderTuning uselessQuiet = tuning;
    uselessQuiet.finalPass = useless;
    DecoderTuning uselessModerate = tuning;
    uselessModerate.loudNoise.moderatePass = useless;
    auto noQuiet = decoder(uselessQuiet);
    auto noModerate = decoder(uselessModerate);
    ASSERT_TRUE(noQuiet && noModerate);

    const std::vector<float> prompt = speech("please open the readme file and show me the diff", "rms");
    const std::vector<float> white = zelvio::test::whiteNoise(5.0, 0.5f, 41);
    const struct {
        const char* name;
        std::vector<float> samples;
        NoiseLevel level;
    } cases[] = {{"quiet", inNoise(prompt, white, 60), NoiseLevel::quiet},
                 {"white 20 dB", inNoise(prompt, white, 20), NoiseLevel::moderate}};
    for (const auto& c : cases) {
        // The decoder whose pass for this level is intact hears the prompt.
        PocketSphinxDecoder& intact = c.level == NoiseLevel::quiet ? *noModerate : *noQuiet;
        PocketSphinxDecoder& broken = c.level == NoiseLevel::quiet ? *noQuiet : *noModerate;
        const QString heard = hear(intact, c.samples, Feeding::keptOnly).final;
        EXPECT_EQ(intact.heardNoise(), c.level) << c.name;
        EXPECT_GE(zelvio::test::spokenWords(heard).size(), 7) << c.name << ": " << heard.toStdString();
        EXPECT_NE(hear(broken, c.samples, Feeding::keptOnly).final.toStdString(), heard.toStdString()) << c.name;
    }
}

// The engine aborts the process on a transform that does not fit its model: one that does not
// fit, or is no transform at all, is refused and the plain model decodes everything.
TEST_F(PocketSphinxDecoderTest, ANoiseModelThatDoesNotFitIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto identity = [](int streams, int length) {
        QByteArray text = "1\n" + QByteArray::number(streams) + "\n";
        for (int s = 0; s < streams; ++s) {
            text += QByteArray::number(length) + "\n";
            for (int row = 0; row < length; ++row)
                for (int column = 0; column < length; ++column)
                    text += row == column ? "1 " : "0 ";
            text += QByteArray("0 ").repeated(length) + QByteArray("1 ").repeated(length) + "\n";
        }
        return text;
    };
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"one stream of 39", identity(1, 39)},
        {"three streams of 12", identity(3, 12)},
        {"cut short", identity(3, 13).chopped(40)},
        {"a word among the numbers", identity(3, 13).replace("0 0 0", "0 x 0")},
        {"two classes", identity(3, 13).replace(0, 1, "2")},
        {"empty", QByteArray()},
    };
    const std::vector<float> prompt = speech("open the readme file", "rms");
    const std::vector<float> white = zelvio::test::whiteNoise(5.0, 0.5f, 41);
    const std::vector<float> loud = inNoise(prompt, white, 10);
    const std::vector<float> moderate = inNoise(prompt, white, 20);
    const auto tuningWith = [&](const QString& path) {
        DecoderTuning tuning;
        tuning.loudNoise.transformPath = path;
        tuning.loudNoise.moderateTransformPath = path;
        return tuning;
    };
    for (const auto& c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        auto d = decoder(tuningWith(path));
        ASSERT_TRUE(d) << c.name;
        for (const std::vector<float>* noisy : {&loud, &moderate}) {
            hear(*d, *noisy, Feeding::keptOnly);
            EXPECT_EQ(d->heardNoise(), NoiseLevel::quiet) << c.name;
        }
        EXPECT_EQ(hear(*d, prompt, Feeding::keptOnly).final.toStdString(), "open the readme file") << c.name;
    }
    // The same file written right is taken.
    const QString path = folder.filePath(QStringLiteral("fits"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(identity(3, 13));
    file.close();
    auto d = decoder(tuningWith(path));
    ASSERT_TRUE(d);
    hear(*d, loud, Feeding::keptOnly);
    EXPECT_EQ(d->heardNoise(), NoiseLevel::loud);
    hear(*d, moderate, Feeding::keptOnly);
    EXPECT_EQ(d->heardNoise(), NoiseLevel::moderate);
}

// A background far fainter than any room's becomes digital silence before the pass over the
// whole utterance, but only where it is a pause. A quiet voice's closures and weak consonants,
// once the enhancer has been over them, are as faint as a microphone's hiss; made into holes
// of exact zeros inside its words they made the words around them misheard.
TEST_F(PocketSphinxDecoderTest, OnlyAFaintPauseBecomesDigitalSilenceNeverTheQuietPartsOfWords)
{
    const std::vector<float> sentence = speech("put the cable back before you check the top", "kal16");
    ASSERT_FALSE(sentence.empty());
    // The pause the detector waits for after the last word, in a microphone's hiss (-75 dBFS).
    std::vector<float> utterance = sentence;
    utterance.resize(sentence.size() + 12000, 0.0f);
    const std::vector<float> hiss = zelvio::test::whiteNoise(double(utterance.size()) / 16000 + 0.01, 10.0f / 32767.0f, 3);
    for (size_t i = 0; i < utterance.size(); ++i)
        utterance[i] += hiss[i];
    const std::vector<int16_t> heard =
        toPcm16(zelvio::test::enhanced(audioprocessing::SpeechEnhancer::Config {}, zelvio::test::silence(1.0), utterance));
    std::vector<int16_t> silenced = heard;
    detail::silenceFaintNoise(silenced);

    // The sentence runs from its first to its last 10 ms that anyone could hear (-50 dBFS).
    constexpr size_t kFrame = 160;
    const auto isAudible = [&](size_t frame) {
        double sum = 0;
        for (size_t i = frame * kFrame; i < (frame + 1) * kFrame; ++i)
            sum += double(heard[i]) * double(heard[i]);
        return sum / kFrame > 32768.0 * 32768.0 * 1e-5;
    };
    std::vector<size_t> audible;
    for (size_t frame = 0; frame < heard.size() / kFrame; ++frame)
        if (isAudible(frame))
            audible.push_back(frame);
    ASSERT_FALSE(audible.empty());
    const size_t first = audible.front() * kFrame;
    const size_t last = (audible.back() + 1) * kFrame;
    size_t changed = 0;
    for (size_t i = first; i < last; ++i)
        changed += silenced[i] != heard[i];
    EXPECT_EQ(changed, 0u) << "samples of the spoken sentence silenced";

    // The hiss of the pause after it is silence now, apart from the enhancer's last partial frame.
    const size_t pauseStart = sentence.size() + 1600;
    const size_t pauseEnd = heard.size() - kFrame;
    ASSERT_LT(last, pauseStart);
    EXPECT_TRUE(std::all_of(silenced.begin() + std::ptrdiff_t(pauseStart), silenced.begin() + std::ptrdiff_t(pauseEnd),
                            [](int16_t sample) { return sample == 0; }));
    EXPECT_FALSE(std::all_of(heard.begin() + std::ptrdiff_t(pauseStart), heard.begin() + std::ptrdiff_t(pauseEnd),
                             [](int16_t sample) { return sample == 0; }))
        << "the enhancer left no hiss to silence";
}
