#pragma once

#include "voice/input/voice_clock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace zelvio {

class CaptureBufferPipeline;
class RecognitionStream;
class SpeechRecognizer;
struct CaptureTiming;
struct VoiceDetectionConfig;

// Turns the detector's speech starts and ends into utterances. Idle until speech starts; then
// Speaking, with the utterance's audio (pre-speech ring first) streamed to the recogniser;
// at the detector's end of speech a grace period of `postSpeechSilenceDuration`, which new
// speech ends; after it the recogniser is finalised (at most `finalizeLimit`) and the
// utterance decided. An utterance that goes on for `maxUtteranceSeconds` is finalised then,
// whatever the detector says. Decided: too short, or nothing but punctuation, is dropped; anything else is
// confirmed with its text. Speech that starts while an utterance is being finalised is the
// next utterance: its start (and an end heard meanwhile) waits, with the audio from its
// lead-in on, until the last one is decided, and then begins. The detector reports a start
// only after some speech, and later still on a loaded machine, so the decision also waits
// (at most `finalizeLimit`) until the detector has judged the grace period's audio after the
// end of speech and a shortest speech more: speech begun within it is never missed.
//
// A recognition stream starts only with speech, so an idle microphone never holds the shared
// decoder; the "analyzer" is the promise that one may start for the next utterance.
// Main thread; timers run on `context` and end with it.
class UtteranceTracker {
public:
    UtteranceTracker(std::shared_ptr<CaptureBufferPipeline> pipeline, std::shared_ptr<SpeechRecognizer> recognizer,
                     std::shared_ptr<VoiceClock> clock, QObject* context, const VoiceDetectionConfig& config,
                     const CaptureTiming& timing, const std::optional<QStringList>& phraseHints);
    ~UtteranceTracker(); // cancels the stream under way, on the thread that made it

    std::function<void(bool detected)> setSpeechDetected;
    std::function<void()> onSpeechStart;
    std::function<void(const QString& text)> onConfirmed;
    // An utterance whose text is mostly words the recogniser is unsure of (talk nearby, a
    // television): it is no prompt, and only shown. Answers to a question are never held back.
    std::function<void(const QString& text)> onUnclear;

    // One event of the detector, in order; a start with the stream position where the speech
    // began.
    void handleDetectorEvent(bool isEnd, std::optional<std::int64_t> position = std::nullopt);
    // The detector has judged the audio up to this stream position (after its events there).
    void noteDetectorProgress(std::int64_t judgedUntil);
    // While the application's own voice plays, speech starts are its voice: none begins an
    // utterance.
    void setIgnoresSpeechStarts(bool ignores) { m_ignoresSpeechStarts = ignores; }
    bool isIdle() const { return m_speechState == SpeechState::Idle; }

    // Makes the next utterance recognisable; false (with why) when the recogniser is not loaded.
    bool prepareAnalyzer(QString* error);
    // Drops everything: timers, the utterance being finalised, the stream, the pipeline's
    // routing and ring, the texts heard so far.
    void reset();
    // Processing pauses: a half-heard utterance is dropped, its recognition cancelled.
    void pause();

    // Applies `hints` to the stream under way; false when there is none.
    bool updateStreamHints(const QStringList& hints);

private:
    enum class SpeechState { Idle, Speaking, GracePeriod };

    void startUtterance(std::optional<std::int64_t> position);
    void notePendingSpeech(bool isEnd, std::optional<std::int64_t> position);
    void startPendingUtterance();
    void dropPendingSpeech();
    void decideOnceDetectorCaughtUp(double duration);
    void runDeferredDecision();
    void startSilenceTimer();
    void endOverlongUtterance();
    void cancelTimers();
    void finalizeUtterance();
    void finalizeAnalyzer(std::function<void()> then);
    void finishAnalyzer();
    void handleTranscriberResult(std::uint64_t utterance, const QString& text, bool isFinal, qsizetype unsureWords = 0);
    void decideUtterance(double duration);
    bool isPaused() const;

    std::shared_ptr<CaptureBufferPipeline> m_pipeline;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<VoiceClock> m_clock;
    QObject* m_context;
    const VoiceDetectionConfig& m_config;
    const CaptureTiming& m_timing;
    const std::optional<QStringList>& m_phraseHints; // each new stream starts with them

    SpeechState m_speechState = SpeechState::Idle;
    std::optional<VoiceClock::TimePoint> m_speechStartTime;
    std::shared_ptr<VoiceTimer> m_silenceTimer;
    std::shared_ptr<VoiceTimer> m_lengthTimer; // the utterance's longest length
    bool m_isFinalizing = false;
    bool m_ignoresSpeechStarts = false;
    QString m_currentTranscription;
    QString m_lastVolatileText;
    qsizetype m_unsureWords = 0; // of m_currentTranscription
    bool m_hasAnalyzer = false;
    std::shared_ptr<RecognitionStream> m_stream;
    std::uint64_t m_utterance = 0; // results of other utterances are dropped
    std::function<void()> m_finalizeDone;
    // Speech heard while finalising: where it started, and whether it has ended since.
    bool m_hasPendingStart = false;
    std::optional<std::int64_t> m_pendingStartPosition;
    bool m_hasPendingEnd = false;
    // The decision waiting for the detector to judge up to m_decisionTarget: the grace
    // period's audio after the end of speech at m_speechEndPosition, and a shortest speech.
    std::optional<std::int64_t> m_speechEndPosition;
    std::optional<std::int64_t> m_judgedUntil;
    std::optional<std::int64_t> m_decisionTarget;
    std::function<void()> m_deferredDecision;
    std::shared_ptr<VoiceTimer> m_detectorWaitTimer;
    std::shared_ptr<VoiceTimer> m_finalizeTimer;
};

} // namespace zelvio
