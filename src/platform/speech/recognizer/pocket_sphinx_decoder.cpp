#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"

#include <pocketsphinx.h>

#include <QRegularExpression>

namespace zelvio {

namespace {

constexpr char kOpenSearch[] = "_default";
constexpr char kHintSearch[] = "hints";
constexpr char kPhoneSearch[] = "phones";
constexpr char kCheckSearch[] = "check";
constexpr int kSampleRate = 16000;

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

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const PocketSphinxModel& model, const PhraseHintTuning& tuning)
    : m_model(model)
    , m_tuning(tuning)
{
}

Result<std::unique_ptr<PocketSphinxDecoder>, QString> PocketSphinxDecoder::create(const PocketSphinxModel& model,
                                                                                   const PhraseHintTuning& tuning)
{
    std::unique_ptr<PocketSphinxDecoder> decoder(new PocketSphinxDecoder(model, tuning));
    const QByteArray acoustic = model.acousticModelPath.toLocal8Bit();
    const QByteArray language = model.languageModelPath.toLocal8Bit();
    const QByteArray dictionary = model.dictionaryPath.toLocal8Bit();
    // The engine's own chatter goes nowhere; failures are reported through return values.
    decoder->m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm",
                                    language.constData(), "-dict", dictionary.constData(), "-logfn",
                                    "/dev/null", nullptr);
    if (!decoder->m_config)
        return Failure(QStringLiteral("The speech model settings were refused"));
    decoder->m_decoder = ps_init(decoder->m_config);
    if (!decoder->m_decoder)
        return Failure(QStringLiteral("The speech model in %1 could not be loaded").arg(model.acousticModelPath));
    decoder->m_hasPhoneSearch = decoder->addPhoneLoop();
    if (!decoder->m_hasPhoneSearch)
        qCInfo(lcASR) << "The model" << model.locale << "has no English phone set: phrase hints are not used";
    return decoder;
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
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
    m_utteranceTooLong = false;
    useSearch(kOpenSearch);
    m_inUtterance = ps_start_utt(m_decoder) >= 0;
    return m_inUtterance;
}

bool PocketSphinxDecoder::process(const int16_t* samples, size_t count)
{
    if (!m_inUtterance)
        return false;
    if (!m_utteranceTooLong) {
        if (m_utterance.size() + count > size_t(m_tuning.maxAnswerSeconds) * kSampleRate) {
            m_utteranceTooLong = true;
            m_utterance = {};
        } else {
            m_utterance.insert(m_utterance.end(), samples, samples + count);
        }
    }
    return ps_process_raw(m_decoder, samples, count, FALSE, FALSE) >= 0;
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
    if (ps_end_utt(m_decoder) < 0)
        return Failure(QStringLiteral("The speech decoder failed at the end of the utterance"));
    const QString openText = cleanHypothesis(ps_get_hyp(m_decoder, nullptr));
    QString text = openText;
    text = checkShortText(openText, phraseHints);
    m_utterance = {};
    return text;
}

void PocketSphinxDecoder::abandonUtterance()
{
    if (!m_inUtterance)
        return;
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_utterance = {};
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
    const bool isSet = ps_set_jsgf_string(m_decoder, kPhoneSearch, grammar.toUtf8().constData()) >= 0;
    useSearch(kOpenSearch);
    return isSet;
}

bool PocketSphinxDecoder::useSearch(const char* search)
{
    // Switching rebuilds the search's lexicon tree: skip it when nothing changes.
    const char* current = ps_get_search(m_decoder);
    if (current && qstrcmp(current, search) == 0)
        return true;
    return ps_set_search(m_decoder, search) >= 0;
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
        || wordCount(openText) > m_tuning.maxAnswerWords)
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
        const auto isKnown = [this](const QString& word) { return isKnownWord(word); };
        const QString grammar = PhraseHintGrammar::build(phraseHints, isKnown);
        const std::optional<Pass> answer = grammar.isEmpty() ? std::nullopt : decodeWithGrammar(kHintSearch, grammar);
        if (answer && !answer->text.isEmpty()) {
            const double margin = marginOf(*answer);
            qCDebug(lcASR) << "Phrase-hint answer" << answer->text << "margin" << margin << "open text" << openText;
            if (margin >= m_tuning.acceptanceMargin)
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
        if (margin < m_tuning.rejectionMargin)
            text.clear();
    }
    useSearch(kOpenSearch);
    return text;
}

} // namespace zelvio
