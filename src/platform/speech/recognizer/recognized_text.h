#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace zelvio {

// The final text of an utterance and how sure the engine is of each of its words: one
// posterior probability in [0, 1] per word of `text`, in order. The list is empty when the
// engine has no such measure for this text (a short answer checked against its hints); it
// converts to and from its text, so callers that want only the words take it as a QString.
struct RecognizedText {
    RecognizedText(QString words = {}, QList<float> confidences = {}) // NOLINT(google-explicit-constructor)
        : text(std::move(words))
        , wordConfidences(std::move(confidences))
    {
    }
    operator const QString&() const { return text; } // NOLINT(google-explicit-constructor)

    // Below this posterior the engine is unsure of a word. Clean speech of flite's voices has
    // at most three words in seven below it (words the model does not expect); talk of several
    // people at once, and a television, has more than half.
    static constexpr float kSureConfidence = 0.5f;

    // How many words of `text` the engine is unsure of; a word without a measure is counted
    // as sure.
    qsizetype unsureWordCount() const
    {
        qsizetype unsure = 0;
        for (float confidence : wordConfidences)
            unsure += confidence < kSureConfidence;
        return unsure;
    }

    QString text;
    QList<float> wordConfidences;
};

} // namespace zelvio
