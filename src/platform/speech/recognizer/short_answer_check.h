#pragma once

#include "platform/speech/recognizer/decoder_tuning.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>

namespace zelvio {

// What a check of a short text needs of the decoder: further passes over the utterance it
// just decoded, and its dictionary.
class UtterancePasses {
public:
    struct Pass {
        QString text;
        long acousticScore = 0;
        int frames = 0;
        QList<float> wordConfidences; // one per word of `text`; empty when they do not match
    };
    // The kept utterance decoded again with the search `search` (a free loop of phones when
    // it is the phone loop's name).
    virtual std::optional<Pass> decodeWith(const char* search) = 0;
    // The same with `grammar` (JSGF) made the search `search` first.
    virtual std::optional<Pass> decodeWithGrammar(const char* search, const QString& grammar) = 0;
    // Whether the searched dictionary holds `word`, adding it when only the whole one does.
    virtual bool findWord(const QString& word) = 0;
    // The phones of a phrase's words ("ok" and "okay" are the same answer).
    virtual QString pronunciationOf(const QString& phrase) const = 0;

protected:
    ~UtterancePasses() = default;
};

// The last word on a short utterance's text. Without phrase hints a short open-vocabulary
// text is dropped when it fits the audio far worse than free phones (the language model's
// guess at noise). While an answer is awaited (phrase hints given) only one offered answer
// held with confidence comes out, or nothing.
class ShortAnswerCheck {
public:
    ShortAnswerCheck(const PhraseHintTuning& tuning, UtterancePasses& passes);

    // `utteranceSamples`: the kept audio's length, 0 when none was kept (too long).
    QString textFor(const QString& openText, const QStringList& phraseHints, size_t utteranceSamples);
    // How much worse than `phones` a pass fits the audio, per frame (very much for no text).
    static double marginOf(const UtterancePasses::Pass& pass, const UtterancePasses::Pass& phones);

private:
    bool isShortEnough(const QString& openText, size_t utteranceSamples) const;
    QString offeredAnswer(const QString& openText, const QStringList& phraseHints);

    const PhraseHintTuning& m_tuning;
    UtterancePasses& m_passes;
};

// The share of `samples`' loud windows whose energy lies in a few spectral lines that hold
// their pitch: a tune, a hum or a tone rather than a voice.
double tonalShare(std::span<const int16_t> samples, const PhraseHintTuning& tuning);

} // namespace zelvio
