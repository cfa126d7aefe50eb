#pragma once

#include "platform/audio/audio_clock.h"
#include "platform/audio/mixing_audio_backend.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvio::audio {

struct FileAudioBackendConfig {
    // What happens when the capture has delivered the whole input file.
    enum class AfterEnd {
        Silence, // buffers of zeros follow, as from a quiet microphone
        Stall,   // no further buffer arrives, as from a device that hangs
    };

    QString inputPath;                      // the microphone; empty: there is none
    AfterEnd afterEnd = AfterEnd::Silence;
    AudioFormat outputFormat { 48000, 2 };  // the output device; an invalid format: there is none
    double outputLatencySeconds = 0.02;
    QString outputPath;                     // a WAV file written with the output when it stops
    std::shared_ptr<AudioClock> clock;      // null: real time
};

// An audio device made of files, paced by a clock: the capture delivers an audio file in its
// own rate and channel count as exact buffers, the output mixes into memory (and a WAV file),
// and device changes and failures are scripted. Tests drive it with a ManualAudioClock; with
// real time it feeds recorded audio to the voice pipeline as a microphone would.
class FileAudioBackend final : public MixingAudioBackend {
    Q_OBJECT
public:
    explicit FileAudioBackend(FileAudioBackendConfig config, QObject* parent = nullptr);
    ~FileAudioBackend() override;

    QFuture<Result<CaptureStarted, AudioError>> startCapture(int framesPerBuffer, BufferHandler onBuffer) override;
    void stopCapture() override;
    QFuture<Result<OutputStarted, AudioError>> startOutput() override;
    void stopOutput() override;
    QFuture<QList<AudioDevice>> devices() override;

    // The script.
    void setInputFile(const QString& path);                   // the microphone from the next start on
    void failCaptureStarts(std::optional<AudioError> error);  // starts fail with it until cleared
    void scheduleDeviceEvent(AudioClock::Duration at, AudioDeviceEvent event);
    void triggerDeviceEvent(AudioDeviceEvent event);          // signalled on the device thread

    // Everything the output has produced since the last call, in the output format.
    AudioBuffer takeRecordedOutput();
    // Blocks until the device thread has run every task posted so far and has delivered,
    // mixed, completed and signalled everything that is due at the clock's present time.
    // A test that moves a ManualAudioClock calls this next, so what it then looks at never
    // depends on whether the device thread has had its turn yet.
    void waitUntilCaughtUp();
    AudioClock& clock() const { return *m_clock; }

protected:
    void postToAudioThread(std::function<void()> task) override;
    std::shared_ptr<OutputMixer> runningMixer() const override;
    void wakeForEndedAudio() override;

private:
    struct Capture;
    struct Output;
    void loop();
    void deliverCaptureLocked(std::unique_lock<std::mutex>& lock, AudioClock::Duration now);
    void renderOutputLocked(std::unique_lock<std::mutex>& lock, AudioClock::Duration now);
    AudioClock::Duration nextDeadlineLocked(AudioClock::Duration now) const;
    void finishOutputLocked(std::unique_lock<std::mutex>& lock);
    void markBehindLocked() { m_isCaughtUp = false; }

    const FileAudioBackendConfig m_config;
    const std::shared_ptr<AudioClock> m_clock;

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    QString m_inputPath;
    std::optional<AudioError> m_captureFailure;
    std::multimap<AudioClock::Duration, AudioDeviceEvent> m_events;
    std::shared_ptr<Capture> m_capture;
    std::shared_ptr<Output> m_output;
    std::vector<float> m_recorded;
    // Where the device thread last went to sleep: everything due before `m_caughtUpUntil` is
    // done, unless work arrived since (`m_isCaughtUp` false).
    bool m_isCaughtUp = false;
    AudioClock::Duration m_caughtUpAt {};
    AudioClock::Duration m_caughtUpUntil {};
    std::condition_variable m_caughtUp;
    std::thread m_thread;
};

} // namespace zelvio::audio
