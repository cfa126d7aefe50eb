#include "platform/audio/audio_buffer.h"
#include "platform/audio/played_audio.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "voice/input/capture_buffer_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

CaptureBufferPipeline::Settings settingsOf(std::size_t leadIn, std::size_t deviceFrames)
{
    CaptureBufferPipeline::Settings settings;
    settings.leadInSamples = leadIn;
    settings.deviceBufferFrames = deviceFrames;
    return settings;
}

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
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, {}));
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

TEST(CaptureBufferPipeline, SpeechStartFlushesTheLeadInBeforeItThenFollowsLive)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settingsOf(1600, 1000)));
    pipeline.setCollectsPreSpeech(true);
    for (int i = 0; i < 12; ++i)
        pipeline.process(numbered(float(i * 1000), 1000)); // sample values are their positions
    ASSERT_EQ(pipeline.position(), 12000);

    // Speech began at 11000: the 1600 samples before it lead in, then what came after it.
    auto stream = std::make_shared<CollectingStream>();
    EXPECT_EQ(pipeline.beginUtterance(stream, 11000), 2600u);
    pipeline.process(numbered(12000, 10));
    ASSERT_EQ(stream->fed.size(), 2610u);
    for (std::size_t i = 0; i < stream->fed.size(); ++i)
        ASSERT_EQ(stream->fed[i], float(9400 + i)) << i;

    // After the input ends nothing more reaches the stream, and idle audio is not kept
    // until the next utterance is ready.
    EXPECT_EQ(pipeline.endUtterance(), stream);
    pipeline.process(numbered(5, 10));
    EXPECT_EQ(stream->fed.size(), 2610u);
    EXPECT_EQ(pipeline.beginUtterance(stream, 12010), 0u);
}

// The recogniser's lead-in is the configured padding in 16 kHz samples whatever the device
// gives: its rate, its channels, its buffer size. The detector's chunks and the ring share one
// timeline, so the lead-in ends exactly where the detector placed the start.
TEST(CaptureBufferPipeline, LeadInIsThePaddingBeforeTheStartAtAnyRateAndBufferSize)
{
    struct Case {
        audio::AudioFormat format;
        std::size_t frames;
    };
    const Case cases[] = {
        { { 16000, 1 }, 4096 },
        { { 48000, 2 }, 4096 },
        { { 48000, 1 }, 1023 },
        { { 44100, 1 }, 777 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.format.sampleRate << " Hz x" << testCase.format.channels << ", " << testCase.frames);
        constexpr std::size_t kLeadIn = 6400; // 0.4 s
        CaptureBufferPipeline pipeline;
        ASSERT_TRUE(pipeline.start(testCase.format, settingsOf(kLeadIn, testCase.frames)));
        pipeline.setCollectsPreSpeech(true);
        pipeline.setFeedsDetector(true);

        std::vector<float> detectorStream; // every chunk, in order, from position 0
        std::size_t sample = 0;
        const auto deliver = [&](double seconds) {
            const auto buffers = std::size_t(seconds * testCase.format.sampleRate / double(testCase.frames));
            for (std::size_t b = 0; b < buffers; ++b) {
                audio::AudioBuffer buffer { testCase.format, {}, 0 };
                for (std::size_t f = 0; f < testCase.frames; ++f, ++sample) {
                    const float value = 0.5f * std::sin(float(sample) * 0.01f) * std::sin(float(sample) * 0.0003f);
                    for (int c = 0; c < testCase.format.channels; ++c)
                        buffer.samples.push_back(value);
                }
                auto output = pipeline.process(buffer);
                std::int64_t position = output.firstChunkPosition;
                for (const auto& chunk : output.chunks) {
                    ASSERT_EQ(position, std::int64_t(detectorStream.size()));
                    detectorStream.insert(detectorStream.end(), chunk.begin(), chunk.end());
                    position += 4096;
                }
            }
        };
        deliver(3.0);
        // The detector placed a start inside the last chunk but one; the main thread handles it
        // after a further chunk and a few device buffers have come.
        const std::int64_t start = std::int64_t(detectorStream.size()) - 4096 - 1000;
        deliver(0.3);
        const std::int64_t now = pipeline.position();
        auto stream = std::make_shared<CollectingStream>();
        const std::size_t flushed = pipeline.beginUtterance(stream, start);
        EXPECT_EQ(flushed, std::size_t(now - (start - std::int64_t(kLeadIn))));
        ASSERT_EQ(stream->fed.size(), flushed);
        // The same samples the detector saw at those positions (the recogniser's faintest
        // ones dithered; neighbouring samples differ by a hundred times more).
        const auto from = std::size_t(start) - kLeadIn;
        for (std::size_t i = 0; i < flushed && from + i < detectorStream.size(); ++i)
            ASSERT_NEAR(stream->fed[i], detectorStream[from + i], 2.0f / 32768.0f) << "lead-in sample " << i;
    }
}

// A detector running late on a loaded machine confirms speech well over a second after it
// began; the start it places is still led in by the whole padding, so the first word stays.
TEST(CaptureBufferPipeline, AStartConfirmedLateStillGetsItsWholeLeadIn)
{
    constexpr std::size_t kLeadIn = 6400; // the default 0.4 s
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settingsOf(kLeadIn, 4096)));
    pipeline.setCollectsPreSpeech(true);
    for (int i = 0; i < 80; ++i)
        pipeline.process(numbered(float(i * 1000), 1000));
    for (const double late : { 0.9, 1.4, 1.9 }) {
        SCOPED_TRACE(late);
        const std::int64_t start = pipeline.position() - std::int64_t(late * 16000);
        auto stream = std::make_shared<CollectingStream>();
        EXPECT_EQ(pipeline.beginUtterance(stream, start), std::size_t(pipeline.position() - start) + kLeadIn);
        ASSERT_FALSE(stream->fed.empty());
        EXPECT_EQ(stream->fed.front(), float(start - std::int64_t(kLeadIn)));
        pipeline.endUtterance();
        pipeline.setCollectsPreSpeech(true);
        for (int i = 0; i < 80; ++i)
            pipeline.process(numbered(float(pipeline.position()), 1000));
    }
}

// A start handled so late that the ring no longer reaches back to its lead-in gives the
// whole ring: the newest audio, never a gap.
TEST(CaptureBufferPipeline, LateStartGetsTheWholeRing)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settingsOf(1600, 1000)));
    pipeline.setCollectsPreSpeech(true);
    for (int i = 0; i < 60; ++i)
        pipeline.process(numbered(float(i * 1000), 1000));
    const std::size_t ring = CaptureBufferPipeline::ringSamples(1600, 1000);
    ASSERT_LT(ring, 60000u);
    auto stream = std::make_shared<CollectingStream>();
    EXPECT_EQ(pipeline.beginUtterance(stream, 1000), ring);
    EXPECT_EQ(stream->fed.front(), float(60000 - ring));
    EXPECT_EQ(stream->fed.back(), 59999.0f);
}

TEST(CaptureBufferPipeline, DeviceAudioReachesTheRecogniserAt16kHzMono)
{
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 48000, 2 }, {}));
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

// A muted device or a file hands over exact zeros; the recogniser (and the enhancer in front
// of it) do worse on those than on the faintest noise. What they are handed has no stretch of
// digital silence, while audio above one 16-bit step passes as it came.
TEST(CaptureBufferPipeline, DigitalSilenceReachesTheRecogniserAsTheFaintestNoise)
{
    struct Case {
        audio::AudioFormat format;
        bool enhancesSpeech;
    };
    const Case cases[] = {
        { { 16000, 1 }, false },
        { { 48000, 2 }, false },
        { { 16000, 1 }, true },
        { { 44100, 1 }, true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.format.sampleRate << " Hz x" << testCase.format.channels
                                        << (testCase.enhancesSpeech ? ", enhanced" : ""));
        CaptureBufferPipeline::Settings settings = settingsOf(1600, 4096);
        settings.enhancesSpeech = testCase.enhancesSpeech;
        CaptureBufferPipeline pipeline;
        ASSERT_TRUE(pipeline.start(testCase.format, settings));
        pipeline.setFeedsDetector(true);
        auto stream = std::make_shared<CollectingStream>();
        pipeline.beginUtterance(stream);
        std::vector<float> detected;
        for (int i = 0; i < 12; ++i) {
            audio::AudioBuffer buffer { testCase.format, std::vector<float>(4096 * std::size_t(testCase.format.channels), 0.0f), 0 };
            for (const auto& chunk : pipeline.process(buffer).chunks)
                detected.insert(detected.end(), chunk.begin(), chunk.end());
        }
        ASSERT_GT(stream->fed.size(), 16000u);
        const auto zeros = std::size_t(std::count(stream->fed.begin(), stream->fed.end(), 0.0f));
        EXPECT_LT(zeros, stream->fed.size() / 100) << "exact zeros reach the recogniser";
        const float loudest = *std::max_element(stream->fed.begin(), stream->fed.end(),
                                                [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_LE(std::fabs(loudest), 2.0f / 32768.0f) << "the noise stays within two 16-bit steps";
        // The detector hears the device's own audio.
        EXPECT_EQ(std::size_t(std::count(detected.begin(), detected.end(), 0.0f)), detected.size());
    }

    // Audio above one step is handed on untouched.
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, {}));
    auto stream = std::make_shared<CollectingStream>();
    pipeline.beginUtterance(stream);
    const audio::AudioBuffer buffer = numbered(1, 4096);
    pipeline.process(buffer);
    EXPECT_EQ(stream->fed, buffer.samples);
}

// The application's sound leaves the speaker late (the device's reported latency) and the room
// keeps it sounding a while: until both have passed, no new speech can start. The detector
// gets nothing and nothing is kept for a lead-in; after it, both carry on as usual.
TEST(CaptureBufferPipeline, NothingStartsUntilTheAppsLastSoundHasLeftTheSpeakerAndDiedAway)
{
    auto played = std::make_shared<audio::PlayedAudio>();
    CaptureBufferPipeline::Settings settings = settingsOf(1600, 1600);
    settings.played = played;
    settings.echoDecaySeconds = 0.25;
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settings));
    pipeline.setFeedsDetector(true);
    pipeline.setCollectsPreSpeech(true);

    // A tone mixed from 0 to 0.5 s on an output that reports 0.2 s of latency, then silence:
    // the sound lasts until 0.7 s, its room until 0.95 s.
    std::vector<float> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    played->append(tone.data(), tone.size(), audio::AudioFormat { 16000, 1 }, 0.2);
    const std::vector<float> silence(40000, 0.0f);
    played->append(silence.data(), silence.size(), audio::AudioFormat { 16000, 1 }, 0.7);

    // The microphone: 0.1 s buffers of quiet noise from 0 to 2 s.
    std::uint32_t seed = 1;
    std::optional<std::int64_t> firstPositionAfter;
    std::vector<std::int64_t> chunkStarts;
    for (int i = 0; i < 20; ++i) {
        audio::AudioBuffer buffer { audio::AudioFormat { 16000, 1 }, std::vector<float>(1600), 0, 0.1 * i };
        for (float& sample : buffer.samples) {
            seed = seed * 1664525u + 1013904223u;
            sample = 0.01f * (float(seed >> 8) / float(1u << 24) - 0.5f);
        }
        const bool afterTheRoom = buffer.captureTime >= 0.95;
        if (afterTheRoom && !firstPositionAfter)
            firstPositionAfter = pipeline.position();
        const auto output = pipeline.process(buffer);
        if (!afterTheRoom) {
            EXPECT_TRUE(output.chunks.empty()) << "a chunk from the buffer at " << buffer.captureTime << " s";
        }
        for (std::size_t c = 0; c < output.chunks.size(); ++c)
            chunkStarts.push_back(output.firstChunkPosition + std::int64_t(c * CaptureBufferPipeline::kChunkSamples));
    }
    ASSERT_TRUE(firstPositionAfter.has_value());
    ASSERT_GE(chunkStarts.size(), 2u) << "the detector hears the microphone again";
    EXPECT_EQ(chunkStarts.front(), *firstPositionAfter);

    // A start now gets a lead-in from after the room had gone quiet only.
    auto stream = std::make_shared<CollectingStream>();
    const std::size_t flushed = pipeline.beginUtterance(stream);
    EXPECT_GT(flushed, 0u);
    EXPECT_LE(std::int64_t(flushed), pipeline.position() - *firstPositionAfter);
}

// In a long, bare room the application's last sound goes on sounding for seconds after it
// left the speaker: the microphone is deaf to it until its level has fallen back to the
// room's own, however long that takes, and hears again at once after that. A user who
// speaks into the fading echo is heard at once.
TEST(CaptureBufferPipeline, AReverberationIsWaitedOutUntilTheRoomIsBackToItsOwnLevel)
{
    for (const std::optional<double> userSpeaks : { std::optional<double>(), std::optional<double>(2.2) }) {
    SCOPED_TRACE(userSpeaks ? "the user speaks into the echo" : "nobody speaks");
    auto played = std::make_shared<audio::PlayedAudio>();
    CaptureBufferPipeline::Settings settings = settingsOf(1600, 1600);
    settings.played = played;
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settings));
    pipeline.setFeedsDetector(true);
    pipeline.setCollectsPreSpeech(true);

    // The room hums at about -70 dBFS. A sound plays from 1.0 to 1.5 s; the room's echo of it
    // falls 60 dB in 3 s, to within 6 dB of the hum about 1.8 s after the sound ended.
    const double soundStart = 1.0;
    const double soundEnd = 1.5;
    const double decay = 3.0 / std::log(1000.0); // amplitude falls by e every this long
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) - 0.5f;
    };
    std::optional<double> firstHeard;
    for (int i = 0; i < 50; ++i) {
        const double time = 0.1 * i;
        if (i == 8) { // mixed a little ahead of the speaker
            std::vector<float> sound(std::size_t((soundEnd - soundStart) * 16000), 0.3f);
            played->append(sound.data(), sound.size(), audio::AudioFormat { 16000, 1 }, soundStart);
        }
        audio::AudioBuffer buffer { audio::AudioFormat { 16000, 1 }, std::vector<float>(1600), 0, time };
        for (std::size_t n = 0; n < buffer.samples.size(); ++n) {
            const double t = time + double(n) / 16000;
            const double echo = t < soundStart ? 0.0 : t < soundEnd ? 0.1 : 0.1 * std::exp(-(t - soundEnd) / decay);
            const double voice = userSpeaks && t >= *userSpeaks && t < *userSpeaks + 0.5 ? 0.1 : 0.0;
            buffer.samples[n] = 0.001f * noise() + float(echo) * noise() + float(voice) * noise();
        }
        const auto output = pipeline.process(buffer);
        if (!output.chunks.empty() && !firstHeard && time > soundStart)
            firstHeard = double(output.firstChunkPosition) / 16000;
        if (userSpeaks && time >= *userSpeaks + 0.3) {
            // The detector places the start where the words began: they are led in by the
            // echo's faint tail, not cut at the moment they rose over it.
            auto stream = std::make_shared<CollectingStream>();
            const auto start = std::int64_t(*userSpeaks * 16000);
            EXPECT_EQ(pipeline.beginUtterance(stream, start), std::size_t(pipeline.position() - start + 1600));
            break;
        }
    }
    ASSERT_TRUE(firstHeard.has_value()) << "the microphone never heard again";
    if (userSpeaks) {
        EXPECT_LE(*firstHeard, *userSpeaks) << "the user's words into the echo were not heard";
        EXPECT_GE(*firstHeard, soundEnd + 0.5) << "the detector heard the room's echo of the application";
        continue;
    }
    // 1.5 s after the sound its echo is still 10 dB above the hum.
    EXPECT_GE(*firstHeard, soundEnd + 1.5) << "the detector heard the room's echo of the application";
    EXPECT_LE(*firstHeard, soundEnd + 2.3) << "the detector stayed deaf long after the echo had died away";
    }
}

// Sound stamped far ahead of the capture means the two devices' clocks disagree: the
// microphone is not made deaf until then.
TEST(CaptureBufferPipeline, SoundStampedOnAnotherClockNeverDeafensTheMicrophone)
{
    auto played = std::make_shared<audio::PlayedAudio>();
    CaptureBufferPipeline::Settings settings = settingsOf(1600, 1600);
    settings.played = played;
    CaptureBufferPipeline pipeline;
    ASSERT_TRUE(pipeline.start(audio::AudioFormat { 16000, 1 }, settings));
    pipeline.setFeedsDetector(true);
    const std::vector<float> tone(1600, 0.3f);
    played->append(tone.data(), tone.size(), audio::AudioFormat { 16000, 1 }, 86400.0);
    std::size_t chunks = 0;
    for (int i = 0; i < 10; ++i) {
        audio::AudioBuffer buffer { audio::AudioFormat { 16000, 1 }, std::vector<float>(1600, 0.001f), 0, 0.1 * i };
        chunks += pipeline.process(buffer).chunks.size();
    }
    EXPECT_GE(chunks, 3u);
}
