// Speed and accuracy of the on-device recogniser and synthesiser. The recognition audio
// is spoken by flite's kal16 voice; the accuracy figures are the baseline a stronger
// engine has to beat.

#include "flite_speech.h"
#include "permission_answer_hints.h"
#include "platform/speech/recognizer/pocket_sphinx_recognizer.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/synthesizer/espeak_synthesizer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>

using namespace zelvio;
using zelvio::test::fliteSpeech;
using zelvio::test::permissionAnswerHints;

namespace {

// Each recognition benchmark turns fixed phrases into samples with fliteSpeech, passes them
// through one shared recogniser and publishes ratios as counters; the last benchmark times the
// synthesiser instead. runUntilAnswered makes the engines' callback-style calls blocking, and
// recognizeBatch and recognizeStreaming build on it, so cpuPerAudioSecond can measure either.
// requireModel has to succeed before a benchmark dereferences what fliteSpeech returns. An
// iteration of a recognition benchmark covers a whole phrase list, and the totals are pooled over
// it.
const char* const kPrompts[] = {
    "add a test for the login function",
    "run the build again",
    "open the main window file",
    "fix the failing unit test",
    "show me the last error",
    "commit the changes with a short message",
    "what does this function return",
    "rename the variable to user name",
    "explain the error in the terminal",
    "undo the last change",
    "create a new branch for the feature",
    "read the readme file",
    "stop the server",
    "check the git status",
    "delete the unused imports",
    "write a comment above the class",
    "start the development server",
    "make the button bigger",
    "search the code for the config file",
    "list the files in the source folder",
};

// Single lower-case words, because BM_AnswerAccuracy compares an entry with just the first word
// heard.
const char* const kAnswers[] = {"allow", "deny", "yes", "no", "always", "cancel", "okay",
                                "never", "one", "two", "three", "four", "five", "sure"};

// Samples per second, used to turn a sample count into audio length: 32000 samples count as 2 s.
constexpr double kRate = 16000.0;

double processCpuSeconds()
{
    // On POSIX systems clock() adds up the CPU time of all the process's threads, so decoding on
    // another thread would be counted too, while blocked time adds nothing.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Waits in the event loop (not spinning, so the CPU clock counts the decoder's work).
template<typename Start>
void runUntilAnswered(Start start)
{
    QEventLoop loop;
    // The callback may run before start returns. A quit() on a loop that is not yet running has no
    // effect, so without this flag exec() would then wait forever. There is no timeout: start must
    // lead to a call on every path, failures included.
    bool isAnswered = false;
    start([&] {
        isAnswered = true;
        loop.quit();
    });
    if (!isAnswered)
        loop.exec();
}

PocketSphinxRecognizer& recognizer()
{
    // Loaded once, on the first call, and never deleted, so no destructor runs at static
    // destruction. The load result is dropped here; requireModel asks isLoaded() instead.
    static PocketSphinxRecognizer* shared = [] {
        auto* created = new PocketSphinxRecognizer();
        QObject context;
        runUntilAnswered([&](auto answered) {
            created->load(QStringLiteral("en-US"), &context, [answered](auto) { answered(); });
        });
        return created;
    }();
    return *shared;
}

QString recognizeBatch(const std::vector<float>& samples, const QStringList& hints = {})
{
    QString text;
    QObject context;
    runUntilAnswered([&](auto answered) {
        // answered is copied because it is a parameter of the enclosing lambda and may be gone
        // when the result arrives; text lives in the outer function, which is still waiting. A
        // failed recognition becomes an empty string and so scores as nothing heard.
        recognizer().recognize(samples, hints, &context, [&, answered](Result<QString, RecognitionError> result) {
            text = result.ok() ? result.value() : QString();
            answered();
        });
    });
    return text;
}

QString recognizeStreaming(const std::vector<float>& samples)
{
    auto stream = recognizer().startStream();
    if (!stream.ok())
        return {};
    QString text;
    runUntilAnswered([&](auto answered) {
        // Both handlers are in place before the first feed, so an early result or error is not
        // missed. An error also ends the wait, leaving text empty.
        stream.value()->onFinal = [&, answered](const QString& final) {
            text = final;
            answered();
        };
        stream.value()->onError = [answered](const RecognitionError&) { answered(); };
        // The last piece may be short: 10000 samples go in as 4096, 4096 and 1808. Pieces follow
        // each other without pauses, not at speaking pace.
        for (size_t at = 0; at < samples.size(); at += 4096)
            stream.value()->feed(samples.data() + at, qsizetype(std::min<size_t>(4096, samples.size() - at)));
        stream.value()->finish();
    });
    return text;
}

bool requireModel(benchmark::State& state)
{
    // The first call loads the model here, ahead of the measured loops. The trial word shows that
    // flite can deliver samples, which the callers rely on when they dereference its result
    // unchecked.
    if (recognizer().isLoaded() && fliteSpeech(QStringLiteral("hello")))
        return true;
    state.SkipWithError("needs the PocketSphinx en-US model and flite");
    return false;
}

template<typename Recognize>
void cpuPerAudioSecond(benchmark::State& state, Recognize recognize)
{
    if (!requireModel(state))
        return;
    double audioSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        for (const char* prompt : kPrompts) {
            // Speech is made before the clock is read, so flite's own CPU time stays out of the
            // figure.
            const std::vector<float> samples = *fliteSpeech(QString::fromLatin1(prompt));
            const double before = processCpuSeconds();
            benchmark::DoNotOptimize(recognize(samples));
            cpuSeconds += processCpuSeconds() - before;
            audioSeconds += samples.size() / kRate;
        }
    }
    // 6 CPU seconds for 40 s of audio give 0.15; lower is cheaper.
    state.counters["cpu_s_per_audio_s"] = cpuSeconds / audioSeconds;
    state.counters["audio_s"] = audioSeconds;
}

void BM_StreamingRecognitionCpu(benchmark::State& state)
{
    cpuPerAudioSecond(state, [](const std::vector<float>& samples) { return recognizeStreaming(samples); });
}
BENCHMARK(BM_StreamingRecognitionCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchRecognitionCpu(benchmark::State& state)
{
    // The lambda lets the default empty hints apply; a pointer to recognizeBatch would lose the
    // default argument.
    cpuPerAudioSecond(state, [](const std::vector<float>& samples) { return recognizeBatch(samples); });
}
BENCHMARK(BM_BatchRecognitionCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PromptWordAccuracy(benchmark::State& state)
{
    if (!requireModel(state))
        return;
    int referenceWords = 0;
    int errors = 0;
    int hits = 0;
    for (auto _ : state) {
        for (const char* prompt : kPrompts) {
            const QStringList reference = zelvio::test::spokenWords(QString::fromLatin1(prompt));
            const QStringList hypothesis = zelvio::test::spokenWords(recognizeBatch(*fliteSpeech(QString::fromLatin1(prompt))));
            referenceWords += reference.size();
            errors += zelvio::test::wordEditDistance(reference, hypothesis);
            // Hits ignore order and repetition: one "the" heard satisfies both in "explain the
            // error in the terminal". Surplus words raise the error count but not the hits, so the
            // two rates need not add up to 1.
            for (const QString& word : reference)
                hits += hypothesis.contains(word);
            if (qEnvironmentVariableIsSet("ZELVIO_BENCH_VERBOSE"))
                fprintf(stderr, "%-42s -> %s\n", prompt, qPrintable(hypothesis.join(QLatin1Char(' '))));
        }
    }
    // If "run the build again" is heard as "run a build again", that is one edit and three hits in
    // four words: rates of 0.25 and 0.75. Totals are pooled, so longer prompts weigh more.
    state.counters["word_error_rate"] = double(errors) / referenceWords;
    state.counters["word_hit_rate"] = double(hits) / referenceWords;
}
BENCHMARK(BM_PromptWordAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnswerAccuracy(benchmark::State& state)
{
    if (!requireModel(state))
        return;
    const bool withHints = state.range(0) != 0;
    int correct = 0;
    int total = 0;
    for (auto _ : state) {
        for (const char* answer : kAnswers) {
            const QStringList heard = zelvio::test::spokenWords(recognizeBatch(*fliteSpeech(QString::fromLatin1(answer)),
                                                             withHints ? permissionAnswerHints() : QStringList()));
            // value(0) yields an empty string when nothing was heard, which counts as wrong. Words
            // after the first are ignored.
            correct += heard.value(0) == QString::fromLatin1(answer);
            ++total;
            if (qEnvironmentVariableIsSet("ZELVIO_BENCH_VERBOSE"))
                fprintf(stderr, "%-8s -> %s\n", answer, qPrintable(heard.join(QLatin1Char(' '))));
        }
    }
    state.counters["answers_right"] = double(correct) / total;
}
BENCHMARK(BM_AnswerAccuracy)->Arg(0)->Arg(1)->ArgName("hints")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SynthesisFirstAudio(benchmark::State& state)
{
    // Twenty words; the speech service plays a text once it is rendered whole.
    const SynthesisRequest request{
        QStringLiteral("The build finished without errors, and all forty two tests passed, so the change is ready "
                       "for your review now."),
        {}, 1.0};
    // Built once outside the loop, so its construction is not part of the render time.
    EspeakSynthesizer synthesizer;
    QObject context;
    double speechSeconds = 0;
    double renderSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        runUntilAnswered([&](auto answered) {
            synthesizer.render(request, &context, [&, answered](Result<SynthesizedAudio, SynthesisError> result) {
                if (result.ok())
                    speechSeconds += double(result.value().samples.size()) / result.value().sampleRate;
                answered();
            });
        });
        renderSeconds += timer.nsecsElapsed() / 1e9;
    }
    // Mean per render: 0.5 s over 10 iterations gives 50 ms. The iteration count is left to the
    // library here, hence the division.
    state.counters["first_audio_ms"] = 1000.0 * renderSeconds / state.iterations();
    state.counters["render_s_per_speech_s"] = renderSeconds / speechSeconds;
}
BENCHMARK(BM_SynthesisFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
