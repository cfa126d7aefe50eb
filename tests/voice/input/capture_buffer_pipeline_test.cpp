#include "platform/audio/audio_buffer.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "voice/input/capture_buffer_pipeline.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace zelvio;

namespace {

// Keeps what it is fed; the recogniser behind a stream is not what these tests look at.
class CollectingStream final : public RecognitionStream {
public:
    void feed(const float* samples, qsizetype count) override { fed.insert(fed.end(), samples, samples + count); }
    void setPhraseHints(const QStringList&) override { }
    void finish() override { }
    void cancel() override { }
    std::vector<float> fed;
};

// 16 kHz mono buffers numbered by their first sample, so order and identity are visible.
audio::AudioBuffer numbered(float first, std::size_t frames)
{
    audio::AudioBuffer buffer { audio::AudioFormat { 16000, 1 }, std::vector<float>(frames), 0 };
    std::iota(buffer.samples.begin(), buffer.samples.end(), first);
    return buffer;
}

} // namespace

TEST(CaptureBufferPipeline, CutsExactChunksAndKeepsTheRemainder)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, 5));
    pipeline.setFeedsDetector(true);

    auto first = pipeline.process(numbered(0, 6000));
    ASSERT_EQ(first.chunks.size(), 1u);
    EXPECT_EQ(first.chunks[0].front(), 0.0f);
    EXPECT_EQ(first.chunks[0].back(), 4095.0f);

    auto second = pipeline.process(numbered(6000, 2192)); // 1904 waiting + 2192 = one chunk
    ASSERT_EQ(second.chunks.size(), 1u);
    EXPECT_EQ(second.chunks[0].front(), 4096.0f);
    EXPECT_EQ(second.chunks[0].back(), 8191.0f);

    // A pause drops the remainder and moves to a new generation: old chunks are stale.
    pipeline.process(numbered(8192, 100));
    const auto generation = pipeline.clearChunks();
    auto third = pipeline.process(numbered(0, 4096));
    ASSERT_EQ(third.chunks.size(), 1u);
    EXPECT_EQ(third.generation, generation);
    EXPECT_EQ(third.chunks[0].front(), 0.0f);
}

TEST(CaptureBufferPipeline, SpeechStartFlushesTheNewestBuffersOldestFirstThenFollowsLive)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, 5));
    pipeline.setCollectsPreSpeech(true);
    for (int i = 0; i < 12; ++i)
        pipeline.process(numbered(float(i * 1000), 10));

    auto stream = std::make_shared<CollectingStream>();
    EXPECT_EQ(pipeline.beginUtterance(stream), 5);
    pipeline.process(numbered(99000, 10));
    ASSERT_EQ(stream->fed.size(), 60u);
    for (int buffer = 0; buffer < 5; ++buffer)
        EXPECT_EQ(stream->fed[std::size_t(buffer) * 10], float((7 + buffer) * 1000));
    EXPECT_EQ(stream->fed[50], 99000.0f);

    // After the input ends nothing more reaches the stream, and idle audio is not kept
    // until the next utterance is ready.
    EXPECT_EQ(pipeline.endUtterance(), stream);
    pipeline.process(numbered(5, 10));
    EXPECT_EQ(stream->fed.size(), 60u);
    EXPECT_EQ(pipeline.beginUtterance(stream), 0);
}

TEST(CaptureBufferPipeline, DeviceAudioReachesTheRecogniserAt16kHzMono)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 48000, 2 }, 5));
    pipeline.setFeedsDetector(true);
    auto stream = std::make_shared<CollectingStream>();
    pipeline.beginUtterance(stream);
    std::size_t chunks = 0;
    for (int i = 0; i < 30; ++i) {
        audio::AudioBuffer buffer { audio::AudioFormat { 48000, 2 }, std::vector<float>(4096 * 2, 0.25f), 0 };
        chunks += pipeline.process(buffer).chunks.size();
    }
    // 30 x 4096 frames at 48 kHz are 40960 samples at 16 kHz, less the filter's delay.
    EXPECT_NEAR(double(stream->fed.size()), 40960.0, 500.0);
    EXPECT_EQ(chunks, stream->fed.size() / 4096);
}
