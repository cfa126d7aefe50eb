#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/arpa_model_builder.h"
#include "platform/speech/recognizer/context_words.h"
#include "platform/speech/recognizer/espeak_pronunciation.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"
#include "platform/speech/recognizer/pronunciation_dictionary.h"
#include "platform/speech/recognizer/speech_resources.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace zelvio {

namespace {

constexpr char kEngineSearch[] = "_default";
// The n-gram searches over one language model: the final pass, the streamed pass and the
// final pass in loud noise, each with its own pruning.
struct LanguageSearches {
    const char* final;
    const char* streamed;
    const char* loud;
};
constexpr LanguageSearches kGeneralSearches {"general", "general-streamed", "general-loud"};
constexpr LanguageSearches kMixedSearches {"mixed", "mixed-streamed", "mixed-loud"};
constexpr char kHintSearch[] = "hints";
constexpr char kPhoneSearch[] = "phones";
constexpr char kCheckSearch[] = "check";
constexpr int kSampleRate = 16000;
// The most audio handed to the engine's streamed search at once (128 ms). The n-gram search
// runs the phone look-ahead's frames behind the newest one; given a larger piece at once,
// such as the backlog of a decoder that fell behind, the engine can lose a frame the search
// still needs and then aborts the process on an assertion (seen after short answers).
constexpr size_t kStreamSliceSamples = 2048;

// The phones of the CMU English dictionary.
constexpr const char* kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                   "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                   "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                   "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

QString cleanHypothesis(const char* hypothesis)
{
    if (!hypothesis)
        return {};
    return QString::fromUtf8(hypothesis).simplified();
}

int wordCount(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    // Our own data files are small; anything far larger is not one of them.
    constexpr qint64 kLargestFile = 4 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            lines.append(trimmed);
    }
    return lines;
}

// A file descriptor holding `bytes` that no other process can open and that vanishes with
// its close: the engine reads its models and dictionaries from files only.
int memoryFile(const QByteArray& bytes)
{
    const int fd = memfd_create("zelvio-speech-data", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t part = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (part <= 0) {
            ::close(fd);
            return -1;
        }
        written += part;
    }
    return fd;
}

QByteArray pathOf(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

// How far the loud part of the audio stands above its quiet part, in decibels: the 90th
// against the 10th percentile of the power of 25 ms frames. Speech has pauses, closures and
// the detector's padding around it, so the quiet part is the background. Infinite when the
// audio is too short to tell.
double signalToNoiseDb(const std::vector<int16_t>& samples)
{
    constexpr size_t kFrame = kSampleRate / 40;
    constexpr size_t kHop = kFrame / 2;
    if (samples.size() < kFrame * 10)
        return std::numeric_limits<double>::infinity();
    std::vector<double> powers;
    powers.reserve(samples.size() / kHop);
    for (size_t at = 0; at + kFrame <= samples.size(); at += kHop) {
        double sum = 0;
        for (size_t i = at; i < at + kFrame; ++i)
            sum += double(samples[i]) * double(samples[i]);
        // A floor of a thousandth of the least step keeps digital silence finite.
        powers.push_back(sum / double(kFrame) + 1e-3);
    }
    const auto percentile = [&](double fraction) {
        auto nth = powers.begin() + std::ptrdiff_t(double(powers.size() - 1) * fraction);
        std::nth_element(powers.begin(), nth, powers.end());
        return *nth;
    };
    const double quiet = percentile(0.1);
    const double loud = percentile(0.9);
    return 10.0 * std::log10(loud / quiet);
}

// A mean transform in the engine's text format (classes, streams, then per stream its
// length, matrix, shift and variance scales) that fits `streamLengths`; the engine aborts
// the process on one that does not.
bool fitsStreams(const QByteArray& text, const std::vector<int>& streamLengths)
{
    const QList<QByteArray> words = text.simplified().split(' ');
    qsizetype at = 0;
    bool isNumber = true;
    const auto next = [&]() {
        bool ok = false;
        const double value = at < words.size() ? words[at++].toDouble(&ok) : 0.0;
        isNumber = isNumber && ok && std::isfinite(value);
        return value;
    };
    if (next() != 1.0 || next() != double(streamLengths.size()))
        return false;
    for (const int length : streamLengths) {
        if (next() != double(length))
            return false;
        for (int i = 0; i < length * length + 2 * length; ++i)
            next();
    }
    return isNumber && at == words.size();
}

QByteArray plainTransform(const std::vector<int>& streamLengths)
{
    QByteArray text = "1\n" + QByteArray::number(qsizetype(streamLengths.size())) + '\n';
    for (const int length : streamLengths) {
        text += QByteArray::number(length) + '\n';
        for (int row = 0; row < length; ++row) {
            for (int column = 0; column < length; ++column)
                text += row == column ? "1 " : "0 ";
            text += '\n';
        }
        text += QByteArray("0 ").repeated(length) + '\n';
        text += QByteArray("1 ").repeated(length) + '\n';
    }
    return text;
}

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const PocketSphinxModel& model, const DecoderTuning& tuning)
    : m_model(model)
    , m_tuning(tuning)
    , m_openSearch(kGeneralSearches.final)
    , m_streamSearch(kGeneralSearches.final)
    , m_loudSearch(kGeneralSearches.final)
{
}

Result<std::unique_ptr<PocketSphinxDecoder>, QString> PocketSphinxDecoder::create(const PocketSphinxModel& model,
                                                                                   const DecoderTuning& tuning)
{
    std::unique_ptr<PocketSphinxDecoder> decoder(new PocketSphinxDecoder(model, tuning));
    const QByteArray acoustic = model.acousticModelPath.toLocal8Bit();
    const QByteArray language = model.languageModelPath.toLocal8Bit();
    const QByteArray dictionary = model.dictionaryPath.toLocal8Bit();
    // The engine's own chatter goes nowhere; failures are reported through return values.
    // Its log file is one for the whole process: a log file named per decoder would be
    // closed under a decoder writing to it on another thread, so logging is switched off
    // once, before the first decoder.
    static std::once_flag silenced;
    std::call_once(silenced, [] { err_set_logfp(nullptr); });
    // The acoustic model's feature buffer grows to hold a whole utterance only when the
    // engine starts with the lattice passes on; each search's own pruning is set when it
    // is made (setPruning).
    const QByteArray silenceThreshold = QByteArray::number(tuning.silenceThreshold, 'g', 6);
    const QByteArray topGaussians = QByteArray::number(std::max(1, tuning.topGaussians));
    const QByteArray frameDownsampling = QByteArray::number(std::max(1, tuning.frameDownsampling));
    const QByteArray phoneLoopWindow = QByteArray::number(std::max(1, tuning.phoneLoopWindow));
    const QByteArray languageWeight = QByteArray::number(tuning.languageWeight, 'g', 6);
    const QByteArray flatLanguageWeight = QByteArray::number(tuning.flatLanguageWeight, 'g', 6);
    const QByteArray bestPathLanguageWeight = QByteArray::number(tuning.bestPathLanguageWeight, 'g', 6);
    const QByteArray wordInsertionPenalty = QByteArray::number(tuning.wordInsertionPenalty, 'g', 6);
    decoder->m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm",
                                    language.constData(), "-dict", dictionary.constData(), "-fwdflat", "yes",
                                    "-bestpath", "yes", "-pl_window", phoneLoopWindow.constData(), "-remove_noise",
                                    tuning.removesNoise ? "yes" : "no", "-vad_threshold", silenceThreshold.constData(),
                                    "-topn", topGaussians.constData(), "-ds", frameDownsampling.constData(), "-lw",
                                    languageWeight.constData(), "-fwdflatlw", flatLanguageWeight.constData(),
                                    "-bestpathlw", bestPathLanguageWeight.constData(), "-wip",
                                    wordInsertionPenalty.constData(), nullptr);
    if (!decoder->m_config)
        return Failure(QStringLiteral("The speech model settings were refused"));
    decoder->m_decoder = ps_init(decoder->m_config);
    if (!decoder->m_decoder)
        return Failure(QStringLiteral("The speech model in %1 could not be loaded").arg(model.acousticModelPath));
    if (tuning.loudNoise.used && !decoder->loadNoiseTransforms())
        qCWarning(lcASR) << "Speech in loud noise is decoded with the plain acoustic model";
    feat_t* features = ps_get_feat(decoder->m_decoder);
    decoder->m_engineCmn = features->cmn;
    if (tuning.cepstralStart != CepstralStart::carriedOver && features->cmn_struct) {
        const char* estimate = cmd_ln_str_r(ps_get_config(decoder->m_decoder), "-cmninit");
        const QStringList values = QString::fromLatin1(estimate ? estimate : "").split(QLatin1Char(','));
        if (values.size() == features->cmn_struct->veclen) {
            for (const QString& value : values)
                decoder->m_cepstralStartMean.push_back(value.toFloat());
        } else {
            qCInfo(lcASR) << "The model" << model.locale << "has no cepstral estimate: utterances start from silence";
            decoder->m_cepstralStartMean.assign(size_t(features->cmn_struct->veclen), 0.0f);
        }
    }
    // The general model is taken out of the engine's default search before any word is
    // added: ps_add_word() puts new words into the models of existing searches, and the
    // phone-loop words must never become words of open speech.
    if (!decoder->takeGeneralModel())
        return Failure(QStringLiteral("The speech model in %1 has no language model").arg(model.languageModelPath));
    const QStringList agentLines = tuning.languageModel.usesAgentModel ? decoder->agentCorpusLines() : QStringList();
    const QStringList talkLines = tuning.languageModel.usesAgentModel && tuning.languageModel.usesAgentTalk
        ? decoder->agentTalkLines()
        : QStringList();
    if (tuning.languageModel.generalVocabulary > 0 && !decoder->restrictVocabulary(agentLines + talkLines))
        qCWarning(lcASR) << "The whole dictionary of" << model.locale << "is searched";
    decoder->m_hasPhoneSearch = decoder->addPhoneLoop();
    if (!decoder->m_hasPhoneSearch)
        qCInfo(lcASR) << "The model" << model.locale << "has no English phone set: phrase hints are not used";
    if (tuning.languageModel.usesAgentModel && !decoder->loadAgentModel(agentLines))
        qCWarning(lcASR) << "The model of prompts to coding agents is not used";
    if (!talkLines.isEmpty()) {
        const QString arpa = ArpaModelBuilder::build(talkLines);
        decoder->m_talkModel = arpa.isEmpty() ? nullptr : decoder->readArpa(arpa);
        if (!decoder->m_talkModel)
            qCWarning(lcASR) << "The model of talk to coding agents is not used";
    }
    if (!decoder->useModels())
        return Failure(QStringLiteral("The language model of %1 could not be used").arg(model.locale));
    return decoder;
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    if (m_loudNoiseTransform)
        ps_mllr_free(m_loudNoiseTransform);
    if (m_plainTransform)
        ps_mllr_free(m_plainTransform);
    if (m_agentModel)
        ngram_model_free(m_agentModel);
    if (m_talkModel)
        ngram_model_free(m_talkModel);
    if (m_contextModel)
        ngram_model_free(m_contextModel);
    if (m_generalModel)
        ngram_model_free(m_generalModel);
    if (m_decoder)
        ps_free(m_decoder);
    if (m_config)
        cmd_ln_free_r(m_config);
}

bool PocketSphinxDecoder::startUtterance()
{
    if (m_inUtterance)
        abandonUtterance();
    m_utterance.clear();
    m_streamedSamples = 0;
    m_utteranceTooLong = false;
    useSearch(m_streamSearch);
    restartCepstralMean();
    m_inUtterance = ps_start_utt(m_decoder) >= 0;
    return m_inUtterance;
}

void PocketSphinxDecoder::restartCepstralMean()
{
    if (m_cepstralStartMean.empty())
        return;
    feat_t* features = ps_get_feat(m_decoder);
    cmn_live_set(features->cmn_struct, m_cepstralStartMean.data());
}

bool PocketSphinxDecoder::process(const int16_t* samples, size_t count, bool needsPartial)
{
    if (!m_inUtterance)
        return false;
    const bool decodesWhole = m_tuning.cepstralStart == CepstralStart::fromUtterance;
    if (!m_utteranceTooLong) {
        const int keptSeconds = decodesWhole ? std::max(m_tuning.maxUtteranceSeconds, m_tuning.phraseHints.maxAnswerSeconds)
                                             : m_tuning.phraseHints.maxAnswerSeconds;
        if (m_utterance.size() + count > size_t(keptSeconds) * kSampleRate) {
            // From here on the streamed text is the final one: it must have seen everything.
            if (!streamKeptAudio())
                return false;
            m_utteranceTooLong = true;
            m_utterance = {};
            m_streamedSamples = 0;
        } else {
            m_utterance.insert(m_utterance.end(), samples, samples + count);
            if (decodesWhole && !needsPartial)
                return true;
            return streamKeptAudio();
        }
    }
    return streamAudio(samples, count);
}

bool PocketSphinxDecoder::streamKeptAudio()
{
    if (m_streamedSamples >= m_utterance.size())
        return true;
    const bool isProcessed = streamAudio(m_utterance.data() + m_streamedSamples, m_utterance.size() - m_streamedSamples);
    m_streamedSamples = m_utterance.size();
    return isProcessed;
}

bool PocketSphinxDecoder::streamAudio(const int16_t* samples, size_t count)
{
    for (size_t at = 0; at < count; at += kStreamSliceSamples) {
        if (ps_process_raw(m_decoder, samples + at, std::min(kStreamSliceSamples, count - at), FALSE, FALSE) < 0)
            return false;
    }
    return true;
}

QString PocketSphinxDecoder::partialText() const
{
    return cleanHypothesis(ps_get_hyp(m_decoder, nullptr));
}

Result<QString, QString> PocketSphinxDecoder::finishUtterance(const QStringList& phraseHints)
{
    if (!m_inUtterance)
        return Failure(QStringLiteral("No utterance was started"));
    m_inUtterance = false;
    feat_t* features = ps_get_feat(m_decoder);
    const bool decodesWhole = m_tuning.cepstralStart == CepstralStart::fromUtterance && !m_utteranceTooLong
        && !m_utterance.empty() && features->cmn_struct;
    // Without the whole-utterance pass the streamed text is the final one.
    if (!decodesWhole && !streamKeptAudio())
        return Failure(QStringLiteral("The speech decoder refused the audio"));
    if (ps_end_utt(m_decoder) < 0)
        return Failure(QStringLiteral("The speech decoder failed at the end of the utterance"));
    QString openText = cleanHypothesis(ps_get_hyp(m_decoder, nullptr));
    if (decodesWhole) {
        // Decoded in one piece, the utterance is normalised by its own mean over all frames.
        features->cmn = CMN_BATCH;
        const bool isLoud = m_tuning.loudNoise.used && signalToNoiseDb(m_utterance) < m_tuning.loudNoise.belowDb;
        adaptToNoise(isLoud);
        if (const std::optional<Pass> whole = decodeAgain(isLoud ? m_loudSearch : m_openSearch))
            openText = whole->text;
    }
    const QString text = checkShortText(openText, phraseHints);
    features->cmn = cmn_type_t(m_engineCmn);
    m_utterance = {};
    m_streamedSamples = 0;
    return text;
}

void PocketSphinxDecoder::abandonUtterance()
{
    if (!m_inUtterance)
        return;
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_utterance = {};
    m_streamedSamples = 0;
}

bool PocketSphinxDecoder::isKnownWord(const QString& word) const
{
    char* phones = ps_lookup_word(m_decoder, word.toUtf8().constData());
    if (!phones)
        return false;
    ckd_free(phones);
    return true;
}

bool PocketSphinxDecoder::addPhoneLoop()
{
    // A free loop of single phones: the best any words could score on the same audio.
    // The engine's own phone-loop search is two orders of magnitude slower than this
    // grammar of one-phone words, which are added to the dictionary only (not to the
    // language model), so open-vocabulary results never contain them.
    QStringList words;
    for (const char* phone : kPhones) {
        const QByteArray word = QByteArrayLiteral("phone_") + QByteArray(phone).toLower();
        if (ps_add_word(m_decoder, word.constData(), phone, FALSE) < 0)
            return false;
        words.append(QString::fromLatin1(word));
    }
    const QString grammar = QStringLiteral("#JSGF V1.0;\ngrammar phones;\npublic <loop> = <phone>+;\n<phone> = ")
        + words.join(QStringLiteral(" | ")) + QStringLiteral(";\n");
    return ps_set_jsgf_string(m_decoder, kPhoneSearch, grammar.toUtf8().constData()) >= 0;
}

QStringList PocketSphinxDecoder::agentCorpusLines() const
{
    const LanguageModelMix& mix = m_tuning.languageModel;
    const QString corpusPath = mix.agentCorpusPath.isEmpty() ? SpeechResources::find(QLatin1String(SpeechResources::kAgentCorpus))
                                                             : mix.agentCorpusPath;
    if (corpusPath.isEmpty()) {
        qCWarning(lcASR) << "The corpus of prompts to coding agents is not installed";
        return {};
    }
    const QStringList lines = readLines(corpusPath);
    if (lines.isEmpty())
        qCWarning(lcASR) << "The corpus" << corpusPath << "holds no sentence";
    return lines;
}

QStringList PocketSphinxDecoder::agentTalkLines() const
{
    const LanguageModelMix& mix = m_tuning.languageModel;
    const QString path = mix.agentTalkPath.isEmpty() ? SpeechResources::find(QLatin1String(SpeechResources::kAgentTalk))
                                                     : mix.agentTalkPath;
    const QStringList lines = path.isEmpty() ? QStringList() : readLines(path);
    if (lines.isEmpty())
        qCWarning(lcASR) << "The corpus of talk to coding agents is not installed or holds no sentence";
    return lines;
}

bool PocketSphinxDecoder::restrictVocabulary(const QStringList& agentLines)
{
    m_wholeDictionary = PronunciationDictionary::shared(m_model.dictionaryPath);
    if (!m_wholeDictionary)
        return false;
    // The general model's words ranked by their probability without context.
    const int32 count = ngram_model_get_counts(m_generalModel)[0];
    std::vector<std::pair<int32, int32>> ranked; // score, word id
    ranked.reserve(size_t(std::max(0, count)));
    for (int32 id = 0; id < count; ++id) {
        int32 historyUsed = 0;
        ranked.emplace_back(ngram_ng_score(m_generalModel, id, nullptr, 0, &historyUsed), id);
    }
    const auto kept = ranked.begin() + std::min<qsizetype>(ranked.size(), m_tuning.languageModel.generalVocabulary);
    std::partial_sort(ranked.begin(), kept, ranked.end(), std::greater<>());
    QSet<QByteArray> words;
    for (auto word = ranked.begin(); word != kept; ++word)
        words.insert(QByteArray(ngram_word(m_generalModel, word->second)));
    for (const QString& line : agentLines) {
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.insert(word.toUtf8());
    }
    const int fd = memoryFile(m_wholeDictionary->restrictedTo(words));
    if (fd < 0)
        return false;
    // Every search is made afterwards, from the smaller dictionary.
    const bool isLoaded = ps_load_dict(m_decoder, pathOf(fd).constData(), nullptr, nullptr) >= 0;
    ::close(fd);
    if (!isLoaded)
        m_wholeDictionary.reset();
    return isLoaded;
}

bool PocketSphinxDecoder::findWord(const QString& word)
{
    if (isKnownWord(word))
        return true;
    const QByteArray spelling = word.toUtf8();
    QByteArray phones = m_wholeDictionary
        ? m_wholeDictionary->phonesOf(std::string_view(spelling.constData(), size_t(spelling.size())))
        : QByteArray();
    // A word no dictionary holds (a project's own name, an identifier's part) is said as
    // espeak-ng would say it.
    static const QRegularExpression plainWord(QStringLiteral("^[a-z][a-z']*$"));
    if (phones.isEmpty() && m_model.locale.startsWith(QLatin1String("en")) && plainWord.match(word).hasMatch())
        phones = EspeakPronunciation::of(word);
    return !phones.isEmpty() && ps_add_word(m_decoder, spelling.constData(), phones.constData(), FALSE) >= 0;
}

bool PocketSphinxDecoder::loadAgentModel(const QStringList& corpusLines)
{
    const LanguageModelMix& mix = m_tuning.languageModel;
    const QString dictionaryPath = mix.agentDictionaryPath.isEmpty()
        ? SpeechResources::find(QLatin1String(SpeechResources::kAgentDictionary))
        : mix.agentDictionaryPath;
    if (corpusLines.isEmpty())
        return false;
    if (!dictionaryPath.isEmpty() && !addAgentWords(dictionaryPath))
        qCWarning(lcASR) << "Some pronunciations in" << dictionaryPath << "were refused";
    const QString arpa = ArpaModelBuilder::build(corpusLines);
    if (arpa.isEmpty())
        return false;
    m_agentModel = readArpa(arpa);
    return m_agentModel != nullptr;
}

bool PocketSphinxDecoder::takeGeneralModel()
{
    ngram_model_t* defaultSet = ps_get_lm(m_decoder, kEngineSearch);
    ngram_model_set_iter_t* first = defaultSet ? ngram_model_set_iter(defaultSet) : nullptr;
    if (!first)
        return false;
    m_generalModel = ngram_model_retain(ngram_model_set_iter_model(first, nullptr));
    ngram_model_set_iter_free(first);
    ps_unset_search(m_decoder, kEngineSearch);
    return true;
}

bool PocketSphinxDecoder::addAgentWords(const QString& dictionaryPath)
{
    // Lines as in the CMU dictionary: "word PH ON ES". Words the dictionary knows keep
    // their pronunciation; the searches made afterwards include the new words.
    static const QRegularExpression entry(QStringLiteral("^([a-z][a-z']*)\\s+([A-Z]{1,2}(\\s+[A-Z]{1,2})*)$"));
    bool isComplete = true;
    for (const QString& line : readLines(dictionaryPath)) {
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch()) {
            isComplete = false;
            continue;
        }
        if (isKnownWord(match.captured(1)))
            continue;
        const QByteArray word = match.captured(1).toUtf8();
        const QByteArray phones = match.captured(2).simplified().toUtf8();
        if (ps_add_word(m_decoder, word.constData(), phones.constData(), FALSE) < 0)
            isComplete = false;
    }
    return isComplete;
}

ngram_model_s* PocketSphinxDecoder::readArpa(const QString& text)
{
    const int fd = memoryFile(text.toUtf8());
    if (fd < 0)
        return nullptr;
    ngram_model_t* model = ngram_model_read(ps_get_config(m_decoder), pathOf(fd).constData(), NGRAM_ARPA, ps_get_logmath(m_decoder));
    ::close(fd);
    if (!model)
        qCWarning(lcASR) << "A language model built here was refused";
    return model;
}

bool PocketSphinxDecoder::useModels()
{
    if (!m_generalModel)
        return false;
    const LanguageModelMix& mix = m_tuning.languageModel;
    std::vector<ngram_model_t*> models {m_generalModel};
    std::vector<QByteArray> names {QByteArrayLiteral("general")};
    std::vector<float> weights {1.0f};
    const auto add = [&](ngram_model_t* model, const char* name, double weight) {
        if (!model)
            return;
        models.push_back(model);
        names.emplace_back(name);
        weights.push_back(float(weight));
        weights.front() -= float(weight);
    };
    add(m_agentModel, "agent", mix.agentWeight);
    add(m_talkModel, "talk", mix.talkWeight);
    add(m_contextModel, "context", mix.contextWeight);
    // Without a pass over the whole utterance, or with the same pruning for both, one search
    // serves streaming and the final text.
    const bool usesOneSearch = m_tuning.streamedPass == m_tuning.finalPass || m_tuning.cepstralStart != CepstralStart::fromUtterance;
    // Loud noise has a final pass of its own when it prunes otherwise.
    const bool hasLoudSearch = m_tuning.loudNoise.used && m_tuning.cepstralStart == CepstralStart::fromUtterance
        && !(m_tuning.loudNoise.finalPass == m_tuning.finalPass);
    const auto addSearches = [&](const LanguageSearches& searches, ngram_model_t* model) {
        return addLanguageSearch(searches.final, model, m_tuning.finalPass)
            && (usesOneSearch || addLanguageSearch(searches.streamed, model, m_tuning.streamedPass))
            && (!hasLoudSearch || addLanguageSearch(searches.loud, model, m_tuning.loudNoise.finalPass));
    };
    const auto useSearches = [&](const LanguageSearches& searches) {
        m_openSearch = searches.final;
        m_streamSearch = usesOneSearch ? searches.final : searches.streamed;
        m_loudSearch = hasLoudSearch ? searches.loud : searches.final;
        // The engine frees a replaced search without letting go of it as the current one.
        return selectSearch(m_streamSearch);
    };
    if (models.size() == 1) {
        if (!m_hasGeneralSearch)
            m_hasGeneralSearch = addSearches(kGeneralSearches, m_generalModel);
        return m_hasGeneralSearch && useSearches(kGeneralSearches);
    }
    if (weights.front() <= 0.0f)
        return false;
    std::vector<char*> namePointers;
    for (QByteArray& name : names)
        namePointers.push_back(name.data());
    ngram_model_t* set = ngram_model_set_init(ps_get_config(m_decoder), models.data(), namePointers.data(),
                                              weights.data(), int32(models.size()));
    if (!set)
        return false;
    // Each search keeps its own reference to the set, and the set to its models.
    const bool isSet = addSearches(kMixedSearches, set);
    ngram_model_free(set);
    return isSet && useSearches(kMixedSearches);
}

bool PocketSphinxDecoder::addLanguageSearch(const char* name, ngram_model_s* model, const SearchPruning& pruning)
{
    // An n-gram search reads its beams, limits and passes from the engine's settings when
    // it is made: the settings hold this search's pruning just for that moment.
    setPruning(pruning);
    const bool isAdded = ps_set_lm(m_decoder, name, model) >= 0;
    setPruning(m_tuning.finalPass);
    return isAdded;
}

void PocketSphinxDecoder::setPruning(const SearchPruning& pruning)
{
    cmd_ln_t* config = ps_get_config(m_decoder);
    cmd_ln_set_float64_r(config, "-beam", pruning.beam);
    cmd_ln_set_float64_r(config, "-wbeam", pruning.wordBeam);
    cmd_ln_set_int32_r(config, "-maxhmmpf", pruning.maxActiveHmms);
    cmd_ln_set_int32_r(config, "-maxwpf", pruning.maxWordsPerFrame);
    cmd_ln_set_int32_r(config, "-pl_window", std::max(0, pruning.phoneLookahead));
    cmd_ln_set_boolean_r(config, "-fwdflat", pruning.latticePasses);
    cmd_ln_set_boolean_r(config, "-bestpath", pruning.latticePasses);
    cmd_ln_set_float64_r(config, "-pbeam", pruning.phoneBeam);
    cmd_ln_set_float64_r(config, "-lpbeam", pruning.lastPhoneBeam);
    cmd_ln_set_float64_r(config, "-lponlybeam", pruning.lastPhoneAloneBeam);
    cmd_ln_set_float64_r(config, "-fwdflatbeam", pruning.flatBeam);
    cmd_ln_set_float64_r(config, "-fwdflatwbeam", pruning.flatWordBeam);
    cmd_ln_set_int32_r(config, "-fwdflatsfwin", pruning.flatStartWindow);
}

const SearchPruning& PocketSphinxDecoder::pruningOf(const char* search) const
{
    for (const LanguageSearches& searches : {kGeneralSearches, kMixedSearches}) {
        if (qstrcmp(search, searches.streamed) == 0)
            return m_tuning.streamedPass;
        if (qstrcmp(search, searches.loud) == 0)
            return m_tuning.loudNoise.finalPass;
    }
    return m_tuning.finalPass;
}

bool PocketSphinxDecoder::setContextNames(const QStringList& names)
{
    const QStringList lines = ContextWords::corpusLines(names, [this](const QString& word) { return findWord(word); });
    QStringList words;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1Char(' ')))
            words.append(line);
    }
    if (words == m_contextWords)
        return true;
    if (m_inUtterance)
        return false;
    ngram_model_t* model = nullptr;
    if (!lines.isEmpty()) {
        model = readArpa(ArpaModelBuilder::build(lines));
        if (!model)
            return false;
    }
    ngram_model_t* previous = m_contextModel;
    m_contextModel = model;
    if (!useModels()) {
        m_contextModel = previous;
        if (model)
            ngram_model_free(model);
        useModels();
        return false;
    }
    if (previous)
        ngram_model_free(previous);
    m_contextWords = words;
    qCDebug(lcASR) << "Context words:" << m_contextWords.size();
    return true;
}

bool PocketSphinxDecoder::loadNoiseTransforms()
{
    const QString path = m_tuning.loudNoise.transformPath.isEmpty()
        ? SpeechResources::find(QLatin1String(SpeechResources::kLoudNoiseTransform))
        : m_tuning.loudNoise.transformPath;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcASR) << "No acoustic model for loud noise at" << path;
        return false;
    }
    feat_t* features = ps_get_feat(m_decoder);
    std::vector<int> streamLengths;
    for (int i = 0; i < feat_dimension1(features); ++i)
        streamLengths.push_back(int(feat_dimension2(features, i)));
    const QByteArray text = file.readAll();
    if (!fitsStreams(text, streamLengths)) {
        qCWarning(lcASR) << "The acoustic model for loud noise in" << path << "does not fit the model" << m_model.locale;
        return false;
    }
    m_loudNoiseTransform = readTransform(text);
    m_plainTransform = readTransform(plainTransform(streamLengths));
    return m_loudNoiseTransform && m_plainTransform;
}

ps_mllr_s* PocketSphinxDecoder::readTransform(const QByteArray& text) const
{
    const int fd = memoryFile(text);
    if (fd < 0)
        return nullptr;
    ps_mllr_t* transform = ps_mllr_read(pathOf(fd).constData());
    ::close(fd);
    return transform;
}

void PocketSphinxDecoder::adaptToNoise(bool isLoud)
{
    if (!m_loudNoiseTransform || !m_plainTransform)
        return;
    if (isLoud == m_usesLoudNoiseModel)
        return;
    // The engine reads the model's means again and transforms them (a few milliseconds), and
    // keeps the reference it is given.
    ps_update_mllr(m_decoder, ps_mllr_retain(isLoud ? m_loudNoiseTransform : m_plainTransform));
    m_usesLoudNoiseModel = isLoud;
}

bool PocketSphinxDecoder::useSearch(const char* search)
{
    // Switching rebuilds the search's lexicon tree: skip it when nothing changes.
    const char* current = ps_get_search(m_decoder);
    if (current && qstrcmp(current, search) == 0)
        return true;
    return selectSearch(search);
}

bool PocketSphinxDecoder::selectSearch(const char* search)
{
    // The engine takes the phone look-ahead from its settings when a search becomes current.
    cmd_ln_set_int32_r(ps_get_config(m_decoder), "-pl_window", std::max(0, pruningOf(search).phoneLookahead));
    const bool isSet = ps_set_search(m_decoder, search) >= 0;
    cmd_ln_set_int32_r(ps_get_config(m_decoder), "-pl_window", std::max(0, m_tuning.finalPass.phoneLookahead));
    return isSet;
}

std::optional<PocketSphinxDecoder::Pass> PocketSphinxDecoder::decodeAgain(const char* search)
{
    if (!useSearch(search) || ps_start_utt(m_decoder) < 0)
        return std::nullopt;
    const bool processed = ps_process_raw(m_decoder, m_utterance.data(), m_utterance.size(), FALSE, TRUE) >= 0;
    ps_end_utt(m_decoder);
    if (!processed)
        return std::nullopt;
    Pass pass;
    pass.text = cleanHypothesis(ps_get_hyp(m_decoder, nullptr));
    pass.frames = ps_get_n_frames(m_decoder);
    for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        ps_seg_prob(segment, &acoustic, &language, &backoff);
        pass.acousticScore += acoustic;
    }
    return pass;
}

std::optional<PocketSphinxDecoder::Pass> PocketSphinxDecoder::decodeWithGrammar(const char* search,
                                                                              const QString& grammar)
{
    if (ps_set_jsgf_string(m_decoder, search, grammar.toUtf8().constData()) < 0) {
        qCWarning(lcASR) << "A recognition grammar was refused";
        return std::nullopt;
    }
    return decodeAgain(search);
}

QString PocketSphinxDecoder::checkShortText(const QString& openText, const QStringList& phraseHints)
{
    if (!m_hasPhoneSearch || m_utteranceTooLong || m_utterance.empty()
        || m_utterance.size() > size_t(m_tuning.phraseHints.maxAnswerSeconds) * kSampleRate
        || wordCount(openText) > m_tuning.phraseHints.maxAnswerWords)
        return openText;
    const bool hasHints = !phraseHints.isEmpty();
    if (openText.isEmpty() && !hasHints)
        return openText;
    const std::optional<Pass> phones = decodeAgain(kPhoneSearch);
    const auto marginOf = [&](const Pass& pass) {
        return pass.frames > 0 ? double(pass.acousticScore - phones->acousticScore) / pass.frames : -1e9;
    };
    QString text = openText;
    if (phones && hasHints) {
        const auto isKnown = [this](const QString& word) { return findWord(word); };
        const QString grammar = PhraseHintGrammar::build(phraseHints, isKnown);
        const std::optional<Pass> answer = grammar.isEmpty() ? std::nullopt : decodeWithGrammar(kHintSearch, grammar);
        if (answer && !answer->text.isEmpty()) {
            const double margin = marginOf(*answer);
            qCDebug(lcASR) << "Phrase-hint answer" << answer->text << "margin" << margin << "open text" << openText;
            if (margin >= m_tuning.phraseHints.acceptanceMargin)
                text = answer->text;
        }
    }
    if (phones && text == openText && !openText.isEmpty()) {
        // Noise makes the language model guess a short word; such a guess fits the
        // audio far worse than free phones do.
        const QString grammar = PhraseHintGrammar::build({openText}, [](const QString&) { return true; });
        const std::optional<Pass> check = grammar.isEmpty() ? std::nullopt : decodeWithGrammar(kCheckSearch, grammar);
        // A text that cannot even be aligned to the audio is no speech either.
        const double margin = check ? (check->text.isEmpty() ? -1e9 : marginOf(*check)) : 0.0;
        qCDebug(lcASR) << "Short text" << openText << "margin" << margin;
        if (margin < m_tuning.phraseHints.rejectionMargin)
            text.clear();
    }
    useSearch(m_streamSearch);
    return text;
}

} // namespace zelvio
