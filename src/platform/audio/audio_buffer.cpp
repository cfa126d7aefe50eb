/*
 * Picks one channel out of interleaved samples.
 */
#include "platform/audio/audio_buffer.h"

namespace zelvio::audio {

std::vector<float> AudioBuffer::channel(int index) const
{
    std::vector<float> result;
    // A format without channels also ends here, with an empty result.
    if (index < 0 || index >= format.channels)
        return result;
    const std::size_t frames = frameCount();
    result.reserve(frames);
    // In stereo, index 1 reads samples 1, 3, 5 and so on.
    for (std::size_t frame = 0; frame < frames; ++frame)
        result.push_back(samples[frame * std::size_t(format.channels) + std::size_t(index)]);
    return result;
}

} // namespace zelvio::audio
