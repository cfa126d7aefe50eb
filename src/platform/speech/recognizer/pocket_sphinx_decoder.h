#pragma once

#include "core/result.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;
struct ngram_model_s;

namespace zelvio {

// How phrase hints are allowed to change a result.
struct PhraseHintTuning {
    // A short answer decoded with the hint grammar is taken only when its acoustic score
    // per frame is at most this far below a free phone decoding of the same audio;
    // otherwise speech that is no answer at all would be forced into one.
    double acceptanceMargin = -1.5;
    // A short open-vocabulary result that fits the audio worse than this is taken for
    // noise and dropped.
    double rejectionMargin = -3.0;
    // Longer utterances are no short answer: they keep the open-vocabulary text.
    int maxAnswerWords = 3;
    int maxAnswerSeconds = 8;
};

// Where each utterance's cepstral mean normalisation starts.
enum class CepstralStart {
    // The engine's own: a running mean carried from one utterance into the next, so a noisy
    // utterance shifts the one after it.
    carriedOver,
    // Every utterance starts from the model's estimate of typical speech.
    eachUtterance,
    // As eachUtterance while streaming; the final text is then decoded again from the kept
    // audio with the mean of the whole utterance, which the first words need most.
    fromUtterance,
};

QString toString(CepstralStart start);

// Which language models are interpolated for open speech.
struct LanguageModelMix {
    // The model of prompts to coding agents, built from its corpus when the decoder loads.
    bool usesAgentModel = true;
    QString agentCorpusPath;     // empty: the installed corpus
    QString agentDictionaryPath; // empty: the installed pronunciations
    // Linear interpolation weights; the general English model gets the rest.
    double agentWeight = 0.5;
    double contextWeight = 0.15; // only while context words are set
};

struct DecoderTuning {
    PhraseHintTuning phraseHints;
    CepstralStart cepstralStart = CepstralStart::fromUtterance;
    LanguageModelMix languageModel;
    // Audio kept for the final decoding; a longer utterance keeps its streamed text.
    int maxUtteranceSeconds = 60;
    // The engine's two further passes over the word lattice (flat-lexicon search and best
    // path). Without them decoding takes about a fifth less time and misses more words.
    bool latticePasses = true;
    // Pruning of the first pass: the most HMMs kept active per frame, and how many frames
    // of phones are looked ahead before a word is entered. The engine's own are 30000 and 5.
    int maxActiveHmms = 30000;
    int phoneLookahead = 5;

    // Identifies a tuning: decoders of equal keys are interchangeable.
    QString key() const;
};

// One PocketSphinx decoder over one model. Not thread-safe: one thread owns it.
// Streaming decodes with the model's language model, interpolated with the model of prompts
// to coding agents and a small model of the context words. With CepstralStart::fromUtterance
// the whole utterance is decoded again at its end. A short utterance is then decoded
// again, cheaply, to check its text: with a grammar of the phrase hints (taken when it
// fits the audio nearly as well as a free loop of phones), and with its own text (dropped
// when it fits far worse: the language model's guess at noise).
class PocketSphinxDecoder {
public:
    static Result<std::unique_ptr<PocketSphinxDecoder>, QString> create(const PocketSphinxModel& model,
                                                                        const DecoderTuning& tuning);
    ~PocketSphinxDecoder();

    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    const PocketSphinxModel& model() const { return m_model; }

    bool startUtterance();
    bool process(const int16_t* samples, size_t count);
    QString partialText() const;
    Result<QString, QString> finishUtterance(const QStringList& phraseHints);
    void abandonUtterance();

    bool isKnownWord(const QString& word) const;

    // Names whose words become likely (file, folder and session names); an empty list
    // removes them. Between utterances only. Returns false when the model could not be
    // rebuilt (the previous one stays).
    bool setContextNames(const QStringList& names);
    // The words of the names that the dictionary knows, as the context model holds them.
    QStringList contextWords() const { return m_contextWords; }

private:
    PocketSphinxDecoder(const PocketSphinxModel& model, const DecoderTuning& tuning);

    struct Pass {
        QString text;
        long acousticScore = 0;
        int frames = 0;
    };
    bool addPhoneLoop();
    bool takeGeneralModel();
    bool loadAgentModel();
    bool addAgentWords(const QString& dictionaryPath);
    ngram_model_s* readArpa(const QString& text);
    bool useModels();
    void restartCepstralMean();
    bool useSearch(const char* search);
    std::optional<Pass> decodeAgain(const char* search);
    std::optional<Pass> decodeWithGrammar(const char* search, const QString& grammar);
    QString checkShortText(const QString& openText, const QStringList& phraseHints);

    PocketSphinxModel m_model;
    DecoderTuning m_tuning;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    const char* m_openSearch = nullptr;
    ngram_model_s* m_generalModel = nullptr; // retained; owned by the engine's default search
    ngram_model_s* m_agentModel = nullptr;   // owned
    ngram_model_s* m_contextModel = nullptr; // owned
    QStringList m_contextWords;
    std::vector<float> m_cepstralStartMean; // the model's estimate of typical speech
    int m_engineCmn = 0;                    // the engine's normalisation for whole utterances
    bool m_hasGeneralSearch = false;
    bool m_hasPhoneSearch = false;
    bool m_inUtterance = false;
    std::vector<int16_t> m_utterance; // kept for the final and phrase-hint passes
    bool m_utteranceTooLong = false;
};

} // namespace zelvio
