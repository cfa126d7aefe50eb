#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zelvio {

// Turns phrase hints into a JSGF grammar of short answers: exactly one of the phrases. A
// grammar that let phrases follow one another would fill a breath or a noise after the answer
// with a second one ("allow no"). Phrases may come from outside (the options of an agent's question), so only
// words made of plain letters and apostrophes that the pronunciation dictionary knows are
// kept; a phrase with any other word is left out whole.
class PhraseHintGrammar {
public:
    using KnownWord = std::function<bool(const QString& word)>;

    // The usable phrases, lower case, single-spaced, first occurrence kept.
    static QStringList usablePhrases(const QStringList& phrases, const KnownWord& isKnown);

    // The grammar text; empty when no phrase is usable.
    static QString build(const QStringList& phrases, const KnownWord& isKnown);
};

} // namespace zelvio
