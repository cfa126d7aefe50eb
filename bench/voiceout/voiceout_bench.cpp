// Speech output speed, for replies of 20, 200 and 2,000 words: how soon a reply starts to
// sound (it should not depend on the reply's length: the first sentence is rendered and
// played while the rest is rendered), and how long rendering the whole reply takes (it
// should grow in proportion to the length). Run: build/bench/zelvio_voiceout_bench

#include "core/process_shutdown.h"
#include "doubles/file_audio_backend.h"
#include "state/cloud_settings_service.h"
#include "doubles/manual_voice_clock.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"
#include "voice/output/speech_player.h"
#include "voice/output/system_tts_provider.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <atomic>
#include <iterator>
#include <chrono>

using namespace zelvio;

namespace {

// Sentences of a coding agent's reply, twenty words each; replies of any length are made of them.
const char* const kSentences[] = {
    "I updated the parser so that empty lines are skipped, and all twelve tests of the module pass again now.",
    "The second change moves the retry logic into its own function, which keeps the request handler short and readable.",
    "Next I looked at the configuration loader, because it read the whole file twice before it checked the version.",
    "Finally the build script now stops at the first failing step, so you will see the real error at once.",
};

// A reply of `words` words (a multiple of twenty), sentence after sentence.
QString replyOf(int words)
{
    QString reply;
    for (int i = 0; i < words / 20; ++i) {
        if (!reply.isEmpty())
            reply += QLatin1Char(' ');
        reply += QString::fromLatin1(kSentences[i % std::size(kSentences)]);
    }
    return reply;
}

// The file-backed sound card, noting when speech is first handed to it.
class TimingBackend final : public audio::AudioBackend {
public:
    explicit TimingBackend(std::shared_ptr<audio::FileAudioBackend> inner) : m_inner(std::move(inner)) { }

    QFuture<Result<audio::CaptureStarted, audio::AudioError>> startCapture(int frames, BufferHandler onBuffer) override
    {
        return m_inner->startCapture(frames, std::move(onBuffer));
    }
    void stopCapture() override { m_inner->stopCapture(); }
    QFuture<Result<audio::OutputStarted, audio::AudioError>> startOutput() override { return m_inner->startOutput(); }
    void stopOutput() override { m_inner->stopOutput(); }
    bool isOutputRunning() const override { return m_inner->isOutputRunning(); }
    void play(audio::OutputPlayer player, std::vector<float> mono, double rate, float volume, bool interrupt,
              Completion completion) override
    {
        if (player == audio::OutputPlayer::Speech && !mono.empty())
            handedOver = true;
        m_inner->play(player, std::move(mono), rate, volume, interrupt, std::move(completion));
    }
    void stopPlayer(audio::OutputPlayer player) override { m_inner->stopPlayer(player); }
    QFuture<QList<audio::AudioDevice>> devices() override { return m_inner->devices(); }

    std::atomic<bool> handedOver = false;

private:
    std::shared_ptr<audio::FileAudioBackend> m_inner;
};

void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// From speak() to the first sample handed to the output, on a running engine output, for a
// reply of state.range(0) words.
void BM_SpeakToFirstAudio(benchmark::State& state)
{
    const QString reply = replyOf(int(state.range(0)));
    audio::FileAudioBackendConfig config;
    config.outputFormat = { 48000, 2 };
    auto files = std::make_shared<audio::FileAudioBackend>(config);
    auto backend = std::make_shared<TimingBackend>(files);
    CloudSettingsService settings(nullptr, std::nullopt, true, true);
    SharedAudioCapture capture(backend, nullptr, std::make_shared<ManualVoiceClock>());
    SharedTTSService tts(&settings);
    tts.setAudioCapture(&capture);
    tts.setSelectedVoice(QStringLiteral("system-default-en"));
    auto started = backend->startOutput();
    spinUntil([&] { return started.isFinished(); });
    SpeechPlayer::of(capture).setEngineRunning(true);
    bool warm = false;
    tts.warmup([&] { warm = true; });
    spinUntil([&] { return warm; });

    for (auto _ : state) {
        backend->handedOver = false;
        QElapsedTimer timer;
        timer.start();
        tts.speak(reply);
        spinUntil([&] { return backend->handedOver.load(); });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        tts.stop();
    }
}
BENCHMARK(BM_SpeakToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(20)->Arg(200)->Arg(2000);

// Rendering time of a whole reply of state.range(0) words, and per second of speech.
void BM_SynthesisSpeed(benchmark::State& state)
{
    const QString reply = replyOf(int(state.range(0)));
    SystemTTSProvider provider;
    QObject context;
    double audioSeconds = 0;
    double renderSeconds = 0;
    for (auto _ : state) {
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        provider.synthesize(reply, QStringLiteral("system-default-en"), 1.0f, &context,
                            [&](Result<SpeechAudio, TTSError> result) {
            if (result)
                audioSeconds += double(result.value().samples.size()) / result.value().sampleRate;
            done = true;
        });
        spinUntil([&] { return done; });
        renderSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["speech_s_per_render_s"] = renderSeconds > 0 ? audioSeconds / renderSeconds : 0;
    state.counters["render_ms_per_speech_s"] = audioSeconds > 0 ? 1000.0 * renderSeconds / audioSeconds : 0;
}
BENCHMARK(BM_SynthesisSpeed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(20)->Arg(200)->Arg(2000);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit()); // keeps the voice settings out of the real home
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("ZelvioBench"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdownProcessEngines();
    return 0;
}
