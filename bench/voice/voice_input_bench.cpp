// Cost and latency of voice input through the capture and the batch service: CPU seconds per
// second of audio for streaming recognition (resampling, detection and decoding together) and
// for batch recognition, and the time from the acoustic end of the speech in the file (where
// the speaker stops) to the final text, in all and beyond the configured silence (target:
// under 300 ms). The audio is a flite sentence.

#include "core/process_shutdown.h"
#include "platform/audio/audio_file.h"
#include "doubles/file_audio_backend.h"
#include "platform/audio/manual_audio_clock.h"
#include "platform/audio/resampler.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "state/cloud_settings_service.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"

#include "bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

using namespace zelvio;
using zelvio::bench::percentile;

namespace {

const QString kSentence = QStringLiteral(ZELVIO_FIXTURES_DIR "/voice/open_the_settings_file.wav");
constexpr double kSentenceSeconds = 3.38;

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

std::shared_ptr<SpeechRecognizer> loadedRecognizer()
{
    static std::shared_ptr<SpeechRecognizer> recognizer = [] {
        auto made = std::make_shared<PocketSphinxRecognizer>();
        QObject context;
        bool loaded = false, answered = false;
        made->load(QStringLiteral("en-US"), &context, [&](Result<Ok, RecognitionError> result) {
            loaded = result.ok();
            answered = true;
        });
        waitFor([&] { return answered; }, 20000);
        return loaded ? std::shared_ptr<SpeechRecognizer>(made) : nullptr;
    }();
    return recognizer;
}

struct Capture {
    explicit Capture(std::shared_ptr<audio::AudioClock> audioClock, std::shared_ptr<VoiceClock> voiceClock)
    {
        audio::FileAudioBackendConfig config;
        config.inputPath = kSentence;
        config.clock = std::move(audioClock);
        backend = std::make_shared<audio::FileAudioBackend>(config);
        capture = std::make_unique<SharedAudioCapture>(backend, loadedRecognizer(), std::move(voiceClock));
        capture->setSettings(&settings);
    }
    bool start()
    {
        bool loaded = false, started = false;
        capture->initializeVAD([&](const std::optional<QString>&) { loaded = true; });
        if (!waitFor([&] { return loaded; }, 20000) || !capture->isVadReady())
            return false;
        capture->startRecording([&] { started = true; });
        waitFor([&] { return started; }, 10000);
        capture->resumeProcessing();
        return capture->isRecording();
    }
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    std::shared_ptr<audio::FileAudioBackend> backend;
    std::unique_ptr<SharedAudioCapture> capture;
};

// Audio delivered as fast as the pipeline takes it; CPU of the whole process per audio second.
void BM_StreamingRecognitionCpu(benchmark::State& state)
{
    if (!loadedRecognizer())
        return state.SkipWithError("no PocketSphinx en-US model");
    double cpu = 0, audioSeconds = 0;
    for (auto _ : state) {
        auto audioClock = std::make_shared<audio::ManualAudioClock>();
        auto voiceClock = std::make_shared<ManualVoiceClock>();
        Capture capture(audioClock, voiceClock);
        if (!capture.start())
            return state.SkipWithError("capture did not start");
        const double before = processCpuSeconds();
        // Buffer by buffer, each judged before the next, as a live microphone paces them.
        constexpr double kRate = 22050;
        for (std::uint64_t buffer = 1; double(buffer) * 4096 / kRate <= 5.0; ++buffer) {
            audioClock->advance(std::chrono::nanoseconds(std::int64_t(4096 / kRate * 1e9) + 1));
            waitFor([&] {
                const auto progress = capture.capture->progress();
                return progress.tapBuffers >= buffer && progress.chunksJudged == progress.chunksCut;
            }, 20000);
        }
        voiceClock->advanceSeconds(1.5);
        if (!waitFor([&] { return capture.capture->pendingTranscription().has_value(); }, 20000))
            return state.SkipWithError("no text");
        cpu += processCpuSeconds() - before;
        audioSeconds += 5.0;
    }
    state.counters["cpu_s_per_audio_s"] = cpu / audioSeconds;
}
BENCHMARK(BM_StreamingRecognitionCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchRecognitionCpu(benchmark::State& state)
{
    auto recognizer = loadedRecognizer();
    if (!recognizer)
        return state.SkipWithError("no PocketSphinx en-US model");
    SharedASRService service(recognizer);
    bool loaded = false;
    service.initialize(QStringLiteral("en-US"), [&] { loaded = true; });
    waitFor([&] { return loaded; }, 20000);
    auto file = audio::AudioFile::read(kSentence);
    auto samples = audio::Resampler::convertMono(file->samples, file->format.sampleRate, 16000);
    double cpu = 0, audioSeconds = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        bool answered = false;
        service.transcribe(samples.value(), false, [&](const std::optional<QString>&) { answered = true; });
        waitFor([&] { return answered; }, 20000);
        cpu += processCpuSeconds() - before;
        audioSeconds += double(samples->size()) / 16000.0;
    }
    state.counters["cpu_s_per_audio_s"] = cpu / audioSeconds;
}
BENCHMARK(BM_BatchRecognitionCpu)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the speech in the file ends, in seconds: the end of its last 10 ms frame within 40 dB
// of the loudest frame (the voice's last sound, not the file's quiet tail).
double acousticEndSeconds(const audio::AudioBuffer& file)
{
    const int channels = std::max(1, file.format.channels);
    const size_t frames = file.samples.size() / size_t(channels);
    const size_t window = size_t(file.format.sampleRate / 100);
    std::vector<double> power;
    for (size_t at = 0; at + window <= frames; at += window) {
        double sum = 0;
        for (size_t i = at * size_t(channels); i < (at + window) * size_t(channels); ++i)
            sum += double(file.samples[i]) * file.samples[i];
        power.push_back(sum / double(window * size_t(channels)));
    }
    const double loudest = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
    size_t last = 0;
    for (size_t i = 0; i < power.size(); ++i)
        if (power[i] > loudest * 1e-4)
            last = i + 1;
    return double(last * window) / file.format.sampleRate;
}

// Real time throughout: the microphone delivers at its own pace and the silence is waited
// for. The figure is what the user waits from the moment they stop speaking: the time from
// the acoustic end of the speech in the file to the final text, in all and beyond the
// configured silence. When the file's first sample was heard follows from each buffer's
// arrival (a buffer of 4096 frames arrives once its last frame is recorded); the earliest
// estimate is kept, as the polling only ever adds delay.
void BM_EndOfSpeechToFinalText(benchmark::State& state)
{
    if (!loadedRecognizer())
        return state.SkipWithError("no PocketSphinx en-US model");
    const auto file = audio::AudioFile::read(kSentence);
    if (!file.ok())
        return state.SkipWithError("no sentence");
    const double speechEnd = acousticEndSeconds(file.value());
    const double fileRate = file.value().format.sampleRate;
    constexpr double kBufferFrames = 4096;
    std::vector<double> afterSpeechMs;
    std::vector<double> beyondMs;
    std::vector<double> detectorMs; // where the detector put the end, after the acoustic end
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Capture capture(nullptr, VoiceClock::steady());
        const double silence = capture.capture->config().postSpeechSilenceDuration;
        std::optional<double> fileStart; // seconds on `clock`
        std::uint64_t buffersSeen = 0;
        const auto watchBuffers = [&] {
            const std::uint64_t buffers = capture.capture->progress().tapBuffers;
            if (buffers != buffersSeen && buffers > 0) {
                buffersSeen = buffers;
                const double start = double(clock.nsecsElapsed()) / 1e9 - double(buffers) * kBufferFrames / fileRate;
                fileStart = std::min(fileStart.value_or(start), start);
            }
        };
        qint64 text = -1;
        qint64 detectorEnd = -1;
        QObject::connect(capture.capture.get(), &SharedAudioCapture::isSpeechDetectedChanged, [&](bool detected) {
            if (!detected && detectorEnd < 0)
                detectorEnd = clock.nsecsElapsed();
        });
        QObject::connect(capture.capture.get(), &SharedAudioCapture::pendingTranscriptionChanged, [&] {
            if (text < 0)
                text = clock.nsecsElapsed();
        });
        if (!capture.start())
            return state.SkipWithError("capture did not start");
        if (!waitFor([&] {
                watchBuffers();
                return text >= 0;
            }, 20000) || !fileStart)
            return state.SkipWithError("no text");
        const double afterSpeech = double(text) / 1e9 - (*fileStart + speechEnd);
        state.SetIterationTime(std::max(afterSpeech, 0.0));
        afterSpeechMs.push_back(1000.0 * afterSpeech);
        if (detectorEnd >= 0)
            detectorMs.push_back(1000.0 * (double(detectorEnd) / 1e9 - (*fileStart + speechEnd)));
        beyondMs.push_back(1000.0 * (afterSpeech - silence));
    }
    state.counters["p50_ms_after_speech"] = percentile(afterSpeechMs, 0.50);
    state.counters["p99_ms_after_speech"] = percentile(afterSpeechMs, 0.99);
    state.counters["p50_ms_beyond_silence"] = percentile(beyondMs, 0.50);
    state.counters["p99_ms_beyond_silence"] = percentile(beyondMs, 0.99);
    state.counters["worst_ms_beyond_silence"] = percentile(beyondMs, 1.0);
    state.counters["p50_ms_detector_end_after_speech"] = percentile(detectorMs, 0.50);
    state.counters["samples"] = double(beyondMs.size());
}
// Each sample waits out a real sentence and its silence (about 5 s): 50 of them, so that the
// p99 rests on more than one run.
BENCHMARK(BM_EndOfSpeechToFinalText)->Iterations(50)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qputenv("ZELVIO_SETTINGS_DEVELOPMENT_MODE", "true");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdownProcessEngines();
    return 0;
}
