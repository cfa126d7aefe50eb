#include "platform/audio/audio_file.h"
#include "platform/speech/vad/voice_activity_detector.h"
#include "test_support.h"
#include "voice/input/vad_chunk_runner.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

using namespace zelvio;

// A speech cut off at its longest length starts again at once: when both changes fall into one
// chunk, both must be reported, end first, or the utterance after the cut is lost.
TEST(VadChunkEvents, EndAndNewStartInOneChunkAreBothReportedInOrder)
{
    auto model = vad::SileroVadModel::loadInstalled();
    if (!model)
        GTEST_SKIP() << "no voice-activity model";
    auto file = audio::AudioFile::read(test::fixturePath(QStringLiteral("voice/yes.wav")));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file->format.sampleRate, 16000);

    vad::VadSegmentationConfig config;
    config.minSpeechSeconds = 0.03;  // one window starts speech
    config.maxSpeechSeconds = 0.1;   // and four windows end it
    const vad::VoiceActivityDetector detector(model.value(), config);
    vad::VadStreamState state;
    bool sawEndThenStart = false;
    std::vector<vad::VadEvent> all;
    const std::vector<float>& samples = file->samples;
    for (std::size_t at = 0; at + 4096 <= samples.size(); at += 4096) {
        auto result = detector.process(std::span<const float>(samples.data() + at, 4096), state);
        ASSERT_TRUE(result.ok());
        state = result->state;
        const auto& events = result->events;
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            sawEndThenStart |= events[i] == vad::VadEvent::SpeechEnd && events[i + 1] == vad::VadEvent::SpeechStart;
        if (!events.empty()) {
            EXPECT_EQ(result->event, events.back()) << "the single event stays the chunk's last change";
        }
        all.insert(all.end(), events.begin(), events.end());
    }
    EXPECT_TRUE(sawEndThenStart);
    // Over the whole stream starts and ends alternate, beginning with a start.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], i % 2 == 0 ? vad::VadEvent::SpeechStart : vad::VadEvent::SpeechEnd) << i;
}


// Results come back on the main thread while the context exists, and never once it is gone,
// including those already on their way when it went.
TEST(VadChunkRunner, ResultsReachTheContextOnlyWhileItExists)
{
    auto model = vad::SileroVadModel::loadInstalled();
    if (!model)
        GTEST_SKIP() << "no voice-activity model";
    auto context = std::make_unique<QObject>();
    int delivered = 0;
    int afterContextWent = 0;
    bool contextGone = false;
    auto runner = std::make_unique<VadChunkRunner>(model.value(), context.get(), [&](const VadChunkRunner::ChunkOutcome&) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++delivered;
        if (contextGone)
            ++afterContextWent;
    });
    runner->evaluate(std::vector<float>(4096, 0.0f), 0);
    ASSERT_TRUE(test::waitFor([&] { return delivered == 1; }));

    for (int i = 0; i < 8; ++i)
        runner->evaluate(std::vector<float>(4096, 0.0f), 0, 4096 * (i + 1));
    context.reset();
    contextGone = true;
    runner.reset(); // waits for the chunks still queued; their results are posted
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(afterContextWent, 0);
}
