/*
 * Passes playback on to the current mixer while the output runs. play() refuses at once on the
 * caller's thread or schedules on the audio thread; stopPlayer() goes to the mixer directly.
 */
#include "platform/audio/mixing_audio_backend.h"

namespace zelvio::audio {

bool MixingAudioBackend::isOutputRunning() const
{
    return m_outputRunning;
}

void MixingAudioBackend::play(OutputPlayer player, std::vector<float> mono, double sampleRate, float volume,
                              bool interrupt, Completion completion)
{
    if (!m_outputRunning) {
        if (completion)
            completion(false);
        return;
    }
    postToAudioThread([this, player, mono = std::move(mono), sampleRate, volume, interrupt, completion]() mutable {
        // The output may have closed since the task was posted, so the mixer is looked up only
        // now.
        const std::shared_ptr<OutputMixer> mixer = runningMixer();
        if (!mixer || !mixer->schedule(player, mono, sampleRate, volume, interrupt, completion)) {
            if (completion)
                completion(false);
        }
    });
}

void MixingAudioBackend::stopPlayer(OutputPlayer player)
{
    const std::shared_ptr<OutputMixer> mixer = runningMixer();
    if (!mixer)
        return;
    mixer->stop(player);
    // stop() only lists the discarded buffers as ended; their completions wait for the thread
    // woken here.
    wakeForEndedAudio();
}

} // namespace zelvio::audio
