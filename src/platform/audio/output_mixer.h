#pragma once

#include "core/result.h"
#include "platform/audio/audio_error.h"
#include "platform/audio/audio_format.h"

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace zelvio::audio {

// The players that share the output: feedback tones and synthesised speech sound together,
// each with its own queue and volume.
enum class OutputPlayer { Tone, Speech };

// Mixes the players' queued mono buffers into the output device's format. Buffers are
// converted to the device rate when they are scheduled, so the audio thread only adds
// samples. Scheduling and stopping may come from any thread.
class OutputMixer {
public:
    // Called once per scheduled buffer: true when it was played to its end, false when a stop
    // or an interrupting buffer discarded it.
    using Completion = std::function<void(bool playedToEnd)>;
    struct Ended {
        Completion completion;
        bool playedToEnd;
    };

    explicit OutputMixer(AudioFormat device);
    AudioFormat format() const { return m_format; }

    // Queues `mono` (at `sampleRate`) on `player` behind what it already plays, or, with
    // `interrupt`, in place of it. The volume applies to the player from now on.
    Result<Ok, AudioError> schedule(OutputPlayer player, std::span<const float> mono, double sampleRate, float volume,
                                    bool interrupt, Completion completion);
    // Silences the player at once; its queued buffers end as not played.
    void stop(OutputPlayer player);
    void stopAll();

    // Writes the next `frames` frames of the mix (interleaved) to `out`; true when a buffer
    // ended in them. Audio thread.
    bool render(float* out, std::size_t frames);
    // The buffers that ended since the last call, oldest first; their completions are the
    // caller's to run, away from the audio thread.
    std::vector<Ended> takeEnded();
    // Runs the completions of `ended` in order; off the audio thread.
    static void runCompletions(const std::vector<Ended>& ended);
    bool hasQueuedAudio() const;

private:
    struct Scheduled {
        std::vector<float> samples; // at the device rate
        std::size_t position = 0;
        Completion completion;
    };
    struct Player {
        std::deque<Scheduled> queue;
        float volume = 1.0f;
    };
    void discardLocked(Player& player);

    const AudioFormat m_format;
    mutable std::mutex m_mutex;
    std::array<Player, 2> m_players;
    std::vector<Ended> m_ended;
};

} // namespace zelvio::audio
