/*
 * Runs speech decoding on one thread behind a queue of jobs. New jobs, audio, finishes and cancels
 * are recorded under m_mutex and followed by postTurn(); the turn, serveReadyWork(), takes what
 * the front job has gathered and passes it to serve() with the mutex released, so audio can still
 * be added during decoding. A job stays at the front until it is finished or cancelled, which
 * keeps utterances in order. shutDown() raises m_isStopping first, then stops the thread and has
 * the remaining jobs answered.
 */
#include "platform/speech/recognizer/pocket_sphinx_worker.h"

#include "core/log_categories.h"
#include "core/process_shutdown.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace zelvio {

namespace {

constexpr size_t kSliceSamples = 8000; // half a second

int16_t toPcm16(float sample)
{
    // std::clamp lets NaN through and std::lround has no defined result for it, so NaN and the
    // infinities become silence.
    if (!std::isfinite(sample))
        return 0;
    // 0.5 becomes 16383.5 and rounds to 16384; -1 becomes -32767, so -32768 is never produced.
    return int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

QString cacheKey(const PocketSphinxModel& model, const DecoderTuning& tuning)
{
    return model.acousticModelPath + QLatin1Char('|') + model.languageModelPath + QLatin1Char('|') + tuning.key();
}


// The workers of the process, one per model and tuning, for as long as a recogniser holds
// one. Never destroyed: recognisers may outlive static destruction's start.
struct WorkerCache {
    std::mutex mutex;
    std::map<QString, std::weak_ptr<PocketSphinxWorker>> workers;
};

WorkerCache& workerCache()
{
    static auto* cache = [] {
        auto* made = new WorkerCache;
        // Registered once, with the cache itself. The strong references keep the workers alive
        // through the loop below, which runs without the cache's mutex because shutDown() waits
        // for a thread.
        registerProcessEngineShutdown([made] {
            std::vector<std::shared_ptr<PocketSphinxWorker>> living;
            {
                std::lock_guard lock(made->mutex);
                for (const auto& [key, slot] : made->workers) {
                    if (auto worker = slot.lock())
                        living.push_back(std::move(worker));
                }
            }
            for (const auto& worker : living)
                worker->shutDown();
        });
        return made;
    }();
    return *cache;
}

} // namespace

std::shared_ptr<PocketSphinxWorker> PocketSphinxWorker::shared(const PocketSphinxModel& model,
                                                               const DecoderTuning& tuning)
{
    WorkerCache& cache = workerCache();
    std::lock_guard lock(cache.mutex);
    // The mutex is held from lookup to insertion, so two simultaneous callers cannot make two
    // workers for one key. Creation is short because the model loads on the worker's own thread.
    // An expired slot is simply filled again.
    std::weak_ptr<PocketSphinxWorker>& slot = cache.workers[cacheKey(model, tuning)];
    if (auto worker = slot.lock())
        return worker;
    auto worker = std::make_shared<PocketSphinxWorker>(model, tuning);
    slot = worker;
    return worker;
}

PocketSphinxWorker::PocketSphinxWorker(const PocketSphinxModel& model, const DecoderTuning& tuning)
    : m_model(model)
    , m_tuning(tuning)
{
    // First in the queue: every turn after it finds the model loaded or failed.
    m_worker.post([this] { load(); }, QueueWorker::Lane::Normal,
                  [this] { finishLoading(nullptr, QStringLiteral("The speech recogniser was shut down")); });
}

PocketSphinxWorker::~PocketSphinxWorker()
{
    shutDown();
}

// The flag must go up before the thread stops: from then on submit() refuses jobs, postTurn()
// posts nothing and serve() gives up at its next slice. Raised later, a job could enter the queue
// after answerLeftJobs() had emptied it and never get its answer.
void PocketSphinxWorker::shutDown()
{
    {
        std::lock_guard lock(m_mutex);
        m_isStopping = true;
    }
    m_worker.stop([this] { answerLeftJobs(); });
}

// Merges wake-ups: ten append() calls while a turn is waiting lead to one turn, which takes all
// their audio together. Call it without m_mutex, which is not recursive.
void PocketSphinxWorker::postTurn()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_isTurnPosted || m_isStopping)
            return;
        m_isTurnPosted = true;
    }
    m_worker.post([this] { serveReadyWork(); });
}

void PocketSphinxWorker::whenLoaded(std::function<void(const std::optional<QString>&)> callback)
{
    std::unique_lock lock(m_mutex);
    if (!m_isLoadDone) {
        m_loadWaiters.push_back(std::move(callback));
        return;
    }
    // Copied so that the callback runs unlocked and may call this worker again.
    const std::optional<QString> failure = m_loadFailure;
    lock.unlock();
    callback(failure);
}

bool PocketSphinxWorker::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_isLoadDone && !m_loadFailure;
}

// The test of m_isStopping and the push share one lock, so a job is either in the queue for
// answerLeftJobs() to find or refused here, never lost between the two.
void PocketSphinxWorker::submit(const std::shared_ptr<RecognitionJob>& job)
{
    bool isQueued = false;
    {
        std::lock_guard lock(m_mutex);
        isQueued = !m_isStopping;
        if (isQueued)
            m_jobs.push_back(job);
        else
            job->isCancelled = true;
    }
    if (isQueued) {
        postTurn();
        return;
    }
    job->done(Failure(RecognitionError{RecognitionError::Kind::Cancelled,
                                       QStringLiteral("The speech recogniser was shut down")}));
}

// Converts and copies the samples before returning, so the caller may reuse its buffer. Audio that
// comes after finish() or cancel() is ignored.
void PocketSphinxWorker::append(RecognitionJob& job, const float* samples, qsizetype count)
{
    if (count <= 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (job.isFinished || job.isCancelled)
            return;
        job.pending.reserve(job.pending.size() + size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            job.pending.push_back(toPcm16(samples[i]));
    }
    postTurn();
}

// Posts no turn, as hints are used only when the utterance ends. serveReadyWork() copies them
// together with isFinished, so they have to be set before finish() to be sure of counting.
void PocketSphinxWorker::setPhraseHints(RecognitionJob& job, const QStringList& phrases)
{
    std::lock_guard lock(m_mutex);
    job.phraseHints = phrases;
}

void PocketSphinxWorker::finish(RecognitionJob& job)
{
    {
        std::lock_guard lock(m_mutex);
        job.isFinished = true;
    }
    postTurn();
}

// Does not call done. The turn is needed even though no audio is left: it takes a cancelled front
// job off the queue and lets the next one start. serve() also uses this after reporting a failure.
void PocketSphinxWorker::cancel(RecognitionJob& job)
{
    {
        std::lock_guard lock(m_mutex);
        job.isCancelled = true;
        job.pending = {};
    }
    postTurn();
}

void PocketSphinxWorker::setContextNames(const QStringList& names)
{
    {
        std::lock_guard lock(m_mutex);
        // Replaces a list that has not been applied yet, so only the latest names reach the
        // decoder.
        m_newContextNames = names;
    }
    postTurn();
}

bool PocketSphinxWorker::isBetweenUtterances() const
{
    return m_jobs.empty() || !m_jobs.front()->isStarted;
}

void PocketSphinxWorker::load()
{
    QElapsedTimer timer;
    timer.start();
    auto decoder = PocketSphinxDecoder::create(m_model, m_tuning);
    if (!decoder.ok()) {
        qCWarning(lcASR) << "Speech model" << m_model.locale << "failed to load:" << decoder.error();
        finishLoading(nullptr, decoder.error());
        return;
    }
    qCInfo(lcASR) << "Speech model" << m_model.locale << "loaded in" << timer.elapsed() << "ms";
    finishLoading(std::move(decoder).value(), std::nullopt);
}

// Stores the outcome and takes the waiters under one lock, so a callback given to whenLoaded() is
// either in this list or sees m_isLoadDone. After a failure m_decoder stays null and serve()
// answers each finished job with the error.
void PocketSphinxWorker::finishLoading(std::unique_ptr<PocketSphinxDecoder> decoder, const std::optional<QString>& failure)
{
    std::vector<std::function<void(const std::optional<QString>&)>> waiters;
    {
        std::lock_guard lock(m_mutex);
        m_isLoadDone = true;
        m_decoder = std::move(decoder);
        m_loadFailure = failure;
        waiters.swap(m_loadWaiters);
    }
    for (auto& waiter : waiters)
        waiter(failure);
}

void PocketSphinxWorker::serveReadyWork()
{
    for (;;) {
        std::shared_ptr<RecognitionJob> job;
        std::vector<int16_t> audio;
        QStringList hints;
        bool isFinished = false;
        {
            std::unique_lock lock(m_mutex);
            m_isTurnPosted = false; // what changes from now on posts a turn of its own
            if (m_isStopping)
                return;
            if (m_newContextNames && isBetweenUtterances()) {
                const QStringList names = *std::exchange(m_newContextNames, std::nullopt);
                lock.unlock();
                // Rebuilding the search takes a moment: never while an utterance waits half-decoded.
                if (m_decoder && !m_decoder->setContextNames(names))
                    qCWarning(lcASR) << "The context words could not be used";
                continue;
            }
            if (m_jobs.empty())
                return;
            job = m_jobs.front();
            // A job not yet started goes on even without audio, so that serve() opens its
            // utterance; on the next round isStarted is set and the turn ends here instead of
            // looping.
            if (job->isStarted && job->pending.empty() && !job->isFinished && !job->isCancelled)
                return; // waits for its audio
            if (job->isCancelled) {
                m_jobs.pop_front();
                lock.unlock();
                drop(*job);
                continue;
            }
            // Leaves an empty buffer behind for append() to fill while this audio is decoded.
            // Audio, hints and isFinished are read under one lock, so a finished job's last
            // samples are in this batch.
            audio.swap(job->pending);
            hints = job->phraseHints;
            isFinished = job->isFinished;
            // From here the queue no longer knows the job: the local shared_ptr keeps it alive,
            // and serve() itself must answer it.
            if (isFinished)
                m_jobs.pop_front();
        }
        serve(*job, std::move(audio), isFinished, hints);
    }
}

void PocketSphinxWorker::answerLeftJobs()
{
    std::vector<std::pair<std::shared_ptr<RecognitionJob>, bool>> left; // with "was cancelled"
    {
        std::lock_guard lock(m_mutex);
        // The flag is copied here because cancel() may set it from another thread; callbacks then
        // run without the mutex.
        for (const auto& job : m_jobs)
            left.emplace_back(job, job->isCancelled);
        m_jobs.clear();
    }
    for (const auto& [job, isCancelled] : left) {
        drop(*job);
        if (!isCancelled)
            job->done(Failure(RecognitionError{RecognitionError::Kind::Cancelled,
                                               QStringLiteral("The speech recogniser was shut down")}));
    }
}

void PocketSphinxWorker::serve(RecognitionJob& job, std::vector<int16_t> audio, bool isFinished,
                               const QStringList& hints)
{
    if (!m_decoder) {
        // Answer once, when the caller has said its last word.
        if (isFinished)
            job.done(Failure(RecognitionError{RecognitionError::Kind::EngineUnavailable,
                                              m_loadFailure.value_or(QStringLiteral("No speech model"))}));
        // The audio is discarded, but marking the job started makes serveReadyWork() wait for
        // finish() rather than serve it again at once.
        job.isStarted = true;
        return;
    }
    if (!job.isStarted) {
        job.isStarted = true;
        if (!m_decoder->startUtterance()) {
            job.done(Failure(RecognitionError{RecognitionError::Kind::DecodingFailed,
                                              QStringLiteral("The speech decoder could not start an utterance")}));
            // The job has had its answer; marking it cancelled gets it removed from the queue
            // without a second one and makes append() ignore further audio.
            cancel(job);
            return;
        }
    }
    if (!audio.empty()) {
        // In slices, so that a cancelled utterance or the recogniser's end never waits
        // for a long recording to be decoded.
        for (size_t at = 0; at < audio.size(); at += kSliceSamples) {
            // Checked before each slice: 20000 samples go in as 8000, 8000 and 4000, so a cancel
            // during the first is noticed before the second.
            if (isAbandoned(job)) {
                m_decoder->abandonUtterance();
                bool isCancelled = false;
                {
                    std::lock_guard lock(m_mutex);
                    isCancelled = job.isCancelled;
                }
                if (isFinished && !isCancelled) // taken off the queue: shutdown cannot answer it
                    job.done(Failure(RecognitionError{RecognitionError::Kind::Cancelled,
                                                      QStringLiteral("The speech recogniser was shut down")}));
                return;
            }
            // Only the text after the last slice is read, and none at the end of the utterance.
            const size_t count = std::min(kSliceSamples, audio.size() - at);
            // With those 20000 samples only the slice at 16000 satisfies 16000 + 4000 == 20000 and
            // asks for a partial text.
            const bool needsPartial = !isFinished && at + count == audio.size();
            if (!m_decoder->process(audio.data() + at, count, needsPartial)) {
                m_decoder->abandonUtterance();
                job.done(Failure(RecognitionError{RecognitionError::Kind::DecodingFailed,
                                                  QStringLiteral("The speech decoder refused the audio")}));
                cancel(job);
                return;
            }
        }
        const QString partial = m_decoder->partialText();
        if (partial != job.lastPartial && !isFinished) {
            job.lastPartial = partial;
            job.partial(partial);
        }
    }
    // The utterance stays open in the decoder, and the next turn continues it.
    if (!isFinished)
        return;
    auto text = m_decoder->finishUtterance(hints);
    if (!text.ok()) {
        job.done(Failure(RecognitionError{RecognitionError::Kind::DecodingFailed, text.error()}));
        return;
    }
    job.done(RecognizedText(text.value(), m_decoder->finalWordConfidences()));
}

bool PocketSphinxWorker::isAbandoned(const RecognitionJob& job) const
{
    std::lock_guard lock(m_mutex);
    return job.isCancelled || m_isStopping;
}

// A job that never started has no utterance to abandon, and one served without a decoder is marked
// started all the same, hence both tests.
void PocketSphinxWorker::drop(RecognitionJob& job)
{
    if (job.isStarted && m_decoder)
        m_decoder->abandonUtterance();
}

} // namespace zelvio
