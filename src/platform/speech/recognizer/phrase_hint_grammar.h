#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zelvio {

// Turns phrase hints into a JSGF grammar of short answers: exactly one of the phrases. Two
// in a row are never allowed, so a grant can never come out chained to a refusal ("allow
// no") nor a refusal's tail read as a grant. Phrases may come from outside (the options of an agent's question), so only
// words made of plain letters and apostrophes that the pronunciation dictionary knows are
// kept; a phrase with any other word is left out whole.
class PhraseHintGrammar {
public:
    using KnownWord = std::function<bool(const QString& word)>;

    // The usable phrases, lower case, single-spaced, first occurrence kept.
    static QStringList usablePhrases(const QStringList& phrases, const KnownWord& isKnown);

    // Which of `phrases` (usable ones) stand in `text` as whole words, in the order of `phrases`.
    static QStringList phrasesIn(const QString& text, const QStringList& phrases);

    // The grammar text; empty when no phrase is usable.
    static QString build(const QStringList& phrases, const KnownWord& isKnown);
};

} // namespace zelvio
