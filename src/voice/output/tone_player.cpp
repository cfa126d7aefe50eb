/*
 * Synthesises the feedback tones at each engine start and hands them to the backend's tone player.
 * playToneBuffer() is the way in: it skips a tone that cannot sound, queues it while the output
 * check runs, or schedules it. The first tone after a start may have to wake a Bluetooth output,
 * so it can wait for the device list and then for a burst of noise. Two counters guard the late
 * answers: m_setupGeneration moves on with each setup and teardown, m_lastSequence with each
 * accepted tone.
 */
#include "voice/output/tone_player.h"

#include "core/log_categories.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_device.h"
#include "state/cloud_settings_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/feedback_tone_config.h"
#include "core/main_thread.h"

#include <QFuture>
#include <QPointer>

namespace zelvio {

namespace {

// The end of a scheduled tone, whatever it was (played, cut off, discarded): the caller
// hears of it on the main thread.
audio::AudioBackend::Completion endOfTone(TonePlayer::Completion completion)
{
    // The flag saying whether the tone played to its end is ignored: for the caller a tone cut
    // short is over just the same.
    return [completion = std::move(completion)](bool) {
        if (completion)
            postToMainThread(completion);
    };
}

// A buffer that could not be made becomes a null pointer, which playToneBuffer() treats as a tone
// to skip.
std::shared_ptr<const MonoBuffer> shared(std::optional<MonoBuffer> buffer)
{
    if (!buffer)
        return nullptr;
    return std::make_shared<const MonoBuffer>(std::move(*buffer));
}

} // namespace

TonePlayer::TonePlayer(std::shared_ptr<audio::AudioBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

TonePlayer::~TonePlayer()
{
    // The device answer is bound to this object and is dropped with it, so the tones that wait for
    // it must be ended here.
    finishWaitingTones();
}

TonePlayer& TonePlayer::of(SharedAudioCapture& capture)
{
    if (auto* existing = capture.findChild<TonePlayer*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    auto* player = new TonePlayer(capture.sharedAudioBackend(), &capture);
    connect(&capture, &SharedAudioCapture::engineStarted, player, &TonePlayer::setupTonePlayback);
    connect(&capture, &SharedAudioCapture::engineStopped, player, &TonePlayer::tearDown);
    // An engine that already runs has sent its engineStarted signal before the connection existed,
    // so the setup is made up for here.
    if (capture.isEngineRunning())
        player->setupTonePlayback();
    return *player;
}

void TonePlayer::setSettings(CloudSettingsService* settings)
{
    m_settings = settings;
}

CloudSettingsService& TonePlayer::settings() const
{
    return m_settings ? *m_settings : CloudSettingsService::shared();
}

bool TonePlayer::isBluetoothOutput(const QList<audio::AudioDevice>& devices)
{
    // ALSA names Bluetooth sinks after their transport (bluealsa, bluez); sound servers
    // usually keep "Bluetooth" in the description.
    for (const audio::AudioDevice& device : devices) {
        // A Bluetooth device that is connected but not the default output does not count.
        if (!device.isDefaultOutput)
            continue;
        const QString name = device.name.toLower();
        if (name.contains(QLatin1String("bluealsa")) || name.contains(QLatin1String("bluez"))
            || name.contains(QLatin1String("bluetooth")))
            return true;
    }
    return false;
}

void TonePlayer::setupTonePlayback()
{
    using Config = FeedbackToneConfig;
    const double rate = Config::toneSampleRate;
    m_ready = shared(makeToneBuffer(Config::readyToneFrequencies, rate, Config::readyToneDuration, Config::toneVolume));
    m_sent = shared(makeToneBuffer(Config::sentToneFrequencies, rate, Config::sentToneDuration, Config::toneVolume));
    const double tool[] = { Config::toolToneFrequency };
    m_tool = shared(makeToneBuffer(tool, rate, Config::toolToneDuration, Config::toolToneVolume));
    m_processing = shared(makeToneBuffer(Config::processingToneFrequencies, rate, Config::processingToneDuration,
                                         Config::processingToneVolume));
    m_wake = shared(makeWakeBuffer(rate, Config::wakeDuration, Config::wakeAmplitude));
    // Moved on before the waiting tones end, so that a device check still under way finds itself
    // out of date and leaves the new setup alone.
    ++m_setupGeneration;
    finishWaitingTones();
    m_isSetUp = true;
    // Every engine start has its own first tone, and with it a new output check.
    m_hasPlayedFirstTone = false;
    qCDebug(lcAudioCapture, "Tone + TTS playback setup complete");
}

void TonePlayer::tearDown()
{
    ++m_setupGeneration;
    // Cleared before the waiting tones end: a completion that asks for another tone then has it
    // skipped at once instead of queued for a stopped engine.
    m_isSetUp = false;
    m_hasPlayedFirstTone = false;
    m_ready.reset();
    m_sent.reset();
    m_tool.reset();
    m_processing.reset();
    m_wake.reset();
    finishWaitingTones();
}

void TonePlayer::finishWaitingTones()
{
    m_isCheckingOutput = false;
    // The queue is taken out first, because a completion may ask for another tone and so change
    // m_waiting during the loop.
    std::deque<Tone> waiting;
    waiting.swap(m_waiting);
    for (Tone& tone : waiting) {
        if (tone.completion)
            tone.completion();
    }
}

void TonePlayer::playToneBuffer(std::shared_ptr<const MonoBuffer> buffer, float volume, Completion completion)
{
    bool canPlay = true;
    if (!buffer) {
        qCDebug(lcAudioCapture, "playToneBuffer: buffer is nil");
        canPlay = false;
    }
    if (!m_isSetUp) {
        qCDebug(lcAudioCapture, "playToneBuffer: playerNode is nil");
        canPlay = false;
    }
    const bool isRunning = m_isSetUp && m_backend->isOutputRunning();
    if (!isRunning) {
        qCDebug(lcAudioCapture, "playToneBuffer: audioEngine not running (isRunning=%d)", int(isRunning));
        canPlay = false;
    }
    // The completion runs inside this call. A skipped tone takes no sequence number and does not
    // use up the first-tone check.
    if (!canPlay) {
        qCDebug(lcAudioCapture, "playToneBuffer: skipping playback, calling completion");
        if (completion)
            completion();
        return;
    }
    qCDebug(lcAudioCapture, "playToneBuffer: playing tone");
    const bool isFirstTone = !m_hasPlayedFirstTone;
    m_hasPlayedFirstTone = true;
    Tone tone { std::move(buffer), volume, std::move(completion), ++m_lastSequence };

    if (m_isCheckingOutput) {
        m_waiting.push_back(std::move(tone));
        return;
    }
    // Without a wake buffer or a Bluetooth test the answer could change nothing, so the device
    // list is not asked for.
    if (!isFirstTone || !m_wake || !isOutputBluetooth) {
        schedule(std::move(tone), false);
        return;
    }
    // Only the first tone after a start asks what the output is; tones asked for meanwhile
    // wait behind it, so they still sound in the order they were asked for.
    m_isCheckingOutput = true;
    m_waiting.push_back(std::move(tone));
    const std::uint64_t generation = m_setupGeneration;
    // The continuation runs in this object's thread and is dropped if the player is gone. On an
    // outdated generation the waiting tones have already been ended by the setup or teardown that
    // moved it on.
    m_backend->devices().then(this, [this, generation](const QList<audio::AudioDevice>& devices) {
        if (generation != m_setupGeneration)
            return;
        const bool wakeFirst = isOutputBluetooth && isOutputBluetooth(devices);
        m_isCheckingOutput = false;
        std::deque<Tone> waiting;
        waiting.swap(m_waiting);
        bool isFirst = true;
        // Only the first waiting tone gets the wake sound. With tones 1 and 2 waiting,
        // m_lastSequence is already 2, so tone 1 ends without sounding once its wake sound is
        // over, and tone 2 is the one heard.
        for (Tone& tone : waiting) {
            schedule(std::move(tone), isFirst && wakeFirst);
            isFirst = false;
        }
    });
}

void TonePlayer::schedule(Tone tone, bool wakeFirst)
{
    const float gain = limitedGain(tone.buffer->samples, tone.volume);
    if (!wakeFirst) {
        m_backend->play(audio::OutputPlayer::Tone, tone.buffer->samples, tone.buffer->sampleRate, gain, true,
                        endOfTone(std::move(tone.completion)));
        return;
    }
    qCDebug(lcAudioCapture, "Bluetooth detected - playing wake buffer first");
    // The backend's callback can outlive the player, so it holds a guarded pointer and looks at it
    // only after the hop to the main thread. The tone is copied into the callback, completion
    // included, so that it can be ended even when the player is gone.
    QPointer<TonePlayer> self(this);
    const std::uint64_t generation = m_setupGeneration;
    m_backend->play(audio::OutputPlayer::Tone, m_wake->samples, m_wake->sampleRate, gain, true,
                    [self, generation, tone](bool playedToEnd) {
                        postToMainThread([self, generation, tone, playedToEnd] {
                            // A later tone or a stop cut the wake sound short: this tone is over too.
                            const bool isCurrent = self && playedToEnd && generation == self->m_setupGeneration
                                && tone.sequence == self->m_lastSequence;
                            if (!isCurrent) {
                                if (tone.completion)
                                    tone.completion();
                                return;
                            }
                            self->scheduleAfterWake(tone);
                        });
                    });
}

void TonePlayer::scheduleAfterWake(Tone tone)
{
    qCDebug(lcAudioCapture, "Wake buffer finished, scheduling tone");
    const float gain = limitedGain(tone.buffer->samples, tone.volume);
    m_backend->play(audio::OutputPlayer::Tone, tone.buffer->samples, tone.buffer->sampleRate, gain, false,
                    endOfTone(std::move(tone.completion)));
}

// Volumes are read at each call, so a changed setting applies from the next tone on. After a
// teardown the buffer is null and the completion runs at once.
void TonePlayer::playReadyTone(Completion completion)
{
    playToneBuffer(m_ready, settings().feedbackVolume(), std::move(completion));
}

void TonePlayer::playSentTone()
{
    playToneBuffer(m_sent, settings().feedbackVolume(), {});
}

void TonePlayer::playToolTone()
{
    playToneBuffer(m_tool, settings().toolVolume(), {});
}

void TonePlayer::playProcessingTone()
{
    playToneBuffer(m_processing, settings().processingVolume(), {});
}

} // namespace zelvio
