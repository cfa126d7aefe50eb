/*
 * Takes device buffers, reports their loudness to a context object and passes the detector chunks
 * cut by the pipeline to a runner. The handler holds the tap's mutex for a whole buffer, so
 * detach() and setRunner() take effect between buffers. Callbacks are queued calls: they run later
 * in the context's thread, outside that lock.
 */
#include "voice/input/capture_tap.h"

#include "core/log_categories.h"
#include "platform/audio/audio_buffer.h"
#include "voice/input/capture_buffer_pipeline.h"
#include "voice/input/vad_chunk_runner.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zelvio {

CaptureTap::CaptureTap(std::shared_ptr<CaptureBufferPipeline> pipeline, QObject* context, Callbacks callbacks)
    : m_context(context)
    , m_callbacks(std::move(callbacks))
    , m_pipeline(std::move(pipeline))
{
}

std::function<void(const audio::AudioBuffer&)> CaptureTap::bufferHandler(std::shared_ptr<CaptureTap> tap)
{
    // Shared, so copies of the returned std::function carry on one count.
    auto counter = std::make_shared<std::int64_t>(0);
    return [tap = std::move(tap), counter](const audio::AudioBuffer& buffer) {
        const std::int64_t count = ++*counter;
        if (count < 4 || count % 100 == 0)
            qCDebug(lcAudioCapture, "TAP CALLBACK #%lld - frames: %zu", static_cast<long long>(count), buffer.frameCount());
        std::lock_guard lock(tap->m_mutex);
        if (!tap->m_context)
            return;
        CaptureTap* self = tap.get();
        QMetaObject::invokeMethod(tap->m_context, [self] { self->m_callbacks.bufferSeen(); }, Qt::QueuedConnection);
        tap->process(buffer);
    };
}

void CaptureTap::detach()
{
    // Waits for a buffer in progress. Later buffers return before they reach the pipeline, but
    // calls already queued can still arrive.
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
    m_runner.reset();
}

void CaptureTap::setRunner(std::shared_ptr<VadChunkRunner> runner)
{
    std::lock_guard lock(m_mutex);
    m_runner = std::move(runner);
}

float CaptureTap::levelOf(const float* interleaved, std::size_t frames, int channels)
{
    if (frames == 0 || channels <= 0)
        return 0;
    // Measures the first channel only, stepping over the samples of the others.
    float sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float s = interleaved[i * std::size_t(channels)];
        sum += s * s;
    }
    const float rms = std::sqrt(sum / float(frames));
    // Negated so that a NaN gives 0 too. Above this floor the scale is logarithmic: an rms of 0.01
    // gives (-2 + 4) * 0.25 = 0.5, and full scale gives 1.
    if (!(rms > 0.0001f))
        return 0;
    return std::clamp((std::log10(rms) + 4.0f) * 0.25f, 0.0f, 1.0f);
}

void CaptureTap::process(const audio::AudioBuffer& buffer)
{
    const std::size_t frames = buffer.frameCount();
    if (frames == 0)
        return;
    static std::atomic<std::int64_t> processed { 0 };
    const std::int64_t count = ++processed;
    if (count % 100 == 1)
        qCDebug(lcAudioCapture, "processAudioBuffer #%lld, frames=%zu", static_cast<long long>(count), frames);

    const float level = levelOf(buffer.samples.data(), frames, buffer.format.channels);
    const float published = m_publishedLevel;
    const bool paused = m_pipeline->isPaused();
    std::optional<float> toPublish;
    // Compared with the last level posted, not the last buffer's, so a slow drift is reported once
    // it adds up to more than 0.05. A pause posts a single 0.
    if (!paused && std::fabs(level - published) > 0.05f)
        toPublish = level;
    else if (paused && published > 0)
        toPublish = 0.0f;
    if (toPublish) {
        m_publishedLevel = *toPublish; // no second post for the same change
        // The context keeps the tap alive while it exists: a queued call outlives neither.
        QMetaObject::invokeMethod(m_context, [this, value = *toPublish] { m_callbacks.levelMoved(value); }, Qt::QueuedConnection);
    }
    // The pipeline hears every buffer: while paused it routes nothing, but its echo
    // canceller keeps learning from what plays.
    CaptureBufferPipeline::Output output = m_pipeline->process(buffer);
    if (paused || output.chunks.empty() || !m_runner)
        return;
    m_chunksCut += output.chunks.size();
    std::int64_t position = output.firstChunkPosition;
    for (auto& chunk : output.chunks) {
        // Chunks follow on without gaps: after a first one at 8192, the next gets 12288.
        m_runner->evaluate(std::move(chunk), output.generation, position);
        position += std::int64_t(CaptureBufferPipeline::kChunkSamples);
    }
}

} // namespace zelvio
