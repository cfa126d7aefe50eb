#pragma once

#include "platform/audio/audio_format.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvio {

class RecognitionStream;
namespace audio {
class Resampler;
struct AudioBuffer;
}

// The audio-thread half of the capture: turns each device buffer into 16 kHz mono, routes
// it to the utterance being recognised or into the pre-speech ring, and cuts the stream into
// detector chunks. The main thread changes the routing; one mutex makes every buffer see
// one routing from start to end, so the audio of an utterance keeps its order: the ring
// flushed at the speech start comes before any buffer fed after it.
class CaptureBufferPipeline {
public:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kChunkSamples = 4096;

    struct Output {
        std::vector<std::vector<float>> chunks; // whole detector chunks, in order
        std::uint64_t generation = 0;           // of the detection they belong to
    };

    // Main thread: a new recording from a device of `hardware` format. The ring keeps
    // `maxPreSpeechBuffers` device buffers.
    bool start(audio::AudioFormat hardware, int maxPreSpeechBuffers);
    // Main thread: drops the converter, the utterance, the ring and the chunk remainder.
    void reset();

    // Main thread. Whether idle audio is kept for the next utterance (a recogniser is ready).
    void setCollectsPreSpeech(bool collects);
    // The speech start: the ring goes to `stream` (oldest first) and every further buffer
    // follows it. Returns how many buffers were flushed.
    int beginUtterance(std::shared_ptr<RecognitionStream> stream);
    // No more audio for the current utterance (its input ends); idle audio is not kept until
    // setCollectsPreSpeech(true) again.
    std::shared_ptr<RecognitionStream> endUtterance();
    // Drops the pre-speech ring.
    void clearPreSpeech();
    // Drops the samples not yet cut into a chunk and starts a new detection generation:
    // chunks already cut belong to the old one.
    std::uint64_t clearChunks();
    std::uint64_t generation() const;

    void setFeedsDetector(bool feeds) { m_feedsDetector = feeds; }
    void setPaused(bool paused) { m_isPaused = paused; }
    bool isPaused() const { return m_isPaused; }

    // Audio thread: one device buffer.
    Output process(const audio::AudioBuffer& buffer);

    CaptureBufferPipeline();
    ~CaptureBufferPipeline();

private:
    std::vector<float> convertLocked(const audio::AudioBuffer& buffer);

    mutable std::mutex m_mutex;
    std::unique_ptr<audio::Resampler> m_resampler;
    bool m_needsConversion = false;
    bool m_isRunning = false;
    bool m_collectsPreSpeech = false;
    std::deque<std::vector<float>> m_preSpeech;
    std::size_t m_maxPreSpeech = 10;
    std::shared_ptr<RecognitionStream> m_stream;
    std::vector<float> m_chunkBuffer;
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_feedsDetector { false };
    std::atomic<bool> m_isPaused { false };
};

} // namespace zelvio
