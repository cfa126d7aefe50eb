#pragma once

#include "platform/audioprocessing/speech_enhancer.h"

#include <cstddef>
#include <vector>

namespace zelvio::test {

// An utterance with the room it is spoken in: the background heard before it, and the
// utterance itself.
struct RoomAudio {
    std::vector<float> background;
    std::vector<float> utterance;
};

// `clean` speech `snrDb` above `noise`, behind `backgroundSamples` of the same noise, so the
// noise before the speech has the level it has under it.
RoomAudio inNoise(const std::vector<float>& clean, const std::vector<float>& noise, double snrDb, size_t backgroundSamples);

// The audio as the capture hands it on with the enhancer on (digital silence dithered, then
// enhanced): the enhancer has been running
// for a while on the same background (`before`, the same noise or silence), as an open
// microphone's has. Only the utterance's part is returned, as long as it came.
std::vector<float> enhanced(const audioprocessing::SpeechEnhancer::Config& config, const std::vector<float>& before,
                            const std::vector<float>& utterance);

} // namespace zelvio::test
