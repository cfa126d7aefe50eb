#pragma once

#include "platform/audio/audio_format.h"

#include <cstdint>
#include <vector>

namespace zelvio::audio {

// A block of interleaved float frames. Capture buffers carry the generation of the capture
// that produced them, so that buffers of an engine torn down by a restart can be told apart,
// and when their first frame reached the microphone, on the clock of the backend's
// PlayedAudio (negative: not known).
struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples;
    std::uint64_t generation = 0;
    double captureTime = -1;

    std::size_t frameCount() const { return format.channels > 0 ? samples.size() / std::size_t(format.channels) : 0; }
    double duration() const { return format.sampleRate > 0 ? double(frameCount()) / format.sampleRate : 0; }

    // The samples of one channel, de-interleaved.
    std::vector<float> channel(int index) const;
};

} // namespace zelvio::audio
