// The echo canceller on the capture's audio thread: its CPU time per second of 16 kHz audio
// (target: well under 5 %; it runs on every buffer while the microphone is open), with nothing
// played (arg 0) and while a reply plays and comes back 0.5 s late (arg 1).

#include "flite_speech.h"
#include "platform/audioprocessing/echo_canceller.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace zelvio;
using namespace zelvio::test;

namespace {

void BM_EchoCancellerCpu(benchmark::State& bench)
{
    auto speech = fliteSpeech(QStringLiteral("commit the changes with a short message"));
    if (!speech) {
        bench.SkipWithError("flite is not installed");
        return;
    }
    const bool playing = bench.range(0) != 0;
    std::vector<float> microphone;
    while (microphone.size() < 10 * 16000)
        microphone.insert(microphone.end(), speech->begin(), speech->end());
    std::vector<float> played(microphone.size(), 0.0f);
    if (playing) {
        // The played reply is the microphone half a second earlier, at half its level.
        played = microphone;
        std::fill(microphone.begin(), microphone.end(), 0.0f);
        for (std::size_t i = 8000; i < microphone.size(); ++i)
            microphone[i] = 0.5f * played[i - 8000];
    }
    std::vector<float> out;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto canceller = audioprocessing::EchoCanceller::create();
        if (!canceller) {
            bench.SkipWithError(canceller.error().toUtf8().constData());
            return;
        }
        out.clear();
        bench.ResumeTiming();
        // Device-sized pieces, as the capture hands them over.
        for (std::size_t at = 0; at < microphone.size(); at += 1365) {
            const std::size_t count = std::min<std::size_t>(1365, microphone.size() - at);
            canceller.value()->process(std::span<const float>(microphone.data() + at, count),
                                       std::span<const float>(played.data() + at, count), out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // items/s is seconds of audio per second of CPU: its inverse is the cost per audio second.
    bench.SetItemsProcessed(std::int64_t(bench.iterations()) * std::int64_t(microphone.size() / 16000));
}
BENCHMARK(BM_EchoCancellerCpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
