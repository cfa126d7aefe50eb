// `--lm-weights FILE`: the interpolation weights of the open-speech models (the engine's
// general English model, the model of prompts to coding agents and the model of talk to
// them) that make the lines of FILE likeliest, estimated by expectation maximisation. FILE
// is text never used to build the models (one utterance a line); its lines' words are
// predicted from their two words before, as the decoder's trigram mixture predicts them.
// Prints the weights of each round and the text's perplexity under them, then the stock
// model's perplexity alone for comparison.

#include "bench_command.h"
#include "platform/speech/recognizer/arpa_model_builder.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"
#include "platform/speech/recognizer/speech_resources.h"

#include <QTemporaryFile>
#include <pocketsphinx.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zelvio;

namespace {

ngram_model_t* readModel(cmd_ln_t* config, logmath_t* logmath, const QString& path)
{
    return ngram_model_read(config, path.toLocal8Bit().constData(), NGRAM_AUTO, logmath);
}

ngram_model_t* builtModel(cmd_ln_t* config, logmath_t* logmath, const QStringList& lines)
{
    QTemporaryFile file;
    if (!file.open())
        return nullptr;
    file.write(ArpaModelBuilder::build(lines).toUtf8());
    file.flush();
    return ngram_model_read(config, file.fileName().toLocal8Bit().constData(), NGRAM_ARPA, logmath);
}

// p(word | two words before) in `model`; 0 for a word it does not know.
double probability(ngram_model_t* model, logmath_t* logmath, const QByteArray& word, const QByteArray& previous,
                   const QByteArray& beforeThat)
{
    if (ngram_wid(model, word.constData()) == ngram_unknown_wid(model))
        return 0.0;
    // The probability itself: the scores the engine searches with carry its language weight.
    const char* words[] {word.constData(), previous.constData(), beforeThat.constData()};
    return logmath_exp(logmath, ngram_prob(model, words, beforeThat.isEmpty() ? 2 : 3));
}

int estimateWeights(const std::string& textPath, int, char**)
{
    const QStringList heldOut = detail::readLines(QString::fromStdString(textPath));
    const auto model = PocketSphinxModel::find(PocketSphinxModel::defaultRoot(), QStringLiteral("en-US"));
    const QString agentPath = SpeechResources::find(QLatin1String(SpeechResources::kAgentCorpus));
    const QString talkPath = SpeechResources::find(QLatin1String(SpeechResources::kAgentTalk));
    if (heldOut.isEmpty() || !model || agentPath.isEmpty() || talkPath.isEmpty()) {
        fprintf(stderr, "needs a text, the PocketSphinx en-US model and the installed corpora\n");
        return 2;
    }
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
    logmath_t* logmath = logmath_init(1.0001, 0, 0);
    constexpr size_t kModels = 3;
    const std::array<const char*, kModels> names {"general", "agent", "talk"};
    const std::array<ngram_model_t*, kModels> models {readModel(config, logmath, model->languageModelPath),
                                                     builtModel(config, logmath, detail::readLines(agentPath)),
                                                     builtModel(config, logmath, detail::readLines(talkPath))};
    for (ngram_model_t* each : models) {
        if (!each) {
            fprintf(stderr, "a model could not be read\n");
            return 2;
        }
    }
    // Each predicted word's probability in every model; a word no model knows is left out,
    // as the decoder could not have heard it.
    std::vector<std::array<double, kModels>> predicted;
    for (const QString& line : heldOut) {
        QList<QByteArray> words {QByteArrayLiteral("<s>")};
        for (const QString& word : ArpaModelBuilder::sentenceWords(line))
            words.append(word.toUtf8());
        words.append(QByteArrayLiteral("</s>"));
        for (qsizetype i = 1; i < words.size(); ++i) {
            std::array<double, kModels> p {};
            for (size_t m = 0; m < kModels; ++m)
                p[m] = probability(models[m], logmath, words[i], words[i - 1], i >= 2 ? words[i - 2] : QByteArray());
            if (p[0] + p[1] + p[2] > 0)
                predicted.push_back(p);
        }
    }
    std::array<double, kModels> weights {1.0 / 3, 1.0 / 3, 1.0 / 3};
    const auto perplexity = [&](const std::array<double, kModels>& w) {
        double logSum = 0;
        for (const auto& p : predicted)
            logSum += std::log(std::max(1e-300, w[0] * p[0] + w[1] * p[1] + w[2] * p[2]));
        return std::exp(-logSum / double(predicted.size()));
    };
    for (int round = 0; round < 50; ++round) {
        std::array<double, kModels> share {};
        for (const auto& p : predicted) {
            const double mixed = weights[0] * p[0] + weights[1] * p[1] + weights[2] * p[2];
            for (size_t m = 0; m < kModels; ++m)
                share[m] += weights[m] * p[m] / mixed;
        }
        for (size_t m = 0; m < kModels; ++m)
            weights[m] = share[m] / double(predicted.size());
        if (round % 10 == 9 || round == 0)
            printf("round %d: %s %.3f %s %.3f %s %.3f perplexity %.1f\n", round + 1, names[0], weights[0], names[1],
                   weights[1], names[2], weights[2], perplexity(weights));
    }
    printf("words %zu of %lld lines; the general model alone: perplexity %.1f\n", predicted.size(),
           static_cast<long long>(heldOut.size()), perplexity({1.0, 0.0, 0.0}));
    for (ngram_model_t* each : models)
        ngram_model_free(each);
    logmath_free(logmath);
    cmd_ln_free_r(config);
    return 0;
}

const bool s_hasWeights = zelvio::bench::registerCommand("lm-weights", estimateWeights);

} // namespace
