#pragma once

#include "platform/speech/recognizer/recognition_error.h"
#include "platform/speech/recognizer/recognized_text.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace zelvio {

// One utterance being recognised while it is spoken. Created on the main thread by
// SpeechRecognizer::startStream(); every callback runs on the main thread, in order:
// any number of onPartial, then exactly one of onFinal or onError after finish().
// Destroying the stream cancels it; no callback comes after cancel() or destruction.
class RecognitionStream {
public:
    virtual ~RecognitionStream() = default;

    // Mono samples in [-1, 1] at SpeechRecognizer::sampleRate(). Safe from any thread and
    // never waits for the decoder: audio is buffered without bound while it lags behind.
    virtual void feed(const float* samples, qsizetype count) = 0;

    // Words or short phrases the speaker is likely to say (the answers of a pending
    // question). They steer the final result of a short answer; an empty list removes them.
    virtual void setPhraseHints(const QStringList& phrases) = 0;

    // No more audio: what was fed is decoded to the end, then the final result comes.
    virtual void finish() = 0;

    // Drops the utterance at once.
    virtual void cancel() = 0;

    // The best guess for everything heard so far; it may still change.
    std::function<void(const QString& text)> onPartial;
    // The text of the whole utterance, with each word's confidence; empty when nothing was
    // recognised.
    std::function<void(const RecognizedText& result)> onFinal;
    std::function<void(const RecognitionError& error)> onError;
};

} // namespace zelvio
