/*
 * Filters phrase hints down to plain words the dictionary knows, joins them into a grammar and
 * finds them again in a text. The grammar is built from the filtered list, and the search in a
 * text expects its phrases in that same normalised form.
 */
#include "platform/speech/recognizer/phrase_hint_grammar.h"

#include <QRegularExpression>

namespace zelvio {

namespace {

bool isPlainWord(const QString& word)
{
    // "don't" passes; digits, hyphens and grammar signs such as "|" or ";" do not, so a phrase
    // cannot add rules.
    static const QRegularExpression plain(QStringLiteral("^[a-z]+('[a-z]+)?$"));
    return plain.match(word).hasMatch();
}

} // namespace

QStringList PhraseHintGrammar::usablePhrases(const QStringList& phrases, const KnownWord& isKnown)
{
    QStringList usable;
    for (const QString& phrase : phrases) {
        const QStringList words = phrase.toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                                         Qt::SkipEmptyParts);
        // The check below holds for an empty list, so a blank phrase would become an empty
        // alternative.
        if (words.isEmpty())
            continue;
        const bool allKnown = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return isPlainWord(word) && isKnown(word);
        });
        if (!allKnown)
            continue;
        const QString normalised = words.join(QLatin1Char(' '));
        if (!usable.contains(normalised))
            usable.append(normalised);
    }
    return usable;
}

QStringList PhraseHintGrammar::phrasesIn(const QString& text, const QStringList& phrases)
{
    // The outer spaces let a phrase match at either end, yet only as whole words: "no" is in "no
    // thanks", not in "know".
    const QString padded = QLatin1Char(' ') + text.toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                                                  Qt::SkipEmptyParts).join(QLatin1Char(' '))
        + QLatin1Char(' ');
    QStringList found;
    for (const QString& phrase : phrases) {
        if (padded.contains(QLatin1Char(' ') + phrase + QLatin1Char(' ')))
            found.append(phrase);
    }
    return found;
}

QString PhraseHintGrammar::build(const QStringList& phrases, const KnownWord& isKnown)
{
    const QStringList usable = usablePhrases(phrases, isKnown);
    if (usable.isEmpty())
        return {};
    return QStringLiteral("#JSGF V1.0;\ngrammar hints;\n"
                          "public <answer> = <phrase>;\n"
                          "<phrase> = ")
        + usable.join(QStringLiteral(" | ")) + QStringLiteral(";\n");
}

} // namespace zelvio
