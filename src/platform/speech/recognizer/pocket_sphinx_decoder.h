#pragma once

#include "core/result.h"
#include "platform/speech/recognizer/decoder_tuning.h"
#include "platform/speech/recognizer/language_model_set.h"
#include "platform/speech/recognizer/noise_adaptation.h"
#include "platform/speech/recognizer/pocket_sphinx_handles.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"
#include "platform/speech/recognizer/short_answer_check.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelvio {

class PronunciationDictionary;

// One PocketSphinx decoder over one model. Not thread-safe: one thread owns it.
// Streaming decodes with the model's language model, interpolated with the model of prompts
// to coding agents and a small model of the context words. With CepstralStart::fromUtterance
// the whole utterance is decoded again at its end. A short utterance is then decoded
// again, cheaply, to check its text (ShortAnswerCheck).
class PocketSphinxDecoder : private UtterancePasses {
public:
    static Result<std::unique_ptr<PocketSphinxDecoder>, QString> create(const PocketSphinxModel& model,
                                                                        const DecoderTuning& tuning);
    ~PocketSphinxDecoder();

    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    const PocketSphinxModel& model() const { return m_model; }

    bool startUtterance();
    // `needsPartial` false: nobody reads partialText() before more audio comes or the
    // utterance ends, so audio that the final pass decodes anyway is only kept.
    bool process(const int16_t* samples, size_t count, bool needsPartial = true);
    QString partialText() const;
    Result<QString, QString> finishUtterance(const QStringList& phraseHints);
    // The posterior probability of each word of the last final text, in order; empty when
    // the text has no such measure (a short answer the phrase hints chose).
    QList<float> finalWordConfidences() const { return m_finalConfidences; }
    void abandonUtterance();

    bool isKnownWord(const QString& word) const;

    // Names whose words become likely (file, folder and session names); an empty list
    // removes them. Between utterances only. Returns false when the model could not be
    // rebuilt (the previous one stays).
    bool setContextNames(const QStringList& names);
    // Which noise's search the last final pass used, and whether its acoustic model was one
    // made for noise (only steady noise has one).
    NoiseLevel heardNoise() const { return m_noise.current(); }
    bool heardWithNoiseModel() const { return m_noise.isAdapted(); }
    // The words of the names that the dictionary knows, as the context model holds them.
    QStringList contextWords() const { return m_contextWords; }
    // The open-speech language model's log10 probability of `word` after `history` (the most
    // recent word last, "<s>" for the start of a sentence; at most two words are used).
    double logProbability(const QStringList& history, const QString& word) const;

private:
    PocketSphinxDecoder(const PocketSphinxModel& model, const DecoderTuning& tuning);

    bool addPhoneLoop();
    bool takeGeneralModel();
    bool restrictVocabulary(const QStringList& agentLines);
    // As isKnownWord(), and a word only the whole dictionary knows, or (in English) no dictionary
    // at all, is added to the searched one: the latter with espeak-ng's pronunciation.
    bool findWord(const QString& word) override;
    QStringList agentCorpusLines() const;
    QStringList agentTalkLines() const;
    LanguageModel loadAgentModel(const QStringList& corpusLines);
    bool addAgentWords(const QString& dictionaryPath);
    LanguageModel readArpa(const QString& text);
    bool useModels();
    // `flatWeight` and `bestPathWeight`: the language model's weight in the search's lattice
    // passes (the first pass's weight is one for all searches).
    bool addLanguageSearch(const char* name, ngram_model_s* model, const SearchPruning& pruning, double flatWeight,
                           double bestPathWeight);
    void setPruning(const SearchPruning& pruning);
    const SearchPruning& pruningOf(const char* search) const;
    bool streamKeptAudio();
    bool streamAudio(const int16_t* samples, size_t count);
    // How a pass starts: on the noise estimate of the pass before it, afresh, or afresh and
    // then estimated from the kept utterance.
    enum class PassStart { continuing, newStream, fromOwnNoise };
    bool startPass(PassStart start);
    // The posterior probability of each word of the last pass's best path, for the words of
    // `text` (empty when they are not the same words). `acousticScore` gains the path's
    // acoustic score.
    QList<float> wordConfidences(const QString& text, long* acousticScore = nullptr);
    void learnNoise(const std::vector<int16_t>& samples);
    void restartCepstralMean();
    bool useSearch(const char* search);    // unless it is current
    bool selectSearch(const char* search); // always
    std::optional<Pass> decodeAgain(const char* search, PassStart start);
    std::optional<Pass> decodeWith(const char* search) override;
    std::optional<Pass> decodeWithGrammar(const char* search, const QString& grammar) override;
    QString pronunciationOf(const QString& phrase) const override;

    PocketSphinxModel m_model;
    DecoderTuning m_tuning;
    EngineConfig m_config;
    EngineDecoder m_decoder;
    const char* m_openSearch = nullptr;   // the final text's search
    const char* m_streamSearch = nullptr; // the volatile text's search (may be m_openSearch)
    const char* m_loudSearch = nullptr;   // the final text's search in loud noise (may be m_openSearch)
    const char* m_moderateSearch = nullptr; // the final text's search in moderate noise (may be m_openSearch)
    LanguageModelSet m_models;
    QStringList m_contextWords;
    // The whole dictionary, while the searched one holds only part of it.
    std::shared_ptr<const PronunciationDictionary> m_wholeDictionary;
    std::vector<float> m_cepstralStartMean; // the model's estimate of typical speech
    int m_engineCmn = 0;                    // the engine's normalisation for whole utterances
    bool m_hasGeneralSearch = false;
    bool m_hasPhoneSearch = false;
    bool m_inUtterance = false;
    std::vector<int16_t> m_utterance; // kept for the final and phrase-hint passes
    size_t m_streamedSamples = 0;     // of m_utterance, those the streamed search has seen
    bool m_utteranceTooLong = false;
    QList<float> m_finalConfidences;
    NoiseAdaptation m_noise;
    ShortAnswerCheck m_shortAnswers;
};

} // namespace zelvio
