// Detections and false starts of the voice-activity detector for pairs of start and end
// thresholds, on our model, with the minimum speech of 0.15 s.
//
// Speech: the short answers "yes", "no", "stop", "allow", "deny" and "allow always" in flite's
// awb, rms, slt and kal16 voices at their own speed and 30 % faster, each clean and in pink
// noise 20 dB below it; an answer counts as detected when the detector starts speech on it.
// Non-speech, two minutes each: silence, room tone (faint pink noise), pink noise, white
// noise, typing and melodies of pure tones (at two levels, and at a voice's pitch); every start
// there is a false start. The pure-tone check is the detector's default.
//
// Arguments of a row: start threshold and end threshold in hundredths, and whether the speech
// enhancer cleans the audio first (0 no, 1 its defaults, 2 moderate suppression
// without gain control). The model runs once per clip; the thresholds only replay
// its probabilities through the detector's segmentation.

#include "flite_speech.h"
#include "platform/audioprocessing/speech_enhancer.h"
#include "platform/speech/vad/pure_tone.h"
#include "platform/speech/vad/voice_activity_detector.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

using namespace zelvio;
using namespace zelvio::test;

namespace {

struct Clip {
    std::string name;
    std::vector<float> probabilities; // one per 512-sample window
    std::vector<float> toneShares;    // the same windows' pureToneShare
};

struct Dataset {
    std::vector<Clip> answers;
    std::vector<Clip> nonSpeech;
    double nonSpeechSeconds = 0;
};

Clip clipOf(std::string name, const vad::SileroVadModel& model, const std::vector<float>& samples)
{
    Clip clip { std::move(name), {}, {} };
    vad::SileroVadState state;
    const std::array<float, 512> before {};
    for (std::size_t at = 0; at + 512 <= samples.size(); at += 512) {
        const std::span<const float, 512> window(samples.data() + at, 512);
        clip.probabilities.push_back(model.process(window, state));
        clip.toneShares.push_back(vad::pureToneShare(
            at == 0 ? std::span<const float, 512>(before) : std::span<const float, 512>(samples.data() + at - 512, 512), window));
    }
    return clip;
}

// Mode 1: the enhancer's defaults; mode 2: moderate suppression without gain. (The capture
// itself feeds the detector the microphone's own audio.)
std::vector<float> enhanced(const std::vector<float>& samples, int mode)
{
    audioprocessing::SpeechEnhancer::Config config;
    if (mode == 2) {
        config.suppression = audioprocessing::SpeechEnhancer::Suppression::Moderate;
        config.gainControl = false;
    }
    auto enhancer = audioprocessing::SpeechEnhancer::create(config);
    if (!enhancer)
        return samples;
    return enhancer.value()->process(samples);
}

const Dataset* dataset(int withEnhancer, std::string* error)
{
    static std::map<int, Dataset> cache;
    if (auto found = cache.find(withEnhancer); found != cache.end())
        return &found->second;
    auto model = vad::SileroVadModel::loadInstalled();
    if (!model) {
        *error = model.error().message.toStdString();
        return nullptr;
    }
    Dataset data;
    const auto add = [&](std::vector<Clip>& into, std::string name, std::vector<float> samples) {
        if (withEnhancer != 0)
            samples = enhanced(samples, withEnhancer);
        into.push_back(clipOf(std::move(name), *model.value(), samples));
    };
    for (const char* answer : { "yes", "no", "stop", "allow", "deny", "allow always" }) {
        for (const char* voice : { "awb", "rms", "slt", "kal16" }) {
            for (const double stretch : { 1.0, 0.7 }) {
                auto speech = fliteSpeech(QString::fromLatin1(answer), QString::fromLatin1(voice), stretch);
                if (!speech) {
                    *error = "flite is not installed";
                    return nullptr;
                }
                // Half a second of room before the answer and a second after it, as a
                // microphone hears a reply.
                std::vector<float> clip = silence(0.5);
                clip.insert(clip.end(), speech->begin(), speech->end());
                const std::vector<float> tail = silence(1.0);
                clip.insert(clip.end(), tail.begin(), tail.end());
                const std::string name = std::string(answer) + "/" + voice + (stretch < 1 ? "/fast" : "");
                add(data.answers, name, clip);
                add(data.answers, name + "/pink20dB", mixedWithNoise(clip, pinkNoise(4.0, 0.5f, 3), 20.0));
            }
        }
    }
    constexpr double kMinutes = 2.0;
    const double seconds = kMinutes * 60.0;
    add(data.nonSpeech, "silence", silence(seconds));
    add(data.nonSpeech, "room", pinkNoise(seconds, 0.003f));
    add(data.nonSpeech, "pink", pinkNoise(seconds, 0.1f));
    add(data.nonSpeech, "white", whiteNoise(seconds, 0.05f));
    add(data.nonSpeech, "keys", keyboardClicks(seconds, 0.4f));
    add(data.nonSpeech, "melody", sineMelody(seconds, 0.3f));
    add(data.nonSpeech, "loudMelody", sineMelody(seconds, 0.8f));
    add(data.nonSpeech, "lowMelody", sineMelody(seconds, 0.3f, 0.25, 0.25));
    add(data.nonSpeech, "fastMidMelody", sineMelody(seconds, 0.9f, 0.5, 0.1));
    data.nonSpeechSeconds = seconds;
    return &cache.emplace(withEnhancer, std::move(data)).first->second;
}

int startsIn(const vad::VoiceActivityDetector& detector, const vad::VadSegmentationConfig& config, const Clip& clip)
{
    vad::VadStreamState state;
    int starts = 0;
    for (std::size_t i = 0; i < clip.probabilities.size(); ++i) {
        if (detector.step(clip.probabilities[i], clip.toneShares[i] >= config.pureToneShare, state) == vad::VadEvent::SpeechStart)
            ++starts;
    }
    return starts;
}

void BM_VadThresholds(benchmark::State& bench)
{
    const float start = float(bench.range(0)) / 100.0f;
    const float end = float(bench.range(1)) / 100.0f;
    const int withEnhancer = int(bench.range(2));
    std::string error;
    const Dataset* data = dataset(withEnhancer, &error);
    if (!data) {
        bench.SkipWithError(error.c_str());
        return;
    }
    vad::VadSegmentationConfig config;
    config.threshold = start;
    config.negativeThreshold = end;
    // A null model: step() replays the probabilities measured once per clip.
    const vad::VoiceActivityDetector detector(nullptr, config);

    int detectedClean = 0, detectedNoisy = 0, answersClean = 0, answersNoisy = 0;
    std::string missed;
    std::map<std::string, int> falseStarts;
    for (auto _ : bench) {
        detectedClean = detectedNoisy = answersClean = answersNoisy = 0;
        missed.clear();
        for (const Clip& clip : data->answers) {
            const bool noisy = clip.name.find("pink") != std::string::npos;
            const bool detected = startsIn(detector, config, clip) > 0;
            (noisy ? answersNoisy : answersClean) += 1;
            (noisy ? detectedNoisy : detectedClean) += detected ? 1 : 0;
            if (!detected)
                missed += " " + clip.name;
        }
        for (const Clip& clip : data->nonSpeech)
            falseStarts[clip.name] = startsIn(detector, config, clip);
    }
    bench.counters["cleanFound"] = detectedClean;
    bench.counters["cleanOf"] = answersClean;
    bench.counters["noisyFound"] = detectedNoisy;
    bench.counters["noisyOf"] = answersNoisy;
    for (const auto& [name, count] : falseStarts)
        bench.counters["fs_" + name] = count;
    bench.counters["nonSpeechMin"] = data->nonSpeechSeconds / 60.0;
    std::fprintf(stderr, "start %.2f end %.2f enhancer %d missed:%s\n", double(start), double(end), withEnhancer,
                 missed.empty() ? " none" : missed.c_str());
}

void thresholdPairs(benchmark::internal::Benchmark* bench)
{
    const std::pair<int, int> pairs[] = { { 85, 70 }, { 80, 65 }, { 75, 60 }, { 70, 55 }, { 65, 50 }, { 60, 45 }, { 50, 35 } };
    for (const int enhancer : { 0, 1, 2 }) {
        for (const auto& [start, end] : pairs)
            bench->Args({ start, end, enhancer });
    }
}

} // namespace

BENCHMARK(BM_VadThresholds)->Apply(thresholdPairs)->Iterations(1)->Unit(benchmark::kMillisecond);
