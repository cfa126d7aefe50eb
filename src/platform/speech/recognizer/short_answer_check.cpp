#include "platform/speech/recognizer/short_answer_check.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/phrase_hint_grammar.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/vad/pure_tone.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zelvio {

using namespace detail;

namespace {

int wordCount(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

} // namespace

ShortAnswerCheck::ShortAnswerCheck(const PhraseHintTuning& tuning, UtterancePasses& passes)
    : m_tuning(tuning)
    , m_passes(passes)
{
}

bool ShortAnswerCheck::isShortEnough(const QString& openText, size_t utteranceSamples) const
{
    return utteranceSamples > 0 && utteranceSamples <= size_t(m_tuning.maxAnswerSeconds) * kSampleRate
        && wordCount(openText) <= m_tuning.maxAnswerWords;
}

QString ShortAnswerCheck::textFor(const QString& openText, const QStringList& phraseHints, size_t utteranceSamples)
{
    if (!phraseHints.isEmpty()) {
        // Where the open-vocabulary pass heard no word at all there is nothing to answer
        // with: a tune or a hum can still fit one of a few short answers. A sentence is no
        // answer either, even if one answer fits it best.
        if (openText.isEmpty() || !isShortEnough(openText, utteranceSamples))
            return {};
        return offeredAnswer(openText, phraseHints);
    }
    if (openText.isEmpty() || !isShortEnough(openText, utteranceSamples))
        return openText;
    const std::optional<UtterancePasses::Pass> phones = m_passes.decodeWith(kPhoneSearch);
    if (!phones)
        return openText;
    // Noise makes the language model guess a short word; such a guess fits the audio far
    // worse than free phones do.
    const QString grammar = PhraseHintGrammar::build({openText}, [](const QString&) { return true; });
    const std::optional<UtterancePasses::Pass> check
        = grammar.isEmpty() ? std::nullopt : m_passes.decodeWithGrammar(kCheckSearch, grammar);
    // A text that cannot even be aligned to the audio is no speech either.
    const double margin = check ? (check->text.isEmpty() ? -1e9 : marginOf(*check, *phones)) : 0.0;
    qCDebug(lcASR) << "Short text" << openText << "margin" << margin;
    return margin < m_tuning.rejectionMargin ? QString() : openText;
}

double ShortAnswerCheck::marginOf(const UtterancePasses::Pass& pass, const UtterancePasses::Pass& phones)
{
    return pass.frames > 0 && !pass.text.isEmpty() ? double(pass.acousticScore - phones.acousticScore) / pass.frames
                                                   : -1e9;
}

QString ShortAnswerCheck::offeredAnswer(const QString& openText, const QStringList& phraseHints)
{
    // While an answer is awaited, only an offered answer can come out, and only one the audio
    // holds with confidence: the answers' grammar must fit nearly as well as free phones
    // (speech of that shape, not a cough or another sentence), and the open-vocabulary pass
    // must not have heard another of the answers instead (two searches that disagree on
    // "stop" and "sure" are a doubt). Anything less is nothing, and the question is asked
    // again.
    const auto isKnown = [this](const QString& word) { return m_passes.findWord(word); };
    const QStringList usable = PhraseHintGrammar::usablePhrases(phraseHints, isKnown);
    if (usable.isEmpty())
        return {};
    const std::optional<UtterancePasses::Pass> phones = m_passes.decodeWith(kPhoneSearch);
    const std::optional<UtterancePasses::Pass> best
        = phones ? m_passes.decodeWithGrammar(kHintSearch, PhraseHintGrammar::build(usable, isKnown)) : std::nullopt;
    if (!best || best->text.isEmpty())
        return {};
    const double fit = marginOf(*best, *phones);
    const QString pronunciation = m_passes.pronunciationOf(best->text);
    // A phrase inside the answer or around it ("two" and "option two"), or said the same way
    // ("ok" and "okay"), is the same answer.
    const auto isOtherAnswer = [&](const QString& phrase) {
        return PhraseHintGrammar::phrasesIn(phrase, {best->text}).isEmpty()
            && PhraseHintGrammar::phrasesIn(best->text, {phrase}).isEmpty()
            && m_passes.pronunciationOf(phrase) != pronunciation;
    };
    const QStringList heard = PhraseHintGrammar::phrasesIn(openText, usable);
    const bool isContradicted = std::any_of(heard.begin(), heard.end(), isOtherAnswer);
    qCDebug(lcASR) << "Answer" << best->text << "fit" << fit << "open text" << openText
                   << (isContradicted ? "contradicts it" : "");
    if (fit < m_tuning.acceptanceMargin || isContradicted)
        return {};
    return best->text;
}

double tonalShare(std::span<const int16_t> utterance, const PhraseHintTuning& tuning)
{
    // Pairs of 512-sample windows, as the voice detector looks at them; only the loud ones
    // (within 30 dB of the loudest) count, not the pauses around the sound.
    constexpr size_t kHalf = 512;
    const size_t windows = utterance.size() / kHalf;
    if (windows < 2)
        return 0;
    std::vector<float> samples(windows * kHalf);
    std::vector<double> energy(windows, 0.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(utterance[i]) / 32768.0f;
        energy[i / kHalf] += double(samples[i]) * samples[i];
    }
    const double loudest = *std::max_element(energy.begin(), energy.end());
    std::vector<vad::WindowPower> powers(windows - 1);
    for (size_t w = 1; w < windows; ++w) {
        powers[w - 1] = vad::windowPower(std::span<const float, kHalf>(samples.data() + (w - 1) * kHalf, kHalf),
                                         std::span<const float, kHalf>(samples.data() + w * kHalf, kHalf));
    }
    // Steady noise under a tune fills the spectrum between its lines (pink noise most where
    // low notes lie), so each window is also weighed with the background taken off: per line,
    // the power of the quietest fifth of the windows. A note moves on, the noise stays.
    vad::WindowPower background {};
    std::vector<double> line(powers.size());
    for (size_t k = 0; k < background.size(); ++k) {
        for (size_t w = 0; w < powers.size(); ++w)
            line[w] = powers[w][k];
        const auto fifth = line.begin() + std::ptrdiff_t(line.size() / 5);
        std::nth_element(line.begin(), fifth, line.end());
        background[k] = *fifth;
    }
    // A window is tonal when a few lines hold its energy and its strongest line stands where
    // it stood a window before: a note or a hum holds its pitch, a voice glides. So is the
    // window where one note gives way to another, which holds the new one on.
    struct Window {
        bool isLoud = false;
        bool isLines = false;
        int line = -10;
    };
    std::vector<Window> looked(windows);
    for (size_t w = 1; w < windows; ++w) {
        Window& window = looked[w];
        window.isLoud = energy[w - 1] + energy[w] >= 2e-3 * loudest;
        if (!window.isLoud)
            continue;
        const vad::WindowPower& power = powers[w - 1];
        window.isLines = vad::toneLinesShare(power, tuning.toneLines, &window.line) >= tuning.toneLineShare;
        if (!window.isLines) {
            vad::WindowPower aboveBackground;
            for (size_t k = 0; k < power.size(); ++k)
                aboveBackground[k] = std::max(0.0, power[k] - background[k]);
            window.isLines = vad::toneLinesShare(aboveBackground, tuning.toneLines, &window.line) >= tuning.toneLineShare;
        }
    }
    int loud = 0;
    int tonal = 0;
    for (size_t w = 1; w < windows; ++w) {
        const Window& window = looked[w];
        if (!window.isLoud)
            continue;
        ++loud;
        const Window& before = looked[w - 1];
        const bool holdsBefore = before.isLoud && before.line == window.line;
        // A new note follows a note: the window before held lines as well, far from these.
        const bool startsNote = before.isLoud && before.isLines && std::abs(before.line - window.line) > 2
            && w + 1 < windows && looked[w + 1].isLoud && looked[w + 1].line == window.line;
        tonal += window.isLines && (holdsBefore || startsNote);
    }
    return loud > 0 ? double(tonal) / loud : 0.0;
}

} // namespace zelvio
