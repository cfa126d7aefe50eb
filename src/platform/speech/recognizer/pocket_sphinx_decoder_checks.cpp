#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/vad/pure_tone.h"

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

double PocketSphinxDecoder::tonalShare() const
{
    // Pairs of 512-sample windows, as the voice detector looks at them; only the loud ones
    // (within 30 dB of the loudest) count, not the pauses around the sound.
    constexpr size_t kHalf = 512;
    const size_t windows = m_utterance.size() / kHalf;
    if (windows < 2)
        return 0;
    std::vector<float> samples(windows * kHalf);
    std::vector<double> energy(windows, 0.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(m_utterance[i]) / 32768.0f;
        energy[i / kHalf] += double(samples[i]) * samples[i];
    }
    const double loudest = *std::max_element(energy.begin(), energy.end());
    // A window is tonal when a few lines hold its energy and its strongest line stands where
    // it stood a window before: a note or a hum holds its pitch, a voice glides.
    int loud = 0;
    int tonal = 0;
    int lastLine = -10;
    for (size_t w = 1; w < windows; ++w) {
        if (energy[w - 1] + energy[w] < 2e-3 * loudest) {
            lastLine = -10;
            continue;
        }
        ++loud;
        const std::span<const float, kHalf> previous(samples.data() + (w - 1) * kHalf, kHalf);
        const std::span<const float, kHalf> current(samples.data() + w * kHalf, kHalf);
        int line = 0;
        const bool isLines = vad::toneLinesShare(previous, current, m_tuning.phraseHints.toneLines, &line)
            >= m_tuning.phraseHints.toneLineShare;
        tonal += isLines && line == lastLine;
        lastLine = line;
    }
    return loud > 0 ? double(tonal) / loud : 0.0;
}

QString PocketSphinxDecoder::checkShortText(const QString& openText, const QStringList& phraseHints)
{
    if (!phraseHints.isEmpty() && m_hasPhoneSearch)
        return offeredAnswer(openText, phraseHints);
    if (!m_hasPhoneSearch || m_utteranceTooLong || m_utterance.empty()
        || m_utterance.size() > size_t(m_tuning.phraseHints.maxAnswerSeconds) * kSampleRate
        || wordCount(openText) > m_tuning.phraseHints.maxAnswerWords || openText.isEmpty())
        return openText;
    const std::optional<Pass> phones = decodeAgain(kPhoneSearch);
    QString text = openText;
    if (phones) {
        // Noise makes the language model guess a short word; such a guess fits the
        // audio far worse than free phones do.
        const QString grammar = PhraseHintGrammar::build({openText}, [](const QString&) { return true; });
        const std::optional<Pass> check = grammar.isEmpty() ? std::nullopt : decodeWithGrammar(kCheckSearch, grammar);
        // A text that cannot even be aligned to the audio is no speech either.
        const double margin = check ? (check->text.isEmpty() ? -1e9 : marginOf(*check, *phones)) : 0.0;
        qCDebug(lcASR) << "Short text" << openText << "margin" << margin;
        if (margin < m_tuning.phraseHints.rejectionMargin)
            text.clear();
    }
    useSearch(m_streamSearch);
    return text;
}

double PocketSphinxDecoder::marginOf(const Pass& pass, const Pass& phones)
{
    return pass.frames > 0 && !pass.text.isEmpty() ? double(pass.acousticScore - phones.acousticScore) / pass.frames
                                                   : -1e9;
}

QString PocketSphinxDecoder::offeredAnswer(const QString& openText, const QStringList& phraseHints)
{
    // While an answer is awaited, only an offered answer can come out, and only one the audio
    // holds with confidence: the answers' grammar must fit nearly as well as free phones
    // (speech of that shape, not a cough or another sentence), and the open-vocabulary pass
    // must not have heard another of the answers instead (two searches that disagree on
    // "stop" and "sure" are a doubt). Anything less is nothing, and the question is asked
    // again.
    const PhraseHintTuning& tuning = m_tuning.phraseHints;
    // Where the open-vocabulary pass heard no word at all there is nothing to answer with: a
    // tune or a hum can still fit one of a few short answers.
    // A sentence is no answer either, even if one answer fits it best.
    if (openText.isEmpty() || wordCount(openText) > tuning.maxAnswerWords || m_utteranceTooLong || m_utterance.empty()
        || m_utterance.size() > size_t(tuning.maxAnswerSeconds) * kSampleRate)
        return {};
    const auto isKnown = [this](const QString& word) { return findWord(word); };
    const QStringList usable = PhraseHintGrammar::usablePhrases(phraseHints, isKnown);
    if (usable.isEmpty())
        return {};
    const std::optional<Pass> phones = decodeAgain(kPhoneSearch);
    const std::optional<Pass> best = phones ? decodeWithGrammar(kHintSearch, PhraseHintGrammar::build(usable, isKnown))
                                            : std::nullopt;
    useSearch(m_streamSearch);
    if (!best || best->text.isEmpty())
        return {};
    const double fit = marginOf(*best, *phones);
    const QStringList heard = PhraseHintGrammar::phrasesIn(openText, usable);
    const QString pronunciation = pronunciationOf(best->text);
    // A phrase inside the answer or around it ("two" and "option two") is the same answer.
    const bool isContradicted = std::any_of(heard.begin(), heard.end(), [&](const QString& phrase) {
        return PhraseHintGrammar::phrasesIn(phrase, {best->text}).isEmpty()
            && PhraseHintGrammar::phrasesIn(best->text, {phrase}).isEmpty() && pronunciationOf(phrase) != pronunciation;
    });
    qCDebug(lcASR) << "Answer" << best->text << "fit" << fit << "open text" << openText
                   << (isContradicted ? "contradicts it" : "");
    if (fit < tuning.acceptanceMargin || isContradicted)
        return {};
    return best->text;
}

QString PocketSphinxDecoder::pronunciationOf(const QString& phrase) const
{
    QStringList phones;
    for (const QString& word : phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        char* spelled = ps_lookup_word(m_decoder, word.toUtf8().constData());
        phones.append(spelled ? QString::fromUtf8(spelled) : word);
        ckd_free(spelled);
    }
    return phones.join(QLatin1Char(' '));
}

} // namespace zelvio
