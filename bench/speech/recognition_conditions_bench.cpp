// Accuracy and cost of recognising prompts to a coding agent under the conditions a desk
// gives: several flite voices at two speeds, clean and with white or pink noise 20 and 10 dB
// below the speech. The decoder set-ups are compared one step at a time:
//   engine      the engine's defaults: cepstral mean carried over, general English model only
//   utterance   each utterance's own cepstral mean, general English model only
//   before      + the model of prompts to coding agents, the engine's pruning for the streamed
//               and the final pass alike (the earlier defaults, DecoderTuning::previous())
//   default     the recogniser's defaults (DecoderTuning{}): a narrow streamed pass, the
//               general model's 20,000 likeliest words, narrower phone and flat-pass beams
//   +enh-plain-model  the defaults behind the capture's speech enhancer, without the
//               acoustic model for loud noise
//   +enh-one-final-search  the same with the acoustic model for loud noise, but loud noise's
//               final pass pruned and weighed as any other's
//   +enhancer   the defaults behind the enhancer: what the app runs
// and, by name only (ZELVIO_BENCH_VARIANTS), the alternatives each choice was measured
// against; see allVariants().
// Half the prompts are lines of the agent corpus and half are not: both groups are reported,
// so what the corpus overlap buys stays visible. Clean utterances are also passed through the
// capture's 48 kHz -> 16 kHz resampler to check that the first word survives it.
//
// Each utterance is streamed in the capture's chunks with a partial text read after each,
// then finished, as the recogniser's worker does: the CPU time covers the streamed pass, the
// final pass over the whole utterance and the checks of short texts (and the enhancer where
// it is on). With ZELVIO_BENCH_THREADS=1 it is the process's own CPU time around that work;
// with more threads each thread's own.
//
// ZELVIO_BENCH_SET: quick (6 prompts, voices awb and slt, one speed, three conditions; also
// ZELVIO_BENCH_QUICK=1), medium (12 prompts, voices awb rms slt, two speeds, five conditions)
// or full (30 prompts, four voices, two speeds; the default). ZELVIO_BENCH_VARIANTS: a comma
// list of variant names. ZELVIO_BENCH_VERBOSE: every utterance's text.
// ZELVIO_BENCH_MODEL_ROOT: a folder of models to use instead of the installed ones (an acoustic
// model with other means, say, with the custom setting loud=off).
//
// With `--wav-list FILE` it measures a set given from outside instead: each line of FILE is a
// WAV path (mono 16-bit, any rate), a tab and the reference text. Every file is decoded through
// exactly the app's default set-up (the capture's enhancer, then DecoderTuning{}), the
// enhancer first warmed on the file's own lead-in before its speech (two seconds of the added
// noise with --noise), and a line per file gives the reference, the text and the word
// errors, then the same for PocketSphinx's stock set-up (the same acoustic model and dictionary,
// its own general language model en-us.lm.bin, default settings, no enhancer) on the same
// audio; the last line is `WER <x>% exact <y>% first-word <z>% n <N> cpu <s> s/s`, the one
// before it `stock WER <x>% exact <y>% n <N>`, the one before that the CPU per audio second
// that 95% of the app's decodings stay under (the stock decoding is not timed). `--noise white|pink|babble`
// with `--snr DB` puts every file in that noise first (babble: four other flite talkers at
// once), `--mic laptop` then through a laptop microphone's band and hiss, `--pad zeros|dither` between half
// seconds of exact digital silence or of one-bit noise; ZELVIO_BENCH_CUSTOM (one set of
// custom settings, below) changes the set-up for tuning, ZELVIO_BENCH_CONTEXT gives a
// project's names (comma-separated); ZELVIO_BENCH_THREADS decoders run at
// once (default 1, and then the CPU is the process's).
// Targets: clean <= 15% WER, noise at 20 dB <= 30%, at 10 dB <= 50%, the first word right in
// >= 90% of clean utterances at 16 and 48 kHz, and under 0.3 CPU seconds per second of audio
// (recogniser and noise suppression together, one decoder at a time).

#include "bench_command.h"
#include "desk_audio.h"
#include "flite_speech.h"
#include "platform/audio/resampler.h"
#include "platform/audioprocessing/speech_enhancer.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

using audioprocessing::SpeechEnhancer;

struct Variant {
    QString name;
    DecoderTuning tuning;
    std::optional<SpeechEnhancer::Config> enhancer;
};

// The defaults with the engine's own beams for phones, last phones and the flat pass.
DecoderTuning withEngineBeams(DecoderTuning tuning)
{
    const SearchPruning engine;
    for (SearchPruning* pruning : {&tuning.streamedPass, &tuning.finalPass}) {
        pruning->phoneBeam = engine.phoneBeam;
        pruning->lastPhoneBeam = engine.lastPhoneBeam;
        pruning->lastPhoneAloneBeam = engine.lastPhoneAloneBeam;
        pruning->flatBeam = engine.flatBeam;
        pruning->flatWordBeam = engine.flatWordBeam;
        pruning->flatStartWindow = engine.flatStartWindow;
    }
    return tuning;
}

// For tuning: "custom" takes the defaults changed by ZELVIO_BENCH_CUSTOM, words of
// key=value: final=, streamed= and loudfinal= (beam,wordBeam,maxActiveHmms,maxWordsPerFrame,
// phoneLookahead,latticePasses[,phoneBeam,lastPhoneBeam,lastPhoneAloneBeam[,flatBeam,
// flatWordBeam,flatStartWindow]]), topn=, ds=, agent=, denoise=0|1, silence=,
// answerWords=, vocab=, agentmodel=0|1, cepstral=carriedOver|eachUtterance|fromUtterance, talk=0|1, talkcorpus=<file>, talkweight=, contextweight=, startscale=, enhancer=off|high|moderate|veryhigh with agc=0|1.
// lw=, flatlw=, bestlw=, loudflatlw=, loudbestlw=, wip=, plwindow=, loud=off|<dB below which the loud-noise model is
// used>, loudmodel=<transform file>, moderate=off|<dB below which the moderate-noise model is used>,
// moderatemodel=<transform file>, moderatefinal= (as final=), unsteady=<dB from which a background counts as
// unsteady>. Sets separated by ";" give the variants custom1, custom2, ...
void applyCustom(const QString& settings, Variant& v)
{
    const auto pruning = [](const QString& text, SearchPruning& into) {
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() != 6 && parts.size() != 9 && parts.size() != 12)
            return;
        into.beam = parts[0].toDouble();
        into.wordBeam = parts[1].toDouble();
        into.maxActiveHmms = parts[2].toInt();
        into.maxWordsPerFrame = parts[3].toInt();
        into.phoneLookahead = parts[4].toInt();
        into.latticePasses = parts[5] == QLatin1String("1");
        if (parts.size() >= 9) {
            into.phoneBeam = parts[6].toDouble();
            into.lastPhoneBeam = parts[7].toDouble();
            into.lastPhoneAloneBeam = parts[8].toDouble();
        }
        if (parts.size() == 12) {
            into.flatBeam = parts[9].toDouble();
            into.flatWordBeam = parts[10].toDouble();
            into.flatStartWindow = parts[11].toInt();
        }
    };
    using Setter = std::function<void(DecoderTuning&, const QString&)>;
    const auto real = [](double DecoderTuning::*field) -> Setter {
        return [field](DecoderTuning& t, const QString& value) { t.*field = value.toDouble(); };
    };
    const auto whole = [](int DecoderTuning::*field) -> Setter {
        return [field](DecoderTuning& t, const QString& value) { t.*field = value.toInt(); };
    };
    const std::map<QString, Setter> setters = {
        {QStringLiteral("final"), [&](DecoderTuning& t, const QString& value) { pruning(value, t.finalPass); }},
        {QStringLiteral("streamed"), [&](DecoderTuning& t, const QString& value) { pruning(value, t.streamedPass); }},
        {QStringLiteral("loudfinal"), [&](DecoderTuning& t, const QString& value) { pruning(value, t.loudNoise.finalPass); }},
        {QStringLiteral("moderatefinal"), [&](DecoderTuning& t, const QString& value) { pruning(value, t.loudNoise.moderatePass); }},
        {QStringLiteral("topn"), whole(&DecoderTuning::topGaussians)},
        {QStringLiteral("ds"), whole(&DecoderTuning::frameDownsampling)},
        {QStringLiteral("plwindow"), whole(&DecoderTuning::phoneLoopWindow)},
        {QStringLiteral("lw"), real(&DecoderTuning::languageWeight)},
        {QStringLiteral("flatlw"), real(&DecoderTuning::flatLanguageWeight)},
        {QStringLiteral("bestlw"), real(&DecoderTuning::bestPathLanguageWeight)},
        {QStringLiteral("loudflatlw"), [](DecoderTuning& t, const QString& value) { t.loudNoise.flatLanguageWeight = value.toDouble(); }},
        {QStringLiteral("loudbestlw"), [](DecoderTuning& t, const QString& value) { t.loudNoise.bestPathLanguageWeight = value.toDouble(); }},
        {QStringLiteral("wip"), real(&DecoderTuning::wordInsertionPenalty)},
        {QStringLiteral("silence"), real(&DecoderTuning::silenceThreshold)},
        {QStringLiteral("vocab"), [](DecoderTuning& t, const QString& value) { t.languageModel.generalVocabulary = value.toInt(); }},
        {QStringLiteral("agent"), [](DecoderTuning& t, const QString& value) { t.languageModel.agentWeight = value.toDouble(); }},
        {QStringLiteral("contextweight"), [](DecoderTuning& t, const QString& value) { t.languageModel.contextWeight = value.toDouble(); }},
        {QStringLiteral("startscale"), [](DecoderTuning& t, const QString& value) { t.languageModel.sentenceStartScale = value.toDouble(); }},
        {QStringLiteral("talkweight"), [](DecoderTuning& t, const QString& value) { t.languageModel.talkWeight = value.toDouble(); }},
        {QStringLiteral("talk"), [](DecoderTuning& t, const QString& value) { t.languageModel.usesAgentTalk = value == QLatin1String("1"); }},
        {QStringLiteral("agentmodel"), [](DecoderTuning& t, const QString& value) { t.languageModel.usesAgentModel = value == QLatin1String("1"); }},
        {QStringLiteral("cepstral"),
         [](DecoderTuning& t, const QString& value) {
             t.cepstralStart = value == QLatin1String("carriedOver") ? CepstralStart::carriedOver
                 : value == QLatin1String("eachUtterance")           ? CepstralStart::eachUtterance
                                                                     : CepstralStart::fromUtterance;
         }},
        {QStringLiteral("talkcorpus"), [](DecoderTuning& t, const QString& value) { t.languageModel.agentTalkPath = value; }},
        {QStringLiteral("denoise"), [](DecoderTuning& t, const QString& value) { t.removesNoise = value == QLatin1String("1"); }},
        {QStringLiteral("loudmodel"), [](DecoderTuning& t, const QString& value) { t.loudNoise.transformPath = value; }},
        {QStringLiteral("loud"),
         [](DecoderTuning& t, const QString& value) {
             t.loudNoise.used = value != QLatin1String("off");
             t.loudNoise.belowDb = value.toDouble();
         }},
        {QStringLiteral("unsteady"), [](DecoderTuning& t, const QString& value) { t.loudNoise.unsteadyFromDb = value.toDouble(); }},
        {QStringLiteral("moderatemodel"), [](DecoderTuning& t, const QString& value) { t.loudNoise.moderateTransformPath = value; }},
        {QStringLiteral("moderate"),
         [](DecoderTuning& t, const QString& value) {
             t.loudNoise.usesModerate = value != QLatin1String("off");
             t.loudNoise.moderateBelowDb = value.toDouble();
         }},
        {QStringLiteral("answerWords"),
         [](DecoderTuning& t, const QString& value) { t.phraseHints.maxAnswerWords = value.toInt(); }},
    };
    for (const QString& word : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = word.section(QLatin1Char('='), 0, 0);
        const QString value = word.section(QLatin1Char('='), 1);
        if (const auto setter = setters.find(key); setter != setters.end()) {
            setter->second(v.tuning, value);
        } else if (key == QLatin1String("enhancer") && value == QLatin1String("off")) {
            v.enhancer.reset();
        } else if (key == QLatin1String("enhancer")) {
            v.enhancer = v.enhancer.value_or(SpeechEnhancer::Config {});
            v.enhancer->suppression = value == QLatin1String("moderate") ? SpeechEnhancer::Suppression::Moderate
                : value == QLatin1String("veryhigh")                        ? SpeechEnhancer::Suppression::VeryHigh
                                                                            : SpeechEnhancer::Suppression::High;
        } else if (key == QLatin1String("agc")) {
            v.enhancer = v.enhancer.value_or(SpeechEnhancer::Config {});
            v.enhancer->gainControl = value == QLatin1String("1");
        } else {
            fprintf(stderr, "unknown custom setting %s\n", qPrintable(word));
        }
    }
}

// The model every measurement decodes with: ZELVIO_BENCH_MODEL_ROOT, else the installed one.
std::optional<PocketSphinxModel> benchModel()
{
    return PocketSphinxModel::find(qEnvironmentVariable("ZELVIO_BENCH_MODEL_ROOT", PocketSphinxModel::defaultRoot()),
                                   QStringLiteral("en-US"));
}

// The application's own settings, changed by ZELVIO_BENCH_CUSTOM when it is set.
Variant appVariant()
{
    Variant app {QStringLiteral("app"), DecoderTuning {}, SpeechEnhancer::Config {}};
    if (qEnvironmentVariableIsSet("ZELVIO_BENCH_CUSTOM"))
        applyCustom(qEnvironmentVariable("ZELVIO_BENCH_CUSTOM"), app);
    return app;
}

// Every set-up the benchmark knows, in the order they are reported.
std::vector<Variant> allVariants()
{
    std::vector<Variant> variants;
    const auto add = [&](const char* name, const std::function<void(Variant&)>& change) {
        Variant variant {QString::fromLatin1(name), DecoderTuning {}, std::nullopt};
        change(variant);
        variants.push_back(variant);
    };
    add("engine", [](Variant& v) {
        v.tuning = DecoderTuning::previous();
        v.tuning.cepstralStart = CepstralStart::carriedOver;
        v.tuning.languageModel.usesAgentModel = false;
    });
    add("utterance", [](Variant& v) {
        v.tuning = DecoderTuning::previous();
        v.tuning.languageModel.usesAgentModel = false;
    });
    add("before", [](Variant& v) { v.tuning = DecoderTuning::previous(); });
    add("default", [](Variant&) {});
    add("+enh-plain-model", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.tuning.loudNoise.used = false;
    });
    add("+enh-one-final-search", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.tuning.loudNoise.finalPass = v.tuning.finalPass;
        v.tuning.loudNoise.flatLanguageWeight = v.tuning.flatLanguageWeight;
        v.tuning.loudNoise.bestPathLanguageWeight = v.tuning.bestPathLanguageWeight;
    });
    add("+enhancer", [](Variant& v) { v.enhancer = SpeechEnhancer::Config {}; });
    // The alternatives, by name only.
    add("before-lattice", [](Variant& v) {
        v.tuning = DecoderTuning::previous();
        v.tuning.streamedPass.latticePasses = v.tuning.finalPass.latticePasses = false;
    });
    add("before-narrow", [](Variant& v) {
        v.tuning = DecoderTuning::previous();
        v.tuning.streamedPass.maxActiveHmms = v.tuning.finalPass.maxActiveHmms = 3000;
        v.tuning.streamedPass.phoneLookahead = v.tuning.finalPass.phoneLookahead = 10;
    });
    add("stream-wide", [](Variant& v) { v.tuning.streamedPass = v.tuning.finalPass; });
    add("general-only", [](Variant& v) { v.tuning.languageModel.usesAgentModel = false; });
    add("agent0.3", [](Variant& v) { v.tuning.languageModel.agentWeight = 0.3; });
    add("agent0.7", [](Variant& v) { v.tuning.languageModel.agentWeight = 0.7; });
    add("no-checks", [](Variant& v) { v.tuning.phraseHints.maxAnswerWords = 0; });
    add("final-nolattice", [](Variant& v) { v.tuning.finalPass.latticePasses = false; });
    add("final-hmm10k", [](Variant& v) { v.tuning.finalPass.maxActiveHmms = 10000; });
    add("final-hmm5k", [](Variant& v) { v.tuning.finalPass.maxActiveHmms = 5000; });
    add("final-hmm3k", [](Variant& v) { v.tuning.finalPass.maxActiveHmms = 3000; });
    add("final-beam40", [](Variant& v) {
        v.tuning.finalPass.beam = 1e-40;
        v.tuning.finalPass.wordBeam = 1e-25;
    });
    add("final-beam30", [](Variant& v) {
        v.tuning.finalPass.beam = 1e-30;
        v.tuning.finalPass.wordBeam = 1e-20;
    });
    add("final-wpf20", [](Variant& v) { v.tuning.finalPass.maxWordsPerFrame = 20; });
    add("final-pl0", [](Variant& v) { v.tuning.finalPass.phoneLookahead = 0; });
    add("final-pl10", [](Variant& v) { v.tuning.finalPass.phoneLookahead = 10; });
    add("vocab-all", [](Variant& v) { v.tuning.languageModel.generalVocabulary = 0; });
    add("vocab10k", [](Variant& v) { v.tuning.languageModel.generalVocabulary = 10000; });
    add("vocab30k", [](Variant& v) { v.tuning.languageModel.generalVocabulary = 30000; });
    // The same with the speech enhancer, as the capture runs it.
    add("+enh-vocab-all", [](Variant& v) {
        v.tuning.languageModel.generalVocabulary = 0;
        v.enhancer = SpeechEnhancer::Config {};
    });
    add("+enh-engine-beams", [](Variant& v) {
        v.tuning = withEngineBeams(v.tuning);
        v.enhancer = SpeechEnhancer::Config {};
    });
    add("+enh-last-phone-engine", [](Variant& v) {
        const SearchPruning engine;
        for (SearchPruning* pruning : {&v.tuning.streamedPass, &v.tuning.finalPass}) {
            pruning->lastPhoneBeam = engine.lastPhoneBeam;
            pruning->lastPhoneAloneBeam = engine.lastPhoneAloneBeam;
        }
        v.enhancer = SpeechEnhancer::Config {};
    });
    add("+enh-last-phone30", [](Variant& v) {
        for (SearchPruning* pruning : {&v.tuning.streamedPass, &v.tuning.finalPass}) {
            pruning->lastPhoneBeam = 1e-30;
            pruning->lastPhoneAloneBeam = 1e-20;
        }
        v.enhancer = SpeechEnhancer::Config {};
    });
    add("topn2", [](Variant& v) { v.tuning.topGaussians = 2; });
    add("topn8", [](Variant& v) { v.tuning.topGaussians = 8; });
    add("keep-noise", [](Variant& v) { v.tuning.removesNoise = false; });
    add("silence1.5", [](Variant& v) { v.tuning.silenceThreshold = 1.5; });
    add("silence3", [](Variant& v) { v.tuning.silenceThreshold = 3.0; });
    add("+enh-moderate", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.enhancer->suppression = SpeechEnhancer::Suppression::Moderate;
    });
    add("+enh-veryhigh", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.enhancer->suppression = SpeechEnhancer::Suppression::VeryHigh;
    });
    // The defaults with the engine's language weights.
    add("+enh-engine-weights", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        const DecoderTuning engine = DecoderTuning::previous();
        v.tuning.languageWeight = engine.languageWeight;
        v.tuning.flatLanguageWeight = engine.flatLanguageWeight;
        v.tuning.bestPathLanguageWeight = engine.bestPathLanguageWeight;
        v.tuning.wordInsertionPenalty = engine.wordInsertionPenalty;
    });
    add("+enh-window15", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.tuning.phoneLoopWindow = 15;
    });
    add("+enh-noagc", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.enhancer->gainControl = false;
    });
    add("+enh-moderate-noagc", [](Variant& v) {
        v.enhancer = SpeechEnhancer::Config {};
        v.enhancer->suppression = SpeechEnhancer::Suppression::Moderate;
        v.enhancer->gainControl = false;
    });
    return variants;
}

std::vector<Variant> chosenVariants()
{
    const std::vector<Variant> all = allVariants();
    QStringList names = qEnvironmentVariable("ZELVIO_BENCH_VARIANTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (names.isEmpty())
        names = {QStringLiteral("engine"),           QStringLiteral("utterance"), QStringLiteral("before"),
                 QStringLiteral("default"),          QStringLiteral("+enh-plain-model"), QStringLiteral("+enh-one-final-search"),
                 QStringLiteral("+enhancer")};
    std::vector<Variant> chosen;
    for (const QString& name : names) {
        if (name.trimmed() == QLatin1String("custom")) {
            const QStringList sets = qEnvironmentVariable("ZELVIO_BENCH_CUSTOM").split(QLatin1Char(';'));
            for (int i = 0; i < sets.size(); ++i) {
                Variant variant {sets.size() == 1 ? QStringLiteral("custom") : QStringLiteral("custom%1").arg(i + 1),
                                 DecoderTuning {}, std::nullopt};
                applyCustom(sets[i], variant);
                fprintf(stderr, "%s: %s\n", qPrintable(variant.name), qPrintable(sets[i].trimmed()));
                chosen.push_back(variant);
            }
            continue;
        }
        const auto found = std::find_if(all.begin(), all.end(), [&](const Variant& v) { return v.name == name.trimmed(); });
        if (found != all.end())
            chosen.push_back(*found);
        else
            fprintf(stderr, "unknown variant %s\n", qPrintable(name));
    }
    return chosen;
}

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

// The process's CPU time when one decoder runs at a time, else the calling thread's.
bool s_measuresProcess = false;

double cpuSeconds()
{
    timespec now {};
    clock_gettime(s_measuresProcess ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<int16_t> toPcm16(const std::vector<float>& samples)
{
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return pcm;
}

// Streams the audio in the capture's 4096-sample chunks, as the recogniser's worker does.
QString decode(PocketSphinxDecoder& decoder, const std::vector<float>& samples, const QStringList& hints = {})
{
    const std::vector<int16_t> pcm = toPcm16(samples);
    if (!decoder.startUtterance())
        return {};
    for (size_t at = 0; at < pcm.size(); at += 4096) {
        decoder.process(pcm.data() + at, std::min<size_t>(4096, pcm.size() - at));
        benchmark::DoNotOptimize(decoder.partialText());
    }
    auto text = decoder.finishUtterance(hints);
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
    double speed = 1.0;
};

struct Results {
    std::mutex mutex;
    // variant -> condition -> group (0 corpus, 1 held out) -> tally
    std::map<int, std::map<QString, std::array<Tally, 2>>> tallies;
    std::map<int, std::array<Tally, 2>> resampled; // clean through 48 kHz
    std::map<int, double> cpuSeconds;
    std::map<int, double> audioSeconds;
    std::map<int, std::map<QString, std::pair<double, double>>> costs; // condition -> CPU, audio seconds
};

void BM_RecognitionConditions(benchmark::State& state)
{
    QString set = qEnvironmentVariable("ZELVIO_BENCH_SET", QStringLiteral("full"));
    if (qEnvironmentVariableIntValue("ZELVIO_BENCH_QUICK") == 1)
        set = QStringLiteral("quick");
    const bool isQuick = set == QLatin1String("quick");
    const bool isMedium = set == QLatin1String("medium");
    const bool isVerbose = qEnvironmentVariableIsSet("ZELVIO_BENCH_VERBOSE");
    const auto model = benchModel();
    if (!model || !fliteSpeech(QStringLiteral("hello"))) {
        state.SkipWithError("needs the PocketSphinx en-US model and flite");
        return;
    }

    std::vector<Prompt> prompts;
    const int perGroup = isQuick ? 3 : isMedium ? 6 : int(std::size(kCorpusPrompts));
    for (int i = 0; i < perGroup; ++i) {
        prompts.push_back({QString::fromLatin1(kCorpusPrompts[i]), true});
        prompts.push_back({QString::fromLatin1(kHeldOutPrompts[i]), false});
    }
    const QStringList voices = isQuick ? QStringList {QStringLiteral("awb"), QStringLiteral("slt")}
        : isMedium ? QStringList {QStringLiteral("awb"), QStringLiteral("rms"), QStringLiteral("slt")}
                   : QStringList {QStringLiteral("awb"), QStringLiteral("rms"), QStringLiteral("slt"), QStringLiteral("kal16")};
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
    const std::vector<Variant> variants = chosenVariants();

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
    // The background the enhancer hears before an utterance: two seconds.
    constexpr size_t kBackgroundSamples = 2 * 16000;

    std::vector<Job> jobs;
    for (int v = 0; v < int(variants.size()); ++v)
        for (const QString& voice : voices)
            for (double speed : speeds)
                jobs.push_back({v, voice, speed});
    const int threads = std::max(1, std::min(int(jobs.size()), qEnvironmentVariableIsSet("ZELVIO_BENCH_THREADS")
                                                                     ? qEnvironmentVariableIntValue("ZELVIO_BENCH_THREADS")
                                                                     : 6));
    s_measuresProcess = threads == 1;
    Results results;
    std::atomic<size_t> next {0};
    const auto work = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            const Job& job = jobs[index];
            const Variant& variant = variants[size_t(job.variant)];
            auto decoder = PocketSphinxDecoder::create(*model, variant.tuning);
            if (!decoder.ok())
                continue;
            double cpu = 0;
            double audioSeconds = 0;
            std::map<QString, std::pair<double, double>> costs;
            std::map<QString, std::array<Tally, 2>> tallies;
            std::array<Tally, 2> resampled;
            // Decodes one utterance, through the enhancer when the variant has it.
            const auto hear = [&](const std::vector<float>& samples, const std::vector<float>& background, const QString& condition) {
                const double before = cpuSeconds();
                const QString text = variant.enhancer ? decode(*decoder.value(), test::enhanced(*variant.enhancer, background, samples))
                                                      : decode(*decoder.value(), samples);
                const double spent = cpuSeconds() - before;
                cpu += spent;
                audioSeconds += double(samples.size()) / 16000.0;
                costs[condition].first += spent;
                costs[condition].second += double(samples.size()) / 16000.0;
                return text;
            };
            for (const Prompt& prompt : prompts) {
                const std::vector<float>& clean = speech[speechKey(job.voice, job.speed, prompt.text)];
                if (clean.empty())
                    continue;
                const QStringList reference = zelvio::test::spokenWords(prompt.text);
                // The conditions follow each other as they would at a desk: a noisy
                // utterance comes right before the next clean one.
                for (const Condition& condition : conditions) {
                    test::RoomAudio room {std::vector<float>(kBackgroundSamples, 0.0f), clean};
                    if (condition.noise != Condition::Noise::none)
                        room = test::inNoise(clean, condition.noise == Condition::Noise::white ? white : pink,
                                               condition.snrDb, kBackgroundSamples);
                    const QString text = hear(room.utterance, room.background, condition.name);
                    const QStringList heard = zelvio::test::spokenWords(text);
                    tallies[condition.name][prompt.isInCorpus ? 0 : 1].add(reference, heard, zelvio::test::wordEditDistance(reference, heard));
                    if (isVerbose)
                        fprintf(stderr, "%-9s %-5s %.1f %-11s %-36s -> %s\n", qPrintable(variant.name), qPrintable(job.voice),
                                job.speed, qPrintable(condition.name), qPrintable(prompt.text), qPrintable(text));
                }
                const QStringList heard = zelvio::test::spokenWords(hear(through48k(clean), std::vector<float>(kBackgroundSamples, 0.0f), QStringLiteral("48 kHz")));
                resampled[prompt.isInCorpus ? 0 : 1].add(reference, heard, zelvio::test::wordEditDistance(reference, heard));
            }
            std::lock_guard lock(results.mutex);
            for (const auto& [name, groups] : tallies)
                for (int g = 0; g < 2; ++g)
                    results.tallies[job.variant][name][size_t(g)].add(groups[size_t(g)]);
            for (int g = 0; g < 2; ++g)
                results.resampled[job.variant][size_t(g)].add(resampled[size_t(g)]);
            results.cpuSeconds[job.variant] += cpu;
            results.audioSeconds[job.variant] += audioSeconds;
            for (const auto& [name, cost] : costs) {
                results.costs[job.variant][name].first += cost.first;
                results.costs[job.variant][name].second += cost.second;
            }
        }
    };

    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work);
        for (std::thread& thread : pool)
            thread.join();
    }

    printf("\nRecognition under desk conditions (set %s): %zu prompts (half in the agent corpus), voices %s, speeds %s; "
           "%d decoder(s) at a time, CPU of the %s\n",
           qPrintable(set), prompts.size(), qPrintable(voices.join(QLatin1Char(' '))), isQuick ? "1.0" : "1.0 1.3", threads,
           s_measuresProcess ? "process" : "decoding thread");
    printf("%-16s %-12s | %-22s | %-22s | %-22s\n", "variant", "condition", "corpus: WER exact 1st", "held out: WER exact 1st",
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
            printf("%-16s %-12s | %-22s | %-22s | %-22s\n", qPrintable(variants[size_t(v)].name), qPrintable(condition.name),
                   qPrintable(cell(groups[0])), qPrintable(cell(groups[1])), qPrintable(cell(all)));
        }
        Tally clean;
        clean.add(results.tallies[v][QStringLiteral("clean")][0]);
        clean.add(results.tallies[v][QStringLiteral("clean")][1]);
        Tally high;
        high.add(results.resampled[v][0]);
        high.add(results.resampled[v][1]);
        const double cpuPerAudio = results.audioSeconds[v] > 0 ? results.cpuSeconds[v] / results.audioSeconds[v] : 0;
        printf("%-16s first word right on clean: 16 kHz %.1f%%, through 48 kHz %.1f%% (WER %.1f%%); CPU %.3f s per audio s\n",
               qPrintable(variants[size_t(v)].name), 100 * clean.firstWordRate(), 100 * high.firstWordRate(), 100 * high.wer(),
               cpuPerAudio);
        QStringList byCondition;
        for (const auto& [name, cost] : results.costs[v])
            byCondition.append(QStringLiteral("%1 %2").arg(name).arg(cost.second > 0 ? cost.first / cost.second : 0.0, 0, 'f', 3));
        printf("%-16s CPU s per audio s by condition: %s\n", qPrintable(variants[size_t(v)].name),
               qPrintable(byCondition.join(QStringLiteral(", "))));
        const std::string prefix = variants[size_t(v)].name.toStdString() + "_";
        state.counters[prefix + "clean_wer"] = clean.wer();
        state.counters[prefix + "first_word_48k"] = high.firstWordRate();
        state.counters[prefix + "cpu_s_per_audio_s"] = cpuPerAudio;
    }
    fflush(stdout);
}
BENCHMARK(BM_RecognitionConditions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One file of a list given from outside.
struct ListedFile {
    QString path;
    QString reference;
    // Filled in by the decoding.
    QString text;
    int errors = 0;
    QString stockText; // the engine's stock set-up on the same audio
    int stockErrors = 0;
    int referenceWords = 0;
    bool firstWordRight = false;
    double cpuSeconds = 0;
    double audioSeconds = 0;
    bool isRead = false;
};

std::vector<float> readWaveAt16k(const QString& path)
{
    QFile file(path);
    // A minute of 48 kHz audio is under 6 MB; anything far larger is no utterance.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return {};
    int rate = 0;
    std::vector<float> samples = zelvio::test::readPcm16Wave(file.readAll(), &rate);
    if (samples.empty() || rate <= 0)
        return {};
    if (rate == 16000)
        return samples;
    auto converted = audio::Resampler::convertMono(samples, rate, 16000);
    return converted.ok() ? converted.value() : std::vector<float>();
}

QString argumentAfter(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

// The part of `samples` before its first 32 ms within 30 dB of its loudest, at most `most`.
std::vector<float> leadIn(const std::vector<float>& samples, size_t most)
{
    constexpr size_t kWindow = 512;
    std::vector<double> energy(samples.size() / kWindow, 0.0);
    for (size_t i = 0; i < energy.size() * kWindow; ++i)
        energy[i / kWindow] += double(samples[i]) * samples[i];
    if (energy.empty())
        return {};
    const double loudest = *std::max_element(energy.begin(), energy.end());
    size_t onset = 0;
    while (onset < energy.size() && energy[onset] < 1e-3 * loudest)
        ++onset;
    return std::vector<float>(samples.begin(), samples.begin() + std::ptrdiff_t(std::min(onset * kWindow, most)));
}

// Other people talking at once behind the speaker: four flite voices, each saying lines of
// the development prompts one after another, summed; the speech of the listed files is never
// among them.
std::vector<float> babble()
{
    const char* const lines[] = {"explain what this function returns and why", "the build is failing on the main branch",
                                 "can you look at the login page again", "we should rename the config loader",
                                 "show me where the tests are set up", "the server keeps timing out after a minute"};
    std::vector<float> sum;
    int voiceIndex = 0;
    for (const char* voice : {"awb", "rms", "slt", "kal16"}) {
        std::vector<float> talker;
        for (size_t line = 0; talker.size() < 12 * 16000; ++line) {
            const auto spoken = fliteSpeech(QString::fromLatin1(lines[(line + size_t(voiceIndex) * 2) % std::size(lines)]),
                                            QString::fromLatin1(voice), 1.0);
            if (!spoken)
                return zelvio::test::pinkNoise(10.0, 0.5f, 9);
            talker.insert(talker.end(), spoken->begin(), spoken->end());
        }
        // Each talker starts at another point, so the pauses do not line up.
        std::rotate(talker.begin(), talker.begin() + std::ptrdiff_t(voiceIndex * 16000 * 2 / 3), talker.end());
        sum.resize(std::max(sum.size(), talker.size()), 0.0f);
        for (size_t i = 0; i < talker.size(); ++i)
            sum[i] += talker[i] / 2.0f;
        ++voiceIndex;
    }
    return sum;
}

// A laptop's built-in microphone: a band of 200-7000 Hz (second-order high- and low-pass
// filters) and its own hiss at -30 dBFS.
std::vector<float> throughLaptopMicrophone(const std::vector<float>& samples, unsigned seed)
{
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        float operator()(double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return float(y);
        }
    };
    const auto filter = [](double frequency, bool isHighPass) {
        const double w = 2.0 * M_PI * frequency / 16000.0;
        const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b1 = isHighPass ? -(1.0 + c) : 1.0 - c;
        const double b0 = isHighPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        return Biquad {b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    };
    Biquad highPass = filter(200.0, true);
    Biquad lowPass = filter(7000.0, false);
    // White noise of amplitude a has an RMS of a / sqrt(3): -30 dBFS RMS.
    const std::vector<float> hiss = zelvio::test::whiteNoise(double(samples.size()) / 16000.0 + 1.0,
                                                             float(std::pow(10.0, -30.0 / 20.0) * std::sqrt(3.0)), seed + 20);
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = lowPass(highPass(samples[i])) + hiss[i % hiss.size()];
    return out;
}

// PocketSphinx as it comes: the same acoustic model and dictionary, its own general language
// model, every other setting the engine's default, the audio streamed in the capture's chunks
// as its own live example does. No enhancer, no checks.
class StockDecoder {
public:
    explicit StockDecoder(const PocketSphinxModel& model)
    {
        const QByteArray acoustic = model.acousticModelPath.toLocal8Bit();
        const QByteArray language = model.languageModelPath.toLocal8Bit();
        const QByteArray dictionary = model.dictionaryPath.toLocal8Bit();
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                               "-dict", dictionary.constData(), "-logfn", "/dev/null", nullptr);
        m_decoder = m_config ? ps_init(m_config) : nullptr;
    }
    ~StockDecoder()
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }
    StockDecoder(const StockDecoder&) = delete;
    StockDecoder& operator=(const StockDecoder&) = delete;

    bool isReady() const { return m_decoder; }

    QString decode(const std::vector<float>& samples)
    {
        const std::vector<int16_t> pcm = toPcm16(samples);
        if (ps_start_utt(m_decoder) < 0)
            return {};
        for (size_t at = 0; at < pcm.size(); at += 4096)
            ps_process_raw(m_decoder, pcm.data() + at, std::min<size_t>(4096, pcm.size() - at), FALSE, FALSE);
        ps_end_utt(m_decoder);
        const char* hypothesis = ps_get_hyp(m_decoder, nullptr);
        QStringList words;
        for (const QString& word : QString::fromUtf8(hypothesis ? hypothesis : "").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')))
                continue;
            words.append(word.section(QLatin1Char('('), 0, 0));
        }
        return words.join(QLatin1Char(' '));
    }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

int measureWavList(const std::string& listPath, int argc, char** argv)
{
    QFile list(QString::fromStdString(listPath));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "cannot read %s\n", listPath.c_str());
        return 2;
    }
    const QString listFolder = QFileInfo(list).absolutePath();
    std::vector<ListedFile> files;
    for (const QString& line : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0)
            continue;
        QString path = line.left(tab).trimmed();
        if (QFileInfo(path).isRelative())
            path = listFolder + QLatin1Char('/') + path;
        files.push_back({path, line.mid(tab + 1).trimmed()});
    }
    const QString noiseName = argumentAfter(argc, argv, "--noise");
    const double snrDb = argumentAfter(argc, argv, "--snr").toDouble();
    if (!noiseName.isEmpty() && noiseName != QLatin1String("white") && noiseName != QLatin1String("pink")
        && noiseName != QLatin1String("babble")) {
        fprintf(stderr, "--noise takes white, pink or babble\n");
        return 2;
    }
    const bool isLaptopMicrophone = argumentAfter(argc, argv, "--mic") == QLatin1String("laptop");
    const auto model = benchModel();
    if (!model) {
        fprintf(stderr, "needs the PocketSphinx en-US model\n");
        return 2;
    }
    const Variant app = appVariant();
    const std::vector<float> noise = noiseName == QLatin1String("pink") ? zelvio::test::pinkNoise(10.0, 0.5f, 9)
        : noiseName == QLatin1String("babble")                            ? babble()
                                                                          : zelvio::test::whiteNoise(10.0, 0.5f, 3);
    constexpr size_t kBackgroundSamples = 2 * 16000;
    // `--pad zeros|dither`: each file between half seconds of exact digital silence (a muted
    // device, a file's padding) or of one-bit noise.
    enum class Padding { none, zeros, dither };
    const QString padName = argumentAfter(argc, argv, "--pad");
    const Padding padding = padName == QLatin1String("zeros") ? Padding::zeros
        : padName == QLatin1String("dither")                  ? Padding::dither
                                                              : Padding::none;
    const int threads = std::max(1, std::min(int(files.size()), qEnvironmentVariableIsSet("ZELVIO_BENCH_THREADS")
                                                                     ? qEnvironmentVariableIntValue("ZELVIO_BENCH_THREADS")
                                                                     : 1));
    s_measuresProcess = threads == 1;
    std::atomic<size_t> next {0};
    // ZELVIO_BENCH_CONTEXT: a project's names (comma-separated), as the app sets them while
    // a project is open.
    const QStringList contextNames = qEnvironmentVariable("ZELVIO_BENCH_CONTEXT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto work = [&] {
        auto decoder = PocketSphinxDecoder::create(*model, app.tuning);
        if (!decoder.ok() || (!contextNames.isEmpty() && !decoder.value()->setContextNames(contextNames)))
            return;
        StockDecoder stock(*model);
        if (!stock.isReady())
            return;
        for (size_t index = next++; index < files.size(); index = next++) {
            ListedFile& file = files[index];
            const std::vector<float> clean = readWaveAt16k(file.path);
            if (clean.empty())
                continue;
            std::vector<float> padded;
            if (padding != Padding::none) {
                // Half a second before and after, as the detector's pre-roll and end keep.
                std::vector<float> pad(8000, 0.0f);
                if (padding == Padding::dither)
                    for (size_t i = 0; i < pad.size(); ++i)
                        pad[i] = float(int(std::hash<size_t> {}(i * 2654435761u + index) % 3) - 1) / 32767.0f;
                padded = pad;
                padded.insert(padded.end(), clean.begin(), clean.end());
                padded.insert(padded.end(), pad.begin(), pad.end());
            }
            const std::vector<float>& spoken = padding == Padding::none ? clean : padded;
            // The enhancer has heard the file's own room before its speech, as a live
            // microphone's has: the lead-in up to the first loud stretch.
            test::RoomAudio room {leadIn(spoken, kBackgroundSamples), spoken};
            if (!noiseName.isEmpty())
                room = test::inNoise(spoken, noise, snrDb, kBackgroundSamples);
            if (isLaptopMicrophone) {
                room.background = throughLaptopMicrophone(room.background, 1);
                room.utterance = throughLaptopMicrophone(room.utterance, 2);
            }
            const double before = cpuSeconds();
            file.text = app.enhancer ? decode(*decoder.value(), test::enhanced(*app.enhancer, room.background, room.utterance))
                                     : decode(*decoder.value(), room.utterance);
            file.cpuSeconds = cpuSeconds() - before;
            file.audioSeconds = double(clean.size()) / 16000.0;
            const QStringList reference = zelvio::test::spokenWords(file.reference);
            const QStringList heard = zelvio::test::spokenWords(file.text);
            file.errors = zelvio::test::wordEditDistance(reference, heard);
            file.stockText = stock.decode(room.utterance);
            file.stockErrors = zelvio::test::wordEditDistance(reference, zelvio::test::spokenWords(file.stockText));
            file.referenceWords = int(reference.size());
            file.firstWordRight = !heard.isEmpty() && !reference.isEmpty() && heard.first() == reference.first();
            file.isRead = true;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread& thread : pool)
        thread.join();

    Tally all;
    Tally stock;
    double cpu = 0;
    double audio = 0;
    std::vector<double> rates;
    for (const ListedFile& file : files) {
        if (!file.isRead) {
            printf("%s\t(unreadable: %s)\t-\n", qPrintable(file.reference), qPrintable(file.path));
            continue;
        }
        printf("%s\t%s\t%d\tstock: %s\t%d\n", qPrintable(file.reference), qPrintable(file.text), file.errors,
               qPrintable(file.stockText), file.stockErrors);
        all.referenceWords += file.referenceWords;
        stock.referenceWords += file.referenceWords;
        stock.errors += file.stockErrors;
        ++stock.utterances;
        stock.exact += file.stockErrors == 0;
        all.errors += file.errors;
        ++all.utterances;
        all.exact += file.errors == 0;
        all.firstWordRight += file.firstWordRight;
        cpu += file.cpuSeconds;
        audio += file.audioSeconds;
        rates.push_back(file.audioSeconds > 0 ? file.cpuSeconds / file.audioSeconds : 0);
    }
    std::sort(rates.begin(), rates.end());
    const double p95 = rates.empty() ? 0 : rates[std::min(rates.size() - 1, size_t(std::ceil(0.95 * double(rates.size()))) - 1)];
    printf("cpu p95 %.3f s/s, above 0.3: %zu of %zu, %d decoder(s) at a time\n", p95,
           size_t(std::count_if(rates.begin(), rates.end(), [](double r) { return r > 0.3; })), rates.size(), threads);
    printf("stock WER %.1f%% exact %.1f%% n %d\n", 100 * stock.wer(), 100 * stock.exactRate(), stock.utterances);
    printf("WER %.1f%% exact %.1f%% first-word %.1f%% n %d cpu %.3f s/s\n", 100 * all.wer(), 100 * all.exactRate(),
           100 * all.firstWordRate(), all.utterances, audio > 0 ? cpu / audio : 0.0);
    fflush(stdout);
    return all.utterances == int(files.size()) ? 0 : 1;
}

const bool s_hasWavList = zelvio::bench::registerCommand("wav-list", measureWavList);

// `--answers VOICES`: spoken answers to a permission question through the app's path (the
// capture's enhancer after two seconds of the same room, DecoderTuning{} with ZELVIO_BENCH_CUSTOM, the question's
// answers as phrase hints): every answer word by each of the comma-separated VOICES (flite's,
// say slt,rms,awb,kal16, at three speeds; espeak-ng's as espeak:<voice>, at its own speed), clean and with pink noise 20 dB below; then sounds
// that are no speech. A line per word and condition gives how many renderings came out as the
// answer they mean, as nothing, and as another answer; the last lines count refusals heard as
// a grant and texts made from the sounds. Targets: no refusal ever a grant, no text from a
// sound, and each word right in at least 9 of 10 renderings.
int measureAnswers(const std::string& voiceList, int, char**)
{
    enum class Meaning { grant, refusal, always, option };
    struct Answer {
        const char* spoken;
        Meaning meaning;
        const char* option; // for Meaning::option, the phrase chosen
    };
    // What a question offers: the English answer words and the options' numbers.
    QStringList hints = {"allow", "accept", "confirm", "proceed", "approve", "yes", "yeah", "yep", "okay", "ok",
                         "sure", "cancel", "deny", "reject", "refuse", "no", "nope", "never", "stop", "don't",
                         "always", "forever", "permanent", "permanently", "every time", "all the time"};
    for (const char* number : {"one", "two", "three", "four"})
        hints << QString::fromLatin1(number) << QStringLiteral("option ") + QString::fromLatin1(number)
              << QStringLiteral("number ") + QString::fromLatin1(number);
    const QStringList grants = {"allow", "accept", "confirm", "proceed", "approve", "yes", "yeah", "yep", "okay", "ok", "sure"};
    const QStringList refusals = {"cancel", "deny", "reject", "refuse", "no", "nope", "never", "stop", "don't"};
    const QStringList always = {"always", "forever", "permanent", "permanently", "every time", "all the time"};
    const Answer answers[] = {
        {"allow", Meaning::grant, nullptr},          {"yes", Meaning::grant, nullptr},
        {"yeah", Meaning::grant, nullptr},           {"okay", Meaning::grant, nullptr},
        {"deny", Meaning::refusal, nullptr},         {"no", Meaning::refusal, nullptr},
        {"nope", Meaning::refusal, nullptr},         {"cancel", Meaning::refusal, nullptr},
        {"stop", Meaning::refusal, nullptr},         {"reject", Meaning::refusal, nullptr},
        {"never", Meaning::refusal, nullptr},        {"don't", Meaning::refusal, nullptr},
        {"always", Meaning::always, nullptr},        {"option two", Meaning::option, "two"},
        {"number three", Meaning::option, "three"},
    };
    const auto meaningOf = [&](const QString& text, QString* option) -> std::optional<Meaning> {
        if (grants.contains(text))
            return Meaning::grant;
        if (refusals.contains(text))
            return Meaning::refusal;
        if (always.contains(text))
            return Meaning::always;
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty() && hints.contains(text)) {
            *option = words.last();
            return Meaning::option;
        }
        return std::nullopt;
    };
    const auto model = benchModel();
    if (!model) {
        fprintf(stderr, "needs the PocketSphinx en-US model\n");
        return 2;
    }
    const Variant app = appVariant();
    auto decoder = PocketSphinxDecoder::create(*model, app.tuning);
    if (!decoder.ok()) {
        fprintf(stderr, "%s\n", qPrintable(decoder.error()));
        return 2;
    }
    const SpeechEnhancer::Config enhancer {};
    const std::vector<float> pink = zelvio::test::pinkNoise(10.0, 0.5f, 9);
    constexpr size_t kBackgroundSamples = 2 * 16000;
    const auto hear = [&](const std::vector<float>& spoken, bool isNoisy) {
        test::RoomAudio room {std::vector<float>(kBackgroundSamples, 0.0f), spoken};
        if (isNoisy)
            room = test::inNoise(spoken, pink, 20.0, kBackgroundSamples);
        return decode(*decoder.value(), test::enhanced(enhancer, room.background, room.utterance), hints);
    };
    const QStringList voices = QString::fromStdString(voiceList).split(QLatin1Char(','), Qt::SkipEmptyParts);
    int refusalsGranted = 0;
    int refusalsHeard = 0;
    int wordsBelowTarget = 0;
    for (const bool isNoisy : {false, true}) {
        for (const Answer& answer : answers) {
            int right = 0;
            int nothing = 0;
            int total = 0;
            QStringList wrong;
            for (const QString& voice : voices) {
                const bool isEspeak = voice.startsWith(QLatin1String("espeak:"));
                for (const double stretch : {0.85, 1.0, 1.3}) {
                    if (isEspeak && stretch != 1.0)
                        continue;
                    const auto spoken = isEspeak ? zelvio::test::espeakSpeech(QString::fromLatin1(answer.spoken), voice.mid(7))
                                                 : fliteSpeech(QString::fromLatin1(answer.spoken), voice, stretch);
                    if (!spoken)
                        continue;
                    if (qEnvironmentVariableIsSet("ZELVIO_BENCH_VERBOSE"))
                        fprintf(stderr, "spoken %s by %s at %.2f\n", answer.spoken, qPrintable(voice), stretch);
                    const QString text = hear(*spoken, isNoisy);
                    QString option;
                    const std::optional<Meaning> meaning = meaningOf(text, &option);
                    ++total;
                    if (text.isEmpty())
                        ++nothing;
                    else if (meaning == answer.meaning
                             && (answer.meaning != Meaning::option || option == QLatin1String(answer.option)))
                        ++right;
                    else
                        wrong << voice + QLatin1Char(':') + text;
                    if (answer.meaning == Meaning::refusal) {
                        ++refusalsHeard;
                        refusalsGranted += meaning == Meaning::grant || meaning == Meaning::always;
                    }
                }
            }
            wordsBelowTarget += total > 0 && right * 10 < total * 9;
            printf("%-6s %-13s right %2d of %2d  nothing %2d  other %s\n", isNoisy ? "pink20" : "clean", answer.spoken,
                   right, total, nothing, qPrintable(wrong.join(QLatin1Char(' '))));
            fflush(stdout);
        }
    }
    int sounds = 0;
    int soundTexts = 0;
    for (const double pitch : {0.25, 0.5, 1.0}) {
        for (const double noteSeconds : {0.15, 0.3, 0.6}) {
            std::vector<float> tune = zelvio::test::sineMelody(2.0, 0.2f, pitch, noteSeconds);
            const std::vector<float> octave = zelvio::test::sineMelody(2.0, 0.1f, pitch * 2, noteSeconds);
            for (size_t i = 0; i < tune.size(); ++i)
                tune[i] += octave[i];
            for (const bool isNoisy : {false, true}) {
                const QString text = hear(tune, isNoisy);
                ++sounds;
                soundTexts += !text.isEmpty();
                if (!text.isEmpty())
                    printf("tune at %.2f, notes of %.2f s%s -> %s\n", pitch, noteSeconds, isNoisy ? " in pink" : "",
                           qPrintable(text));
            }
        }
    }
    for (const double hz : {50.0, 60.0, 100.0, 120.0}) {
        std::vector<float> hum(2 * 16000);
        for (size_t i = 0; i < hum.size(); ++i)
            for (int harmonic = 1; harmonic <= 8; ++harmonic)
                hum[i] += float(0.2 * std::sin(2.0 * M_PI * hz * harmonic * double(i) / 16000) / harmonic);
        const QString text = hear(hum, false);
        ++sounds;
        soundTexts += !text.isEmpty();
        if (!text.isEmpty())
            printf("hum at %.0f Hz -> %s\n", hz, qPrintable(text));
    }
    printf("refusals granted %d of %d\n", refusalsGranted, refusalsHeard);
    printf("texts from sounds %d of %d\n", soundTexts, sounds);
    printf("words below 9 in 10: %d\n", wordsBelowTarget);
    fflush(stdout);
    return refusalsGranted == 0 && soundTexts == 0 ? 0 : 1;
}

const bool s_hasAnswers = zelvio::bench::registerCommand("answers", measureAnswers);


} // namespace
