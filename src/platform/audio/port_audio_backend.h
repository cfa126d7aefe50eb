#pragma once

#include "platform/audio/mixing_audio_backend.h"
#include "core/queue_worker.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QFileSystemWatcher;

namespace zelvio::audio {

// The audio system through PortAudio (ALSA, or JACK where it runs). Every PortAudio call is
// made on one control thread. The device callbacks only copy samples into a ring or mix
// prepared output; a delivery thread cuts the capture into buffers, drops those of a capture
// that has been stopped, and runs playback completions.
//
// PortAudio lists devices once per initialisation, so every start that finds no stream open
// initialises it afresh and opens the default device of that moment. Changes are noticed by
// watching the sound-card device folder and the ALSA configuration files.
class PortAudioBackend final : public MixingAudioBackend {
    Q_OBJECT
public:
    explicit PortAudioBackend(QObject* parent = nullptr);
    ~PortAudioBackend() override;

    QFuture<Result<CaptureStarted, AudioError>> startCapture(int framesPerBuffer, BufferHandler onBuffer) override;
    void stopCapture() override;
    QFuture<Result<OutputStarted, AudioError>> startOutput() override;
    void stopOutput() override;
    QFuture<QList<AudioDevice>> devices() override;

    struct Capture;
    struct Output;
    void wakeDelivery();
    void streamEndedUnexpectedly();

protected:
    void postToAudioThread(std::function<void()> task) override;
    std::shared_ptr<OutputMixer> runningMixer() const override;
    void wakeForEndedAudio() override;

private:
    // Control thread only.
    std::optional<AudioError> refreshDeviceList();
    void closeCapture();
    void closeOutput();

    void deliveryLoop();
    void watchDeviceChanges();

    bool m_initialised = false; // control thread
    mutable std::mutex m_mutex;
    std::shared_ptr<Capture> m_capture;
    std::shared_ptr<Output> m_output;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_pending { false };
    std::atomic<bool> m_stopping { false };

    QFileSystemWatcher* m_watcher = nullptr;
    QueueWorker m_control { "zelvio-audio" };
    std::thread m_delivery;
};

} // namespace zelvio::audio
