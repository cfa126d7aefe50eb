#pragma once

#include <QString>
#include <QStringList>

namespace zelvio {

// Builds a trigram language model in ARPA text from example sentences, one a line.
//
// Smoothing is interpolated Witten-Bell: after a history h seen c(h) times with T(h)
// different next words, a seen word w gets
//     p(w | h) = (c(h, w) + T(h) * p(w | shorter h)) / (c(h) + T(h))
// and every other word the shorter history's probability scaled by the backoff weight
// T(h) / (c(h) + T(h)). Unigrams are interpolated with a uniform distribution over the
// vocabulary the same way. Witten-Bell needs no counts of counts, so it stays sound on a
// corpus of a few hundred short lines where Good-Turing (and so Katz) estimates break down.
//
// Words are lower-cased; a token other than letters and inner apostrophes ("don't") drops
// the whole line, so nothing a caller passes can break the file's syntax.
class ArpaModelBuilder {
public:
    // The words of one line, or an empty list when the line has an unusable token or no word.
    static QStringList sentenceWords(const QString& line);

    // The model's ARPA text; empty when no line holds a usable sentence.
    //
    // `sentenceStartScale` multiplies every probability after <s> (the listed ones, capped at
    // one, and the backoff weight of <s>), and no other. Interpolated with other models, this
    // model then weighs that many times its weight against an unscaled one right after <s>,
    // and its own weight after any other history: every sentence pays one probability after
    // <s>, so the mixture's row after <s> being no longer normalised only adds the same
    // constant to every hypothesis.
    static QString build(const QStringList& lines, double sentenceStartScale = 1.0);
};

} // namespace zelvio
