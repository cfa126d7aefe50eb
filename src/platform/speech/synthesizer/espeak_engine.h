#pragma once

#include "core/queue_worker.h"
#include "core/result.h"
#include "platform/speech/synthesizer/synthesis_types.h"

#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zelvio {

// The one thread that talks to libespeak-ng. The library keeps global state and is not
// re-entrant, so every call of the process goes through this thread, one job at a time.
// Renders are served in the order of submission; the short calls (pronunciations, the voice
// list) go before every waiting render, and a long text is rendered in pieces with those
// calls let in between, so that nobody who asks for a pronunciation waits for a reply to be
// spoken. Callbacks of the jobs run on this thread.
class EspeakEngine {
public:
    struct RenderJob {
        SynthesisRequest request;
        std::atomic<bool> isCancelled = false;
        std::function<void(Result<SynthesizedAudio, SynthesisError>)> done; // called exactly once
    };

    // The process-wide engine; shutdownProcessEngines() stops it.
    static std::shared_ptr<EspeakEngine> shared();

    EspeakEngine();
    ~EspeakEngine(); // shuts down

    // Lets the job in progress end (a render at the end of its piece), answers the queued
    // jobs as cancelled and joins the thread. Later jobs are answered as cancelled at once,
    // on the caller's thread.
    void shutDown();

    void render(const std::shared_ptr<RenderJob>& job);
    void listVoices(std::function<void(QList<SynthesisVoice>)> done);
    // The engine's American English phoneme mnemonics of `text` ("d_'0_k_s_t_r_I_N"), one
    // underscore between phonemes; empty when the engine cannot say it.
    void phonemes(const QString& text, std::function<void(QString)> done);
    // Blocks until every job submitted so far has been answered. Tests that run audio on a
    // manual clock call it before moving the clock, so rendering takes no audio time.
    void waitUntilIdle();

    // Text as the engine may see it: control characters, which the engine would take as
    // embedded commands (volume, pitch, voice changes), become spaces.
    static QString speakableText(const QString& text);

    // The engine's normal speaking rate in words per minute, and its limits.
    static int rateForSpeed(double speed);

private:
    bool initialize();
    void synthesize(RenderJob& job);
    void selectVoice(const QString& voice);
    const QList<SynthesisVoice>& voices();

    // Engine thread only.
    std::optional<bool> m_isInitialized;
    int m_sampleRate = 0;
    std::optional<QList<SynthesisVoice>> m_voices;
    QString m_currentVoice;

    QueueWorker m_worker { "zelvio-espeak", QueueWorker::Leftovers::Drop }; // last: stops first
};

} // namespace zelvio
