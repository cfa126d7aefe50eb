// The speech enhancer in front of the recogniser: its CPU time per second of 16 kHz audio
// (target: well under 5 %, it runs on the audio thread), and the word error rate of
// PocketSphinx on flite's kal16 voice with and without it, clean and in noise.
//
// Rows of BM_EnhancerWordErrors: noise (0 none, 1 pink, 2 white), signal-to-noise ratio in
// dB, and 1 when the enhancer cleans the audio. Every sentence is heard after two seconds of
// the same noise, as a microphone that has been open a while hears it.

#include "flite_speech.h"
#include "platform/audioprocessing/speech_enhancer.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace zelvio;
using namespace zelvio::test;

namespace {

const char* const kSentences[] = {
    "add a test for the login function",
    "run the build again",
    "open the main window file",
    "fix the failing unit test",
    "show me the last error",
    "commit the changes with a short message",
    "rename the variable to user name",
    "undo the last change",
    "create a new branch for the feature",
    "check the git status",
    "stop the server",
    "make the button bigger",
};

PocketSphinxRecognizer* recognizer()
{
    static PocketSphinxRecognizer* shared = [] {
        auto* created = new PocketSphinxRecognizer();
        QObject context;
        QEventLoop loop;
        bool answered = false;
        created->load(QStringLiteral("en-US"), &context, [&](auto) {
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        return created->isLoaded() ? created : nullptr;
    }();
    return shared;
}

QString recognize(const std::vector<float>& samples)
{
    QString text;
    QObject context;
    QEventLoop loop;
    bool answered = false;
    recognizer()->recognize(samples, {}, &context, [&](Result<QString, RecognitionError> result) {
        text = result.ok() ? result.value() : QString();
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return text;
}

std::vector<float> noiseOfKind(int kind, double seconds)
{
    return kind == 1 ? pinkNoise(seconds, 0.5f, 3) : whiteNoise(seconds, 0.5f, 3);
}

void BM_EnhancerCpu(benchmark::State& bench)
{
    auto speech = fliteSpeech(QStringLiteral("commit the changes with a short message"));
    if (!speech) {
        bench.SkipWithError("flite is not installed");
        return;
    }
    std::vector<float> audio;
    while (audio.size() < 10 * 16000)
        audio.insert(audio.end(), speech->begin(), speech->end());
    audio = mixedWithNoise(audio, pinkNoise(12.0, 0.5f), 10.0);
    auto enhancer = audioprocessing::SpeechEnhancer::create();
    if (!enhancer) {
        bench.SkipWithError(enhancer.error().toUtf8().constData());
        return;
    }
    std::vector<float> out;
    for (auto _ : bench) {
        out.clear();
        // Device-sized pieces, as the capture hands them over.
        for (std::size_t at = 0; at < audio.size(); at += 1365)
            enhancer.value()->process(std::span<const float>(audio.data() + at, std::min<std::size_t>(1365, audio.size() - at)), out);
        benchmark::DoNotOptimize(out.data());
    }
    // items/s is seconds of audio per second of CPU: its inverse is the cost per audio second.
    bench.SetItemsProcessed(std::int64_t(bench.iterations()) * std::int64_t(audio.size() / 16000));
}
BENCHMARK(BM_EnhancerCpu)->Unit(benchmark::kMillisecond);

void BM_EnhancerWordErrors(benchmark::State& bench)
{
    const int kind = int(bench.range(0));
    const double snr = double(bench.range(1));
    const bool enhances = bench.range(2) != 0;
    if (!recognizer()) {
        bench.SkipWithError("no PocketSphinx en-US model");
        return;
    }
    int errors = 0;
    int words = 0;
    for (auto _ : bench) {
        errors = words = 0;
        for (const char* sentence : kSentences) {
            auto speech = fliteSpeech(QString::fromLatin1(sentence));
            if (!speech) {
                bench.SkipWithError("flite is not installed");
                return;
            }
            std::vector<float> clip = silence(2.0);
            clip.insert(clip.end(), speech->begin(), speech->end());
            const std::vector<float> tail = silence(0.5);
            clip.insert(clip.end(), tail.begin(), tail.end());
            if (kind != 0)
                clip = mixedWithNoise(clip, noiseOfKind(kind, 10.0), snr);
            if (enhances) {
                auto enhancer = audioprocessing::SpeechEnhancer::create();
                if (enhancer)
                    clip = enhancer.value()->process(clip);
            }
            // The recogniser hears the sentence with a little lead-in, as the capture hands it.
            clip.erase(clip.begin(), clip.begin() + std::ptrdiff_t(1.6 * 16000));
            const QStringList reference = zelvio::test::spokenWords(QString::fromLatin1(sentence));
            errors += zelvio::test::wordEditDistance(reference, zelvio::test::spokenWords(recognize(clip)));
            words += int(reference.size());
        }
    }
    bench.counters["wer%"] = 100.0 * errors / std::max(1, words);
    bench.counters["words"] = words;
}
BENCHMARK(BM_EnhancerWordErrors)
    ->Args({ 0, 0, 0 })->Args({ 0, 0, 1 })
    ->Args({ 1, 20, 0 })->Args({ 1, 20, 1 })
    ->Args({ 1, 10, 0 })->Args({ 1, 10, 1 })
    ->Args({ 1, 5, 0 })->Args({ 1, 5, 1 })
    ->Args({ 2, 10, 0 })->Args({ 2, 10, 1 })
    ->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
