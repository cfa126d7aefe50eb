#include "platform/audioprocessing/silence_dither.h"

#include <cmath>

namespace zelvio::audioprocessing {

float SilenceDither::uniform()
{
    // xorshift32: cheap enough for the audio thread, and no allocation or lock.
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return float(m_state >> 8) * (1.0f / 16777216.0f);
}

void SilenceDither::apply(std::span<float> samples)
{
    for (float& sample : samples) {
        if (std::fabs(sample) < kStep)
            sample += (uniform() - uniform()) * kStep;
    }
}

} // namespace zelvio::audioprocessing
