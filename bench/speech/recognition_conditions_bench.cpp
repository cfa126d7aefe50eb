// Accuracy and cost of recognising prompts to a coding agent under the conditions a desk
// gives: several flite voices at two speeds, clean and with white or pink noise 20 and 10 dB
// below the speech. Three decoder set-ups are compared:
//   engine      the engine's defaults: cepstral mean carried over, general English model only
//   utterance   each utterance's own cepstral mean, general English model only
//   agent       each utterance's own cepstral mean, general model mixed with the model of
//               prompts to coding agents (the recogniser's default)
// Half the prompts are lines of the agent corpus and half are not: both groups are reported,
// so what the corpus overlap buys stays visible. Clean utterances are also passed through the
// capture's 48 kHz -> 16 kHz resampler to check that the first word survives it.
//
// ZELVIO_BENCH_QUICK=1 runs a small subset. Targets: clean <= 15% WER, noise at 20 dB <= 30%,
// at 10 dB <= 50%, the first word right in >= 90% of clean utterances at 16 and 48 kHz, and
// under 0.3 CPU seconds per second of audio (together with noise suppression).

#include "flite_speech.h"
#include "platform/audio/resampler.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace zelvio;
using zelvio::test::fliteSpeech;

namespace {

// Lines of resources/speech/agent-prompts.txt.
const char* const kCorpusPrompts[] = {
    "run the tests again", "open the readme file", "allow always",       "show me the diff",
    "commit the changes",  "fix the failing test",  "what does this function do", "create a new branch",
    "undo the last change", "yes",                  "option two",         "stop the server",
    "push the branch",     "explain the error",     "deny",
};
// Not lines of the corpus (their words are in the dictionary).
const char* const kHeldOutPrompts[] = {
    "run the build again",          "open the main window file",   "show me the last error",
    "rename the variable to user name", "check the git status",   "delete the unused imports",
    "start the development server", "make the button bigger",      "list the files in the source folder",
    "add a test for the login function", "read the config file",   "revert the last commit",
    "write a comment above the class", "search the code for the config file", "what changed in the last commit",
};

struct Prompt {
    QString text;
    bool isInCorpus = false;
};

struct Condition {
    QString name;
    enum class Noise { none, white, pink } noise = Noise::none;
    double snrDb = 0;
};

struct Variant {
    QString name;
    DecoderTuning tuning;
};

struct Tally {
    int referenceWords = 0;
    int errors = 0;
    int utterances = 0;
    int exact = 0;
    int firstWordRight = 0;
    void add(const QStringList& reference, const QStringList& heard, int distance)
    {
        referenceWords += int(reference.size());
        errors += distance;
        ++utterances;
        exact += distance == 0;
        firstWordRight += !heard.isEmpty() && heard.first() == reference.first();
    }
    void add(const Tally& other)
    {
        referenceWords += other.referenceWords;
        errors += other.errors;
        utterances += other.utterances;
        exact += other.exact;
        firstWordRight += other.firstWordRight;
    }
    double wer() const { return referenceWords ? double(errors) / referenceWords : 0; }
    double exactRate() const { return utterances ? double(exact) / utterances : 0; }
    double firstWordRate() const { return utterances ? double(firstWordRight) / utterances : 0; }
};

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<int16_t> toPcm16(const std::vector<float>& samples)
{
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return pcm;
}

// Streams the audio in the capture's 4096-sample chunks, as the recogniser's worker does.
QString decode(PocketSphinxDecoder& decoder, const std::vector<float>& samples)
{
    const std::vector<int16_t> pcm = toPcm16(samples);
    if (!decoder.startUtterance())
        return {};
    for (size_t at = 0; at < pcm.size(); at += 4096)
        decoder.process(pcm.data() + at, std::min<size_t>(4096, pcm.size() - at));
    auto text = decoder.finishUtterance({});
    return text.ok() ? text.value() : QString();
}

// 16 kHz speech played at 48 kHz and brought back by the capture's resampler, chunk by chunk.
std::vector<float> through48k(const std::vector<float>& samples)
{
    auto up = audio::Resampler::convertMono(samples, 16000, 48000);
    auto down = audio::Resampler::create(audio::AudioFormat {48000, 1}, 16000);
    if (!up.ok() || !down.ok())
        return {};
    std::vector<float> out;
    const std::vector<float>& high = up.value();
    for (size_t at = 0; at < high.size(); at += 4800) {
        const auto part = down.value()->process(std::span(high).subspan(at, std::min<size_t>(4800, high.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto rest = down.value()->flush();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct Job {
    int variant = 0;
    QString voice;
};

struct Results {
    std::mutex mutex;
    // variant -> condition -> group (0 corpus, 1 held out) -> tally
    std::map<int, std::map<QString, std::array<Tally, 2>>> tallies;
    std::map<int, std::array<Tally, 2>> resampled; // clean through 48 kHz
    std::map<int, double> cpuSeconds;
    std::map<int, double> audioSeconds;
};

void BM_RecognitionConditions(benchmark::State& state)
{
    const bool isQuick = qEnvironmentVariableIntValue("ZELVIO_BENCH_QUICK") == 1;
    const bool isVerbose = qEnvironmentVariableIsSet("ZELVIO_BENCH_VERBOSE");
    const auto model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
    if (!model || !fliteSpeech(QStringLiteral("hello"))) {
        state.SkipWithError("needs the PocketSphinx en-US model and flite");
        return;
    }

    std::vector<Prompt> prompts;
    const int perGroup = isQuick ? 3 : int(std::size(kCorpusPrompts));
    for (int i = 0; i < perGroup; ++i) {
        prompts.push_back({QString::fromLatin1(kCorpusPrompts[i]), true});
        prompts.push_back({QString::fromLatin1(kHeldOutPrompts[i]), false});
    }
    const QStringList voices = isQuick ? QStringList {QStringLiteral("awb"), QStringLiteral("slt")}
                                       : QStringList {QStringLiteral("awb"), QStringLiteral("rms"), QStringLiteral("slt"),
                                                      QStringLiteral("kal16")};
    const std::vector<double> speeds = isQuick ? std::vector<double> {1.0} : std::vector<double> {1.0, 1.3};
    std::vector<Condition> conditions = {
        {QStringLiteral("clean"), Condition::Noise::none, 0},
        {QStringLiteral("white 20 dB"), Condition::Noise::white, 20},
        {QStringLiteral("white 10 dB"), Condition::Noise::white, 10},
        {QStringLiteral("pink 20 dB"), Condition::Noise::pink, 20},
        {QStringLiteral("pink 10 dB"), Condition::Noise::pink, 10},
    };
    if (isQuick)
        conditions = {conditions[0], conditions[3], conditions[2]};

    // One step at a time from the engine's defaults to ours.
    std::vector<Variant> variants(5);
    variants[0].name = QStringLiteral("engine");
    variants[0].tuning.cepstralStart = CepstralStart::carriedOver;
    variants[0].tuning.languageModel.usesAgentModel = false;
    variants[1].name = QStringLiteral("utterance");
    variants[1].tuning.cepstralStart = CepstralStart::fromUtterance;
    variants[1].tuning.languageModel.usesAgentModel = false;
    variants[2].name = QStringLiteral("+agent"); // the defaults
    variants[3].name = QStringLiteral("-lattice");
    variants[3].tuning.latticePasses = false;
    variants[4].name = QStringLiteral("narrow");
    variants[4].tuning.maxActiveHmms = 3000;
    variants[4].tuning.phoneLookahead = 10;

    // Rendered up front: flite runs as a process per text.
    std::map<QString, std::vector<float>> speech;
    const auto speechKey = [](const QString& voice, double speed, const QString& text) {
        return voice + QLatin1Char('|') + QString::number(speed) + QLatin1Char('|') + text;
    };
    for (const QString& voice : voices)
        for (double speed : speeds)
            for (const Prompt& prompt : prompts)
                speech[speechKey(voice, speed, prompt.text)] = fliteSpeech(prompt.text, voice, speed).value_or(std::vector<float>());
    const std::vector<float> white = zelvio::test::whiteNoise(10.0, 0.5f, 3);
    const std::vector<float> pink = zelvio::test::pinkNoise(10.0, 0.5f, 9);

    std::vector<Job> jobs;
    for (int v = 0; v < int(variants.size()); ++v)
        for (const QString& voice : voices)
            jobs.push_back({v, voice});
    Results results;
    std::atomic<size_t> next {0};
    const auto work = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            const Job& job = jobs[index];
            auto decoder = PocketSphinxDecoder::create(*model, variants[size_t(job.variant)].tuning);
            if (!decoder.ok())
                continue;
            double cpu = 0;
            double audioSeconds = 0;
            std::map<QString, std::array<Tally, 2>> tallies;
            std::array<Tally, 2> resampled;
            for (double speed : speeds) {
                for (const Prompt& prompt : prompts) {
                    const std::vector<float>& clean = speech[speechKey(job.voice, speed, prompt.text)];
                    if (clean.empty())
                        continue;
                    const QStringList reference = zelvio::test::spokenWords(prompt.text);
                    // The conditions follow each other as they would at a desk: a noisy
                    // utterance comes right before the next clean one.
                    for (const Condition& condition : conditions) {
                        std::vector<float> samples = clean;
                        if (condition.noise != Condition::Noise::none)
                            samples = zelvio::test::mixedWithNoise(
                                clean, condition.noise == Condition::Noise::white ? white : pink, condition.snrDb);
                        const double before = threadCpuSeconds();
                        const QString text = decode(*decoder.value(), samples);
                        cpu += threadCpuSeconds() - before;
                        audioSeconds += samples.size() / 16000.0;
                        const QStringList heard = zelvio::test::spokenWords(text);
                        tallies[condition.name][prompt.isInCorpus ? 0 : 1].add(reference, heard, zelvio::test::wordEditDistance(reference, heard));
                        if (isVerbose)
                            fprintf(stderr, "%-9s %-5s %.1f %-11s %-36s -> %s\n", qPrintable(variants[size_t(job.variant)].name),
                                    qPrintable(job.voice), speed, qPrintable(condition.name), qPrintable(prompt.text),
                                    qPrintable(text));
                    }
                    const QStringList heard = zelvio::test::spokenWords(decode(*decoder.value(), through48k(clean)));
                    resampled[prompt.isInCorpus ? 0 : 1].add(reference, heard, zelvio::test::wordEditDistance(reference, heard));
                }
            }
            std::lock_guard lock(results.mutex);
            for (const auto& [name, groups] : tallies)
                for (int g = 0; g < 2; ++g)
                    results.tallies[job.variant][name][size_t(g)].add(groups[size_t(g)]);
            for (int g = 0; g < 2; ++g)
                results.resampled[job.variant][size_t(g)].add(resampled[size_t(g)]);
            results.cpuSeconds[job.variant] += cpu;
            results.audioSeconds[job.variant] += audioSeconds;
        }
    };

    for (auto _ : state) {
        const int threads = std::max(1, std::min(int(jobs.size()), qEnvironmentVariableIsSet("ZELVIO_BENCH_THREADS")
                                                                         ? qEnvironmentVariableIntValue("ZELVIO_BENCH_THREADS")
                                                                         : 6));
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work);
        for (std::thread& thread : pool)
            thread.join();
    }

    printf("\nRecognition under desk conditions: %zu prompts (half in the agent corpus), voices %s, speeds %s\n",
           prompts.size(), qPrintable(voices.join(QLatin1Char(' '))), isQuick ? "1.0" : "1.0 1.3");
    printf("%-10s %-12s | %-22s | %-22s | %-22s\n", "variant", "condition", "corpus: WER exact 1st", "held out: WER exact 1st",
           "all: WER exact 1st");
    for (int v = 0; v < int(variants.size()); ++v) {
        for (const Condition& condition : conditions) {
            const auto& groups = results.tallies[v][condition.name];
            Tally all;
            all.add(groups[0]);
            all.add(groups[1]);
            const auto cell = [](const Tally& t) {
                return QStringLiteral("%1% %2% %3%")
                    .arg(100 * t.wer(), 5, 'f', 1)
                    .arg(100 * t.exactRate(), 5, 'f', 1)
                    .arg(100 * t.firstWordRate(), 5, 'f', 1);
            };
            printf("%-10s %-12s | %-22s | %-22s | %-22s\n", qPrintable(variants[size_t(v)].name), qPrintable(condition.name),
                   qPrintable(cell(groups[0])), qPrintable(cell(groups[1])), qPrintable(cell(all)));
        }
        Tally clean;
        clean.add(results.tallies[v][QStringLiteral("clean")][0]);
        clean.add(results.tallies[v][QStringLiteral("clean")][1]);
        Tally high;
        high.add(results.resampled[v][0]);
        high.add(results.resampled[v][1]);
        const double cpuPerAudio = results.audioSeconds[v] > 0 ? results.cpuSeconds[v] / results.audioSeconds[v] : 0;
        printf("%-10s first word right on clean: 16 kHz %.1f%%, through 48 kHz %.1f%% (WER %.1f%%); CPU %.3f s per audio s\n",
               qPrintable(variants[size_t(v)].name), 100 * clean.firstWordRate(), 100 * high.firstWordRate(), 100 * high.wer(),
               cpuPerAudio);
        const std::string prefix = variants[size_t(v)].name.toStdString() + "_";
        state.counters[prefix + "clean_wer"] = clean.wer();
        state.counters[prefix + "first_word_48k"] = high.firstWordRate();
        state.counters[prefix + "cpu_s_per_audio_s"] = cpuPerAudio;
    }
    fflush(stdout);
}
BENCHMARK(BM_RecognitionConditions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
