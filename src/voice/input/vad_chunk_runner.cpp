#include "voice/input/vad_chunk_runner.h"

#include "core/queue_worker.h"

#include <QCoreApplication>

namespace zelvio {

// Worker thread only, except the context guard and the handler: both are fixed, and the guard
// is read on the main thread only (a QPointer is cleared there when its object goes).
struct VadChunkRunner::State {
    vad::VoiceActivityDetector detector;
    vad::VadStreamState stream;
    std::uint64_t generation = 0;
    QPointer<QObject> context;
    ResultHandler onResult;
};

VadChunkRunner::VadChunkRunner(std::shared_ptr<const vad::SileroVadModel> model, QObject* context, ResultHandler onResult)
    : m_state(std::make_shared<State>(State { vad::VoiceActivityDetector(std::move(model)), {}, 0, context, std::move(onResult) }))
    , m_worker(std::make_unique<QueueWorker>("zelvio-vad"))
{
}

VadChunkRunner::~VadChunkRunner() = default;

void VadChunkRunner::evaluate(std::vector<float> chunk, std::uint64_t generation, std::int64_t position)
{
    m_worker->post([state = m_state, chunk = std::move(chunk), generation, position] {
        ChunkOutcome outcome;
        outcome.generation = generation;
        outcome.endPosition = position + std::int64_t(chunk.size());
        outcome.skipped = generation < state->generation;
        if (!outcome.skipped) {
            auto result = state->detector.process(chunk, state->stream);
            if (result) {
                state->stream = result->state;
                for (const vad::VadChange& change : result->changes)
                    outcome.changes.push_back(vad::VadChange { change.event, position + change.sampleOffset });
            } else {
                outcome.error = result.error();
            }
        }
        // The application object outlives every runner; whether the context still exists is
        // asked on the main thread, where it is destroyed.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [state, outcome] {
            if (state->context && state->onResult)
                state->onResult(outcome);
        }, Qt::QueuedConnection);
    });
}

void VadChunkRunner::reset(std::uint64_t generation)
{
    m_worker->post([state = m_state, generation] {
        state->stream = {};
        state->generation = std::max(state->generation, generation);
    });
}

} // namespace zelvio
