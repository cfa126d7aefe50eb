#pragma once

#include "platform/audio/audio_backend.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zelvio::audio {

// The output bookkeeping every device backend shares: whether the output runs, playing on
// and stopping the players of its mixer, and refusing audio while it is closed. A backend
// says where its work runs, which mixer is current and how its completion thread is woken.
class MixingAudioBackend : public AudioBackend {
    Q_OBJECT
public:
    using AudioBackend::AudioBackend;

    bool isOutputRunning() const final;
    void play(OutputPlayer player, std::vector<float> mono, double sampleRate, float volume, bool interrupt,
              Completion completion) final;
    void stopPlayer(OutputPlayer player) final;

protected:
    void setOutputRunning(bool running) { m_outputRunning = running; }

    // Runs `task` later on the backend's own thread, in order with its other work. The
    // conversion of played audio to the device rate runs there, not on the caller's thread.
    virtual void postToAudioThread(std::function<void()> task) = 0;
    // The mixer of the open output; null while there is none. Any thread.
    virtual std::shared_ptr<OutputMixer> runningMixer() const = 0;
    // A player was stopped: the thread that runs playback completions should look again.
    virtual void wakeForEndedAudio() = 0;

private:
    std::atomic<bool> m_outputRunning { false };
};

} // namespace zelvio::audio
