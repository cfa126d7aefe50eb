/*
 * Plays an audio device with one thread that sleeps on a clock and, on waking, runs posted tasks,
 * hands over the input buffers now due, mixes the output frames now due and signals scripted
 * events. m_capture and m_output are replaced only on that thread, under m_mutex, by tasks that
 * the start and stop calls post. What is due follows from the time elapsed since a stream's start,
 * so a late wake catches up without drift. Tasks, handlers, completions and events run with the
 * mutex released, since they may call back into the class and the mutex is not recursive.
 */
#include "doubles/file_audio_backend.h"

#include "core/log_categories.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/audio_file_writer.h"
#include "platform/audio/started_promise.h"

#include <cmath>
#include <pthread.h>

namespace zelvio::audio {

namespace {

using Duration = AudioClock::Duration;
constexpr Duration kOutputStep = std::chrono::milliseconds(10);
constexpr std::size_t kRenderBlock = 4096;
// A device left running on real time must not fill the memory: keep the last ten minutes.
constexpr double kRecordedSeconds = 600;

// Counts the whole frames that fit in the elapsed nanoseconds; 10 ms at 48000 Hz gives 480. The
// small addition keeps a product that lands just under a whole number from losing a frame.
std::uint64_t framesAt(Duration elapsed, double rate)
{
    if (elapsed.count() <= 0)
        return 0;
    return std::uint64_t(std::floor(double(elapsed.count()) * rate / 1e9 + 1e-6));
}

// Rounds up so that framesAt() at the returned time already counts the frame. One frame at 48000
// Hz lasts 20833.3 ns: 20834 yields 1 frame, while 20833 would yield 0 and wake the thread too
// early.
Duration timeOf(std::uint64_t frames, double rate)
{
    return Duration(std::int64_t(std::ceil(double(frames) * 1e9 / rate - 1e-6)));
}

double secondsOf(Duration time)
{
    return double(time.count()) / 1e9;
}

} // namespace

struct FileAudioBackend::Capture {
    AudioBuffer input;
    std::size_t framesPerBuffer = 0;
    std::uint64_t generation = 0;
    Duration start {};
    // Frames handed over so far, including padding and silence, so it can pass the input's own
    // length.
    std::uint64_t delivered = 0;
    BufferHandler handler;
};

struct FileAudioBackend::Output {
    std::shared_ptr<OutputMixer> mixer;
    Duration start {};
    std::uint64_t rendered = 0;
    // Null when no path is set, or when opening or writing failed; the output then goes to memory
    // alone.
    std::unique_ptr<AudioFileWriter> file;
};

FileAudioBackend::FileAudioBackend(FileAudioBackendConfig config, QObject* parent)
    : MixingAudioBackend(parent)
    , m_config(std::move(config))
    , m_clock(m_config.clock ? m_config.clock : std::make_shared<SteadyAudioClock>())
    , m_inputPath(m_config.inputPath)
{
    // Started in the body, when the members that loop() uses are already constructed.
    m_thread = std::thread([this] { loop(); });
    pthread_setname_np(m_thread.native_handle(), "zelvio-filedev");
}

FileAudioBackend::~FileAudioBackend()
{
    // The stop tasks have to be queued before m_stopping is set, or the thread could leave with
    // the output file still open.
    stopCapture();
    stopOutput();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Releases a waitUntilCaughtUp() call, whose condition also accepts m_stopping.
    m_caughtUp.notify_all();
    m_clock->wake();
    m_thread.join();
}

void FileAudioBackend::postToAudioThread(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        markBehindLocked();
    }
    m_clock->wake();
}

QFuture<Result<CaptureStarted, AudioError>> FileAudioBackend::startCapture(int framesPerBuffer, BufferHandler onBuffer)
{
    using Outcome = Result<CaptureStarted, AudioError>;
    // A size of zero would keep the delivery loop from ever advancing.
    if (framesPerBuffer <= 0)
        return resolvedFuture<Outcome>(Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("no frames per buffer") } });
    // Taken on the calling thread, so a stop or newer start that follows at once outdates this one
    // before its task has run.
    const std::uint64_t generation = nextCaptureGeneration();
    auto promise = startedPromise<Outcome>();
    postToAudioThread([this, promise, generation, framesPerBuffer, onBuffer = std::move(onBuffer)]() mutable {
        const auto finish = [&](Outcome outcome) { fulfil(*promise, std::move(outcome)); };
        QString path;
        std::optional<AudioError> failure;
        {
            std::lock_guard lock(m_mutex);
            // The previous capture ends here, even when the new start then fails.
            m_capture.reset();
            path = m_inputPath;
            failure = m_captureFailure;
        }
        if (!isCurrentCapture(generation))
            return finish(Failure { AudioError { AudioError::Kind::Cancelled, QStringLiteral("capture stopped before it started") } });
        if (failure)
            return finish(Failure { *failure });
        if (path.isEmpty())
            return finish(Failure { AudioError { AudioError::Kind::NoMicrophone, QStringLiteral("no input device") } });
        auto input = AudioFile::read(path);
        if (!input)
            return finish(Failure { input.error() });

        auto capture = std::make_shared<Capture>();
        capture->input = std::move(input).value();
        capture->framesPerBuffer = std::size_t(framesPerBuffer);
        capture->generation = generation;
        // Read after the file has loaded, so loading time does not count as audio already due.
        capture->start = m_clock->now();
        capture->handler = std::move(onBuffer);
        const AudioFormat format = capture->input.format;
        {
            std::lock_guard lock(m_mutex);
            // Checked again because the file was read without the lock, and a stop may have come
            // meanwhile.
            if (isCurrentCapture(generation))
                m_capture = std::move(capture);
        }
        finish(CaptureStarted { format, generation });
    });
    return promise->future();
}

void FileAudioBackend::stopCapture()
{
    // Outdates the running capture at once, so delivery skips the handler even before the task
    // below has dropped the capture.
    nextCaptureGeneration();
    postToAudioThread([this] {
        std::lock_guard lock(m_mutex);
        m_capture.reset();
    });
}

QFuture<Result<OutputStarted, AudioError>> FileAudioBackend::startOutput()
{
    using Outcome = Result<OutputStarted, AudioError>;
    auto promise = startedPromise<Outcome>();
    postToAudioThread([this, promise] {
        Outcome outcome = Failure { AudioError { AudioError::Kind::NoOutputDevice, QStringLiteral("no output device") } };
        if (m_config.outputFormat.isValid()) {
            std::unique_lock lock(m_mutex);
            // Closes the previous output's file before the same path is opened again.
            if (m_output)
                finishOutputLocked(lock);
            auto output = std::make_shared<Output>();
            output->mixer = std::make_shared<OutputMixer>(m_config.outputFormat);
            output->start = m_clock->now();
            if (!m_config.outputPath.isEmpty()) {
                auto file = AudioFileWriter::create(m_config.outputPath, m_config.outputFormat);
                if (file)
                    output->file = std::move(file).value();
                else
                    qCWarning(lcAudioCapture, "Could not open the output file: %s", qPrintable(file.error().message));
            }
            m_output = std::move(output);
            setOutputRunning(true);
            outcome = OutputStarted { m_config.outputFormat, m_config.outputLatencySeconds };
        }
        fulfil(*promise, std::move(outcome));
    });
    return promise->future();
}

void FileAudioBackend::stopOutput()
{
    setOutputRunning(false);
    postToAudioThread([this] {
        std::unique_lock lock(m_mutex);
        finishOutputLocked(lock);
    });
}

// Expects the lock held and returns with it held, but releases it in between. m_output is emptied
// first, so runningMixer() gives null during that gap. Recorded samples stay available to
// takeRecordedOutput().
void FileAudioBackend::finishOutputLocked(std::unique_lock<std::mutex>& lock)
{
    std::shared_ptr<Output> output = std::move(m_output);
    if (!output)
        return;
    playedAudio()->clear();
    output->mixer->stopAll();
    lock.unlock();
    output->file.reset(); // completes the file
    OutputMixer::runCompletions(output->mixer->takeEnded());
    lock.lock();
}

std::shared_ptr<OutputMixer> FileAudioBackend::runningMixer() const
{
    std::lock_guard lock(m_mutex);
    return m_output ? m_output->mixer : nullptr;
}

void FileAudioBackend::wakeForEndedAudio()
{
    {
        // Marking the thread behind makes waitUntilCaughtUp() wait for another pass, which
        // collects the ended audio.
        std::lock_guard lock(m_mutex);
        markBehindLocked();
    }
    m_clock->wake();
}

QFuture<QList<AudioDevice>> FileAudioBackend::devices()
{
    QList<AudioDevice> list;
    std::lock_guard lock(m_mutex);
    const bool hasInput = !m_inputPath.isEmpty();
    const bool hasOutput = m_config.outputFormat.isValid();
    if (hasInput)
        list.append(AudioDevice { QStringLiteral("file: %1").arg(m_inputPath), 2, 0, 0, true, false });
    if (hasOutput)
        list.append(AudioDevice { QStringLiteral("file output"), 0, m_config.outputFormat.channels, m_config.outputFormat.sampleRate, false, true });
    return resolvedFuture(list);
}

void FileAudioBackend::setInputFile(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_inputPath = path;
}

void FileAudioBackend::failCaptureStarts(std::optional<AudioError> error)
{
    // Looked at when the start task runs, not when startCapture() is called; an empty optional
    // lets starts succeed again.
    std::lock_guard lock(m_mutex);
    m_captureFailure = std::move(error);
}

void FileAudioBackend::scheduleDeviceEvent(AudioClock::Duration at, AudioDeviceEvent event)
{
    {
        std::lock_guard lock(m_mutex);
        // `at` is a time on the clock, not a delay. A time already past fires in the next pass,
        // and events with equal times keep the order they were scheduled in.
        m_events.emplace(at, event);
        markBehindLocked();
    }
    m_clock->wake();
}

void FileAudioBackend::triggerDeviceEvent(AudioDeviceEvent event)
{
    postToAudioThread([this, event] { emitDeviceEvent(event); });
}

AudioBuffer FileAudioBackend::takeRecordedOutput()
{
    std::lock_guard lock(m_mutex);
    AudioBuffer buffer { m_config.outputFormat, std::move(m_recorded), 0 };
    // A moved-from vector has unspecified contents, so it is emptied explicitly for the next
    // recording.
    m_recorded.clear();
    return buffer;
}

// Must not be called on the device thread, which would then wait for its own sleep.
void FileAudioBackend::waitUntilCaughtUp()
{
    const Duration target = m_clock->now();
    std::unique_lock lock(m_mutex);
    // Asleep with nothing posted, and either awake since the target time or asleep until a
    // deadline after it: nothing more happens at the target time.
    m_caughtUp.wait(lock, [&] {
        // With output running and the thread asleep from 0 to 10 ms, moving the clock to 10 ms
        // fails both time tests until a pass at 10 ms has rendered and set m_caughtUpAt.
        return m_stopping
            || (m_isCaughtUp && m_tasks.empty() && (m_caughtUpAt >= target || m_caughtUpUntil > target));
    });
}

void FileAudioBackend::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Tasks first, also when stopping: the destructor's own stop tasks must still run.
        while (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        if (m_stopping)
            return;
        const Duration now = m_clock->now();
        deliverCaptureLocked(lock, now);
        renderOutputLocked(lock, now);
        while (!m_events.empty() && m_events.begin()->first <= now) {
            const AudioDeviceEvent event = m_events.begin()->second;
            // Removed before the lock is released, as an earlier event may be scheduled while this
            // one is signalled.
            m_events.erase(m_events.begin());
            lock.unlock();
            emitDeviceEvent(event);
            lock.lock();
        }
        // Work posted while the lock was released comes first; otherwise the thread would report
        // itself caught up too soon.
        if (m_stopping || !m_tasks.empty())
            continue;
        const Duration deadline = nextDeadlineLocked(now);
        m_isCaughtUp = true;
        m_caughtUpAt = now;
        m_caughtUpUntil = deadline;
        m_caughtUp.notify_all();
        lock.unlock();
        m_clock->waitUntil(deadline);
        lock.lock();
    }
}

// Delivers whole buffers only. With 160 frames per buffer at 16000 Hz, 25 ms make 400 frames due:
// two buffers go out and the third waits for 30 ms. The local shared pointer keeps the capture
// alive while the lock is released.
void FileAudioBackend::deliverCaptureLocked(std::unique_lock<std::mutex>& lock, Duration now)
{
    const std::shared_ptr<Capture> capture = m_capture;
    if (!capture)
        return;
    const AudioFormat format = capture->input.format;
    const std::size_t channels = std::size_t(format.channels);
    const std::uint64_t inputFrames = capture->input.frameCount();
    const std::uint64_t due = framesAt(now - capture->start, format.sampleRate);
    while (capture->delivered + capture->framesPerBuffer <= due) {
        if (capture->delivered >= inputFrames && m_config.afterEnd == FileAudioBackendConfig::AfterEnd::Stall)
            return;
        AudioBuffer buffer { format, std::vector<float>(capture->framesPerBuffer * channels, 0.0f), capture->generation };
        if (capture->delivered < inputFrames) {
            // The last piece may be shorter than a buffer and keeps zeros behind it: of 400 input
            // frames, the third buffer of 160 gets 80. This also holds for Stall, which takes
            // effect only afterwards.
            const std::uint64_t count = std::min<std::uint64_t>(capture->framesPerBuffer, inputFrames - capture->delivered);
            const auto first = capture->input.samples.begin() + std::ptrdiff_t(capture->delivered * channels);
            std::copy(first, first + std::ptrdiff_t(count * channels), buffer.samples.begin());
        }
        // The clock time of the buffer's first frame, derived from the frame count, so late
        // delivery does not shift it.
        buffer.captureTime = secondsOf(capture->start) + double(capture->delivered) / format.sampleRate;
        capture->delivered += capture->framesPerBuffer;
        lock.unlock();
        if (isCurrentCapture(buffer.generation))
            capture->handler(buffer);
        lock.lock();
        if (m_capture != capture || m_stopping)
            return;
    }
}

void FileAudioBackend::renderOutputLocked(std::unique_lock<std::mutex>& lock, Duration now)
{
    const std::shared_ptr<Output> output = m_output;
    if (!output)
        return;
    const AudioFormat format = output->mixer->format();
    const std::size_t channels = std::size_t(format.channels);
    const std::uint64_t due = framesAt(now - output->start, format.sampleRate);
    while (output->rendered < due) {
        // A jump of one second at 48000 Hz renders 11 blocks of 4096 frames and one of 2944.
        const std::size_t count = std::size_t(std::min<std::uint64_t>(kRenderBlock, due - output->rendered));
        const std::size_t start = m_recorded.size();
        m_recorded.resize(start + count * channels);
        output->mixer->render(m_recorded.data() + start, count);
        // Stamped with the time the block would be heard: after 480 frames at 48000 Hz and 0.02 s
        // latency, 0.03 s past the start.
        playedAudio()->append(m_recorded.data() + start, count, format,
                              secondsOf(output->start) + double(output->rendered) / format.sampleRate + m_config.outputLatencySeconds);
        output->rendered += count;
        if (output->file && !output->file->write(std::span<const float>(m_recorded.data() + start, count * channels))) {
            qCWarning(lcAudioCapture, "Could not write the output file");
            output->file.reset();
        }
    }
    const std::size_t limit = std::size_t(kRecordedSeconds * format.sampleRate) * channels;
    // Trims only once a further minute has piled up, because each erase moves ten minutes of
    // samples to the front.
    if (m_recorded.size() > limit + std::size_t(60 * format.sampleRate) * channels)
        m_recorded.erase(m_recorded.begin(), m_recorded.end() - std::ptrdiff_t(limit));
    const auto ended = output->mixer->takeEnded();
    if (ended.empty())
        return;
    lock.unlock();
    OutputMixer::runCompletions(ended);
    lock.lock();
}

Duration FileAudioBackend::nextDeadlineLocked(Duration now) const
{
    Duration deadline = Duration::max();
    if (m_capture) {
        const std::uint64_t next = m_capture->delivered + m_capture->framesPerBuffer;
        // A stalled capture sets no deadline. Its next buffer would soon lie in the past and never
        // be delivered, leaving the thread spinning.
        const bool stalled = m_config.afterEnd == FileAudioBackendConfig::AfterEnd::Stall && m_capture->delivered >= m_capture->input.frameCount();
        if (!stalled)
            deadline = std::min(deadline, m_capture->start + timeOf(next, m_capture->input.format.sampleRate));
    }
    // While output runs, the thread sleeps at most one step, even when the mixer is silent.
    if (m_output)
        deadline = std::min(deadline, now + kOutputStep);
    if (!m_events.empty())
        deadline = std::min(deadline, m_events.begin()->first);
    return deadline;
}

} // namespace zelvio::audio
