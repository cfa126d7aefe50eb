/*
 * Builds the text form of a decoder tuning and supplies one fixed alternative set of values.
 * DecoderTuning::key() writes its own fields joined by '|' and embeds SearchPruning::key(), joined
 * by ',', for each of its passes, so the two separators keep the levels apart. Fields carry no
 * names and are told apart by position alone, which is why switched-off options still leave an
 * empty slot.
 */
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

// The names and keys of the decoder's tuning.

namespace zelvio {

QString toString(CepstralStart start)
{
    // There is no default branch, so a compiler can warn when an enumerator is added without a
    // name here. The names go into DecoderTuning::key(), so renaming one changes the keys.
    switch (start) {
    case CepstralStart::carriedOver:
        return QStringLiteral("carriedOver");
    case CepstralStart::eachUtterance:
        return QStringLiteral("eachUtterance");
    case CepstralStart::fromUtterance:
        return QStringLiteral("fromUtterance");
    }
    // Reached only by a value outside the enumerators, which gives an empty name.
    return {};
}

QString SearchPruning::key() const
{
    // Ten significant digits: 0.65 becomes "0.65" and 1e-48 stays "1e-48", while two values that
    // differ only beyond the tenth digit give the same text.
    const auto number = [](double value) { return QString::number(value, 'g', 10); };
    return QStringList {number(beam),
                        number(wordBeam),
                        QString::number(maxActiveHmms),
                        QString::number(maxWordsPerFrame),
                        QString::number(phoneLookahead),
                        latticePasses ? QStringLiteral("lattice") : QString(),
                        number(phoneBeam),
                        number(lastPhoneBeam),
                        number(lastPhoneAloneBeam),
                        number(flatBeam),
                        number(flatWordBeam),
                        QString::number(flatStartWindow)}
        .join(QLatin1Char(','));
}

// Starts from the defaults and overrides only what is listed. A field not set here follows its
// default, so changing that default changes this tuning too.
DecoderTuning DecoderTuning::previous()
{
    DecoderTuning tuning;
    tuning.streamedPass = SearchPruning {};
    tuning.finalPass = SearchPruning {};
    tuning.frameDownsampling = 1;
    tuning.languageModel.agentWeight = 0.5;
    tuning.languageModel.usesAgentTalk = false;
    tuning.languageModel.generalVocabulary = 0;
    tuning.languageModel.sentenceStartScale = 1.0;
    tuning.languageWeight = 6.5;
    tuning.flatLanguageWeight = 8.5;
    tuning.bestPathLanguageWeight = 9.5;
    tuning.wordInsertionPenalty = 0.65;
    // The other loudNoise fields keep their defaults, and key() writes them even with this off.
    tuning.loudNoise.used = false;
    return tuning;
}

QString DecoderTuning::key() const
{
    const auto number = [](double value) { return QString::number(value, 'g', 10); };
    // A field left out here makes tunings that differ only in it share a key. Switches write a
    // word or nothing: usesAgentModel gives "agent" or an empty slot between two bars.
    return QStringList {number(phraseHints.acceptanceMargin), QString::number(phraseHints.toneLines), number(phraseHints.toneLineShare), number(phraseHints.tonalShare), number(phraseHints.rejectionMargin),
                        QString::number(phraseHints.maxAnswerWords), QString::number(phraseHints.maxAnswerSeconds),
                        toString(cepstralStart), languageModel.usesAgentModel ? QStringLiteral("agent") : QString(),
                        languageModel.agentCorpusPath, languageModel.agentDictionaryPath,
                        languageModel.usesAgentTalk ? QStringLiteral("talk") : QString(), languageModel.agentTalkPath,
                        number(languageModel.agentWeight), number(languageModel.talkWeight),
                        number(languageModel.contextWeight), number(languageModel.sentenceStartScale),
                        QString::number(languageModel.generalVocabulary),
                        QString::number(maxUtteranceSeconds), streamedPass.key(), finalPass.key(),
                        removesNoise ? QStringLiteral("denoise") : QString(), number(silenceThreshold),
                        QString::number(topGaussians), QString::number(frameDownsampling),
                        number(languageWeight), number(flatLanguageWeight), number(bestPathLanguageWeight),
                        number(wordInsertionPenalty), QString::number(phoneLoopWindow),
                        loudNoise.used ? QStringLiteral("loud") : QString(), loudNoise.transformPath,
                        number(loudNoise.belowDb), loudNoise.finalPass.key(), number(loudNoise.flatLanguageWeight),
                        number(loudNoise.bestPathLanguageWeight),
                        loudNoise.usesModerate ? QStringLiteral("moderate") : QString(),
                        loudNoise.moderateTransformPath, number(loudNoise.moderateBelowDb), loudNoise.moderatePass.key(),
                        number(loudNoise.unsteadyFromDb)}
        .join(QLatin1Char('|'));
}

} // namespace zelvio
