#pragma once

#include "core/queue_worker.h"
#include "core/result.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/recognition_error.h"
#include "platform/speech/recognizer/recognized_text.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvio {

// One utterance queued on a PocketSphinxWorker. Its callbacks run on the decoder thread.
struct RecognitionJob {
    std::function<void(const QString& text)> partial;
    std::function<void(Result<RecognizedText, RecognitionError>)> done; // called exactly once

    // Guarded by the worker's mutex.
    std::vector<int16_t> pending;
    QStringList phraseHints;
    bool isFinished = false;
    bool isCancelled = false;

    // Decoder thread only.
    bool isStarted = false;
    QString lastPartial;
};

// The thread that owns one PocketSphinx decoder. Loading the model takes most of a
// second, so it happens here and not on the caller's thread, and one worker per model is
// shared by every recogniser of the process. The decoder serves one utterance at a time,
// in the order they were submitted: a later utterance waits until the earlier one has
// finished or been cancelled. New context names wait until no utterance is half-decoded.
// Every change of the jobs posts a turn to the worker's queue, which serves whatever has
// become ready.
class PocketSphinxWorker {
public:
    // shutdownProcessEngines() shuts down every worker made here that still exists.
    static std::shared_ptr<PocketSphinxWorker> shared(const PocketSphinxModel& model,
                                                      const DecoderTuning& tuning = {});

    PocketSphinxWorker(const PocketSphinxModel& model, const DecoderTuning& tuning);
    ~PocketSphinxWorker(); // shuts down

    // Cancels every job (answering those whose caller still waits) and joins the thread.
    // Later jobs are answered as cancelled at once, on the caller's thread.
    void shutDown();

    const PocketSphinxModel& model() const { return m_model; }

    // `callback` runs once the model is loaded or has failed to load, on the decoder
    // thread (or at once on the caller's thread when that has already happened), with
    // the failure's message.
    void whenLoaded(std::function<void(const std::optional<QString>& failure)> callback);
    bool isLoaded() const;

    void submit(const std::shared_ptr<RecognitionJob>& job);
    void append(RecognitionJob& job, const float* samples, qsizetype count);
    void setPhraseHints(RecognitionJob& job, const QStringList& phrases);
    void finish(RecognitionJob& job);
    void cancel(RecognitionJob& job);

    // Names whose words become likely from the next utterance on (see
    // PocketSphinxDecoder::setContextNames); applied on the decoder thread between utterances.
    void setContextNames(const QStringList& names);

private:
    void load();
    void finishLoading(std::unique_ptr<PocketSphinxDecoder> decoder, const std::optional<QString>& failure);
    void postTurn();
    void serveReadyWork();
    void answerLeftJobs();
    void serve(RecognitionJob& job, std::vector<int16_t> audio, bool isFinished, const QStringList& hints);
    bool isAbandoned(const RecognitionJob& job) const;
    void drop(RecognitionJob& job);
    bool isBetweenUtterances() const; // with m_mutex held

    const PocketSphinxModel m_model;
    const DecoderTuning m_tuning;
    std::unique_ptr<PocketSphinxDecoder> m_decoder; // decoder thread only

    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<RecognitionJob>> m_jobs;
    bool m_isTurnPosted = false;
    std::vector<std::function<void(const std::optional<QString>&)>> m_loadWaiters;
    bool m_isLoadDone = false;
    std::optional<QString> m_loadFailure;
    bool m_isStopping = false;
    std::optional<QStringList> m_newContextNames;
    QueueWorker m_worker { "zelvio-asr", QueueWorker::Leftovers::Drop }; // last: stops first
};

} // namespace zelvio
