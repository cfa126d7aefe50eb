/*
 * Connects PortAudio streams to the application, with a control thread to open and close them and
 * a delivery thread to call back into the application. Captured samples pass from the device
 * callback into a ring, from which the delivery thread cuts equal buffers for the capture's
 * handler. In playback the device callback has the mixer fill the output and then records what was
 * played and when. The open capture and output are shared pointers guarded by m_mutex, so a thread
 * that has copied one can finish with it after it is closed.
 */
#include "platform/audio/port_audio_backend.h"

#include "core/log_categories.h"
#include "platform/audio/sample_ring.h"
#include "platform/audio/started_promise.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <pthread.h>

namespace zelvio::audio {

namespace {

// Enough room for half a second of 8-channel audio at 192 kHz, or many 4096-frame buffers
// at ordinary rates, so that a slow consumer costs buffers only after a long stall.
constexpr std::size_t kRingBuffers = 32;
// Bounds the delay after a missed wake-up. With 480-frame buffers at 48 kHz the ring holds 32 x
// 480 = 15360 frames, or 0.32 s, so a 20 ms wait uses a small part of it.
constexpr auto kDeliveryPoll = std::chrono::milliseconds(20);
// How far the capture's frame count may run from the stream clock before it is set anew.
constexpr double kMaxClockDisagreement = 0.1;

QString errorText(PaError error) { return QString::fromUtf8(Pa_GetErrorText(error)); }

// "Device unavailable" and its kin mean that there is nothing to capture from.
bool meansNoDevice(PaError error)
{
    // An unusable channel count is treated like a missing device; other errors are reported as
    // DeviceFailed by the callers.
    return error == paDeviceUnavailable || error == paInvalidDevice || error == paInvalidChannelCount;
}

} // namespace

// One capture from opening to closing, shared by the control thread, the device callback and the
// delivery thread. The plain fields above the atomics are set before the stream starts and stay as
// they are, so the callback can read them without a lock.
struct PortAudioBackend::Capture {
    PortAudioBackend* owner = nullptr;
    PaStream* stream = nullptr;
    AudioFormat format;
    std::size_t framesPerBuffer = 0;
    std::uint64_t generation = 0;
    BufferHandler handler;
    std::unique_ptr<SampleRing> ring;
    // Set by the callback when a block finds no room; the delivery thread takes it and does the
    // logging, which has no place in a real-time callback.
    std::atomic<bool> overflowed { false };
    // Set before an intended close, so that captureFinished() can tell it from a stream that ended
    // by itself.
    std::atomic<bool> closing { false };
    // When the first frame of the capture reached the microphone, on PortAudio's stream
    // clock; frames written and delivered since.
    std::atomic<double> startTime { -1 };
    std::atomic<std::uint64_t> framesWritten { 0 };
    std::uint64_t framesDelivered = 0; // delivery thread
};

// One output stream with what its callback needs. As with Capture, the fields are filled in before
// the stream starts, and the callback gets a raw pointer, so the object must live until
// Pa_CloseStream() has returned.
struct PortAudioBackend::Output {
    PortAudioBackend* owner = nullptr;
    PaStream* stream = nullptr;
    std::shared_ptr<OutputMixer> mixer;
    std::shared_ptr<PlayedAudio> played;
    // Seconds, as PortAudio reports them for the open stream; also stands in for a missing play
    // time in outputCallback().
    double latency = 0;
    std::atomic<bool> closing { false };
};

namespace {

// Runs on PortAudio's thread. A block that does not fit in the ring is dropped whole and its
// frames are not counted. It alone writes startTime and framesWritten, so loading and storing them
// separately loses no update.
int captureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user)
{
    auto* capture = static_cast<PortAudioBackend::Capture*>(user);
    if (input) {
        if (capture->ring->write(static_cast<const float*>(input), frames * std::size_t(capture->format.channels))) {
            // Host APIs without timing report zero: then the callback's own time stands in.
            // Frames count the device's own clock, without the callbacks' jitter; the stream
            // clock takes over again only when the two part (an overrun, a stall).
            const double adc = time && time->inputBufferAdcTime > 0 ? time->inputBufferAdcTime : Pa_GetStreamTime(capture->stream);
            const std::uint64_t before = capture->framesWritten.load();
            const double start = capture->startTime.load();
            // The time this block should have by counting frames. With start 10.0 and 48000 frames
            // before it at 48 kHz, that is 11.0: a reported 11.03 leaves the start alone, while
            // 11.25 is more than 0.1 s off and moves the start to 10.25. A negative start marks
            // the first block, which sets it.
            const double counted = start + double(before) / capture->format.sampleRate;
            if (start < 0 || std::abs(adc - counted) > kMaxClockDisagreement)
                capture->startTime = adc - double(before) / capture->format.sampleRate;
            capture->framesWritten = before + frames;
        } else {
            capture->overflowed = true;
        }
    }
    capture->owner->wakeDelivery();
    return paContinue;
}

void captureFinished(void* user)
{
    auto* capture = static_cast<PortAudioBackend::Capture*>(user);
    if (!capture->closing)
        capture->owner->streamEndedUnexpectedly();
}

// Renders straight into the device's buffer, then gives the same samples to the play record.
// Sounds that ended only wake the delivery thread, so that their completions run there and not in
// the real-time callback; the stream itself keeps running.
int outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user)
{
    auto* out = static_cast<PortAudioBackend::Output*>(user);
    const bool ended = out->mixer->render(static_cast<float*>(output), frames);
    // Without a reported time, the first frame is taken to be heard one latency from now: stream
    // time 5.0 and latency 0.02 give 5.02.
    const double dac = time && time->outputBufferDacTime > 0 ? time->outputBufferDacTime : Pa_GetStreamTime(out->stream) + out->latency;
    out->played->append(static_cast<const float*>(output), frames, out->mixer->format(), dac);
    if (ended)
        out->owner->wakeDelivery();
    return paContinue;
}

void outputFinished(void* user)
{
    auto* output = static_cast<PortAudioBackend::Output*>(user);
    if (!output->closing)
        output->owner->streamEndedUnexpectedly();
}

} // namespace

PortAudioBackend::PortAudioBackend(QObject* parent)
    : MixingAudioBackend(parent)
{
    // Started in the constructor's body, when all the members that the loop uses have been
    // constructed.
    m_delivery = std::thread([this] { deliveryLoop(); });
    pthread_setname_np(m_delivery.native_handle(), "zelvio-capture");
    watchDeviceChanges();
}

PortAudioBackend::~PortAudioBackend()
{
    // Makes the running capture stale at once, so that buffers left in its ring are dropped during
    // the shutdown.
    nextCaptureGeneration();
    setOutputRunning(false);
    // The streams must be gone before the members are, because their callbacks hold raw pointers
    // that lead to this object and call wakeDelivery() on it. The delivery thread is still running
    // here and may hold its own reference to a capture or output.
    m_control.runAndWait([this] {
        closeCapture();
        closeOutput();
        if (m_initialised)
            Pa_Terminate();
        m_initialised = false;
    });
    // Set before the wake-up, so that the woken thread sees it; if the notification is missed, the
    // poll still ends the wait.
    m_stopping = true;
    wakeDelivery();
    m_delivery.join();
}

void PortAudioBackend::watchDeviceChanges()
{
    m_watcher = new QFileSystemWatcher(this);
    // Sound cards come and go as nodes in /dev/snd; the ALSA configuration decides what
    // "default" means.
    for (const QString& path : { QStringLiteral("/dev/snd"), QDir::homePath() + QStringLiteral("/.asoundrc"), QStringLiteral("/etc/asound.conf") }) {
        if (QFileInfo::exists(path))
            m_watcher->addPath(path);
    }
    const auto changed = [this] {
        qCInfo(lcAudioCapture, "Audio devices changed");
        emit devicesChanged();
        emit defaultInputDeviceChanged();
        emit defaultOutputDeviceChanged();
    };
    // The device folder reports through directoryChanged and the configuration files through
    // fileChanged, hence both connections.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
}

void PortAudioBackend::wakeDelivery()
{
    // Called from the real-time callback: no lock, so a wake-up can be missed; the delivery
    // thread looks again after a short poll in any case.
    m_pending = true;
    m_wake.notify_one();
}

void PortAudioBackend::streamEndedUnexpectedly()
{
    qCWarning(lcAudioCapture, "An audio stream ended on its own");
    // Called from a PortAudio callback, so the signal is queued to this object's thread. A slot
    // that ran right here could try to close the stream from inside its own callback.
    QMetaObject::invokeMethod(this, [this] { emit configurationChanged(); }, Qt::QueuedConnection);
}

// Returns an error, or nothing on success. Terminating PortAudio closes its open streams, so while
// a capture or output exists the present device list is kept; starting an output during a capture
// therefore uses the list the capture was opened with.
std::optional<AudioError> PortAudioBackend::refreshDeviceList()
{
    bool streamsOpen = false;
    {
        std::lock_guard lock(m_mutex);
        streamsOpen = m_capture || m_output;
    }
    if (m_initialised && streamsOpen)
        return std::nullopt;
    if (m_initialised)
        Pa_Terminate();
    // Cleared before the new attempt: if Pa_Initialize() fails, the next refresh and the
    // destructor must not call Pa_Terminate() without a matching initialisation.
    m_initialised = false;
    const PaError error = Pa_Initialize();
    if (error != paNoError)
        return AudioError { AudioError::Kind::DeviceFailed, QStringLiteral("audio system unavailable: %1").arg(errorText(error)) };
    m_initialised = true;
    return std::nullopt;
}

QFuture<Result<CaptureStarted, AudioError>> PortAudioBackend::startCapture(int framesPerBuffer, BufferHandler onBuffer)
{
    using Outcome = Result<CaptureStarted, AudioError>;
    auto promise = startedPromise<Outcome>();
    // Taken on the caller's thread, before the task is queued. A stopCapture() or another
    // startCapture() that comes before the task runs makes this number stale, and the task then
    // reports Cancelled without opening the device.
    const std::uint64_t generation = nextCaptureGeneration();
    m_control.post([this, promise, generation, framesPerBuffer, onBuffer = std::move(onBuffer)]() mutable {
        closeCapture();
        if (!isCurrentCapture(generation))
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::Cancelled, QStringLiteral("capture stopped before it started") } });
        if (framesPerBuffer <= 0)
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("no frames per buffer") } });
        if (auto failed = refreshDeviceList())
            return fulfil<Outcome>(*promise, Failure { *failed });

        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice)
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::NoMicrophone, QStringLiteral("no input device") } });
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        // Devices that offer many channels (ALSA's plug devices report 128) are opened in
        // stereo at most: a microphone carries its signal in the first channels.
        const AudioFormat format { info ? info->defaultSampleRate : 0, info ? std::min(info->maxInputChannels, 2) : 0 };
        // A null info gives a format of zero rate and zero channels, which has to be turned away
        // here because info is dereferenced below.
        if (!format.isValid())
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("input device reports %1").arg(format.description()) } });

        auto capture = std::make_shared<Capture>();
        capture->owner = this;
        capture->format = format;
        capture->framesPerBuffer = std::size_t(framesPerBuffer);
        capture->generation = generation;
        capture->handler = std::move(onBuffer);
        // The ring counts samples, not frames: 1024 frames in stereo need 1024 x 2 x 32 = 65536
        // samples, about 0.68 s at 48 kHz.
        capture->ring = std::make_unique<SampleRing>(capture->framesPerBuffer * std::size_t(format.channels) * kRingBuffers);

        const PaStreamParameters parameters { device, format.channels, paFloat32, info->defaultHighInputLatency, nullptr };
        PaError error = Pa_OpenStream(&capture->stream, &parameters, nullptr, format.sampleRate, unsigned(framesPerBuffer), paNoFlag,
                                      captureCallback, capture.get());
        // The capture has not been put in m_capture yet, so on failure it simply goes away with
        // this task and there is no stream to close.
        if (error != paNoError) {
            const auto kind = meansNoDevice(error) ? AudioError::Kind::NoMicrophone : AudioError::Kind::DeviceFailed;
            return fulfil<Outcome>(*promise, Failure { AudioError { kind, QStringLiteral("cannot open the microphone: %1").arg(errorText(error)) } });
        }
        // PortAudio accepts this callback only while the stream is stopped, so it belongs between
        // opening and starting.
        Pa_SetStreamFinishedCallback(capture->stream, captureFinished);
        {
            // Published before the start, so that the delivery thread can find the first block and
            // closeCapture() can clean up if the start fails.
            std::lock_guard lock(m_mutex);
            m_capture = capture;
        }
        error = Pa_StartStream(capture->stream);
        if (error != paNoError) {
            closeCapture();
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::DeviceFailed, QStringLiteral("cannot start the microphone: %1").arg(errorText(error)) } });
        }
        qCDebug(lcAudioCapture, "Capture opened: %s", qPrintable(format.description()));
        fulfil<Outcome>(*promise, CaptureStarted { format, generation });
    });
    return promise->future();
}

// The new generation takes effect at once: the delivery thread drops what is left in the ring even
// if the control thread closes the stream later. A handler call already under way still finishes.
void PortAudioBackend::stopCapture()
{
    nextCaptureGeneration();
    m_control.post([this] { closeCapture(); });
}

void PortAudioBackend::closeCapture()
{
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(m_mutex);
        // The lock covers the exchange alone, since stopping a stream can take time and the
        // delivery thread needs the mutex. The local pointer keeps the Capture alive until no
        // callback can use it.
        capture = std::exchange(m_capture, nullptr);
    }
    if (!capture)
        return;
    // Must precede the abort, which triggers the finished callback; otherwise this close would be
    // announced as a configuration change.
    capture->closing = true;
    Pa_AbortStream(capture->stream);
    Pa_CloseStream(capture->stream);
}

QFuture<Result<OutputStarted, AudioError>> PortAudioBackend::startOutput()
{
    using Outcome = Result<OutputStarted, AudioError>;
    auto promise = startedPromise<Outcome>();
    m_control.post([this, promise] {
        closeOutput();
        if (auto failed = refreshDeviceList())
            return fulfil<Outcome>(*promise, Failure { *failed });
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice)
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::NoOutputDevice, QStringLiteral("no output device") } });
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const AudioFormat format { info ? info->defaultSampleRate : 0, info ? std::min(info->maxOutputChannels, 2) : 0 };
        if (!format.isValid())
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::InvalidFormat, QStringLiteral("output device reports %1").arg(format.description()) } });

        auto output = std::make_shared<Output>();
        output->owner = this;
        // The mixer takes the device's own format, so that its output needs no further conversion
        // in the callback.
        output->mixer = std::make_shared<OutputMixer>(format);
        output->played = playedAudio();
        const PaStreamParameters parameters { device, format.channels, paFloat32, info->defaultLowOutputLatency, nullptr };
        // The frame count is left to PortAudio and may differ from one callback to the next. With
        // paClipOff, PortAudio does not clip samples outside -1 to 1.
        PaError error = Pa_OpenStream(&output->stream, nullptr, &parameters, format.sampleRate, paFramesPerBufferUnspecified, paClipOff,
                                      outputCallback, output.get());
        if (error != paNoError) {
            const auto kind = meansNoDevice(error) ? AudioError::Kind::NoOutputDevice : AudioError::Kind::DeviceFailed;
            return fulfil<Outcome>(*promise, Failure { AudioError { kind, QStringLiteral("cannot open the output: %1").arg(errorText(error)) } });
        }
        Pa_SetStreamFinishedCallback(output->stream, outputFinished);
        const PaStreamInfo* streamInfo = Pa_GetStreamInfo(output->stream);
        // Has to be set before the start, because the callback reads it without a lock.
        output->latency = streamInfo ? streamInfo->outputLatency : 0.0;
        {
            std::lock_guard lock(m_mutex);
            m_output = output;
        }
        error = Pa_StartStream(output->stream);
        if (error != paNoError) {
            closeOutput();
            return fulfil<Outcome>(*promise, Failure { AudioError { AudioError::Kind::DeviceFailed, QStringLiteral("cannot start the output: %1").arg(errorText(error)) } });
        }
        setOutputRunning(true);
        fulfil<Outcome>(*promise, OutputStarted { format, output->latency });
    });
    return promise->future();
}

void PortAudioBackend::stopOutput()
{
    setOutputRunning(false);
    m_control.post([this] { closeOutput(); });
}

void PortAudioBackend::closeOutput()
{
    std::shared_ptr<Output> output;
    {
        std::lock_guard lock(m_mutex);
        output = std::exchange(m_output, nullptr);
    }
    if (!output)
        return;
    output->closing = true;
    Pa_AbortStream(output->stream);
    Pa_CloseStream(output->stream);
    // Cleared after the stream is closed, when the callback can no longer append to the record.
    output->played->clear();
    output->mixer->stopAll();
    // Completions are run here because m_output is already null: later passes of the delivery loop
    // will not see this mixer.
    OutputMixer::runCompletions(output->mixer->takeEnded());
}

void PortAudioBackend::postToAudioThread(std::function<void()> task)
{
    m_control.post(std::move(task));
}

// Null while no output is open. The shared pointer keeps the mixer valid for the caller even if
// the output closes meanwhile.
std::shared_ptr<OutputMixer> PortAudioBackend::runningMixer() const
{
    std::lock_guard lock(m_mutex);
    return m_output ? m_output->mixer : nullptr;
}

void PortAudioBackend::wakeForEndedAudio()
{
    wakeDelivery();
}

QFuture<QList<AudioDevice>> PortAudioBackend::devices()
{
    auto promise = startedPromise<QList<AudioDevice>>();
    m_control.post([this, promise] {
        QList<AudioDevice> list;
        // A failed refresh gives an empty list, as the future's type has no room for an error.
        if (refreshDeviceList())
            return fulfil(*promise, list);
        const PaDeviceIndex defaultInput = Pa_GetDefaultInputDevice();
        const PaDeviceIndex defaultOutput = Pa_GetDefaultOutputDevice();
        // Pa_GetDeviceCount() returns a negative error code on failure, which ends the loop before
        // its first pass.
        for (PaDeviceIndex index = 0; index < Pa_GetDeviceCount(); ++index) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (!info)
                continue;
            list.append(AudioDevice { QString::fromUtf8(info->name), info->maxInputChannels, info->maxOutputChannels,
                                      info->defaultSampleRate, index == defaultInput, index == defaultOutput });
        }
        fulfil(*promise, list);
    });
    return promise->future();
}

void PortAudioBackend::deliveryLoop()
{
    std::vector<float> samples;
    bool warnedOverflow = false;
    while (!m_stopping) {
        {
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, kDeliveryPoll, [this] { return m_pending.load() || m_stopping.load(); });
            // Cleared before the rings are looked at, so that a block arriving during this pass
            // sets it again and brings another pass.
            m_pending = false;
        }
        std::shared_ptr<Capture> capture;
        std::shared_ptr<Output> output;
        {
            // Copies the pointers and lets go of the mutex, so that handlers and completions run
            // without it and may call back into the backend.
            std::lock_guard lock(m_mutex);
            capture = m_capture;
            output = m_output;
        }
        if (capture) {
            const std::size_t count = capture->framesPerBuffer * std::size_t(capture->format.channels);
            samples.resize(count);
            // Takes whole buffers only; a remainder waits in the ring for the next block. Device
            // blocks and delivered buffers can thus differ in size.
            while (capture->ring->read(samples.data(), count)) {
                // Checked for each buffer, as the capture may be stopped while a backlog is being
                // delivered.
                if (!isCurrentCapture(capture->generation))
                    break;
                const double start = capture->startTime.load();
                // Time of the buffer's first frame: with start 10.0, 48 kHz and 480-frame buffers,
                // the third has 960 frames before it and gets 10.02. It is -1 while no start time
                // is known.
                const double time = start >= 0 ? start + double(capture->framesDelivered) / capture->format.sampleRate : -1;
                capture->framesDelivered += capture->framesPerBuffer;
                capture->handler(AudioBuffer { capture->format, samples, capture->generation, time });
            }
            // The exchange comes first so that the flag is cleared even after the one warning that
            // the loop gives.
            if (capture->overflowed.exchange(false) && !warnedOverflow) {
                warnedOverflow = true;
                qCWarning(lcAudioCapture, "Captured audio was dropped: its consumer fell behind");
            }
        }
        if (output)
            OutputMixer::runCompletions(output->mixer->takeEnded());
    }
}

} // namespace zelvio::audio
