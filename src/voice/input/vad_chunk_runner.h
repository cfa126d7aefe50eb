#pragma once

#include "platform/speech/vad/voice_activity_detector.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zelvio {

class QueueWorker;

// Runs the voice-activity detector on a thread of its own, one 4096-sample chunk at a time in
// the order they were handed over, carrying the stream state from chunk to chunk. Each
// result comes back to the main thread, and is dropped once `context` is gone.
class VadChunkRunner {
public:
    struct ChunkOutcome {
        std::uint64_t generation = 0;
        // In the order they happened within the chunk, each placed at its stream position.
        std::vector<vad::VadChange> changes;
        std::optional<QString> error;
        bool skipped = false; // cut before the last reset: not judged
        std::int64_t endPosition = 0; // the stream position just after the chunk
    };
    using ResultHandler = std::function<void(const ChunkOutcome&)>;

    VadChunkRunner(std::shared_ptr<const vad::SileroVadModel> model, QObject* context, ResultHandler onResult);
    ~VadChunkRunner(); // waits for the chunk being evaluated

    // Any thread. A chunk of an older generation than the last reset is skipped. `position`
    // is the stream position of the chunk's first sample.
    void evaluate(std::vector<float> chunk, std::uint64_t generation, std::int64_t position = 0);
    // Main thread: a fresh stream state for the chunks of `generation` on.
    void reset(std::uint64_t generation);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QueueWorker> m_worker;
};

} // namespace zelvio
