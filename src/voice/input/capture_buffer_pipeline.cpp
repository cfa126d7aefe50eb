#include "voice/input/capture_buffer_pipeline.h"

#include "core/log_categories.h"
#include "platform/audio/audio_buffer.h"
#include "platform/audio/resampler.h"
#include "platform/speech/recognizer/recognition_stream.h"

namespace zelvio {

CaptureBufferPipeline::CaptureBufferPipeline() = default;
CaptureBufferPipeline::~CaptureBufferPipeline() = default;

bool CaptureBufferPipeline::start(audio::AudioFormat hardware, int maxPreSpeechBuffers)
{
    std::unique_ptr<audio::Resampler> resampler;
    const bool needsConversion = !(hardware.sampleRate == kRate && hardware.channels == 1);
    if (needsConversion) {
        auto made = audio::Resampler::create(hardware, kRate);
        if (!made) {
            qCWarning(lcAudioCapture, "Could not create the 16 kHz converter: %s", qPrintable(made.error().message));
            return false;
        }
        resampler = std::move(made).value();
    }
    std::lock_guard lock(m_mutex);
    m_resampler = std::move(resampler);
    m_needsConversion = needsConversion;
    m_maxPreSpeech = std::size_t(std::max(1, maxPreSpeechBuffers));
    m_preSpeech.clear();
    m_chunkBuffer.clear();
    m_isRunning = true;
    return true;
}

void CaptureBufferPipeline::reset()
{
    std::shared_ptr<RecognitionStream> stream;
    {
        std::lock_guard lock(m_mutex);
        m_resampler.reset();
        m_isRunning = false;
        m_collectsPreSpeech = false;
        m_preSpeech.clear();
        m_chunkBuffer.clear();
        ++m_generation;
        stream = std::move(m_stream);
    }
}

void CaptureBufferPipeline::setCollectsPreSpeech(bool collects)
{
    std::lock_guard lock(m_mutex);
    m_collectsPreSpeech = collects;
    if (!collects)
        m_preSpeech.clear();
}

int CaptureBufferPipeline::beginUtterance(std::shared_ptr<RecognitionStream> stream)
{
    std::lock_guard lock(m_mutex);
    int flushed = 0;
    if (stream) {
        for (const auto& samples : m_preSpeech) {
            stream->feed(samples.data(), qsizetype(samples.size()));
            ++flushed;
        }
    }
    m_preSpeech.clear();
    m_stream = std::move(stream);
    return flushed;
}

std::shared_ptr<RecognitionStream> CaptureBufferPipeline::endUtterance()
{
    std::lock_guard lock(m_mutex);
    m_collectsPreSpeech = false;
    m_preSpeech.clear();
    return std::move(m_stream);
}

void CaptureBufferPipeline::clearPreSpeech()
{
    std::lock_guard lock(m_mutex);
    m_preSpeech.clear();
}

std::uint64_t CaptureBufferPipeline::clearChunks()
{
    std::lock_guard lock(m_mutex);
    m_chunkBuffer.clear();
    return ++m_generation;
}

std::uint64_t CaptureBufferPipeline::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::vector<float> CaptureBufferPipeline::convertLocked(const audio::AudioBuffer& buffer)
{
    if (!m_needsConversion)
        return buffer.samples;
    if (!m_resampler || !(m_resampler->source() == buffer.format))
        return {};
    return m_resampler->process(buffer.samples);
}

CaptureBufferPipeline::Output CaptureBufferPipeline::process(const audio::AudioBuffer& buffer)
{
    Output output;
    if (m_isPaused)
        return output;
    std::lock_guard lock(m_mutex);
    output.generation = m_generation;
    if (!m_isRunning)
        return output;
    std::vector<float> samples = convertLocked(buffer);
    if (samples.empty())
        return output;

    if (m_stream) {
        m_stream->feed(samples.data(), qsizetype(samples.size()));
    } else if (m_collectsPreSpeech) {
        m_preSpeech.push_back(samples);
        while (m_preSpeech.size() > m_maxPreSpeech)
            m_preSpeech.pop_front();
    }

    if (!m_feedsDetector)
        return output;
    m_chunkBuffer.insert(m_chunkBuffer.end(), samples.begin(), samples.end());
    std::size_t taken = 0;
    while (m_chunkBuffer.size() - taken >= kChunkSamples) {
        output.chunks.emplace_back(m_chunkBuffer.begin() + std::ptrdiff_t(taken), m_chunkBuffer.begin() + std::ptrdiff_t(taken + kChunkSamples));
        taken += kChunkSamples;
    }
    m_chunkBuffer.erase(m_chunkBuffer.begin(), m_chunkBuffer.begin() + std::ptrdiff_t(taken));
    return output;
}

} // namespace zelvio
