#pragma once

#include "core/result.h"
#include "platform/speech/recognizer/recognition_error.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace zelvio {

class RecognitionStream;

// An on-device speech recogniser: streaming (one RecognitionStream per utterance) and
// batch (a whole recording to text). Engines sit behind this interface so that a stronger
// one can replace PocketSphinx without touching the voice services.
//
// Use from the main thread. Answers are delivered on the main thread, and only while the
// `context` object given with the request still exists.
class SpeechRecognizer {
public:
    using LoadCallback = std::function<void(Result<Ok, RecognitionError>)>;
    using TextCallback = std::function<void(Result<QString, RecognitionError>)>;

    virtual ~SpeechRecognizer() = default;

    virtual QString engineName() const = 0;

    // BCP 47 identifiers (such as "en-US") of the locales whose models are installed here.
    virtual QStringList supportedLocales() const = 0;

    // The rate of the mono audio that streams and recognize() expect.
    virtual int sampleRate() const = 0;

    // Loads the model of `locale` without blocking the caller; `done` says how it went.
    // Loading again with the same locale answers at once.
    virtual void load(const QString& locale, QObject* context, LoadCallback done) = 0;
    virtual bool isLoaded() const = 0;
    virtual QString loadedLocale() const = 0;

    // A new utterance. Fails with NotLoaded before load() has succeeded.
    virtual Result<std::unique_ptr<RecognitionStream>, RecognitionError> startStream(
        const QStringList& phraseHints = {}) = 0;

    // Recognises a whole recording (mono, sampleRate()). An empty text means nothing was
    // recognised.
    virtual void recognize(std::vector<float> samples, const QStringList& phraseHints,
                           QObject* context, TextCallback done) = 0;

    // Names of the moment whose words the speaker is likely to say: the active project's
    // files and folders and the sessions' names ("TaskScheduler.cpp" makes "task scheduler"
    // likely). They steer every later utterance until replaced; an empty list removes them.
    // An engine without such a model ignores them.
    virtual void setContextWords(const QStringList& /*names*/) {}
};

} // namespace zelvio
