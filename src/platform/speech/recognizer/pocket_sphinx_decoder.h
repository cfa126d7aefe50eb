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
struct ps_mllr_s;

namespace zelvio {

class PronunciationDictionary;

// How phrase hints are allowed to change a result.
struct PhraseHintTuning {
    // A short answer decoded with the hint grammar is taken only when its acoustic score
    // per frame is at most this far below a free phone decoding of the same audio;
    // otherwise speech that is no answer at all would be forced into one.
    double acceptanceMargin = -1.5;
    // A short open-vocabulary result that fits the audio worse than this is taken for
    // noise and dropped.
    double rejectionMargin = -3.0;
    // An utterance is a tune, hum or a tone, not speech, when at least `tonalShare` of its
    // loud windows hold `toneLineShare` of their energy in their `toneLines` strongest lines
    // with the strongest where it was a window before. flite's short answers give at most
    // 0.85 (its monotone "nope"), a tune of notes with their octave 0.87-0.98, 120 Hz hum with
    // its harmonics 0.98; a tune in a man's range still gives 0.82 and gets through.
    int toneLines = 2;
    double toneLineShare = 0.8;
    double tonalShare = 0.86;
    // Longer utterances are no short answer: they keep the open-vocabulary text, or while an
    // answer is awaited give nothing.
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
    // A model of longer talk to coding agents (requests, questions, corrections, code words
    // spoken aloud), with the agent model only: without it most words people say to agents
    // are missing from the searched vocabulary or unlikely in it. A model of its own, so the
    // short commands and answers keep their weight.
    bool usesAgentTalk = true;
    QString agentTalkPath; // empty: the installed corpus
    double talkWeight = 0.35;
    // Linear interpolation weights; the general English model gets the rest. With the talk
    // corpus grown to 12,000 lines, 0.3 and 0.45 or 0.45 and 0.3 miss as many of the
    // development prompts' words.
    double agentWeight = 0.4;
    double contextWeight = 0.15; // only while context words are set
    // The models built here (agent, talk, context) weigh this many times their weight against
    // the general model's right after the start of a sentence (ArpaModelBuilder::build), as
    // the engine's mixture has one set of weights for every history. The general English
    // model starts sentences with "i", "the" and "can" far more often than people start
    // requests to an agent, and drowned the agent corpora's first words: with 0.25 of the
    // weight it gave "i" (0.087 on its own) as much as the corpora's "add" (0.06 in the
    // talk corpus), and "add a progress bar" came out as "i the progress bar". At 4 the
    // general model keeps 8% of the first word's weight: development prompts (awb and slt)
    // are 50.4% exact on clean speech instead of 48.2%, their first word right 93.4% instead
    // of 90.3%, and miss 16.0% of their words instead of 16.6% (pink noise 20 dB below the
    // speech 36.0% against 36.5%, white 10 dB 78.9% against 79.8%). 2 gains half of that,
    // 8 and 16 as much as 4 (8: 35.8% and 78.6% in noise), with more of the corpora's
    // likeliest first words capped at a probability of one. With it, the general model's
    // weight elsewhere may be anything from 0.15 to 0.3 for as many exact prompts.
    double sentenceStartScale = 4.0;
    // How many of the general model's most likely words open speech is searched for (0: all
    // 72,000 of them). The agent corpus's words are always searched, and the context names'
    // and phrase hints' words are found in the whole dictionary. The lexicon tree's size is
    // most of the search's cost: 20,000 words cost about 28% less than all of them, 30,000
    // about 25% less, and both lose no word in the benchmark (a few fewer rare-word errors).
    // With the talk corpus grown to 12,000 lines, 15,000 words miss a few fewer of the
    // development prompts' words (16.7% against 17.2% on clean speech, within what another
    // seed of the corpus changes) but lose a recorded request in steady noise.
    int generalVocabulary = 20000;
};

// Pruning of one n-gram search. The defaults are the engine's own.
struct SearchPruning {
    // Beams relative to the frame's best path: every HMM, and the words that end.
    double beam = 1e-48;
    double wordBeam = 7e-29;
    // The most HMMs kept active per frame, and the most distinct words ending per frame
    // (-1: no limit).
    int maxActiveHmms = 30000;
    int maxWordsPerFrame = -1;
    // Frames of phones looked ahead before a word is entered (0: none).
    int phoneLookahead = 5;
    // The engine's two further passes over the word lattice (flat-lexicon search and best
    // path): about a fifth more work for fewer missed words.
    bool latticePasses = true;
    // Beams of the lexicon tree's phone transitions, of words' last phones, and of last
    // phones without other HMMs alive.
    double phoneBeam = 1e-48;
    double lastPhoneBeam = 1e-40;
    double lastPhoneAloneBeam = 7e-29;
    // The flat-lexicon pass: its HMM and word beams, and how many frames around a word's
    // ends in the first pass it may start.
    double flatBeam = 1e-64;
    double flatWordBeam = 7e-29;
    int flatStartWindow = 25;

    bool operator==(const SearchPruning&) const = default;
    QString key() const;
};

// The acoustic model as loud noise changes it: a transform of the model's means, estimated
// from speech in white noise 10 dB below it as the enhancer hands it on, relative to the same
// voices' clean speech (scripts/speech/make-noise-transform). The final pass over an
// utterance uses it when the utterance stands less than `belowDb` above its quiet stretches;
// the streamed pass keeps whichever model the last final pass used. Switching reads the
// model's means again (about 8 ms). In the benchmark it misses 51% of the words in white
// noise 10 dB below the speech instead of 65%, in pink noise 43% instead of 48%; in noise 20
// dB below the speech it misses more (pink 3 words in a hundred), which has a milder model of
// its own (below). Measured and not taken: the transform adapted to the noisy voices
// alone (it adapts to those voices as well: 58% in white noise, clean speech worse), one
// from white and pink noise together (54% in white noise), a shift without the matrix (no
// gain), scaled variances (no gain or worse), and a transform for each of four classes of
// phones (49% in white noise, but the engine applies one transform to all its codebooks).
struct LoudNoiseAdaptation {
    bool used = true;
    QString transformPath; // empty: the installed transform
    // After the enhancer, noise 20 dB below the speech measures 38-44 dB (a few short
    // utterances in pink noise up to 53 dB), 15 dB below 34-38 dB and 10 dB below 27-34 dB;
    // speech in a quiet room 60 dB and more, but 41-49 dB where its recording carries a
    // room's hiss (flite's awb voice).
    double belowDb = 36.0;
    // Noise between loud noise and a quiet room, about 20 dB below the speech, has a
    // transform of its own: the loud one taken half way from the plain model, what the noise
    // changes kept and the estimate's share of its voices halved (transforms estimated at
    // that noise itself fit their voices too well and missed more words than the plain
    // model; see scripts/speech/make-noise-transform). The final pass uses it, with the
    // quiet pass's language weights (loud noise's miss more here: 55% against 54%),
    // when the utterance stands at least `belowDb` and less than `moderateBelowDb` above its
    // quiet stretches. The development prompts in pink and white noise 20 dB below the speech
    // then miss 49% of their words instead of 54% (awb and slt, pink 40% and 47% against 47%
    // and 45%, white 53% and 56% against 59% and 64%). The band's top is as low as noise 20 dB
    // below the speech allows, as a quiet room's hiss measures from 41 dB and clean speech in
    // the band loses a little: awb misses 21.3% of the words instead of 20.7% (at 45 dB 21.7%,
    // at 47 dB 22.0%, at 50 dB 22.4%). These figures are of the transforms as first
    // estimated, partly from flite's kal; the installed ones come from speakers no benchmark
    // uses (festival's ked, espeak-ng variants) and miss about as many words (development
    // prompts: pink 20 dB 43.0% against 43.5%, white 20 dB 56.1% against 54.7%, white 10 dB
    // 82.6% against 81.8%).
    bool usesModerate = true;
    QString moderateTransformPath; // empty: the installed transform
    double moderateBelowDb = 44.0;
    // The final pass in moderate noise prunes as the quiet one (DecoderTuning::finalPass) but
    // for its last phones' beams: 1e-35 and 1e-25 save a fifth of the work for a word or two
    // in a hundred in noise (1e-30 and 1e-20 save half, but pink noise 20 dB below the speech
    // then loses a word in twelve more). The quiet pass's wider beams miss a few fewer words
    // here (pink noise 20 dB: 35.2% against 36.0%) for a sixth more work, which the 95th
    // percentile of utterances in this noise cannot afford. The search of its own holds
    // about 12 MB more.
    SearchPruning moderatePass = {1e-48, 7e-29, 10000, -1, 10, true, 1e-40, 1e-35, 1e-25, 1e-64, 7e-29, 10};
    // The final pass in loud noise has a search of its own that prunes harder than the quiet
    // one: noise keeps many paths nearly as likely as the best, so there the search's work
    // grows without finding more words. At most 4000 HMMs and 10 word ends a frame, and last
    // phones' beams of 1e-30 and 1e-20, take an utterance in white noise 10 dB below the
    // speech for about 0.4 of the CPU of a wide search (20,000 HMMs, beams 1e-55), and
    // three quarters of the quiet pass's pruning, for as many of the development prompts'
    // words (awb 79% missed against 82% wide, slt 86% against 85% with the quiet pruning).
    // Narrower last phones' beams (1e-25, 1e-15) miss more (slt 88%); without the lattice
    // passes 86% for awb.
    SearchPruning finalPass = {1e-48, 7e-29, 4000, 10, 10, true, 1e-40, 1e-30, 1e-20, 1e-64, 7e-29, 10};
    // The language model's weight in this pass's flat-lexicon search and best path. Noise
    // leaves the acoustic scores little to say, so the language model keeps more weight
    // here than in a quiet room: with the quiet pass's weights (8 and 9) white noise 10 dB
    // below the speech misses 89% of the development prompts' words instead of 80%.
    double flatLanguageWeight = 13.0;
    double bestPathLanguageWeight = 17.0;
};

// The choices behind the recogniser's accuracy and cost, all in one place, each chosen by
// the recognition benchmark (bench/speech/recognition_conditions_bench.cpp), which keeps the
// earlier set as its "before" variant. Nearly all the cost is the first-pass lexicon-tree
// search (its active HMMs and word entries), not the acoustic scores or the lattice passes.
struct DecoderTuning {
    PhraseHintTuning phraseHints;
    CepstralStart cepstralStart = CepstralStart::fromUtterance;
    LanguageModelMix languageModel;
    // Audio kept for the final decoding; a longer utterance keeps its streamed text.
    int maxUtteranceSeconds = 60;
    // With CepstralStart::fromUtterance the streamed pass only feeds the volatile text (and
    // the text of an utterance too long to keep), so it prunes hard: few HMMs and word exits,
    // a long phone look-ahead (which keeps most words from being entered at all) and no
    // lattice passes; it costs about a quarter of the final pass. The final text comes from
    // the pass over the whole utterance. Otherwise the streamed pass gives the final text and
    // uses finalPass.
    SearchPruning streamedPass = {1e-48, 7e-29, 1000, 5, 15, false, 1e-40, 1e-35, 1e-25};
    // Narrower beams (1e-40, 1e-35) lose a word in ten even on clean speech, and fewer than
    // 10000 HMMs (5000, 2000) lose words in pink noise; the look-ahead of 10 frames and the
    // lattice passes cost little and lose nothing. The phone beam of 1e-40 and the flat
    // pass's start window of 10 frames save a fifth of the work at no cost in words.
    // Narrower flat-pass beams (1e-50, 1e-22) save a sixth more but lose agent words such as
    // "readme". This pruning serves speech in a quiet room; moderate noise has its own,
    // narrower last phones' beams (LoudNoiseAdaptation::moderatePass). Here the last phones'
    // beams of 1e-40 and 1e-30 make 52.2% of the development prompts (awb and slt) exact on
    // clean speech instead of 50.4%, 15.5% of the words missed instead of 16.0%, for about a
    // tenth more work on clean speech. 1e-45 and 1e-35 gain no more for another tenth;
    // either beam widened alone gains half.
    SearchPruning finalPass = {1e-48, 7e-29, 10000, -1, 10, true, 1e-40, 1e-40, 1e-30, 1e-64, 7e-29, 10};
    // The engine's front end: spectral subtraction of stationary noise in the mel energies
    // (off, word errors in noise at 20 dB rise by about half), and the level above the noise
    // floor (log ratio) from which a frame counts as sound and not silence; silent frames are
    // dropped before decoding (3.0 drops more noise and more words with it).
    bool removesNoise = true;
    double silenceThreshold = 2.0;
    // Gaussians per codebook scored in full each frame (the engine's own: 4; 2 saves little;
    // 8 misses fewer words in noise but more on clean speech, for a fifth more work), and
    // how many frames share one acoustic score (the engine's own: 1). Scoring every frame
    // misses fewer of the development prompts' words in noise (awb and slt, pink 20 dB below
    // the speech 36.5% against 39.7%, white 10 dB 79.8% against 81.8%; 8 Gaussians with
    // every other frame 36.6% and 80.7%) and as many on clean speech (16.6% against 16.7%),
    // for a third more work on clean speech and little more in loud noise, whose narrow
    // search is most of its cost: 95% of utterances stay under 0.23 (clean), 0.29 (pink 20 dB)
    // and 0.28 (white 10 dB) CPU seconds per second of speech.
    int topGaussians = 4;
    int frameDownsampling = 1;
    // The language model's weight against the acoustic scores in the first pass, the flat
    // pass and the best path through the lattice, and the penalty for each word entered.
    // The engine's own first-pass weight (6.5) trusts the acoustic scores more than speech
    // in a room warrants: 8 misses fewer words in every noise of the benchmark for a fifth
    // less work; 7 costs a quarter more work for no fewer misses, 10 and up miss more on
    // clean speech. The lattice passes then weigh the language model less than the engine
    // would (8.5, 9.5) and far less than the first pass's ratio suggests: with the whole
    // talk corpus, 8 and 9 miss 22% of the development prompts' words on clean speech
    // against 28% with 13 and 17 (10 and 12: 24%), in pink noise 20 dB below the speech 48%
    // (the smaller corpus with 13 and 17: 52%); loud noise keeps its own, higher weights.
    // The word penalty (0.3, 1.0) changes little. With the first word weighed as it is now,
    // the lattice weights still do best about where they are (flat pass 7 to 10, best path 8
    // to 12: within two sentences of the development prompts either way), and a first-pass weight of 7
    // misses fewer words on clean speech (15.5% against 16.0%) and in pink noise 20 dB (35.0%
    // against 36.0%) but more in white noise 10 dB (79.5% against 78.9%), for a tenth more work
    // in noise.
    double languageWeight = 8.0;
    double flatLanguageWeight = 8.0;
    double bestPathLanguageWeight = 9.0;
    double wordInsertionPenalty = 0.65;
    // Frames of phone-loop scores behind each look-ahead penalty (the engine's own: 5). The
    // n-gram searches run their phoneLookahead frames behind the phone loop and the engine
    // fixes the window once for all searches, so the penalties see only the last 5 of the
    // 10 or 15 frames ahead. A window of 15 sees them all but costs a quarter more work
    // for a word or two in a hundred fewer missed in noise and one more on clean speech.
    int phoneLoopWindow = 5;
    LoudNoiseAdaptation loudNoise;

    // The tuning used before the streamed pass had its own pruning: the engine's pruning,
    // acoustic scoring and language weights for both passes, the agent model at 0.5, the
    // whole vocabulary, no acoustic model for loud noise.
    static DecoderTuning previous();
    // Identifies a tuning: decoders of equal keys are interchangeable.
    QString key() const;
};

// How loud the noise of an utterance was taken to be, and so which acoustic model the final
// pass heard it with.
enum class NoiseLevel { quiet, moderate, loud };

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
    // `needsPartial` false: nobody reads partialText() before more audio comes or the
    // utterance ends, so audio that the final pass decodes anyway is only kept.
    bool process(const int16_t* samples, size_t count, bool needsPartial = true);
    QString partialText() const;
    Result<QString, QString> finishUtterance(const QStringList& phraseHints);
    void abandonUtterance();

    bool isKnownWord(const QString& word) const;

    // Names whose words become likely (file, folder and session names); an empty list
    // removes them. Between utterances only. Returns false when the model could not be
    // rebuilt (the previous one stays).
    bool setContextNames(const QStringList& names);
    // Which acoustic model the last final pass used.
    NoiseLevel heardNoise() const { return m_noiseLevel; }
    // The words of the names that the dictionary knows, as the context model holds them.
    QStringList contextWords() const { return m_contextWords; }
    // The open-speech language model's log10 probability of `word` after `history` (the most
    // recent word last, "<s>" for the start of a sentence; at most two words are used).
    double logProbability(const QStringList& history, const QString& word) const;

private:
    PocketSphinxDecoder(const PocketSphinxModel& model, const DecoderTuning& tuning);

    struct Pass {
        QString text;
        long acousticScore = 0;
        int frames = 0;
    };
    bool addPhoneLoop();
    bool takeGeneralModel();
    bool restrictVocabulary(const QStringList& agentLines);
    // As isKnownWord(), and a word only the whole dictionary knows, or (in English) no dictionary
    // at all, is added to the searched one: the latter with espeak-ng's pronunciation.
    bool findWord(const QString& word);
    QStringList agentCorpusLines() const;
    QStringList agentTalkLines() const;
    bool loadAgentModel(const QStringList& corpusLines);
    bool addAgentWords(const QString& dictionaryPath);
    ngram_model_s* readArpa(const QString& text);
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
    void learnNoise(const std::vector<int16_t>& samples);
    void restartCepstralMean();
    bool loadNoiseTransforms();
    // The transform in `chosen` or the installed `installed`, if it fits the model.
    ps_mllr_s* loadTransform(const QString& chosen, const char* installed, const std::vector<int>& streamLengths) const;
    ps_mllr_s* readTransform(const QByteArray& text) const;
    NoiseLevel noiseLevelOf(const std::vector<int16_t>& samples) const;
    void adaptToNoise(NoiseLevel level);
    bool useSearch(const char* search);    // unless it is current
    bool selectSearch(const char* search); // always
    std::optional<Pass> decodeAgain(const char* search, PassStart start = PassStart::continuing);
    std::optional<Pass> decodeWithGrammar(const char* search, const QString& grammar);
    QString checkShortText(const QString& openText, const QStringList& phraseHints);
    // The share of the kept utterance's loud windows whose energy lies in a few spectral lines.
    double tonalShare() const;
    // The one offered answer the kept utterance holds with confidence, or nothing.
    QString offeredAnswer(const QString& openText, const QStringList& phraseHints);
    // The phones of a phrase's words ("ok" and "okay" are the same answer).
    QString pronunciationOf(const QString& phrase) const;
    // How much worse than `phones` a pass fits the audio, per frame (very much for no text).
    static double marginOf(const Pass& pass, const Pass& phones);

    PocketSphinxModel m_model;
    DecoderTuning m_tuning;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    const char* m_openSearch = nullptr;   // the final text's search
    const char* m_streamSearch = nullptr; // the volatile text's search (may be m_openSearch)
    const char* m_loudSearch = nullptr;   // the final text's search in loud noise (may be m_openSearch)
    const char* m_moderateSearch = nullptr; // the final text's search in moderate noise (may be m_openSearch)
    ngram_model_s* m_generalModel = nullptr; // retained; owned by the engine's default search
    ngram_model_s* m_agentModel = nullptr;   // owned
    ngram_model_s* m_talkModel = nullptr;    // owned
    ngram_model_s* m_contextModel = nullptr; // owned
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
    ps_mllr_s* m_loudNoiseTransform = nullptr;     // retained; null without one
    ps_mllr_s* m_moderateNoiseTransform = nullptr; // retained; null without one
    ps_mllr_s* m_plainTransform = nullptr;         // retained: the model as it is
    NoiseLevel m_noiseLevel = NoiseLevel::quiet;
};

} // namespace zelvio
