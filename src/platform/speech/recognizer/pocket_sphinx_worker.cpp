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
    if (!std::isfinite(sample))
        return 0;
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
    m_thread = std::thread([this] { run(); });
}

PocketSphinxWorker::~PocketSphinxWorker()
{
    shutDown();
}

void PocketSphinxWorker::shutDown()
{
    {
        std::lock_guard lock(m_mutex);
        m_isStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PocketSphinxWorker::whenLoaded(std::function<void(const std::optional<QString>&)> callback)
{
    std::unique_lock lock(m_mutex);
    if (!m_isLoadDone) {
        m_loadWaiters.push_back(std::move(callback));
        return;
    }
    const std::optional<QString> failure = m_loadFailure;
    lock.unlock();
    callback(failure);
}

bool PocketSphinxWorker::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_isLoadDone && !m_loadFailure;
}

void PocketSphinxWorker::submit(const std::shared_ptr<RecognitionJob>& job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_isStopping) {
            m_jobs.push_back(job);
            m_wake.notify_all();
            return;
        }
        job->isCancelled = true;
    }
    job->done(Failure(RecognitionError{RecognitionError::Kind::Cancelled,
                                       QStringLiteral("The speech recogniser was shut down")}));
}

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
    m_wake.notify_all();
}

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
    m_wake.notify_all();
}

void PocketSphinxWorker::cancel(RecognitionJob& job)
{
    {
        std::lock_guard lock(m_mutex);
        job.isCancelled = true;
        job.pending = {};
    }
    m_wake.notify_all();
}

void PocketSphinxWorker::setContextNames(const QStringList& names)
{
    {
        std::lock_guard lock(m_mutex);
        m_newContextNames = names;
    }
    m_wake.notify_all();
}

bool PocketSphinxWorker::isBetweenUtterances() const
{
    return m_jobs.empty() || !m_jobs.front()->isStarted;
}

void PocketSphinxWorker::run()
{
    QElapsedTimer timer;
    timer.start();
    auto decoder = PocketSphinxDecoder::create(m_model, m_tuning);
    std::vector<std::function<void(const std::optional<QString>&)>> waiters;
    std::optional<QString> failure;
    {
        std::lock_guard lock(m_mutex);
        m_isLoadDone = true;
        if (decoder.ok())
            m_decoder = std::move(decoder).value();
        else
            m_loadFailure = failure = decoder.error();
        waiters.swap(m_loadWaiters);
    }
    if (failure)
        qCWarning(lcASR) << "Speech model" << m_model.locale << "failed to load:" << *failure;
    else
        qCInfo(lcASR) << "Speech model" << m_model.locale << "loaded in" << timer.elapsed() << "ms";
    for (auto& waiter : waiters)
        waiter(failure);

    for (;;) {
        std::shared_ptr<RecognitionJob> job;
        std::vector<int16_t> audio;
        QStringList hints;
        bool isFinished = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] {
                if (m_isStopping || (m_newContextNames && isBetweenUtterances()))
                    return true;
                if (m_jobs.empty())
                    return false;
                const RecognitionJob& front = *m_jobs.front();
                return !front.isStarted || !front.pending.empty() || front.isFinished || front.isCancelled;
            });
            if (m_isStopping)
                break;
            if (m_newContextNames && isBetweenUtterances()) {
                const QStringList names = *std::exchange(m_newContextNames, std::nullopt);
                lock.unlock();
                // Rebuilding the search takes a moment: never while an utterance waits half-decoded.
                if (m_decoder && !m_decoder->setContextNames(names))
                    qCWarning(lcASR) << "The context words could not be used";
                continue;
            }
            job = m_jobs.front();
            if (job->isCancelled) {
                m_jobs.pop_front();
                lock.unlock();
                drop(*job);
                continue;
            }
            audio.swap(job->pending);
            hints = job->phraseHints;
            isFinished = job->isFinished;
            if (isFinished)
                m_jobs.pop_front();
        }
        serve(*job, std::move(audio), isFinished, hints);
    }

    std::vector<std::pair<std::shared_ptr<RecognitionJob>, bool>> left; // with "was cancelled"
    {
        std::lock_guard lock(m_mutex);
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
        job.isStarted = true;
        return;
    }
    if (!job.isStarted) {
        job.isStarted = true;
        if (!m_decoder->startUtterance()) {
            job.done(Failure(RecognitionError{RecognitionError::Kind::DecodingFailed,
                                              QStringLiteral("The speech decoder could not start an utterance")}));
            cancel(job);
            return;
        }
    }
    if (!audio.empty()) {
        // In slices, so that a cancelled utterance or the recogniser's end never waits
        // for a long recording to be decoded.
        for (size_t at = 0; at < audio.size(); at += kSliceSamples) {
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
    if (!isFinished)
        return;
    auto text = m_decoder->finishUtterance(hints);
    if (!text.ok()) {
        job.done(Failure(RecognitionError{RecognitionError::Kind::DecodingFailed, text.error()}));
        return;
    }
    job.done(text.value());
}

bool PocketSphinxWorker::isAbandoned(const RecognitionJob& job) const
{
    std::lock_guard lock(m_mutex);
    return job.isCancelled || m_isStopping;
}

void PocketSphinxWorker::drop(RecognitionJob& job)
{
    if (job.isStarted && m_decoder)
        m_decoder->abandonUtterance();
}

} // namespace zelvio
