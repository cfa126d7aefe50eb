/*
 * Tests what the speech recogniser knows about words and whether that knowledge helps it hear. The
 * first tests need no audio: they build small language models, read them back, and check name
 * splitting, dictionaries and phonemes. Others guard the installed corpora and keep the measured
 * prompts out of them. The last group runs real decoders on synthesised speech, comparing what is
 * heard with and without a project's names, and in noise. These tests are skipped when the
 * acoustic model or the speech synthesiser is not installed.
 */
#include "desk_audio.h"
#include "flite_speech.h"
#include "platform/speech/recognizer/arpa_model_builder.h"
#include "platform/speech/recognizer/context_words.h"
#include "platform/speech/recognizer/espeak_pronunciation.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"
#include "platform/speech/recognizer/pronunciation_dictionary.h"
#include "platform/speech/recognizer/speech_resources.h"
#include "test_support.h"

#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace zelvio;
using zelvio::test::fliteSpeech;

namespace {

// Empty parts are skipped, so empty text gives an empty list and not a list with one empty word.
QStringList wordsOf(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// An ARPA file read back: log10 probabilities and backoff weights by n-gram text.
struct ParsedArpa {
    // The header's figures and the lines really listed are kept apart, so a test can compare them;
    // both are keyed by n-gram order.
    std::map<int, int> declaredCounts;
    std::map<int, int> listedCounts;
    // All orders share one map, with the words joined by single spaces. They cannot collide, since
    // the number of words in the key tells the order.
    std::map<QString, double> probability;
    // An n-gram without an entry has no weight in the file, which counts as 0 in log10, a factor
    // of one.
    std::map<QString, double> backoff;
    bool hasEnd = false;

    // log10 p(word | history) by the backoff rule.
    double logProbability(QStringList history, const QString& word) const
    {
        // Every pass ends in a return; it is the recursion that shortens the history. In the tiny
        // corpus below, "run the file" was never seen, so the weight of "run the" is added to the
        // probability of "file" after "the", which is listed.
        while (true) {
            const QString key = (history + QStringList {word}).join(QLatin1Char(' '));
            if (const auto found = probability.find(key); found != probability.end())
                return found->second;
            // With no history left the word is not in the model at all. Ten to the power of -99
            // adds nothing noticeable to a sum.
            if (history.isEmpty())
                return -99;
            // The weight belongs to the full history that failed, so it is looked up before the
            // oldest word is dropped.
            const auto weight = backoff.find(history.join(QLatin1Char(' ')));
            const double backoffWeight = weight == backoff.end() ? 0.0 : weight->second;
            history.removeFirst();
            return backoffWeight + logProbability(history, word);
        }
    }
};

// Reads just enough of the ARPA format for these tests, one line at a time. Declared counts and
// section titles are matched first; what remains inside a section is taken as an n-gram.
ParsedArpa parseArpa(const QString& text)
{
    ParsedArpa parsed;
    // Zero until the first section title, so the lines of the header are not mistaken for n-grams.
    int order = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        static const QRegularExpression count(QStringLiteral("^ngram (\\d)=(\\d+)$"));
        static const QRegularExpression section(QStringLiteral("^\\\\(\\d)-grams:$"));
        if (const auto match = count.match(line); match.hasMatch()) {
            parsed.declaredCounts[match.captured(1).toInt()] = match.captured(2).toInt();
        } else if (const auto match = section.match(line); match.hasMatch()) {
            order = match.captured(1).toInt();
        } else if (line == QStringLiteral("\\end\\")) {
            parsed.hasEnd = true;
        } else if (order > 0 && !line.isEmpty()) {
            // In the two-word section a line has the form: probability, two words, backoff weight.
            // Field 0 is the probability and fields 1 and 2 make the key.
            const QStringList fields = line.split(QLatin1Char(' '));
            const QString key = fields.mid(1, order).join(QLatin1Char(' '));
            parsed.probability[key] = fields[0].toDouble();
            // A weight is present only when there are two fields more than words: four fields in
            // the two-word section. Lines without one, such as those of the highest order, get no
            // entry.
            if (fields.size() == order + 2)
                parsed.backoff[key] = fields.last().toDouble();
            ++parsed.listedCounts[order];
        }
    }
    return parsed;
}

// The counts are chosen for the comparisons below. Three of four sentences start with "run" and
// one with "open". After "run the" comes "tests" twice, "build" once and "file" never, though
// "file" does follow "the" elsewhere.
const QStringList kTinyCorpus = {
    QStringLiteral("run the tests"),
    QStringLiteral("run the tests again"),
    QStringLiteral("run the build"),
    QStringLiteral("open the file"),
};

TEST(ArpaModelBuilder, CountsAndProbabilitiesOfATinyCorpusAddUp)
{
    const ParsedArpa arpa = parseArpa(ArpaModelBuilder::build(kTinyCorpus));
    ASSERT_TRUE(arpa.hasEnd);
    EXPECT_EQ(arpa.declaredCounts, arpa.listedCounts);
    // <s> </s> run the tests again build open file
    EXPECT_EQ(arpa.declaredCounts.at(1), 9);
    // The sentence start is only ever a history and never a predicted word, so it has no share in
    // the sums below.
    EXPECT_EQ(arpa.probability.at(QStringLiteral("<s>")), -99);

    // After every history, the probabilities of all words (never <s>) sum to one.
    const QStringList vocabulary = {QStringLiteral("</s>"), QStringLiteral("run"),   QStringLiteral("the"),
                                    QStringLiteral("tests"), QStringLiteral("again"), QStringLiteral("build"),
                                    QStringLiteral("open"),  QStringLiteral("file")};
    // Covers each way through the backoff rule: no history, histories of one and two words that
    // were seen, and a pair that was not.
    const QList<QStringList> histories = {{},
                                          {QStringLiteral("<s>")},
                                          {QStringLiteral("the")},
                                          {QStringLiteral("run"), QStringLiteral("the")},
                                          {QStringLiteral("the"), QStringLiteral("tests")},
                                          {QStringLiteral("open"), QStringLiteral("file")}, // never seen
                                          {QStringLiteral("again")}};
    for (const QStringList& history : histories) {
        double sum = 0;
        for (const QString& word : vocabulary)
            sum += std::pow(10.0, arpa.logProbability(history, word));
        // Probabilities are written as rounded decimals, so the sum is compared with a small
        // tolerance.
        EXPECT_NEAR(sum, 1.0, 1e-4) << history.join(QLatin1Char(' ')).toStdString();
    }
    // Seen continuations beat unseen ones, and the more frequent the likelier.
    const auto p = [&](const QStringList& history, const char* word) {
        return arpa.logProbability(history, QString::fromLatin1(word));
    };
    // "tests" follows "run the" twice and "build" once. "file" gets its share only through the
    // backoff, so it has to come last.
    EXPECT_GT(p({QStringLiteral("run"), QStringLiteral("the")}, "tests"), p({QStringLiteral("run"), QStringLiteral("the")}, "build"));
    EXPECT_GT(p({QStringLiteral("run"), QStringLiteral("the")}, "build"), p({QStringLiteral("run"), QStringLiteral("the")}, "file"));
    // The same order for first words: "run" three times, "open" once, "the" never.
    EXPECT_GT(p({QStringLiteral("<s>")}, "run"), p({QStringLiteral("<s>")}, "open"));
    EXPECT_GT(p({QStringLiteral("<s>")}, "open"), p({QStringLiteral("<s>")}, "the"));
}

// A model whose probabilities after <s> are scaled counts that many times in a mixture for
// the first word, and as before for every later one.
TEST(ArpaModelBuilder, ASentenceStartScaleChangesOnlyTheFirstWordsProbabilities)
{
    const ParsedArpa plain = parseArpa(ArpaModelBuilder::build(kTinyCorpus));
    const QStringList vocabulary = {QStringLiteral("</s>"), QStringLiteral("run"),   QStringLiteral("the"),
                                    QStringLiteral("tests"), QStringLiteral("again"), QStringLiteral("build"),
                                    QStringLiteral("open"),  QStringLiteral("file")};
    // Two of these begin with the sentence start but hold a word after it. They are histories of
    // the second word, so the scale must leave them alone.
    const QList<QStringList> laterHistories = {{},
                                               {QStringLiteral("the")},
                                               {QStringLiteral("<s>"), QStringLiteral("run")},
                                               {QStringLiteral("<s>"), QStringLiteral("open")},
                                               {QStringLiteral("run"), QStringLiteral("the")},
                                               {QStringLiteral("open"), QStringLiteral("file")}};
    // A scale of 1 must change nothing. A scale of 40 drives the limit: every first word with a
    // probability of 0.025 or more would reach one or pass it.
    for (const double scale : {1.0, 3.0, 40.0}) {
        SCOPED_TRACE(scale);
        const ParsedArpa scaled = parseArpa(ArpaModelBuilder::build(kTinyCorpus, scale));
        // Scaling alters probabilities only; no n-gram is added or lost.
        EXPECT_EQ(scaled.declaredCounts, plain.declaredCounts);
        for (const QString& word : vocabulary) {
            // Seen first words ("run", "open") and the rest through the backoff alike. Where
            // that would exceed one, the probability is one at most and no less than before.
            const double first = plain.logProbability({QStringLiteral("<s>")}, word);
            const double scaledFirst = scaled.logProbability({QStringLiteral("<s>")}, word);
            // A scale multiplies the probability, which is an addition in log10: 3 adds about
            // 0.477. A sum below zero means the product is still below one, so the exact value can
            // be expected.
            if (first + std::log10(scale) < 0) {
                EXPECT_NEAR(scaledFirst, first + std::log10(scale), 1e-4) << word.toStdString();
            } else {
                EXPECT_LE(scaledFirst, 0.0) << word.toStdString();
                EXPECT_GE(scaledFirst, first) << word.toStdString();
            }
            for (const QStringList& history : laterHistories)
                EXPECT_NEAR(scaled.logProbability(history, word), plain.logProbability(history, word), 1e-6)
                    << history.join(QLatin1Char(' ')).toStdString() << " " << word.toStdString();
        }
    }
}

TEST(ArpaModelBuilder, UnusableLinesAreDroppedWhole)
{
    // An empty list means that the line is dropped. Case, repeated spaces, tabs and a carriage
    // return are put right, but one token with punctuation, a digit or an accented letter costs
    // the whole line. That also keeps text that looks like ARPA control lines out of the model.
    const struct {
        const char* line;
        QStringList words;
    } cases[] = {
        {"Run THE  tests\r", {QStringLiteral("run"), QStringLiteral("the"), QStringLiteral("tests")}},
        {"\tdon't stop ", {QStringLiteral("don't"), QStringLiteral("stop")}},
        {"run the tests!", {}},
        {"<s> run </s>", {}},
        {"ngram 1=5", {}},
        {"\\end\\", {}},
        {"open main.cpp", {}},
        {"café", {}},
        {"'", {}},
        {"   ", {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ArpaModelBuilder::sentenceWords(QString::fromUtf8(testCase.line)), testCase.words) << testCase.line;

    // With no usable line there is no model: the result is empty text and not a header with zero
    // counts.
    EXPECT_TRUE(ArpaModelBuilder::build({}).isEmpty());
    EXPECT_TRUE(ArpaModelBuilder::build({QStringLiteral("!!"), QString(), QStringLiteral("a.b")}).isEmpty());
    const ParsedArpa single = parseArpa(ArpaModelBuilder::build({QStringLiteral("yes")}));
    // One word with its sentence start and end makes three single words, two pairs and one triple.
    EXPECT_EQ(single.declaredCounts, (std::map<int, int> {{1, 3}, {2, 2}, {3, 1}}));
    EXPECT_EQ(single.declaredCounts, single.listedCounts);
}

// Checks the builder against the library that will load its output, since the parser above could
// share a misunderstanding of the format.
TEST(ArpaModelBuilder, PocketSphinxReadsTheModel)
{
    const QString path = zelvio::test::makeTempDir(QStringLiteral("arpa")) + QStringLiteral("/tiny.arpa");
    const QString text = ArpaModelBuilder::build(kTinyCorpus);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();

    // The library keeps log probabilities as whole numbers in this base; a base close to one keeps
    // the rounding small.
    logmath_t* logMath = logmath_init(1.0001, 0, 0);
    ngram_model_t* model = ngram_model_read(nullptr, path.toLocal8Bit().constData(), NGRAM_ARPA, logMath);
    ASSERT_NE(model, nullptr);
    // The size of a model is its order, so three stands for trigrams and not for a number of
    // words.
    EXPECT_EQ(ngram_model_get_size(model), 3);
    // Words the model lacks share one unknown id, so differing from that id is what being known
    // means here.
    EXPECT_NE(ngram_wid(model, "again"), ngram_unknown_wid(model));
    EXPECT_EQ(ngram_wid(model, "deploy"), ngram_unknown_wid(model));
    // The engine's trigram probability is the one the file states.
    const ParsedArpa arpa = parseArpa(text);
    // The predicted word comes first and its history follows with the nearest word first, ended by
    // null. This asks for "tests" after "run the".
    const int32 score = ngram_probv(model, "tests", "the", "run", nullptr);
    const double log10Probability = logmath_log_to_log10(logMath, score);
    // Looser than the other tolerances, because the score went through the library's whole-number
    // logarithms.
    EXPECT_NEAR(log10Probability, arpa.probability.at(QStringLiteral("run the tests")), 1e-3);
    ngram_model_free(model);
    logmath_free(logMath);
}

TEST(ContextWords, NamesSplitIntoWords)
{
    // Words end at punctuation and at a change from small to capital letters. A run of capitals
    // ends before its last one when a small letter follows: HTTPRequest gives "http" and
    // "request". Lone letters, "v2", "2024" and names with letters outside ASCII yield nothing.
    const struct {
        const char* name;
        QStringList words;
    } cases[] = {
        {"TaskScheduler.cpp", {QStringLiteral("task"), QStringLiteral("scheduler"), QStringLiteral("cpp")}},
        {"parseHTTPRequest_v2.h", {QStringLiteral("parse"), QStringLiteral("http"), QStringLiteral("request")}},
        {"user-profile_view", {QStringLiteral("user"), QStringLiteral("profile"), QStringLiteral("view")}},
        {"README.md", {QStringLiteral("readme"), QStringLiteral("md")}},
        {"my project 2024", {QStringLiteral("my"), QStringLiteral("project")}},
        {"über_ß", {}},
        {"a", {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ContextWords::splitName(QString::fromUtf8(testCase.name)), testCase.words) << testCase.name;
}

TEST(ContextWords, OnlyKnownWordsBecomeLinesAndTheirNumberIsBounded)
{
    // A dictionary that knows every word but one, so a single name can hold both a usable and an
    // unusable part.
    const auto isKnown = [](const QString& word) { return word != QStringLiteral("xq"); };
    const QStringList lines = ContextWords::corpusLines({QStringLiteral("TaskScheduler.cpp"), QStringLiteral("xq_task")}, isKnown);
    EXPECT_TRUE(lines.contains(QStringLiteral("scheduler")));
    EXPECT_TRUE(lines.contains(QStringLiteral("open scheduler")));
    EXPECT_TRUE(lines.contains(QStringLiteral("the scheduler file")));
    EXPECT_TRUE(lines.contains(QStringLiteral("task scheduler cpp")));
    // "task" occurs in both names but may stand alone only once, or repeated names would gain
    // weight.
    EXPECT_EQ(lines.count(QStringLiteral("task")), 1);
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("xq"))) << line.toStdString();

    QStringList many;
    // The two letters count up like digits, so i = 27 gives "namebb". Three times the limit is
    // offered, to make the bound take effect.
    for (int i = 0; i < 3 * ContextWords::kMaxWords; ++i)
        many.append(QStringLiteral("name") + QString(QChar(u'a' + i % 26)) + QString(QChar(u'a' + (i / 26) % 26)));
    QStringList single;
    // Lines of one word are counted, as each word that is taken up has such a line of its own.
    for (const QString& line : ContextWords::corpusLines(many, [](const QString&) { return true; }))
        if (!line.contains(QLatin1Char(' ')))
            single.append(line);
    EXPECT_LE(single.size(), ContextWords::kMaxWords + 1); // "name" itself and the bounded rest
}

TEST(PronunciationDictionary, APartKeepsEachWordsPronunciationsTogetherAndInOrder)
{
    // Out of order, with a comment, Windows line ends and an alternate pronunciation whose
    // base word sorts after a longer word.
    const PronunciationDictionary dictionary(QByteArrayLiteral("# a comment\r\n"
                                                               "zebra Z IY B R AH\r\n"
                                                               "read R EH D\n"
                                                               "reader R IY D ER\n"
                                                               "read(2) R IY D\n"
                                                               "\n"
                                                               "a AH\n"));
    // The result is sorted and has plain line ends, whatever the input had. "reader" must not slip
    // in although it begins with "read", and "walrus", which is not listed, is left out without an
    // error.
    EXPECT_EQ(dictionary.restrictedTo({QByteArrayLiteral("read"), QByteArrayLiteral("zebra"), QByteArrayLiteral("walrus")}),
              QByteArrayLiteral("read R EH D\nread(2) R IY D\nzebra Z IY B R AH\n"));
    // A lookup gives the first pronunciation only. The start of a word, the marked alternate and
    // the comment sign are not words and give nothing.
    const struct {
        const char* word;
        const char* phones;
    } lookups[] = {{"read", "R EH D"}, {"zebra", "Z IY B R AH"}, {"a", "AH"}, {"rea", ""}, {"read(2)", ""}, {"#", ""}};
    for (const auto& lookup : lookups)
        EXPECT_EQ(dictionary.phonesOf(lookup.word), QByteArray(lookup.phones)) << lookup.word;
}

TEST(EspeakPronunciation, TheEnginesPhonemesBecomeTheModelsPhones)
{
    // Underscores separate the phonemes; an apostrophe or comma before one marks stress. Most
    // phonemes map one to one, so k, @ and n become K AH N.
    const struct {
        const char* espeak;
        const char* cmu;
    } cases[] = {
        {"d_'0_k_s_t_r_I_N", "D AA K S T R IH NG"},     // stress marks dropped
        {"m_'I_d_@L_w_,e@", "M IH D AH L W EH R"},      // one phoneme, two phones
        {"dZ_'i:_z_'I_p", "JH IY Z IH P"},
        {"k_j_'u:_b_3_n_,i:_t_s", "K Y UW B ER N IY T S"},
        {"'I_t#_3_r_,eI_t", "IH T ER EY T"},                 // the r of ER is not said twice
        {"h_'i@_r_oU_k_,u:", "HH IH R OW K UW"},
        {"k_@_n_f_'I_g_j_3_r-_@_b_@L", "K AH N F IH G Y ER AH B AH L"},
        {"", ""},
        {"d_'0_Q_k", ""}, // a phoneme without a counterpart: no pronunciation at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(EspeakPronunciation::cmuPhones(QString::fromLatin1(c.espeak)), QByteArray(c.cmu)) << c.espeak;
    // The real engine, for a word the dictionary lacks.
    const QByteArray phones = EspeakPronunciation::of(QStringLiteral("grafana"));
    EXPECT_EQ(phones, QByteArray("G R AE F AA N AH")) << phones.toStdString();
}

// Every word of the installed corpora can be spoken: the general dictionary or ours knows it.
TEST(AgentCorpus, EveryWordHasAPronunciation)
{
    const QString corpus = SpeechResources::find(QLatin1String(SpeechResources::kAgentCorpus));
    const QString extra = SpeechResources::find(QLatin1String(SpeechResources::kAgentDictionary));
    // The corpora come with the program, so a missing one is a failure. The general model is
    // installed separately, so without it the test is skipped.
    ASSERT_FALSE(corpus.isEmpty()) << "the corpus is not installed beside the tests";
    ASSERT_FALSE(extra.isEmpty());
    const auto model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
    if (!model)
        GTEST_SKIP() << "the PocketSphinx en-US model is not installed";
    QSet<QString> known;
    for (const QString& path : {model->dictionaryPath, extra}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Keeps the text before the first space and cuts a marked alternate at its bracket:
        // "read(2) R IY D" counts as "read".
        for (const QByteArray& line : file.readAll().split('\n'))
            known.insert(QString::fromLatin1(line.left(line.indexOf(' '))).section(QLatin1Char('('), 0, 0));
    }
    const QString talk = SpeechResources::find(QLatin1String(SpeechResources::kAgentTalk));
    ASSERT_FALSE(talk.isEmpty());
    // The lowest line counts guard against a file that was cut short, which would otherwise pass
    // with few words or none to check.
    for (const auto& [path, fewestLines] : {std::pair {corpus, 300}, std::pair {talk, 3000}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        int lines = 0;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            ++lines;
            const QStringList words = ArpaModelBuilder::sentenceWords(line);
            // The model builder drops an unusable line without a word, so such a line has to be
            // found here.
            EXPECT_FALSE(words.isEmpty()) << "unusable line: " << line.toStdString();
            for (const QString& word : words)
                EXPECT_TRUE(known.contains(word)) << word.toStdString();
        }
        EXPECT_GE(lines, fewestLines) << path.toStdString();
    }
}

// The prompt sets the recogniser is measured on. The held-out set judges it, so none of its
// sentences may be in anything a model is built from; the development set, which choices are
// tuned on, must not be either (a model would then be tuned on its own training lines).
QStringList promptSet(const char* name)
{
    // A missing file gives an empty list, which the size checks in the test below turn into a
    // failure.
    QFile file(QStringLiteral(ZELVIO_SOURCE_DIR "/bench/speech/prompts/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList sentences;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Sentences take the builder's own form, so case and spacing cannot hide a match. A line
        // the builder would drop becomes an empty string and is kept, so that the test can find
        // it.
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#')))
            sentences.append(ArpaModelBuilder::sentenceWords(line).join(QLatin1Char(' ')));
    }
    return sentences;
}

TEST(PromptSets, NoMeasuredSentenceIsInACorpusOrInTheOtherSet)
{
    const QStringList heldOut = promptSet("held-out.txt");
    const QStringList development = promptSet("development.txt");
    ASSERT_GE(heldOut.size(), 200);
    ASSERT_GE(development.size(), 100);
    EXPECT_FALSE(heldOut.contains(QString())) << "a held-out line the corpus format cannot hold";
    // Every text a language model of the recogniser is built from.
    QStringList corpusLines;
    const QDir resources(QStringLiteral(ZELVIO_SOURCE_DIR "/resources/speech"));
    // Taken from the folder and not from a list of names, so a corpus added later is checked as
    // well.
    const QStringList corpora = resources.entryList({QStringLiteral("*.txt")}, QDir::Files);
    ASSERT_FALSE(corpora.isEmpty());
    for (const QString& name : corpora) {
        QFile file(resources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1Char('#')))
                corpusLines.append(QLatin1Char(' ') + ArpaModelBuilder::sentenceWords(line).join(QLatin1Char(' ')) + QLatin1Char(' '));
    }
    const QSet<QString> heldOutSet(heldOut.begin(), heldOut.end());
    for (const QString& sentence : development)
        EXPECT_FALSE(heldOutSet.contains(sentence)) << "in both sets: " << sentence.toStdString();
    // A measured sentence inside a longer corpus line was trained on too.
    for (const QStringList* set : {&heldOut, &development}) {
        for (const QString& sentence : *set) {
            // The spaces on both sides hold the match to whole words: "run the test" is not found
            // in "run the tests", but it is in "please run the test now".
            const QString padded = QLatin1Char(' ') + sentence + QLatin1Char(' ');
            const auto found = std::find_if(corpusLines.begin(), corpusLines.end(),
                                            [&](const QString& line) { return line.contains(padded); });
            // The message is put together only when the check fails, and then found points to a
            // line; at the end of the list it must not be followed.
            EXPECT_TRUE(found == corpusLines.end()) << "\"" << sentence.toStdString() << "\" is in the corpus line \""
                                                    << found->trimmed().toStdString() << "\"";
        }
    }
}

// Real decoders on real flite speech.
class AgentRecognitionTest : public ::testing::Test {
protected:
    // `vocabulary`: how many of the general model's words are searched (0: all).
    static PocketSphinxDecoder* decoder(CepstralStart start, int vocabulary = DecoderTuning {}.languageModel.generalVocabulary)
    {
        // Decoders are kept for the life of the process and shared by tests that ask for the same
        // settings. A test that adds names or depends on what was heard before has to use
        // newDecoder() instead.
        static std::map<std::pair<CepstralStart, int>, std::unique_ptr<PocketSphinxDecoder>> decoders;
        auto& slot = decoders[{start, vocabulary}];
        // A decoder that could not be made leaves the slot empty, so the next call tries again.
        if (!slot)
            slot = newDecoder(start, vocabulary);
        return slot.get();
    }

    // A decoder no other test has added words to.
    static std::unique_ptr<PocketSphinxDecoder> newDecoder(CepstralStart start, int vocabulary)
    {
        // A missing model and a failed creation both give null. SetUp() turns that into a skip for
        // the shared decoder; callers of this function check it themselves.
        const auto model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
        if (!model)
            return nullptr;
        DecoderTuning tuning;
        tuning.cepstralStart = start;
        tuning.languageModel.generalVocabulary = vocabulary;
        auto created = PocketSphinxDecoder::create(*model, tuning);
        return created.ok() ? std::move(created).value() : nullptr;
    }

    void SetUp() override
    {
        // Tries both outside needs once, so the test bodies can use the shared decoder without a
        // null check.
        if (!decoder(CepstralStart::fromUtterance) || !fliteSpeech(QStringLiteral("yes")))
            GTEST_SKIP() << "needs the PocketSphinx en-US model and flite";
    }

    // Runs one whole utterance through the decoder: start, samples in pieces, finish. A failure is
    // recorded against the test and gives empty text, so the comparison in the caller fails too.
    static QString decode(PocketSphinxDecoder& decoder, const std::vector<float>& samples)
    {
        std::vector<int16_t> pcm(samples.size());
        // The clamp comes before the scaling because noise can push a sample past one: 1.2 would
        // become 39320, which does not fit in 16 bits.
        for (size_t i = 0; i < samples.size(); ++i)
            pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        EXPECT_TRUE(decoder.startUtterance());
        // Fed in pieces as a live recording would be; the last one may be shorter. 10,000 samples
        // go in as 4096, 4096 and 1808.
        for (size_t at = 0; at < pcm.size(); at += 4096)
            decoder.process(pcm.data() + at, std::min<size_t>(4096, pcm.size() - at));
        auto text = decoder.finishUtterance({});
        EXPECT_TRUE(text.ok());
        return text.ok() ? text.value() : QString();
    }

    static std::vector<float> speech(const char* text, const char* voice = "kal16")
    {
        // A voice that cannot be produced gives no samples, so the word checks that follow fail
        // and nothing crashes.
        return fliteSpeech(QString::fromLatin1(text), QString::fromLatin1(voice), 1.0).value_or(std::vector<float>());
    }
};

// The general English model starts sentences with "i" far more often than people start
// requests to an agent. A sentence-start scale makes the agent corpora weigh more for the
// first word only: after any later word the mixture is as it is unscaled.
TEST_F(AgentRecognitionTest, ASentenceStartScaleWeighsTheAgentCorporaForTheFirstWordOnly)
{
    const auto model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
    ASSERT_TRUE(model);
    // The weights are set here and not taken from the defaults, so tuning the defaults does not
    // move the expectations below.
    DecoderTuning scaledTuning;
    scaledTuning.languageModel.agentWeight = 0.4;
    scaledTuning.languageModel.talkWeight = 0.35;
    scaledTuning.languageModel.sentenceStartScale = 4.0;
    auto scaled = PocketSphinxDecoder::create(*model, scaledTuning);
    ASSERT_TRUE(scaled.ok());
    PocketSphinxDecoder& app = *scaled.value();
    const QStringList start = {QStringLiteral("<s>")};
    // The factor is how many times likelier the first word has to be. In log10 a factor of 10 asks
    // for a difference of 1 and a factor of 2 for about 0.301, while 1 only asks that it be no
    // less likely.
    const struct {
        const char* likelier;
        const char* lessLikely;
        double factor;
    } firstWords[] = {{"add", "i", 2}, {"add", "can", 2}, {"add", "i'd", 10}, {"add", "had", 10}, {"write", "i", 1}};
    for (const auto& pair : firstWords) {
        const double likelier = app.logProbability(start, QString::fromLatin1(pair.likelier));
        const double lessLikely = app.logProbability(start, QString::fromLatin1(pair.lessLikely));
        EXPECT_GE(likelier - lessLikely, std::log10(pair.factor)) << pair.likelier << " against " << pair.lessLikely;
    }

    // The same weights with a scale of one, so any difference between the two decoders comes from
    // the scale alone.
    DecoderTuning evenTuning = scaledTuning;
    evenTuning.languageModel.sentenceStartScale = 1.0;
    auto even = PocketSphinxDecoder::create(*model, evenTuning);
    ASSERT_TRUE(even.ok());
    // Covers the second word of a sentence, words further in, and the sentence end.
    const struct {
        QStringList history;
        const char* word;
    } later[] = {{{QStringLiteral("<s>"), QStringLiteral("add")}, "a"},
                 {{QStringLiteral("add")}, "the"},
                 {{QStringLiteral("run"), QStringLiteral("the")}, "tests"},
                 {{QStringLiteral("into")}, "a"},
                 {{QStringLiteral("the")}, "</s>"}};
    for (const auto& ngram : later) {
        const QString word = QString::fromLatin1(ngram.word);
        EXPECT_NEAR(app.logProbability(ngram.history, word), even.value()->logProbability(ngram.history, word), 1e-3)
            << ngram.history.join(QLatin1Char(' ')).toStdString() << " " << ngram.word;
    }
}

TEST_F(AgentRecognitionTest, ANoisyUtteranceDoesNotSpoilTheNextCleanOne)
{
    // Seconds of loud noise drag a running cepstral mean far from speech; the clean
    // utterance after it must be heard as if it came first.
    std::vector<float> noisy = speech("run the tests again", "slt");
    // Silence after the words gives the mix a stretch with noise and no speech.
    noisy.insert(noisy.end(), 32000, 0.0f);
    noisy = zelvio::test::mixedWithNoise(noisy, zelvio::test::pinkNoise(4.0, 0.5f, 3), 0.0);
    const std::vector<float> clean = speech("open the readme file", "awb");
    // A decoder of its own, because the first result has to come from one that has heard nothing
    // before.
    const std::unique_ptr<PocketSphinxDecoder> d = newDecoder(CepstralStart::fromUtterance, DecoderTuning {}.languageModel.generalVocabulary);
    ASSERT_TRUE(d);
    const QString first = decode(*d, clean);
    // One wrong word is allowed against the prompt. The check at the end is stricter: it compares
    // with this result exactly, whatever it was.
    EXPECT_LE(zelvio::test::wordEditDistance(zelvio::test::spokenWords(QStringLiteral("open the readme file")),
                                             zelvio::test::spokenWords(first)),
              1)
        << first.toStdString();
    // The text is thrown away; only what the noise leaves behind in the decoder matters.
    decode(*d, noisy);
    EXPECT_EQ(decode(*d, clean), first);
}

TEST_F(AgentRecognitionTest, ContextWordsMakeAProjectWordHeard)
{
    // "walrus" is a rare word of the general model: with only its 20,000 likeliest words
    // searched, the name brings it in from the whole dictionary.
    for (const int vocabulary : {0, 20000}) {
        SCOPED_TRACE(vocabulary);
        const std::unique_ptr<PocketSphinxDecoder> d = newDecoder(CepstralStart::fromUtterance, vocabulary);
        ASSERT_TRUE(d);
        const std::vector<float> samples = speech("open the walrus folder", "slt");
        // The baseline: without names the word must not be heard, or hearing it later would say
        // nothing about the names.
        ASSERT_TRUE(d->setContextNames({}));
        EXPECT_FALSE(wordsOf(decode(*d, samples)).contains(QStringLiteral("walrus")));
        // With all words searched (0) the decoder knows the word and still mishears it. With
        // 20,000 it does not know it at all, so the names help in two different ways.
        EXPECT_EQ(d->isKnownWord(QStringLiteral("walrus")), vocabulary == 0);

        ASSERT_TRUE(d->setContextNames({QStringLiteral("walrus_store"), QStringLiteral("README.txt")}));
        // Both names are split into words and kept in the order given, file extension included.
        EXPECT_EQ(d->contextWords(), (QStringList {QStringLiteral("walrus"), QStringLiteral("store"), QStringLiteral("readme"),
                                              QStringLiteral("txt")}));
        EXPECT_TRUE(wordsOf(decode(*d, samples)).contains(QStringLiteral("walrus")));
        // Loud noise has a final pass of its own, which must know the names as well. It prunes
        // harder, so among all 72,000 words the rare one is lost in noise this loud: checked
        // with the restricted vocabulary.
        if (vocabulary > 0) {
            const zelvio::test::RoomAudio room = zelvio::test::inNoise(samples, zelvio::test::whiteNoise(5.0, 0.5f, 41), 10, 16000);
            EXPECT_TRUE(wordsOf(decode(*d, zelvio::test::enhanced({}, room.background, room.utterance))).contains(QStringLiteral("walrus")));
            // Confirms that the noise was judged loud; otherwise the check above would not have
            // gone through the pass meant for it.
            EXPECT_EQ(d->heardNoise(), NoiseLevel::loud);
        }

        // An empty list takes the earlier names away again, so a change of project leaves none
        // behind.
        ASSERT_TRUE(d->setContextNames({}));
        EXPECT_TRUE(d->contextWords().isEmpty());
    }
}

// A project's own word that no dictionary holds is said as espeak-ng would say it, so its
// name still helps.
TEST_F(AgentRecognitionTest, AContextWordNoDictionaryHoldsIsHeard)
{
    const std::unique_ptr<PocketSphinxDecoder> d = newDecoder(CepstralStart::fromUtterance, DecoderTuning {}.languageModel.generalVocabulary);
    ASSERT_TRUE(d);
    // Makes sure the word is still missing from the dictionaries. If one gained it, this test
    // would no longer reach the espeak-ng path.
    ASSERT_FALSE(d->isKnownWord(QStringLiteral("pydantic")));
    const std::vector<float> samples = speech("open the pydantic folder", "slt");
    EXPECT_FALSE(wordsOf(decode(*d, samples)).contains(QStringLiteral("pydantic")));
    ASSERT_TRUE(d->setContextNames({QStringLiteral("PydanticRouter")}));
    // The joined name is split at the capital, so the spoken word can match although the name as a
    // whole is never said.
    EXPECT_EQ(d->contextWords(), (QStringList {QStringLiteral("pydantic"), QStringLiteral("router")}));
    const QString heard = decode(*d, samples);
    EXPECT_TRUE(wordsOf(heard).contains(QStringLiteral("pydantic"))) << heard.toStdString();
}

TEST_F(AgentRecognitionTest, TypicalPromptsAreHeardByOtherVoicesAndInNoise)
{
    struct Condition {
        const char* voice;
        bool isNoisy;
    };
    const Condition conditions[] = {{"kal16", false}, {"awb", false}, {"slt", true}};
    const char* const prompts[] = {"run the tests again", "allow always"};
    // The shared decoder will do here, since this test adds no names to it.
    PocketSphinxDecoder& d = *decoder(CepstralStart::fromUtterance);
    // Three conditions with six words each make 18 words, so the limit of 0.25 lets four be wrong
    // (0.22) but not five (0.28).
    int words = 0;
    int wrong = 0;
    for (const Condition& condition : conditions) {
        for (const char* prompt : prompts) {
            std::vector<float> samples = speech(prompt, condition.voice);
            if (condition.isNoisy)
                samples = zelvio::test::mixedWithNoise(samples, zelvio::test::pinkNoise(4.0, 0.5f), 20.0);
            const QStringList heard = wordsOf(decode(d, samples));
            const QStringList reference = wordsOf(QString::fromLatin1(prompt));
            words += int(reference.size());
            // Words are compared by position, and value() gives an empty string past the end, so
            // missing words count as wrong. A word lost early also shifts the rest: "run tests
            // again" for "run the tests again" counts three. Extra words at the end are not
            // counted.
            for (qsizetype i = 0; i < reference.size(); ++i)
                wrong += heard.value(i) != reference[i];
        }
    }
    // A loose bound: the benchmark holds the real targets.
    EXPECT_LE(double(wrong) / words, 0.25) << wrong << " of " << words << " words wrong";
}

} // namespace
