/*
 * Connects one recognition job on the worker to callbacks on the main thread. The constructor
 * fills in the job and submits it; feed(), setPhraseHints() and finish() pass through to the
 * worker with that job. Answers come back through a shared Delivery, whose pointer to the stream
 * is cleared by the first result or by cancel(), whichever comes first.
 */
#include "platform/speech/recognizer/pocket_sphinx_stream.h"

#include "core/log_categories.h"
#include "core/main_thread.h"
#include "platform/speech/recognizer/pocket_sphinx_worker.h"

namespace zelvio {

// What the decoder thread's posts reach. `stream` is read and cleared only on the main
// thread, so a post that arrives after cancel() or destruction finds it empty.
struct PocketSphinxStream::Delivery {
    PocketSphinxStream* stream = nullptr;
};

PocketSphinxStream::PocketSphinxStream(std::shared_ptr<PocketSphinxWorker> worker, const QStringList& phraseHints)
    : m_worker(std::move(worker))
    , m_job(std::make_shared<RecognitionJob>())
    , m_delivery(std::make_shared<Delivery>())
{
    m_delivery->stream = this;
    m_job->phraseHints = phraseHints;
    // Captures the Delivery and not the stream, so a late post still has something valid to read.
    // Partial text that arrives after the result is dropped too.
    m_job->partial = [delivery = m_delivery](const QString& text) {
        postToMainThread([delivery, text] {
            if (delivery->stream && delivery->stream->onPartial)
                delivery->stream->onPartial(text);
        });
    };
    m_job->done = [delivery = m_delivery](Result<RecognizedText, RecognitionError> result) {
        postToMainThread([delivery, result = std::move(result)] {
            PocketSphinxStream* stream = delivery->stream;
            if (!stream)
                return;
            delivery->stream = nullptr; // exactly one answer; the callback may delete the stream
            if (result.ok()) {
                qCDebug(lcASR) << "Final text:" << result.value().text << result.value().wordConfidences;
                if (stream->onFinal)
                    stream->onFinal(result.value());
                return;
            }
            qCWarning(lcASR) << "Recognition failed:" << result.error().message;
            if (stream->onError)
                stream->onError(result.error());
        });
    };
    // Comes last: the job's hints and callbacks must be in place before the worker can use them.
    m_worker->submit(m_job);
}

PocketSphinxStream::~PocketSphinxStream()
{
    cancel();
}

void PocketSphinxStream::feed(const float* samples, qsizetype count)
{
    m_worker->append(*m_job, samples, count);
}

void PocketSphinxStream::setPhraseHints(const QStringList& phrases)
{
    m_worker->setPhraseHints(*m_job, phrases);
}

void PocketSphinxStream::finish()
{
    m_worker->finish(*m_job);
}

void PocketSphinxStream::cancel()
{
    // Cleared first, so results already posted are dropped. The destructor calls this as well, so
    // the worker can be asked to cancel a job that has answered or was cancelled before.
    m_delivery->stream = nullptr;
    m_worker->cancel(*m_job);
}

} // namespace zelvio
