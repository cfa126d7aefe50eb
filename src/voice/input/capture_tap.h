#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace zelvio {

class CaptureBufferPipeline;
class VadChunkRunner;
namespace audio {
struct AudioBuffer;
}

// The audio thread's side of the capture, held by the backend's buffer handler. For each device
// buffer it tells the main thread that audio came (the watchdog's sign of life), publishes the
// level when it moved, and unless paused feeds the pipeline and hands every whole detector chunk
// to the voice-activity runner.
//
// What it posts goes to `context` on the main thread; detach() clears the context under the same
// mutex the audio thread holds, so nothing is posted to a capture that is gone.
class CaptureTap {
public:
    struct Callbacks {
        std::function<void()> bufferSeen;            // main thread, once per device buffer
        std::function<void(float level)> levelMoved; // main thread, when the level changed enough
    };

    CaptureTap(std::shared_ptr<CaptureBufferPipeline> pipeline, QObject* context, Callbacks callbacks);

    // The function to give the backend: it holds the tap, never the capture.
    static std::function<void(const audio::AudioBuffer&)> bufferHandler(std::shared_ptr<CaptureTap> tap);

    // Main thread. Nothing is posted any more.
    void detach();
    // Main thread. The runner that judges the detector chunks, or none.
    void setRunner(std::shared_ptr<VadChunkRunner> runner);
    // Main thread. The level the main thread shows, so the audio thread posts only changes.
    void setPublishedLevel(float level) { m_publishedLevel = level; }
    std::uint64_t chunksCut() const { return m_chunksCut.load(); }

    // The level of one buffer's first channel, 0 to 1 (rms on a log scale).
    static float levelOf(const float* interleaved, std::size_t frames, int channels);

private:
    // Audio thread, with the mutex held and a context present.
    void process(const audio::AudioBuffer& buffer);

    std::mutex m_mutex;
    QObject* m_context;
    Callbacks m_callbacks;
    std::shared_ptr<CaptureBufferPipeline> m_pipeline;
    std::shared_ptr<VadChunkRunner> m_runner;
    std::atomic<float> m_publishedLevel { 0 };
    std::atomic<std::uint64_t> m_chunksCut { 0 };
};

} // namespace zelvio
