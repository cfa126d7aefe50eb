/*
 * Builds noisy speech for tests and runs it through the enhancer: the background and utterance cut
 * from one mix go, in that order, through a single enhancer and dither, whose state carries over.
 */
#include "desk_audio.h"

#include "flite_speech.h"
#include "platform/audioprocessing/silence_dither.h"

namespace zelvio::test {

using audioprocessing::SpeechEnhancer;

RoomAudio inNoise(const std::vector<float>& clean, const std::vector<float>& noise, double snrDb, size_t backgroundSamples)
{
    std::vector<float> padded(backgroundSamples, 0.0f);
    padded.insert(padded.end(), clean.begin(), clean.end());
    padded = mixedWithNoise(padded, noise, snrDb);
    // Relies on the mix keeping its length: with 16000 background samples, the utterance starts at
    // index 16000.
    const auto split = padded.begin() + std::ptrdiff_t(backgroundSamples);
    return {std::vector<float>(padded.begin(), split), std::vector<float>(split, padded.end())};
}

std::vector<float> enhanced(const SpeechEnhancer::Config& config, const std::vector<float>& before,
                            const std::vector<float>& utterance)
{
    auto enhancer = SpeechEnhancer::create(config);
    // Without an enhancer the utterance comes back unchanged, not even dithered.
    if (!enhancer.ok())
        return utterance;
    // The capture dithers digital silence in front of the enhancer.
    audioprocessing::SilenceDither dither;
    std::vector<float> room = before;
    dither.apply(room);
    // The output is dropped; this call only brings the enhancer's state up to the utterance.
    enhancer.value()->process(room);
    std::vector<float> spoken = utterance;
    dither.apply(spoken);
    std::vector<float> out = enhancer.value()->process(spoken);
    // The last partial frame waits inside; pad it out so no sample is lost.
    const std::vector<float> rest = enhancer.value()->process(std::vector<float>(SpeechEnhancer::kFrameSamples, 0.0f));
    out.insert(out.end(), rest.begin(), rest.end());
    // Cuts off what the padding frame added beyond the utterance's length.
    out.resize(utterance.size());
    return out;
}

} // namespace zelvio::test
