#include "platform/speech/recognizer/pocket_sphinx_decoder.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/arpa_model_builder.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <mutex>

// PocketSphinxDecoder: the engine's lifetime and the decoding of utterances. Its language
// models and searches live in pocket_sphinx_decoder_models.cpp.

namespace zelvio {

using namespace detail;

namespace {

// The most audio handed to the engine's streamed search at once (128 ms). The n-gram search
// runs the phone look-ahead's frames behind the newest one; given a larger piece at once,
// such as the backlog of a decoder that fell behind, the engine can lose a frame the search
// still needs and then aborts the process on an assertion (seen after short answers).
constexpr size_t kStreamSliceSamples = 2048;

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const PocketSphinxModel& model, const DecoderTuning& tuning)
    : m_model(model)
    , m_tuning(tuning)
    , m_openSearch(kGeneralSearches.final)
    , m_streamSearch(kGeneralSearches.final)
    , m_loudSearch(kGeneralSearches.final)
    , m_moderateSearch(kGeneralSearches.final)
    , m_models({tuning.languageModel.agentWeight, tuning.languageModel.talkWeight, tuning.languageModel.contextWeight})
    , m_noise(tuning.loudNoise, model.locale)
    , m_shortAnswers(m_tuning.phraseHints, *this)
{
}

Result<std::unique_ptr<PocketSphinxDecoder>, QString> PocketSphinxDecoder::create(const PocketSphinxModel& model,
                                                                                   const DecoderTuning& tuning)
{
    std::unique_ptr<PocketSphinxDecoder> decoder(new PocketSphinxDecoder(model, tuning));
    const QByteArray acoustic = model.acousticModelPath.toLocal8Bit();
    const QByteArray language = model.languageModelPath.toLocal8Bit();
    const QByteArray dictionary = model.dictionaryPath.toLocal8Bit();
    // The engine's own chatter goes nowhere; failures are reported through return values.
    // Its log file is one for the whole process: a log file named per decoder would be
    // closed under a decoder writing to it on another thread, so logging is switched off
    // once, before the first decoder.
    static std::once_flag silenced;
    std::call_once(silenced, [] { err_set_logfp(nullptr); });
    // The acoustic model's feature buffer grows to hold a whole utterance only when the
    // engine starts with the lattice passes on; each search's own pruning is set when it
    // is made (setPruning).
    const QByteArray silenceThreshold = QByteArray::number(tuning.silenceThreshold, 'g', 6);
    const QByteArray topGaussians = QByteArray::number(std::max(1, tuning.topGaussians));
    const QByteArray frameDownsampling = QByteArray::number(std::max(1, tuning.frameDownsampling));
    const QByteArray phoneLoopWindow = QByteArray::number(std::max(1, tuning.phoneLoopWindow));
    const QByteArray languageWeight = QByteArray::number(tuning.languageWeight, 'g', 6);
    const QByteArray flatLanguageWeight = QByteArray::number(tuning.flatLanguageWeight, 'g', 6);
    const QByteArray bestPathLanguageWeight = QByteArray::number(tuning.bestPathLanguageWeight, 'g', 6);
    const QByteArray wordInsertionPenalty = QByteArray::number(tuning.wordInsertionPenalty, 'g', 6);
    decoder->m_config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm",
                                    language.constData(), "-dict", dictionary.constData(), "-fwdflat", "yes",
                                    "-bestpath", "yes", "-pl_window", phoneLoopWindow.constData(), "-remove_noise",
                                    tuning.removesNoise ? "yes" : "no", "-vad_threshold", silenceThreshold.constData(),
                                    "-topn", topGaussians.constData(), "-ds", frameDownsampling.constData(), "-lw",
                                    languageWeight.constData(), "-fwdflatlw", flatLanguageWeight.constData(),
                                    "-bestpathlw", bestPathLanguageWeight.constData(), "-wip",
                                    wordInsertionPenalty.constData(), nullptr));
    if (!decoder->m_config)
        return Failure(QStringLiteral("The speech model settings were refused"));
    decoder->m_decoder.reset(ps_init(decoder->m_config.get()));
    if (!decoder->m_decoder.get())
        return Failure(QStringLiteral("The speech model in %1 could not be loaded").arg(model.acousticModelPath));
    if (tuning.loudNoise.used && !decoder->m_noise.load(decoder->m_decoder.get()))
        qCWarning(lcASR) << "Speech in loud noise is decoded with the plain acoustic model";
    feat_t* features = ps_get_feat(decoder->m_decoder.get());
    decoder->m_engineCmn = features->cmn;
    if (tuning.cepstralStart != CepstralStart::carriedOver && features->cmn_struct) {
        const char* estimate = cmd_ln_str_r(ps_get_config(decoder->m_decoder.get()), "-cmninit");
        const QStringList values = QString::fromLatin1(estimate ? estimate : "").split(QLatin1Char(','));
        if (values.size() == features->cmn_struct->veclen) {
            for (const QString& value : values)
                decoder->m_cepstralStartMean.push_back(value.toFloat());
        } else {
            qCInfo(lcASR) << "The model" << model.locale << "has no cepstral estimate: utterances start from silence";
            decoder->m_cepstralStartMean.assign(size_t(features->cmn_struct->veclen), 0.0f);
        }
    }
    // The general model is taken out of the engine's default search before any word is
    // added: ps_add_word() puts new words into the models of existing searches, and the
    // phone-loop words must never become words of open speech.
    if (!decoder->takeGeneralModel())
        return Failure(QStringLiteral("The speech model in %1 has no language model").arg(model.languageModelPath));
    const QStringList agentLines = tuning.languageModel.usesAgentModel ? decoder->agentCorpusLines() : QStringList();
    const QStringList talkLines = tuning.languageModel.usesAgentModel && tuning.languageModel.usesAgentTalk
        ? decoder->agentTalkLines()
        : QStringList();
    if (tuning.languageModel.generalVocabulary > 0 && !decoder->restrictVocabulary(agentLines + talkLines))
        qCWarning(lcASR) << "The whole dictionary of" << model.locale << "is searched";
    decoder->m_hasPhoneSearch = decoder->addPhoneLoop();
    if (!decoder->m_hasPhoneSearch)
        qCInfo(lcASR) << "The model" << model.locale << "has no English phone set: phrase hints are not used";
    if (tuning.languageModel.usesAgentModel) {
        LanguageModel agent = decoder->loadAgentModel(agentLines);
        if (!agent)
            qCWarning(lcASR) << "The model of prompts to coding agents is not used";
        decoder->m_models.setAgent(std::move(agent));
    }
    if (!talkLines.isEmpty()) {
        const QString arpa = ArpaModelBuilder::build(talkLines, tuning.languageModel.sentenceStartScale);
        LanguageModel talk = arpa.isEmpty() ? nullptr : decoder->readArpa(arpa);
        if (!talk)
            qCWarning(lcASR) << "The model of talk to coding agents is not used";
        decoder->m_models.setTalk(std::move(talk));
    }
    if (!decoder->useModels())
        return Failure(QStringLiteral("The language model of %1 could not be used").arg(model.locale));
    return decoder;
}

PocketSphinxDecoder::~PocketSphinxDecoder() = default;

bool PocketSphinxDecoder::startUtterance()
{
    if (m_inUtterance)
        abandonUtterance();
    m_utterance.clear();
    m_streamedSamples = 0;
    m_utteranceTooLong = false;
    useSearch(m_streamSearch);
    restartCepstralMean();
    m_inUtterance = startPass(PassStart::newStream);
    return m_inUtterance;
}

bool PocketSphinxDecoder::startPass(PassStart start)
{
    // The engine keeps its noise estimate (the spectral subtraction's, and the one that tells
    // sound from silence) from one utterance to the next within a stream, so a text depended
    // on what had been heard before it. Each utterance starts a stream of its own. Its pass
    // over the whole audio starts from the noise of that audio alone: the front end hears the
    // utterance once before the search does, as it would have heard the same room's noise
    // before in a stream (what the model for loud noise was estimated with). The checks of a
    // short text follow that pass and keep its estimate.
    if (start != PassStart::continuing)
        ps_start_stream(m_decoder.get());
    if (start == PassStart::fromOwnNoise)
        learnNoise(m_utterance);
    return ps_start_utt(m_decoder.get()) >= 0;
}

void PocketSphinxDecoder::learnNoise(const std::vector<int16_t>& samples)
{
    fe_t* frontEnd = ps_get_fe(m_decoder.get());
    if (!frontEnd || samples.empty())
        return;
    constexpr int32 kFrames = 128;
    const std::unique_ptr<mfcc_t*, void (*)(void*)> buffer(
        static_cast<mfcc_t**>(ckd_calloc_2d(kFrames, size_t(fe_get_output_size(frontEnd)), sizeof(mfcc_t))),
        ckd_free_2d);
    mfcc_t** cepstra = buffer.get();
    fe_start_utt(frontEnd);
    const int16* next = samples.data();
    size_t left = samples.size();
    while (left > 0) {
        int32 frames = kFrames;
        const size_t before = left;
        if (fe_process_frames(frontEnd, &next, &left, cepstra, &frames, nullptr) < 0 || (left == before && frames == 0))
            break;
    }
    int32 last = 0;
    fe_end_utt(frontEnd, cepstra[0], &last);
}

void PocketSphinxDecoder::restartCepstralMean()
{
    if (m_cepstralStartMean.empty())
        return;
    feat_t* features = ps_get_feat(m_decoder.get());
    cmn_live_set(features->cmn_struct, m_cepstralStartMean.data());
}

bool PocketSphinxDecoder::process(const int16_t* samples, size_t count, bool needsPartial)
{
    if (!m_inUtterance)
        return false;
    const bool decodesWhole = m_tuning.cepstralStart == CepstralStart::fromUtterance;
    if (!m_utteranceTooLong) {
        const int keptSeconds = decodesWhole ? std::max(m_tuning.maxUtteranceSeconds, m_tuning.phraseHints.maxAnswerSeconds)
                                             : m_tuning.phraseHints.maxAnswerSeconds;
        if (m_utterance.size() + count > size_t(keptSeconds) * kSampleRate) {
            // From here on the streamed text is the final one: it must have seen everything.
            if (!streamKeptAudio())
                return false;
            m_utteranceTooLong = true;
            m_utterance = {};
            m_streamedSamples = 0;
        } else {
            m_utterance.insert(m_utterance.end(), samples, samples + count);
            if (decodesWhole && !needsPartial)
                return true;
            return streamKeptAudio();
        }
    }
    return streamAudio(samples, count);
}

bool PocketSphinxDecoder::streamKeptAudio()
{
    if (m_streamedSamples >= m_utterance.size())
        return true;
    const bool isProcessed = streamAudio(m_utterance.data() + m_streamedSamples, m_utterance.size() - m_streamedSamples);
    m_streamedSamples = m_utterance.size();
    return isProcessed;
}

bool PocketSphinxDecoder::streamAudio(const int16_t* samples, size_t count)
{
    for (size_t at = 0; at < count; at += kStreamSliceSamples) {
        if (ps_process_raw(m_decoder.get(), samples + at, std::min(kStreamSliceSamples, count - at), FALSE, FALSE) < 0)
            return false;
    }
    return true;
}

QString PocketSphinxDecoder::partialText() const
{
    return cleanHypothesis(ps_get_hyp(m_decoder.get(), nullptr));
}

Result<QString, QString> PocketSphinxDecoder::finishUtterance(const QStringList& phraseHints)
{
    m_finalConfidences.clear();
    if (!m_inUtterance)
        return Failure(QStringLiteral("No utterance was started"));
    m_inUtterance = false;
    feat_t* features = ps_get_feat(m_decoder.get());
    const bool decodesWhole = m_tuning.cepstralStart == CepstralStart::fromUtterance && !m_utteranceTooLong
        && !m_utterance.empty() && features->cmn_struct;
    // Without the whole-utterance pass the streamed text is the final one.
    if (!decodesWhole && !streamKeptAudio())
        return Failure(QStringLiteral("The speech decoder refused the audio"));
    if (ps_end_utt(m_decoder.get()) < 0)
        return Failure(QStringLiteral("The speech decoder failed at the end of the utterance"));
    QString openText = cleanHypothesis(ps_get_hyp(m_decoder.get(), nullptr));
    // The words' measure comes from the pass whose text is kept (none when the whole pass failed).
    QList<float> openConfidences = decodesWhole ? QList<float>() : wordConfidences(openText);
    if (decodesWhole) {
        // The kept audio's faint background first becomes the silence the acoustic model
        // knows, for this pass and the checks of a short text after it.
        silenceFaintNoise(m_utterance);
        // Decoded in one piece, the utterance is normalised by its own mean over all frames.
        features->cmn = CMN_BATCH;
        const NoiseLevel level = m_noise.levelOf(m_utterance);
        m_noise.adaptTo(m_decoder.get(), level, level == NoiseLevel::quiet || m_noise.isSteady(m_utterance));
        const char* search = level == NoiseLevel::loud ? m_loudSearch
            : level == NoiseLevel::moderate             ? m_moderateSearch
                                                        : m_openSearch;
        if (const std::optional<Pass> whole = decodeAgain(search, PassStart::fromOwnNoise)) {
            openText = whole->text;
            openConfidences = whole->wordConfidences;
        }
    }
    const double tonal = tonalShare(m_utterance, m_tuning.phraseHints);
    qCDebug(lcASR) << "Tonal share" << tonal;
    QString text;
    if (tonal < m_tuning.phraseHints.tonalShare) {
        text = m_hasPhoneSearch ? m_shortAnswers.textFor(openText, phraseHints, m_utteranceTooLong ? 0 : m_utterance.size())
                                : openText;
        useSearch(m_streamSearch);
    }
    features->cmn = cmn_type_t(m_engineCmn);
    m_utterance = {};
    m_streamedSamples = 0;
    // A text the short-answer check chose is not the open pass's: its words have no measure.
    m_finalConfidences = text == openText ? openConfidences : QList<float>();
    return text;
}

QList<float> PocketSphinxDecoder::wordConfidences(const QString& text, long* acousticScore)
{
    // The best path's segments hold silences, fillers and the sentence's ends as well as
    // words, and a word's other pronunciations carry a number ("read(2)").
    logmath_t* logMath = ps_get_logmath(m_decoder.get());
    QStringList words;
    QList<float> confidences;
    for (ps_seg_t* segment = ps_seg_iter(m_decoder.get()); segment; segment = ps_seg_next(segment)) {
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        const int32 posterior = ps_seg_prob(segment, &acoustic, &language, &backoff);
        if (acousticScore)
            *acousticScore += acoustic;
        const char* word = ps_seg_word(segment);
        if (!word || !*word || *word == '<' || *word == '[' || *word == '+')
            continue;
        QString spelled = QString::fromUtf8(word);
        if (const qsizetype variant = spelled.indexOf(QLatin1Char('(')); variant > 0)
            spelled.truncate(variant);
        words.append(spelled);
        confidences.append(float(std::clamp(logmath_exp(logMath, posterior), 0.0, 1.0)));
    }
    if (words != text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        return {};
    return confidences;
}

void PocketSphinxDecoder::abandonUtterance()
{
    if (!m_inUtterance)
        return;
    ps_end_utt(m_decoder.get());
    m_inUtterance = false;
    m_utterance = {};
    m_streamedSamples = 0;
}

bool PocketSphinxDecoder::isKnownWord(const QString& word) const
{
    return !lookupPhones(m_decoder.get(), word.toUtf8()).isEmpty();
}

std::optional<PocketSphinxDecoder::Pass> PocketSphinxDecoder::decodeAgain(const char* search, PassStart start)
{
    if (!useSearch(search) || !startPass(start))
        return std::nullopt;
    const bool processed = ps_process_raw(m_decoder.get(), m_utterance.data(), m_utterance.size(), FALSE, TRUE) >= 0;
    ps_end_utt(m_decoder.get());
    if (!processed)
        return std::nullopt;
    Pass pass;
    pass.text = cleanHypothesis(ps_get_hyp(m_decoder.get(), nullptr));
    pass.frames = ps_get_n_frames(m_decoder.get());
    pass.wordConfidences = wordConfidences(pass.text, &pass.acousticScore);
    return pass;
}

std::optional<PocketSphinxDecoder::Pass> PocketSphinxDecoder::decodeWith(const char* search)
{
    return decodeAgain(search, PassStart::continuing);
}

std::optional<PocketSphinxDecoder::Pass> PocketSphinxDecoder::decodeWithGrammar(const char* search,
                                                                              const QString& grammar)
{
    if (ps_set_jsgf_string(m_decoder.get(), search, grammar.toUtf8().constData()) < 0) {
        qCWarning(lcASR) << "A recognition grammar was refused";
        return std::nullopt;
    }
    return decodeAgain(search, PassStart::continuing);
}

QString PocketSphinxDecoder::pronunciationOf(const QString& phrase) const
{
    QStringList phones;
    for (const QString& word : phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QByteArray spelled = lookupPhones(m_decoder.get(), word.toUtf8());
        phones.append(spelled.isEmpty() ? word : QString::fromUtf8(spelled));
    }
    return phones.join(QLatin1Char(' '));
}

} // namespace zelvio
