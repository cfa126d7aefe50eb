/*
 * Runs recognition through a worker that it gets for a model and tuning. load() finds the model,
 * takes the worker and reports once that is loaded; until then startStream() answers with a
 * NotLoaded error. A stream shares ownership of the worker, and recognize() is built on such a
 * stream, fed in one go and then finished.
 */
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"

#include "core/log_categories.h"
#include "core/main_thread.h"
#include "platform/speech/recognizer/pocket_sphinx_stream.h"
#include "platform/speech/recognizer/pocket_sphinx_worker.h"

#include <QPointer>

namespace zelvio {

namespace {

// Keeps a batch recognition's stream alive until it answers; destroyed with the caller's
// context, which cancels the stream.
class BatchRecognition : public QObject {
public:
    explicit BatchRecognition(QObject* context)
        : QObject(context)
    {
    }
    std::unique_ptr<RecognitionStream> stream;
};

} // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(PocketSphinxRecognizerConfig config)
    : m_config(std::move(config))
{
    // Resolved once here, so the other methods can use modelRoot as it is.
    if (m_config.modelRoot.isEmpty())
        m_config.modelRoot = PocketSphinxModel::defaultRoot();
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

QString PocketSphinxRecognizer::engineName() const
{
    return QStringLiteral("PocketSphinx");
}

QStringList PocketSphinxRecognizer::supportedLocales() const
{
    QStringList locales;
    for (const PocketSphinxModel& model : PocketSphinxModel::installed(m_config.modelRoot))
        locales.append(model.locale);
    return locales;
}

int PocketSphinxRecognizer::sampleRate() const
{
    // Samples per second; audio given to the streams or to recognize() has to come at this rate.
    return 16000;
}

void PocketSphinxRecognizer::load(const QString& locale, QObject* context, LoadCallback done)
{
    const std::optional<PocketSphinxModel> model = PocketSphinxModel::find(m_config.modelRoot, locale);
    if (!model) {
        qCWarning(lcASR) << "No speech model for" << locale << "under" << m_config.modelRoot;
        const RecognitionError error{RecognitionError::Kind::EngineUnavailable,
                                     QStringLiteral("No speech model is installed for %1").arg(locale)};
        // Queued, so that done does not run inside load(), and dropped if the context is destroyed
        // first.
        QMetaObject::invokeMethod(context, [done, error] { done(Failure(error)); }, Qt::QueuedConnection);
        return;
    }
    // Loading a locale that resolves to the model in use keeps the worker. Another model replaces
    // it here, while streams already started hold their own reference to the old one.
    if (!m_worker || m_worker->model().acousticModelPath != model->acousticModelPath) {
        m_worker = PocketSphinxWorker::shared(*model, m_config.tuning);
        // Names set before load(), or for an earlier worker, are passed on to the new one. If none
        // were ever set, the worker's names are left alone, which is not the same as setting an
        // empty list.
        if (m_contextNames)
            m_worker->setContextNames(*m_contextNames);
    }
    // The callback may run on the decoder thread: it holds no reference to the worker,
    // and reaches the caller through a guarded pointer checked on the main thread.
    m_worker->whenLoaded([context = QPointer<QObject>(context), done](const std::optional<QString>& failure) {
        postToMainThread([context, done, failure] {
            if (!context)
                return;
            if (failure)
                done(Failure(RecognitionError{RecognitionError::Kind::EngineUnavailable, *failure}));
            else
                done(Ok{});
        });
    });
}

bool PocketSphinxRecognizer::isLoaded() const
{
    return m_worker && m_worker->isLoaded();
}

QString PocketSphinxRecognizer::loadedLocale() const
{
    // Gives the locale of the model found, which may differ from the one asked for: "en-GB" can
    // load "en-US".
    return isLoaded() ? m_worker->model().locale : QString();
}

Result<std::unique_ptr<RecognitionStream>, RecognitionError> PocketSphinxRecognizer::startStream(
    const QStringList& phraseHints)
{
    if (!isLoaded())
        return Failure(RecognitionError{RecognitionError::Kind::NotLoaded,
                                        QStringLiteral("The speech recogniser is not loaded")});
    return std::unique_ptr<RecognitionStream>(std::make_unique<PocketSphinxStream>(m_worker, phraseHints));
}

void PocketSphinxRecognizer::setContextWords(const QStringList& names)
{
    // Kept even when a worker takes them now, because load() may switch to another worker later.
    m_contextNames = names;
    if (m_worker)
        m_worker->setContextNames(names);
}

void PocketSphinxRecognizer::recognize(std::vector<float> samples, const QStringList& phraseHints,
                                       QObject* context, TextCallback done)
{
    auto stream = startStream(phraseHints);
    if (!stream.ok()) {
        // Queued like the failure in load(), so the caller gets its answer after this method has
        // returned.
        QMetaObject::invokeMethod(context, [done, error = stream.error()] { done(Failure(error)); },
                                  Qt::QueuedConnection);
        return;
    }
    // Owned by the context, so the stream outlives this call without the caller holding it.
    auto* batch = new BatchRecognition(context);
    batch->stream = std::move(stream).value();
    batch->stream->onFinal = [batch, done](const QString& text) {
        done(text);
        // Deferred because this runs inside the stream's own callback; deleting the batch at once
        // would destroy the stream and the function being executed.
        batch->deleteLater();
    };
    batch->stream->onError = [batch, done](const RecognitionError& error) {
        done(Failure(error));
        batch->deleteLater();
    };
    batch->stream->feed(samples.data(), qsizetype(samples.size()));
    // Marks the end of the audio, as nothing more is fed to this stream.
    batch->stream->finish();
}

} // namespace zelvio
