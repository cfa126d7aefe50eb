#pragma once

#include <QString>

// The choices behind the recogniser's accuracy and cost. What each one was measured against,
// and the figures, are in the recognition benchmark (bench/speech/recognition_conditions_bench.cpp).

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
    // An utterance is a tune, hum or a tone, not speech, when at least `tonalShare` of its
    // loud windows hold `toneLineShare` of their energy in their `toneLines` strongest lines
    // with the strongest where it was a window before. A monotone synthetic "nope" comes
    // close to the share; a tune in a man's range stays below it and gets through.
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
    double talkWeight = 0.32;
    // Linear interpolation weights; the general English model gets the rest. They are the
    // weights that make held-out text likeliest (bench/speech/language_model_weights.cpp,
    // expectation maximisation over the development prompts to agents and as many words of
    // general English): people say both to the app, and weights that favour the agent
    // corpora pull general speech into their vocabulary.
    double agentWeight = 0.06;
    double contextWeight = 0.15; // only while context words are set
    // The models built here (agent, talk, context) weigh this many times their weight against
    // the general model's right after the start of a sentence (ArpaModelBuilder::build), as
    // the engine's mixture has one set of weights for every history. Above 1 it favours the
    // agent corpora's first words over general English ones, which no held-out estimate
    // supports: a sentence of general English then starts with a command's word.
    double sentenceStartScale = 1.0;
    // How many of the general model's most likely words open speech is searched for (0: all
    // 72,000 of them, as the engine searches). The agent corpus's words are always searched,
    // and the context names' and phrase hints' words are found in the whole dictionary. The
    // lexicon tree's size is most of the search's cost: all the words cost about two fifths
    // more work for as many words missed, though a restricted vocabulary loses the rarest
    // words of general speech ("amiable") outright.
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
    // path): more work for fewer missed words.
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
// model's means again (a few milliseconds). The engine applies one transform to all its
// codebooks, so there is one for all phones.
struct LoudNoiseAdaptation {
    bool used = true;
    QString transformPath; // empty: the installed transform
    // After the enhancer, noise 20 dB below the speech measures about 40 dB, 10 dB below about
    // 30 dB; speech in a quiet room 60 dB and more, but 41-49 dB where its recording carries
    // a room's hiss.
    double belowDb = 36.0;
    // Noise between loud noise and a quiet room, about 20 dB below the speech, has a
    // transform of its own: the loud one taken half way from the plain model, what the noise
    // changes kept and the estimate's share of its voices halved (transforms estimated at
    // that noise itself fit their voices too well; see scripts/speech/make-noise-transform).
    // The final pass uses it, with the quiet pass's language weights, when the utterance
    // stands at least `belowDb` and less than `moderateBelowDb` above its quiet stretches.
    // The band's top is as low as noise 20 dB below the speech allows, as a quiet room's hiss
    // measures from 41 dB. The installed transforms come from speakers no benchmark uses.
    bool usesModerate = true;
    QString moderateTransformPath; // empty: the installed transform
    double moderateBelowDb = 44.0;
    // The transforms were estimated on steady noise (fans, hiss); other people talking behind
    // the speaker also make an utterance measure as noisy, but their background rises and
    // falls with their syllables and the transforms heard it worse than the plain model.
    // Noise counts as steady while the band energies of the utterance's quietest windows vary
    // over time by less than `unsteadyFromDb` (the mean over octave bands of their standard
    // deviation, see detail::backgroundUnsteadinessDb); from it on the plain model hears it.
    // After the enhancer, flite's awb and rms measure 1.1-7.0 dB in pink and white noise 10
    // and 20 dB below them (the most at 20 dB, where the ends of words reach the quiet
    // windows) and 8.5-12.3 dB behind four other talkers 10 and 15 dB below.
    double unsteadyFromDb = 8.0;
    // The final pass in moderate noise prunes as the quiet one (DecoderTuning::finalPass) but
    // for its last phones' beams, which keep the 95th percentile of utterances in this noise
    // within the CPU budget. The search of its own holds about 12 MB more.
    SearchPruning moderatePass = {1e-48, 7e-29, 10000, -1, 10, true, 1e-40, 1e-35, 1e-25, 1e-64, 7e-29, 10};
    // The final pass in loud noise has a search of its own that prunes harder than the quiet
    // one: noise keeps many paths nearly as likely as the best, so there the search's work
    // grows without finding more words.
    SearchPruning finalPass = {1e-48, 7e-29, 4000, 10, 10, true, 1e-40, 1e-30, 1e-20, 1e-64, 7e-29, 10};
    // The language model's weight in this pass's flat-lexicon search and best path. Noise
    // leaves the acoustic scores little to say, so the language model keeps more weight
    // here than in a quiet room.
    double flatLanguageWeight = 13.0;
    double bestPathLanguageWeight = 17.0;
};

// The choices behind the recogniser's accuracy and cost, all in one place, each chosen by
// the recognition benchmark, which keeps the earlier set as its "before" variant. Nearly all
// the cost is the first-pass lexicon-tree search (its active HMMs and word entries), not the
// acoustic scores or the lattice passes.
struct DecoderTuning {
    PhraseHintTuning phraseHints;
    CepstralStart cepstralStart = CepstralStart::fromUtterance;
    LanguageModelMix languageModel;
    // Audio kept for the final decoding; a longer utterance keeps its streamed text.
    int maxUtteranceSeconds = 60;
    // With CepstralStart::fromUtterance the streamed pass only feeds the volatile text (and
    // the text of an utterance too long to keep), so it prunes hard: few HMMs and word exits,
    // a long phone look-ahead (which keeps most words from being entered at all) and no
    // lattice passes. The final text comes from the pass over the whole utterance. Otherwise
    // the streamed pass gives the final text and uses finalPass.
    SearchPruning streamedPass = {1e-48, 7e-29, 1000, 5, 15, false, 1e-40, 1e-35, 1e-25};
    // This pruning serves speech in a quiet room; moderate noise has its own, narrower last
    // phones' beams (LoudNoiseAdaptation::moderatePass). It misses as many words of natural
    // speech as the engine's own pruning for about a tenth less work. Narrower flat-pass beams
    // lose agent words such as "readme".
    SearchPruning finalPass = {1e-48, 7e-29, 10000, -1, 10, true, 1e-40, 1e-40, 1e-30, 1e-64, 7e-29, 10};
    // The engine's front end: spectral subtraction of stationary noise in the mel energies,
    // and the level above the noise floor (log ratio) from which a frame counts as sound and
    // not silence; silent frames are dropped before decoding.
    bool removesNoise = true;
    double silenceThreshold = 2.0;
    // Gaussians per codebook scored in full each frame (the engine's own: 4), and how many
    // frames share one acoustic score (the engine's own: 1).
    int topGaussians = 4;
    int frameDownsampling = 1;
    // The language model's weight against the acoustic scores in the first pass, the flat
    // pass and the best path through the lattice (the engine's own), and the penalty for each
    // word entered; loud noise keeps its own, higher lattice weights.
    double languageWeight = 6.5;
    double flatLanguageWeight = 8.5;
    double bestPathLanguageWeight = 9.5;
    double wordInsertionPenalty = 0.65;
    // Frames of phone-loop scores behind each look-ahead penalty (the engine's own: 5). The
    // n-gram searches run their phoneLookahead frames behind the phone loop and the engine
    // fixes the window once for all searches, so the penalties see only the last 5 of the
    // 10 or 15 frames ahead; a window that sees them all costs a quarter more work.
    int phoneLoopWindow = 5;
    LoudNoiseAdaptation loudNoise;

    // The tuning used before the streamed pass had its own pruning: the engine's pruning,
    // acoustic scoring and language weights for both passes, the agent model at 0.5, the
    // whole vocabulary, no acoustic model for loud noise.
    static DecoderTuning previous();
    // Identifies a tuning: decoders of equal keys are interchangeable.
    QString key() const;
};

} // namespace zelvio
