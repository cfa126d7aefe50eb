#pragma once

#include "platform/audio/audio_format.h"
#include "platform/audioprocessing/silence_dither.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvio {

class RecognitionStream;
namespace audio {
class PlayedAudio;
class Resampler;
struct AudioBuffer;
}
namespace audioprocessing {
class EchoCanceller;
class SpeechEnhancer;
}

// The audio-thread half of the capture: turns each device buffer into 16 kHz mono, removes the
// echo of what the application played, routes it (digital silence dithered, then cleaned by the
// speech enhancer when it is on) to the utterance being recognised or into the pre-speech ring,
// and cuts the echo-free audio into detector chunks. Until the application's last sound has
// left the speaker, reached the microphone (the echo's delay the canceller measured) and died
// away there (the microphone's level back at the room's own), no new speech can start:
// nothing goes to the ring or the detector, and the canceller's residual is what an
// utterance under way hears.
//
// Every 16 kHz sample has a position: its index in the stream since the start of the
// recording. The detector's chunks carry theirs, so a speech start is a position, and the
// utterance begins exactly `leadIn` samples before it whatever the device's rate and buffer
// size. The main thread changes the routing; one mutex makes every buffer see
// one routing from start to end, so the audio of an utterance keeps its order: the ring
// flushed at the speech start comes before any buffer fed after it.
class CaptureBufferPipeline {
public:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kChunkSamples = 4096;
    static constexpr std::size_t kLongestHeldSamples = 20 * kRate;

    struct Output {
        std::vector<std::vector<float>> chunks; // whole detector chunks, in order
        std::uint64_t generation = 0;           // of the detection they belong to
        std::int64_t firstChunkPosition = 0;    // of chunks[0]'s first sample; the others follow on
    };

    struct Settings {
        std::size_t leadInSamples = 6400;    // audio in front of a speech start, at 16 kHz
        std::size_t deviceBufferFrames = 4096;
        bool enhancesSpeech = false;
        // What the output played, stamped on the clock of the capture buffers: the echo
        // canceller's far end and the end of the application's sound. None: no echo handling.
        std::shared_ptr<audio::PlayedAudio> played;
        // How long a room keeps sounding after the echo of the speaker's last sound has
        // arrived, at least; after that, until the microphone's level has fallen back to the
        // room's own, at most `longestEchoDecaySeconds` more.
        double echoDecaySeconds = 0.25;
        double longestEchoDecaySeconds = 4.0;
    };

    // Main thread: a new recording from a device of `hardware` format.
    bool start(audio::AudioFormat hardware, Settings settings);
    // Samples the ring keeps so that the lead-in of a start is still there when the start is
    // handled (see the definition for why).
    static std::size_t ringSamples(std::size_t leadInSamples, std::size_t deviceBufferSamples);
    // Main thread: drops the converter, the utterance, the ring and the chunk remainder.
    void reset();

    // Main thread. Whether idle audio is kept for the next utterance (a recogniser is ready).
    void setCollectsPreSpeech(bool collects);
    // The speech start at `speechStart` (a stream position; none: now): the ring from the
    // lead-in before it goes to `stream`, and every further buffer follows it. Returns how
    // many samples were flushed.
    std::size_t beginUtterance(std::shared_ptr<RecognitionStream> stream, std::optional<std::int64_t> speechStart = std::nullopt);
    // No more audio for the current utterance (its input ends); idle audio is not kept until
    // setCollectsPreSpeech(true) again.
    std::shared_ptr<RecognitionStream> endUtterance();
    // Drops the pre-speech ring.
    void clearPreSpeech();
    // Keeps the ring from the lead-in before `speechStart` (a stream position; none: now) on,
    // however long it grows, until the next utterance begins: a start heard while the last
    // utterance is still being finished begins only after that.
    void holdPreSpeech(std::optional<std::int64_t> speechStart);
    // Drops the samples not yet cut into a chunk and starts a new detection generation:
    // chunks already cut belong to the old one.
    std::uint64_t clearChunks();
    std::uint64_t generation() const;
    // The position of the next sample.
    std::int64_t position() const;
    // The position just after the last detector chunk cut.
    std::int64_t cutPosition() const;

    void setFeedsDetector(bool feeds) { m_feedsDetector = feeds; }
    void setPaused(bool paused) { m_isPaused = paused; }
    bool isPaused() const { return m_isPaused; }

    // Audio thread: one device buffer.
    Output process(const audio::AudioBuffer& buffer);

    CaptureBufferPipeline();
    ~CaptureBufferPipeline();

private:
    std::vector<float> convertLocked(const audio::AudioBuffer& buffer);
    // The played audio of the moments `buffer` was captured in, `count` 16 kHz samples.
    std::vector<float> playedDuringLocked(const audio::AudioBuffer& buffer, std::size_t count);
    // Whether `buffer` (`microphone` at 16 kHz) was captured before the application's last
    // sound died away in the room; keeps the room's own level meanwhile.
    bool isInEchoLocked(const audio::AudioBuffer& buffer, const std::vector<float>& microphone);
    void noteRoomLevelLocked(const std::vector<float>& frameLevels);

    mutable std::mutex m_mutex;
    std::unique_ptr<audio::Resampler> m_resampler;
    std::unique_ptr<audioprocessing::SpeechEnhancer> m_enhancer;
    audioprocessing::SilenceDither m_dither;
    std::unique_ptr<audioprocessing::EchoCanceller> m_canceller;
    std::shared_ptr<audio::PlayedAudio> m_played;
    double m_echoDecaySeconds = 0;
    // Reading the played audio along with the capture: the run and frame read up to, its
    // conversion to 16 kHz and what is converted but not yet used.
    std::uint64_t m_playedRun = 0;
    std::optional<double> m_playedCursor;
    double m_playedRate = 0;
    std::unique_ptr<audio::Resampler> m_playedResampler;
    std::deque<float> m_playedQueue;
    std::optional<double> m_echoDelay;
    double m_longestEchoDecaySeconds = 0;
    std::optional<float> m_roomLevel;         // the quiet room's level (rms of 20 ms)
    double m_roomLevelSeconds = 0;            // heard to learn it
    std::optional<double> m_quietSince;       // capture time the room fell quiet after a sound
    std::optional<float> m_echoLowest;        // the echo's faintest since it began to decay
    bool m_isEchoFading = false;              // the last buffer in echo came after its decay
    std::optional<double> m_diedAwaySoundEnd; // the last sound whose echo has died away
    bool m_needsConversion = false;
    bool m_isRunning = false;
    bool m_collectsPreSpeech = false;
    std::deque<float> m_preSpeech; // ends at m_heardPosition
    std::optional<std::int64_t> m_preSpeechHold; // the ring keeps its lead-in on
    std::size_t m_ringSamples = 0;
    std::size_t m_leadInSamples = 0;
    std::int64_t m_position = 0;      // of the microphone's next sample
    std::int64_t m_heardPosition = 0; // of the recogniser's next sample (the enhancer lags)
    std::shared_ptr<RecognitionStream> m_stream;
    std::vector<float> m_chunkBuffer;
    std::int64_t m_chunkPosition = 0; // of m_chunkBuffer's first sample
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_feedsDetector { false };
    std::atomic<bool> m_isPaused { false };
};

} // namespace zelvio
