#pragma once

#include "core/result.h"
#include "platform/audio/audio_buffer.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/output_mixer.h"
#include "platform/audio/played_audio.h"

#include <QFuture>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace zelvio::audio {

struct CaptureStarted {
    AudioFormat format;        // the device's own format, in which buffers arrive
    std::uint64_t generation;  // the tag of every buffer of this capture
};

struct OutputStarted {
    AudioFormat format;
    double latencySeconds = 0; // from a buffer handed to the device to its sound
};

// The audio system as the voice services see it: one capture from the default input device,
// one output to the default output device with two mixed players, the device list and
// notifications of changes. Implemented on PortAudio and, for tests and recorded audio, on
// files.
//
// Threads: the calls may come from any thread and never block on the audio system; results
// arrive through futures. Capture buffers and playback completions arrive on the backend's
// own audio thread, one at a time and in order; hop to your own thread from there. The
// notifications are Qt signals (queued to receivers on other threads).
class AudioBackend : public QObject {
    Q_OBJECT
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using Completion = OutputMixer::Completion;

    explicit AudioBackend(QObject* parent = nullptr);
    ~AudioBackend() override;

    // Opens the default input device in its own format and starts delivering buffers of
    // exactly `framesPerBuffer` frames to `onBuffer`. A capture that runs already is closed
    // first. Without any input device it fails with AudioError::Kind::NoMicrophone.
    virtual QFuture<Result<CaptureStarted, AudioError>> startCapture(int framesPerBuffer, BufferHandler onBuffer) = 0;
    // From the moment this returns, no further buffer of the capture reaches its handler
    // (one being handled may finish); the device closes in the background.
    virtual void stopCapture() = 0;

    // Opens the default output device. Fails with AudioError::Kind::NoOutputDevice without one.
    virtual QFuture<Result<OutputStarted, AudioError>> startOutput() = 0;
    // Closes the output; queued audio ends as not played.
    virtual void stopOutput() = 0;
    virtual bool isOutputRunning() const = 0;

    // Plays mono float audio on a player of the running output (see OutputMixer::schedule).
    // Without a running output, or when the audio cannot be converted, the completion runs at
    // once, on the calling thread, with false.
    virtual void play(OutputPlayer player, std::vector<float> mono, double sampleRate, float volume, bool interrupt,
                      Completion completion) = 0;
    virtual void stopPlayer(OutputPlayer player) = 0;

    virtual QFuture<QList<AudioDevice>> devices() = 0;

    // What the output has played, stamped on the clock the capture buffers carry.
    std::shared_ptr<PlayedAudio> playedAudio() const { return m_playedAudio; }

signals:
    void defaultInputDeviceChanged();
    void defaultOutputDeviceChanged();
    void devicesChanged();
    void configurationChanged();

protected:
    void emitDeviceEvent(AudioDeviceEvent event);

    // Every start and stop of the capture moves the generation on; a buffer whose tag is not
    // the current generation belongs to an engine that is being torn down and is dropped.
    std::uint64_t nextCaptureGeneration() { return ++m_captureGeneration; }
    bool isCurrentCapture(std::uint64_t generation) const { return generation == m_captureGeneration.load(); }

private:
    std::atomic<std::uint64_t> m_captureGeneration { 0 };
    const std::shared_ptr<PlayedAudio> m_playedAudio = std::make_shared<PlayedAudio>();
};

} // namespace zelvio::audio
