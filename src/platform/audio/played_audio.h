#pragma once

#include "platform/audio/audio_format.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zelvio::audio {

// What the output played over the last few seconds, mono at the device rate, with the time
// each frame leaves the speaker (the device's reported latency counted), on the clock the
// backend also stamps its capture buffers with. The echo canceller takes its far end from
// here, and the capture learns when the last sound of the application has really finished.
//
// The output's thread appends; any other thread reads. Frames are numbered from the start of
// a run of continuous output; a gap, a jump in time or a new format starts a new run.
class PlayedAudio {
public:
    static constexpr double kKeptSeconds = 4.0;
    // Quieter samples count as silence.
    static constexpr float kAudible = 1e-4f;

    // `frames` interleaved frames of `format` whose first leaves the speaker at `playTime`
    // (seconds).
    void append(const float* interleaved, std::size_t frames, AudioFormat format, double playTime);
    // The output closed: nothing plays any more.
    void clear();

    struct Position {
        std::uint64_t run = 0; // changes when a new run starts
        double frame = 0;      // fractional frame number within the run
        double sampleRate = 0;
    };
    // Where the output is (or would be) at `time`; none while nothing has been appended.
    std::optional<Position> positionAt(double time) const;
    // The mono frames `from` on of run `run`; zeros where none are kept (or the run is over).
    void read(std::uint64_t run, std::int64_t from, std::span<float> into) const;
    // When the last audible frame appended finishes leaving the speaker; none before any.
    std::optional<double> lastSoundEnd() const;

private:
    void startRunLocked(AudioFormat format, double playTime);

    mutable std::mutex m_mutex;
    std::vector<float> m_ring; // frame n at n % size
    double m_rate = 0;
    std::uint64_t m_run = 0;
    bool m_hasRun = false;
    double m_runStart = 0;       // time of frame 0 of the run
    std::int64_t m_written = 0;  // frames of the run appended
    std::optional<double> m_lastSoundEnd;
};

} // namespace zelvio::audio
