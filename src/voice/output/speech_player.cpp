/*
 * Plays rendered speech through the audio backend, whether or not the capture engine runs.
 * playTTSAudio() schedules a buffer at once if an output is open; otherwise it parks the request
 * and opens an output for speech alone, which closes again after the last buffer. Completions from
 * the backend are moved to the main thread, where finishBuffer() keeps the count behind the
 * playing flag. A generation number keeps buffers discarded by a stop out of that count.
 */
#include "voice/output/speech_player.h"

#include "core/log_categories.h"
#include "platform/audio/audio_backend.h"
#include "voice/input/shared_audio_capture.h"
#include "core/main_thread.h"
#include "voice/output/tone_synthesis.h"

#include <QFuture>
#include <QPointer>

namespace zelvio {

SpeechPlayer::SpeechPlayer(std::shared_ptr<audio::AudioBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

SpeechPlayer::~SpeechPlayer()
{
    for (Request& request : m_waitingForOutput) {
        // Posted instead of called, so that no caller's code runs inside the destructor.
        if (request.completion)
            postToMainThread(std::move(request.completion));
    }
}

SpeechPlayer& SpeechPlayer::of(SharedAudioCapture& capture)
{
    // The player is a child of its capture: made on first use, found again later and destroyed
    // with it.
    if (auto* existing = capture.findChild<SpeechPlayer*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    auto* player = new SpeechPlayer(capture.sharedAudioBackend(), &capture);
    connect(&capture, &SharedAudioCapture::engineStarted, player, [player] { player->setEngineRunning(true); });
    connect(&capture, &SharedAudioCapture::engineStopped, player, [player] { player->setEngineRunning(false); });
    connect(&capture, &SharedAudioCapture::outputStopping, player, [player] { player->stopTTSPlayback(); });
    connect(player, &SpeechPlayer::isTTSPlayingChanged, &capture, &SharedAudioCapture::setIsTTSPlaying);
    // The engine may have started before this player existed, and the signals report later changes
    // only.
    player->setEngineRunning(capture.isEngineRunning());
    return *player;
}

void SpeechPlayer::setEngineRunning(bool running)
{
    if (m_isEngineRunning == running)
        return;
    m_isEngineRunning = running;
    if (running) {
        // An output opened for speech alone becomes the engine's output: it stays open.
        m_isPlaybackOnly = false;
        return;
    }
    // The engine's output closes and its queued speech ends unplayed.
    forgetPlayingBuffers();
}

void SpeechPlayer::forgetPlayingBuffers()
{
    // The completions of these buffers still run when they arrive, but no longer touch the count.
    // Requests waiting for an output are kept.
    ++m_generation;
    m_playing = 0;
    m_isPlaybackOnly = false;
    setIsTTSPlaying(false);
}

void SpeechPlayer::setIsTTSPlaying(bool playing)
{
    if (m_isTTSPlaying == playing)
        return;
    m_isTTSPlaying = playing;
    emit isTTSPlayingChanged(playing);
}

void SpeechPlayer::playTTSAudio(std::vector<float> samples, double sampleRate, float volume, Completion completion)
{
    // Has to come before the samples are moved into the request.
    const float gain = limitedGain(samples, volume);
    Request request { std::move(samples), sampleRate, gain, std::move(completion) };
    // The flags tell whom the output was opened for; the backend confirms that it really runs.
    const bool hasOutput = (m_isEngineRunning || m_isPlaybackOnly) && m_backend->isOutputRunning();
    if (hasOutput) {
        ++m_playing;
        setIsTTSPlaying(true);
        schedule(std::move(request));
        return;
    }
    // Requests that arrive during the opening join this list and are played in order of arrival.
    m_waitingForOutput.push_back(std::move(request));
    if (!m_isOpeningOutput)
        startPlaybackOnlyOutput();
}

void SpeechPlayer::startPlaybackOnlyOutput()
{
    m_isOpeningOutput = true;
    m_backend->startOutput().then(this, [this](const Result<audio::OutputStarted, audio::AudioError>& started) {
        m_isOpeningOutput = false;
        std::vector<Request> waiting;
        // The list is emptied before any completion runs: a completion may call playTTSAudio(),
        // which adds to the member list and, with the flag cleared above, can start a new opening.
        waiting.swap(m_waitingForOutput);
        if (!started) {
            qCCritical(lcAudioCapture, "Playback-only engine error: %s", qPrintable(started.error().message));
            for (Request& request : waiting) {
                if (request.completion)
                    request.completion();
            }
            return;
        }
        // If the engine started meanwhile, the output is the engine's and must not be closed after
        // the speech.
        if (!m_isEngineRunning)
            m_isPlaybackOnly = true;
        for (Request& request : waiting) {
            ++m_playing;
            setIsTTSPlaying(true);
            schedule(std::move(request));
        }
        // A stop while the output opened left nothing to play.
        closePlaybackOnlyOutputIfIdle();
    });
}

void SpeechPlayer::schedule(Request request)
{
    QPointer<SpeechPlayer> self(this);
    const std::uint64_t generation = m_generation;
    m_backend->play(audio::OutputPlayer::Speech, std::move(request.samples), request.sampleRate, request.gain, false,
                    [self, generation, completion = std::move(request.completion)](bool) {
                        // The weak pointer is checked on the main thread, not in the backend's
                        // callback; the completion runs even when the player is gone.
                        postToMainThread([self, generation, completion] {
                            if (self) {
                                self->finishBuffer(generation, completion);
                                return;
                            }
                            if (completion)
                                completion();
                        });
                    });
}

void SpeechPlayer::finishBuffer(std::uint64_t generation, const Completion& completion)
{
    // A buffer discarded by a stop belongs to an older generation: the buffers playing now
    // are not over because of it.
    if (generation == m_generation && m_playing > 0) {
        // Example: two buffers of generation 4 are stopped and one of generation 5 starts. The two
        // late ends carry 4 and leave the count at 1.
        --m_playing;
        if (m_playing == 0) {
            setIsTTSPlaying(false);
            closePlaybackOnlyOutputIfIdle();
        }
    }
    if (completion)
        completion();
}

void SpeechPlayer::closePlaybackOnlyOutputIfIdle()
{
    if (!m_isPlaybackOnly || m_playing > 0 || m_isOpeningOutput || m_isEngineRunning)
        return;
    m_isPlaybackOnly = false;
    m_backend->stopOutput();
}

void SpeechPlayer::stopTTSPlayback()
{
    // Moved on before the backend is told to stop, so the ends of the discarded buffers find a
    // newer generation.
    ++m_generation;
    m_playing = 0;
    m_backend->stopPlayer(audio::OutputPlayer::Speech);
    std::vector<Request> waiting;
    // An opening still under way then finds an empty list and closes its output itself, unless new
    // speech has arrived by then.
    waiting.swap(m_waitingForOutput);
    if (m_isPlaybackOnly && !m_isEngineRunning) {
        m_isPlaybackOnly = false;
        m_backend->stopOutput();
    }
    setIsTTSPlaying(false);
    for (Request& request : waiting) {
        // Posted, so that the callers' code runs after this stop has returned.
        if (request.completion)
            postToMainThread(std::move(request.completion));
    }
}

} // namespace zelvio
