// Time of one 512-sample window (32 ms of 16 kHz audio) through the voice-activity model.
// Target: under 0.15 ms on one core.

#include "platform/speech/vad/silero_vad_model.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using zelvio::vad::SileroVadModel;
using zelvio::vad::SileroVadState;

static void BM_SileroWindow(benchmark::State& bench)
{
    // Loading stays outside the timed loop, so only inference is measured.
    auto loaded = SileroVadModel::loadInstalled();
    if (!loaded) {
        bench.SkipWithError(loaded.error().message.toUtf8().constData());
        return;
    }
    const auto model = loaded.value();
    std::vector<float> audio(16000);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The seed's top 24 bits scale to the range 0 to 1, which puts noise of at most 0.025
        // either way on a sine of about 178 Hz.
        audio[i] = 0.3f * std::sin(float(i) * 0.07f) + 0.05f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    SileroVadState state;
    std::size_t offset = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(model->process(std::span<const float, 512>(audio.data() + offset, 512), state));
        // The modulus of 15488 keeps every window inside the 16000 samples: after 15360 comes
        // 15872 % 15488 = 384, so the next pass cuts the audio at other places.
        offset = (offset + 512) % (audio.size() - 512);
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SileroWindow)->Unit(benchmark::kMicrosecond);
