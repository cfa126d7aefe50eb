#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"

#include <pocketsphinx.h>

// PocketSphinxDecoder's checks of a short text: against a free loop of phones, with a grammar
// of the phrase hints, and with the text's own words.

namespace zelvio {

using namespace detail;

namespace {

// The phones of the CMU English dictionary.
constexpr const char* kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                   "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                   "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                   "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

int wordCount(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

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
        if (ps_add_word(m_decoder, word.constData(), phone, FALSE) < 0)
            return false;
        words.append(QString::fromLatin1(word));
    }
    const QString grammar = QStringLiteral("#JSGF V1.0;\ngrammar phones;\npublic <loop> = <phone>+;\n<phone> = ")
        + words.join(QStringLiteral(" | ")) + QStringLiteral(";\n");
    return ps_set_jsgf_string(m_decoder, kPhoneSearch, grammar.toUtf8().constData()) >= 0;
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
