#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/arpa_model_builder.h"
#include "platform/speech/recognizer/context_words.h"
#include "platform/speech/recognizer/espeak_pronunciation.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/recognizer/pronunciation_dictionary.h"
#include "platform/speech/recognizer/speech_resources.h"

#include <pocketsphinx.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

#include <unistd.h>

// PocketSphinxDecoder's language models (the general, agent, talk and context models and
// their mix), its searched vocabulary, the n-gram searches with their pruning, and the
// grammar searches of the short-answer check.

namespace zelvio {

using namespace detail;

namespace {

// The phones of the CMU English dictionary.
constexpr const char* kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                   "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                   "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                   "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

} // namespace

bool PocketSphinxDecoder::addPhoneLoop()
{
    // A free loop of single phones: the best any words could score on the same audio.
    // The engine's own phone-loop search is two orders of magnitude slower than this
    // grammar of one-phone words, which are added to the dictionary only (not to the
    // language model), so open-vocabulary results never contain them.
    QStringList words;
    for (const char* phone : kPhones) {
        const QByteArray word = QByteArrayLiteral("phone_") + QByteArray(phone).toLower();
        if (ps_add_word(m_decoder.get(), word.constData(), phone, FALSE) < 0)
            return false;
        words.append(QString::fromLatin1(word));
    }
    const QString grammar = QStringLiteral("#JSGF V1.0;\ngrammar phones;\npublic <loop> = <phone>+;\n<phone> = ")
        + words.join(QStringLiteral(" | ")) + QStringLiteral(";\n");
    return ps_set_jsgf_string(m_decoder.get(), kPhoneSearch, grammar.toUtf8().constData()) >= 0;
}

QStringList PocketSphinxDecoder::agentCorpusLines() const
{
    const QString corpusPath = dataPath(m_tuning.languageModel.agentCorpusPath, SpeechResources::kAgentCorpus);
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
    const QString path = dataPath(m_tuning.languageModel.agentTalkPath, SpeechResources::kAgentTalk);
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
    const int32 count = ngram_model_get_counts(m_models.general())[0];
    std::vector<std::pair<int32, int32>> ranked; // score, word id
    ranked.reserve(size_t(std::max(0, count)));
    for (int32 id = 0; id < count; ++id) {
        int32 historyUsed = 0;
        ranked.emplace_back(ngram_ng_score(m_models.general(), id, nullptr, 0, &historyUsed), id);
    }
    const auto kept = ranked.begin() + std::min<qsizetype>(ranked.size(), m_tuning.languageModel.generalVocabulary);
    std::partial_sort(ranked.begin(), kept, ranked.end(), std::greater<>());
    QSet<QByteArray> words;
    for (auto word = ranked.begin(); word != kept; ++word)
        words.insert(QByteArray(ngram_word(m_models.general(), word->second)));
    for (const QString& line : agentLines) {
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.insert(word.toUtf8());
    }
    const int fd = memoryFile(m_wholeDictionary->restrictedTo(words));
    if (fd < 0)
        return false;
    // Every search is made afterwards, from the smaller dictionary.
    const bool isLoaded = ps_load_dict(m_decoder.get(), pathOf(fd).constData(), nullptr, nullptr) >= 0;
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
        phones = EspeakPronunciation::of(word); // logs why when it has none
    if (phones.isEmpty())
        return false;
    if (ps_add_word(m_decoder.get(), spelling.constData(), phones.constData(), FALSE) < 0) {
        qCWarning(lcASR) << "The recogniser refused the pronunciation" << phones << "of" << word;
        return false;
    }
    return true;
}

LanguageModel PocketSphinxDecoder::loadAgentModel(const QStringList& corpusLines)
{
    const QString dictionaryPath = dataPath(m_tuning.languageModel.agentDictionaryPath, SpeechResources::kAgentDictionary);
    if (corpusLines.isEmpty())
        return nullptr;
    if (!dictionaryPath.isEmpty() && !addAgentWords(dictionaryPath))
        qCWarning(lcASR) << "Some pronunciations in" << dictionaryPath << "were refused";
    const QString arpa = ArpaModelBuilder::build(corpusLines, m_tuning.languageModel.sentenceStartScale);
    if (arpa.isEmpty())
        return nullptr;
    return readArpa(arpa);
}

bool PocketSphinxDecoder::takeGeneralModel()
{
    ngram_model_t* defaultSet = ps_get_lm(m_decoder.get(), kEngineSearch);
    ngram_model_set_iter_t* first = defaultSet ? ngram_model_set_iter(defaultSet) : nullptr;
    if (!first)
        return false;
    m_models.setGeneral(retain(ngram_model_set_iter_model(first, nullptr)));
    ngram_model_set_iter_free(first);
    ps_unset_search(m_decoder.get(), kEngineSearch);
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
        if (ps_add_word(m_decoder.get(), word.constData(), phones.constData(), FALSE) < 0)
            isComplete = false;
    }
    return isComplete;
}

LanguageModel PocketSphinxDecoder::readArpa(const QString& text)
{
    const int fd = memoryFile(text.toUtf8());
    if (fd < 0)
        return nullptr;
    LanguageModel model(ngram_model_read(ps_get_config(m_decoder.get()), pathOf(fd).constData(), NGRAM_ARPA, ps_get_logmath(m_decoder.get())));
    ::close(fd);
    if (!model)
        qCWarning(lcASR) << "A language model built here was refused";
    return model;
}

bool PocketSphinxDecoder::useModels()
{
    if (!m_models.general())
        return false;
    // Without a pass over the whole utterance, or with the same pruning for both, one search
    // serves streaming and the final text.
    const bool usesOneSearch = m_tuning.streamedPass == m_tuning.finalPass || m_tuning.cepstralStart != CepstralStart::fromUtterance;
    // Loud noise has a final pass of its own when it prunes or weighs otherwise.
    const LoudNoiseAdaptation& loud = m_tuning.loudNoise;
    const bool hasLoudSearch = loud.used && m_tuning.cepstralStart == CepstralStart::fromUtterance
        && !(loud.finalPass == m_tuning.finalPass && loud.flatLanguageWeight == m_tuning.flatLanguageWeight
             && loud.bestPathLanguageWeight == m_tuning.bestPathLanguageWeight);
    const bool hasModerateSearch = loud.used && loud.usesModerate && m_tuning.cepstralStart == CepstralStart::fromUtterance
        && !(loud.moderatePass == m_tuning.finalPass);
    const auto addSearches = [&](const LanguageSearches& searches, ngram_model_t* model) {
        const double flatWeight = m_tuning.flatLanguageWeight;
        const double bestPathWeight = m_tuning.bestPathLanguageWeight;
        return addLanguageSearch(searches.final, model, m_tuning.finalPass, flatWeight, bestPathWeight)
            && (usesOneSearch
                || addLanguageSearch(searches.streamed, model, m_tuning.streamedPass, flatWeight, bestPathWeight))
            && (!hasLoudSearch
                || addLanguageSearch(searches.loud, model, loud.finalPass, loud.flatLanguageWeight,
                                     loud.bestPathLanguageWeight))
            && (!hasModerateSearch
                || addLanguageSearch(searches.moderate, model, loud.moderatePass, flatWeight, bestPathWeight));
    };
    const auto useSearches = [&](const LanguageSearches& searches) {
        m_openSearch = searches.final;
        m_streamSearch = usesOneSearch ? searches.final : searches.streamed;
        m_loudSearch = hasLoudSearch ? searches.loud : searches.final;
        m_moderateSearch = hasModerateSearch ? searches.moderate : searches.final;
        // The engine frees a replaced search without letting go of it as the current one.
        return selectSearch(m_streamSearch);
    };
    if (m_models.isGeneralOnly()) {
        if (!m_hasGeneralSearch)
            m_hasGeneralSearch = addSearches(kGeneralSearches, m_models.general());
        return m_hasGeneralSearch && useSearches(kGeneralSearches);
    }
    // Each search keeps its own reference to the set, and the set to its models.
    const LanguageModel set = m_models.interpolated(ps_get_config(m_decoder.get()));
    return set && addSearches(kMixedSearches, set.get()) && useSearches(kMixedSearches);
}

bool PocketSphinxDecoder::addLanguageSearch(const char* name, ngram_model_s* model, const SearchPruning& pruning,
                                            double flatWeight, double bestPathWeight)
{
    // An n-gram search reads its beams, limits, passes and lattice weights from the engine's
    // settings when it is made: the settings hold this search's just for that moment.
    cmd_ln_t* config = ps_get_config(m_decoder.get());
    setPruning(pruning);
    cmd_ln_set_float32_r(config, "-fwdflatlw", float(flatWeight));
    cmd_ln_set_float32_r(config, "-bestpathlw", float(bestPathWeight));
    const bool isAdded = ps_set_lm(m_decoder.get(), name, model) >= 0;
    setPruning(m_tuning.finalPass);
    cmd_ln_set_float32_r(config, "-fwdflatlw", float(m_tuning.flatLanguageWeight));
    cmd_ln_set_float32_r(config, "-bestpathlw", float(m_tuning.bestPathLanguageWeight));
    return isAdded;
}

void PocketSphinxDecoder::setPruning(const SearchPruning& pruning)
{
    cmd_ln_t* config = ps_get_config(m_decoder.get());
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
        if (qstrcmp(search, searches.moderate) == 0)
            return m_tuning.loudNoise.moderatePass;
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
    LanguageModel model;
    if (!lines.isEmpty()) {
        model = readArpa(ArpaModelBuilder::build(lines, m_tuning.languageModel.sentenceStartScale));
        if (!model)
            return false;
    }
    LanguageModel previous = m_models.replaceContext(std::move(model));
    if (!useModels()) {
        m_models.replaceContext(std::move(previous));
        useModels();
        return false;
    }
    m_contextWords = words;
    qCDebug(lcASR) << "Context words:" << m_contextWords.size();
    return true;
}

double PocketSphinxDecoder::logProbability(const QStringList& history, const QString& word) const
{
    ngram_model_t* model = m_openSearch ? ps_get_lm(m_decoder.get(), m_openSearch) : nullptr;
    if (!model)
        return -99;
    // The word first, then its history from the most recent word back.
    std::vector<QByteArray> words {word.toUtf8()};
    for (qsizetype i = history.size() - 1; i >= 0 && words.size() < 3; --i)
        words.push_back(history[i].toUtf8());
    std::vector<const char*> pointers;
    for (const QByteArray& each : words)
        pointers.push_back(each.constData());
    const int32 score = ngram_prob(model, pointers.data(), int32(pointers.size()));
    return logmath_log_to_log10(ps_get_logmath(m_decoder.get()), score);
}

bool PocketSphinxDecoder::useSearch(const char* search)
{
    // Switching rebuilds the search's lexicon tree: skip it when nothing changes.
    const char* current = ps_get_search(m_decoder.get());
    if (current && qstrcmp(current, search) == 0)
        return true;
    return selectSearch(search);
}

bool PocketSphinxDecoder::selectSearch(const char* search)
{
    // The engine takes the phone look-ahead from its settings when a search becomes current.
    cmd_ln_set_int32_r(ps_get_config(m_decoder.get()), "-pl_window", std::max(0, pruningOf(search).phoneLookahead));
    const bool isSet = ps_set_search(m_decoder.get(), search) >= 0;
    cmd_ln_set_int32_r(ps_get_config(m_decoder.get()), "-pl_window", std::max(0, m_tuning.finalPass.phoneLookahead));
    return isSet;
}

} // namespace zelvio
