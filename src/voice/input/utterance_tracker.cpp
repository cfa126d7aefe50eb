/*
 * Follows one utterance at a time from the detector's events to a decided text.
 * handleDetectorEvent drives the states Idle, Speaking and GracePeriod, while stream callbacks
 * gather text under the number in m_utterance. When the silence timer or the length timer ends the
 * utterance, control runs through finalizeUtterance, finalizeAnalyzer, finishAnalyzer,
 * decideOnceDetectorCaughtUp and decideUtterance, and then a start that waited is replayed.
 * Events, timers and callbacks share the same members without a lock, so all of it must run on one
 * thread.
 */
#include "voice/input/utterance_tracker.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "voice/input/capture_buffer_pipeline.h"
#include "voice/input/capture_timing.h"
#include "voice/input/voice_detection_config.h"

namespace zelvio {

namespace {

// Newlines are kept here, unlike with QString::trimmed, which decideUtterance applies later. Text
// of blanks only moves start up to end and gives an empty string.
QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The text without punctuation, whitespace and newlines at either end.
QString trimmedOfPunctuation(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isTrimmed = [](QChar c) { return c.isPunct() || c.isSpace(); };
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// How much audio after a speech start the detector needs before it reports the start.
constexpr double kDetectorReportSeconds = 0.5;

QString seconds2(double seconds)
{
    return QString::number(seconds, 'f', 2);
}

} // namespace

// The config, timing and phrase hints are held by reference: they must outlive the tracker, and a
// changed value counts from its next use. setSpeechDetected is called without a check, so it must
// be set before the first speech start.
UtteranceTracker::UtteranceTracker(std::shared_ptr<CaptureBufferPipeline> pipeline, std::shared_ptr<SpeechRecognizer> recognizer,
                                   std::shared_ptr<VoiceClock> clock, QObject* context, const VoiceDetectionConfig& config,
                                   const CaptureTiming& timing, const std::optional<QStringList>& phraseHints)
    : m_pipeline(std::move(pipeline))
    , m_recognizer(std::move(recognizer))
    , m_clock(std::move(clock))
    , m_context(context)
    , m_config(config)
    , m_timing(timing)
    , m_phraseHints(phraseHints)
{
}

UtteranceTracker::~UtteranceTracker()
{
    if (m_stream)
        m_stream->cancel();
    // The audio thread may hold the pipeline a little longer; the stream it feeds must end
    // here, on the thread that made it.
    m_pipeline->reset();
    m_stream.reset();
}

bool UtteranceTracker::isPaused() const
{
    return m_pipeline->isPaused();
}

void UtteranceTracker::handleDetectorEvent(bool isEnd, std::optional<std::int64_t> position)
{
    if (isPaused())
        return;
    // The state is still GracePeriod while finalising. Without this branch a new start would count
    // as resumed speech and put an utterance whose input has already ended back to Speaking.
    if (m_isFinalizing) {
        notePendingSpeech(isEnd, position);
        return;
    }
    switch (m_speechState) {
    case SpeechState::Idle:
        if (isEnd)
            return;
        if (m_ignoresSpeechStarts) {
            qCDebug(lcAudioCapture, "Speech start ignored (speech output playing)");
            return;
        }
        startUtterance(position);
        return;
    case SpeechState::Speaking:
        if (!isEnd)
            return;
        setSpeechDetected(false);
        m_speechState = SpeechState::GracePeriod;
        // Without a position finalizeUtterance sets no decision target, and the decision then does
        // not wait for the detector.
        m_speechEndPosition = position;
        qCDebug(lcAudioCapture, "Speech end detected (Silero VAD), starting grace period");
        startSilenceTimer();
        return;
    case SpeechState::GracePeriod:
        if (isEnd)
            return;
        // Dropping the pointer alone would not stop the task: the steady clock's pending task
        // holds the timer too and looks only at its cancelled flag.
        if (m_silenceTimer)
            m_silenceTimer->cancel();
        m_silenceTimer.reset();
        setSpeechDetected(true);
        m_speechState = SpeechState::Speaking;
        m_speechEndPosition.reset();
        qCDebug(lcAudioCapture, "Speech resumed during grace period (Silero VAD)");
        return;
    }
}

void UtteranceTracker::notePendingSpeech(bool isEnd, std::optional<std::int64_t> position)
{
    if (isEnd) {
        // An end counts only after a waiting start; otherwise it belongs to the utterance being
        // finalised, as when the length limit cut it off mid-speech.
        m_hasPendingEnd = m_hasPendingStart;
        return;
    }
    m_hasPendingEnd = false;
    // The first start keeps its position. Start, end, start while finalising thus leaves one
    // waiting utterance that begins at the first start and has not ended.
    if (m_hasPendingStart)
        return;
    if (m_ignoresSpeechStarts) {
        qCDebug(lcAudioCapture, "Speech start ignored (speech output playing)");
        return;
    }
    m_hasPendingStart = true;
    m_pendingStartPosition = position;
    m_pipeline->holdPreSpeech(position);
    qCDebug(lcAudioCapture, "Speech started while finalizing; it follows once the utterance is decided");
}

void UtteranceTracker::startPendingUtterance()
{
    if (!m_hasPendingStart)
        return;
    // Both values are copied first, because dropPendingSpeech clears them.
    const std::optional<std::int64_t> position = m_pendingStartPosition;
    const bool hasEnded = m_hasPendingEnd;
    dropPendingSpeech();
    if (isPaused() || m_speechState != SpeechState::Idle || m_ignoresSpeechStarts)
        return;
    // The waiting events are replayed in order: the start leads to Speaking, and an end heard
    // meanwhile then opens the grace period at once. That end carries no position, so this
    // utterance is decided without waiting for the detector.
    startUtterance(position);
    if (hasEnded)
        handleDetectorEvent(true);
}

void UtteranceTracker::dropPendingSpeech()
{
    m_hasPendingStart = false;
    m_pendingStartPosition.reset();
    m_hasPendingEnd = false;
}

void UtteranceTracker::startUtterance(std::optional<std::int64_t> position)
{
    // The duration is counted from the moment the start is handled, not from `position`, which
    // only tells the pipeline where the audio begins.
    m_speechStartTime = m_clock->now();
    m_speechEndPosition.reset();
    m_currentTranscription.clear();
    m_unsureWords = 0;
    setSpeechDetected(true);
    std::shared_ptr<RecognitionStream> stream;
    // With no analyzer, or when the stream fails to start, the utterance is still tracked through
    // its states, but with an empty stream and so without text.
    if (m_hasAnalyzer && !m_isFinalizing) {
        auto started = m_recognizer->startStream(m_phraseHints.value_or(QStringList()));
        if (started) {
            stream = std::shared_ptr<RecognitionStream>(std::move(started).value());
            // The callbacks keep this number. Once m_utterance moves on, whatever they still
            // deliver no longer matches and is ignored.
            const std::uint64_t utterance = ++m_utterance;
            stream->onPartial = [this, utterance](const QString& text) { handleTranscriberResult(utterance, text, false); };
            stream->onFinal = [this, utterance](const RecognizedText& result) {
                // The text must be stored before finishAnalyzer runs, since that raises
                // m_utterance and may lead straight to the decision that reads the text.
                handleTranscriberResult(utterance, result.text, true, result.unsureWordCount());
                // m_finalizeDone is set only while finalising. A final result that comes earlier
                // just adds its text and leaves the stream running.
                if (utterance == m_utterance && m_finalizeDone) {
                    qCDebug(lcAudioCapture, "Analyzer finalized (remaining audio drained)");
                    finishAnalyzer();
                }
            };
            stream->onError = [this, utterance](const RecognitionError& error) {
                if (utterance != m_utterance)
                    return;
                qCCritical(lcAudioCapture, "Analyzer finalize error: %s", qPrintable(error.message));
                // An error before finalising is only logged; during it, the utterance is decided
                // with the text heard so far.
                if (m_finalizeDone)
                    finishAnalyzer();
            };
        } else {
            qCCritical(lcAudioCapture, "SpeechTranscriber error: %s", qPrintable(started.error().message));
        }
    }
    m_stream = stream;
    const std::size_t flushed = m_pipeline->beginUtterance(stream, position);
    if (flushed > 0)
        qCDebug(lcAudioCapture, "Flushed %zu pre-speech samples to analyzer", flushed);
    m_speechState = SpeechState::Speaking;
    if (m_lengthTimer)
        m_lengthTimer->cancel();
    // The limit runs from the start of the utterance. Speech resumed in the grace period does not
    // renew it.
    m_lengthTimer = m_clock->schedule(voiceSeconds(m_timing.maxUtteranceSeconds), m_context, [this] { endOverlongUtterance(); });
    if (onSpeechStart)
        onSpeechStart();
    qCDebug(lcAudioCapture, "Speech started (Silero VAD)");
}

void UtteranceTracker::endOverlongUtterance()
{
    m_lengthTimer.reset();
    if (m_speechState == SpeechState::Idle || m_isFinalizing)
        return;
    qCInfo(lcAudioCapture, "Utterance reached its longest length (%ss), ending it", qPrintable(seconds2(m_timing.maxUtteranceSeconds)));
    if (m_silenceTimer)
        m_silenceTimer->cancel();
    m_silenceTimer.reset();
    // finalizeUtterance accepts only GracePeriod, so an utterance cut off while Speaking is moved
    // there first. It has no end position then, and its decision does not wait for the detector.
    m_speechState = SpeechState::GracePeriod;
    finalizeUtterance();
}

// Stops only the two timers that can end an utterance. The finalisation and detector timers go on,
// so a pause does not strand an utterance already being finalised.
void UtteranceTracker::cancelTimers()
{
    for (std::shared_ptr<VoiceTimer>* timer : { &m_silenceTimer, &m_lengthTimer }) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
}

void UtteranceTracker::startSilenceTimer()
{
    if (m_silenceTimer)
        m_silenceTimer->cancel();
    m_silenceTimer = m_clock->schedule(voiceSeconds(m_config.postSpeechSilenceDuration), m_context, [this] { finalizeUtterance(); });
}

void UtteranceTracker::finalizeUtterance()
{
    m_silenceTimer.reset();
    if (m_speechState != SpeechState::GracePeriod || m_isFinalizing)
        return;
    // The grace period is part of this duration: speech of 1.0 s followed by a silence of 0.8 s
    // counts as 1.8 s when it is compared with minSpeechDuration.
    const double duration = m_speechStartTime ? secondsBetween(*m_speechStartTime, m_clock->now()) : 0.0;
    setSpeechDetected(false);
    m_isFinalizing = true;
    if (m_lengthTimer)
        m_lengthTimer->cancel();
    m_lengthTimer.reset();
    // Speech begun within the grace period's audio is reported once the detector has heard
    // its shortest speech after the model's slow rise on a soft onset (a flite "the" took
    // a few windows): half a second covers both.
    m_decisionTarget.reset();
    // Positions count samples. With a post-speech silence of 1.0 s the target lies 1.5 * kRate
    // samples after the end of speech.
    if (m_speechEndPosition)
        m_decisionTarget = *m_speechEndPosition
            + std::int64_t((m_config.postSpeechSilenceDuration + kDetectorReportSeconds) * CaptureBufferPipeline::kRate);
    m_speechEndPosition.reset();
    finalizeAnalyzer([this, duration] { decideOnceDetectorCaughtUp(duration); });
}

void UtteranceTracker::decideOnceDetectorCaughtUp(double duration)
{
    // The state goes back to Idle before the decision, because startPendingUtterance begins
    // nothing in another state. decideUtterance comes first, as it prepares the analyzer from
    // which the waiting utterance gets its stream.
    m_deferredDecision = [this, duration] {
        m_isFinalizing = false;
        m_speechState = SpeechState::Idle;
        decideUtterance(duration);
        startPendingUtterance();
    };
    // Only audio already cut for the detector is waited for: what is cut later is judged
    // after the decision anyway, and a microphone that stops delivers no more.
    if (m_decisionTarget)
        m_decisionTarget = std::min(*m_decisionTarget, m_pipeline->cutPosition());
    // Without a detector's progress (none reported yet, or processing paused) nothing is
    // coming to wait for.
    if (!m_judgedUntil || !m_decisionTarget || *m_judgedUntil >= *m_decisionTarget || isPaused()) {
        runDeferredDecision();
        return;
    }
    // noteDetectorProgress normally runs the decision first and cancels this timer; the timer
    // bounds the wait when the detector lags.
    m_detectorWaitTimer = m_clock->schedule(voiceSeconds(m_timing.finalizeLimit), m_context, [this] {
        qCWarning(lcAudioCapture, "Speech detector fell behind; deciding the utterance without it");
        runDeferredDecision();
    });
}

void UtteranceTracker::runDeferredDecision()
{
    if (m_detectorWaitTimer)
        m_detectorWaitTimer->cancel();
    m_detectorWaitTimer.reset();
    // The function is moved out and the member cleared before the call, since the decision may
    // begin the next utterance. A second call finds nothing to run, so an utterance is decided
    // once.
    auto decide = std::move(m_deferredDecision);
    m_deferredDecision = nullptr;
    if (decide)
        decide();
}

void UtteranceTracker::noteDetectorProgress(std::int64_t judgedUntil)
{
    // Kept even when no decision waits, so that decideOnceDetectorCaughtUp can see at once whether
    // the target is already reached.
    m_judgedUntil = judgedUntil;
    if (m_deferredDecision && m_decisionTarget && judgedUntil >= *m_decisionTarget)
        runDeferredDecision();
}

void UtteranceTracker::finalizeAnalyzer(std::function<void()> then)
{
    m_pipeline->endUtterance(); // the input ends here
    // What is said meanwhile is kept for the next utterance.
    if (m_hasAnalyzer)
        m_pipeline->setCollectsPreSpeech(true);
    // Nothing is left to recognise, so `then` runs within this call and not from a later callback.
    if (!m_stream) {
        m_hasAnalyzer = false;
        then();
        return;
    }
    // Must be set before finish(), because the stream's callbacks complete the finalisation only
    // when they find it. A final result, an error or the timer below then leads to finishAnalyzer.
    m_finalizeDone = std::move(then);
    m_finalizeTimer = m_clock->schedule(voiceSeconds(m_timing.finalizeLimit), m_context, [this] {
        qCCritical(lcAudioCapture, "Analyzer finalization timed out (5s), forcing teardown");
        finishAnalyzer();
    });
    m_stream->finish();
}

void UtteranceTracker::finishAnalyzer()
{
    if (m_finalizeTimer)
        m_finalizeTimer->cancel();
    m_finalizeTimer.reset();
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
    ++m_utterance; // late results of this utterance are dropped
    m_hasAnalyzer = false;
    auto then = std::move(m_finalizeDone);
    m_finalizeDone = nullptr;
    if (then)
        then();
}

void UtteranceTracker::handleTranscriberResult(std::uint64_t utterance, const QString& text, bool isFinal, qsizetype unsureWords)
{
    if (utterance != m_utterance || isPaused())
        return;
    if (m_speechState == SpeechState::Idle)
        return;
    if (!isFinal) {
        // Each partial replaces the one before it, while final texts are appended.
        m_lastVolatileText = text;
        return;
    }
    qCDebug(lcAudioCapture, "Transcriber: final '%s'", qPrintable(text));
    // The final text is the recogniser's verdict on the whole utterance: an empty one is its
    // "nothing" (noise, or no answer it is sure of), which the live guess before it must not
    // overturn. Only an utterance whose final never came falls back to that guess.
    m_lastVolatileText.clear();
    const QString trimmed = trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return;
    // Final segments are joined by one space: "turn it" and then "off" give "turn it off".
    m_currentTranscription = m_currentTranscription.isEmpty() ? trimmed : m_currentTranscription + QLatin1Char(' ') + trimmed;
    m_unsureWords += unsureWords;
    qCDebug(lcAudioCapture, "Final segment: '%s'", qPrintable(trimmed));
}

// Checks run in order: duration, leftover partial text, punctuation only, unsure words. Each way
// out clears the transcription and asks for the next analyzer, so that the following speech can be
// recognised.
void UtteranceTracker::decideUtterance(double duration)
{
    const auto nextAnalyzer = [this](bool logFailure) {
        QString error;
        if (!prepareAnalyzer(&error) && logFailure)
            qCCritical(lcAudioCapture, "Failed to create utterance analyzer: %s", qPrintable(error));
    };
    // Written as a negation so that a NaN on either side also discards the utterance. A duration
    // equal to the minimum passes.
    if (!(m_config.minSpeechDuration <= duration)) {
        qCDebug(lcAudioCapture, "Speech too short (%ss), discarding", qPrintable(seconds2(duration)));
        m_currentTranscription.clear();
        m_lastVolatileText.clear();
        m_speechStartTime.reset();
        nextAnalyzer(false);
        return;
    }
    if (!m_lastVolatileText.isEmpty()) {
        const QString fallback = trimmedSpacesAndTabs(m_lastVolatileText);
        if (!fallback.isEmpty()) {
            m_currentTranscription = m_currentTranscription.isEmpty() ? fallback : m_currentTranscription + QLatin1Char(' ') + fallback;
            qCDebug(lcAudioCapture, "Appended volatile fallback: '%s'", qPrintable(fallback));
        }
    }
    m_lastVolatileText.clear();

    QString text = m_currentTranscription.trimmed();
    // Strips leading full stops and commas up to the first other character: ". hello" becomes "
    // hello", and the trim below leaves "hello".
    while (!text.isEmpty() && (text.front() == QLatin1Char('.') || text.front() == QLatin1Char(',')))
        text.remove(0, 1);
    text = text.trimmed();

    if (trimmedOfPunctuation(text).isEmpty()) {
        qCDebug(lcAudioCapture, "Speech discarded (punctuation only, %ss): '%s'", qPrintable(seconds2(duration)), qPrintable(text));
        m_currentTranscription.clear();
        m_speechStartTime.reset();
        nextAnalyzer(false);
        return;
    }
    const qsizetype words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    const bool expectsAnswer = m_phraseHints.has_value(); // a question waits for its answer
    // More than half must be unsure: 3 of 5 words gives 6 > 5 and is held back, while 2 of 4 gives
    // 4 > 4, which is false, and is confirmed.
    if (!expectsAnswer && m_unsureWords * 2 > words) {
        qCInfo(lcAudioCapture, "Speech not sent (%ss): unsure of %lld of its %lld words", qPrintable(seconds2(duration)),
               static_cast<long long>(m_unsureWords), static_cast<long long>(words));
        qCDebug(lcAudioCapture, "Unclear speech: %s", qPrintable(text));
        m_currentTranscription.clear();
        m_unsureWords = 0;
        m_speechStartTime.reset();
        if (onUnclear)
            onUnclear(text);
        nextAnalyzer(true);
        return;
    }
    qCDebug(lcAudioCapture, "Speech confirmed (%ss): %s", qPrintable(seconds2(duration)), qPrintable(text));
    if (onConfirmed)
        onConfirmed(text);
    m_currentTranscription.clear();
    m_speechStartTime.reset();
    nextAnalyzer(true);
}

// Starts no stream: it sets the flag that startUtterance checks and lets the pipeline collect the
// audio before speech. The hints are handed over only when the stream starts.
bool UtteranceTracker::prepareAnalyzer(QString* error)
{
    if (!m_recognizer || !m_recognizer->isLoaded()) {
        m_hasAnalyzer = false;
        if (error)
            *error = QStringLiteral("The speech recogniser is not loaded");
        return false;
    }
    m_hasAnalyzer = true;
    m_pipeline->setCollectsPreSpeech(true);
    if (m_phraseHints)
        qCDebug(lcAudioCapture, "Re-applied context (%lld strings) to new utterance analyzer", static_cast<long long>(m_phraseHints->size()));
    qCDebug(lcAudioCapture, "Utterance analyzer ready");
    return true;
}

// Callbacks waiting to run are cleared, not called, so no utterance is confirmed from here.
// Afterwards prepareAnalyzer must succeed before speech is recognised again.
void UtteranceTracker::reset()
{
    cancelTimers();
    if (m_finalizeTimer)
        m_finalizeTimer->cancel();
    m_finalizeTimer.reset();
    m_finalizeDone = nullptr; // an utterance being finalised is dropped with the pipeline
    m_deferredDecision = nullptr;
    if (m_detectorWaitTimer)
        m_detectorWaitTimer->cancel();
    m_detectorWaitTimer.reset();
    m_judgedUntil.reset(); // the next recording counts its positions afresh
    m_isFinalizing = false;
    dropPendingSpeech();
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
    ++m_utterance;
    m_hasAnalyzer = false;
    m_pipeline->reset();
    m_lastVolatileText.clear();
    m_speechState = SpeechState::Idle;
    m_currentTranscription.clear();
}

void UtteranceTracker::pause()
{
    cancelTimers();
    dropPendingSpeech();
    // A paused detector judges nothing more: the utterance waiting for it is decided now.
    if (m_deferredDecision) {
        // With the texts emptied, the decision can only discard the utterance. It still runs,
        // because it returns the state to Idle and prepares the next analyzer.
        m_currentTranscription.clear();
        m_lastVolatileText.clear();
        runDeferredDecision();
        return;
    }
    if (m_speechState == SpeechState::Idle)
        return;
    m_speechState = SpeechState::Idle;
    m_currentTranscription.clear();
    m_speechStartTime.reset();
    // The half-heard utterance must not lead the next one: its recognition is dropped.
    if (!m_isFinalizing && m_stream) {
        // The pipeline is taken off the stream before the stream is cancelled. m_hasAnalyzer stays
        // as it is, so the next utterance can get a stream without another prepareAnalyzer.
        m_pipeline->endUtterance();
        m_stream->cancel();
        m_stream.reset();
        ++m_utterance;
        m_pipeline->setCollectsPreSpeech(m_hasAnalyzer);
    }
}

bool UtteranceTracker::updateStreamHints(const QStringList& hints)
{
    if (!m_stream)
        return false;
    m_stream->setPhraseHints(hints);
    return true;
}

} // namespace zelvio
