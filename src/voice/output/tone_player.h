#pragma once

#include "voice/output/tone_synthesis.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace zelvio {

class CloudSettingsService;
class SharedAudioCapture;

namespace audio {
class AudioBackend;
struct AudioDevice;
}

// The feedback tones on the engine's tone player: synthesised once per engine start, played
// at the synced volumes, each new tone cutting off the one that plays.
//
// Main thread. Every tone handed to playToneBuffer() ends exactly once: its completion runs
// at once when the tone is skipped, and on the main thread when it was played to its end,
// cut off by a later tone or discarded by a stop.
class TonePlayer : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;

    explicit TonePlayer(std::shared_ptr<audio::AudioBackend> backend, QObject* parent = nullptr);
    ~TonePlayer() override;

    // The tone player of a capture engine: made on first use as the capture's child and set
    // up at every start of its engine, so it lives exactly as long as the engine it plays on.
    static TonePlayer& of(SharedAudioCapture& capture);

    // Where the tone volumes are read (default: the shared synced settings).
    void setSettings(CloudSettingsService* settings);

    // Whether the output needs waking before the first tone. The default asks whether the
    // default output device is a Bluetooth one.
    std::function<bool(const QList<audio::AudioDevice>& devices)> isOutputBluetooth = &TonePlayer::isBluetoothOutput;
    static bool isBluetoothOutput(const QList<audio::AudioDevice>& devices);

    // The engine's output has started: synthesise the tones. The engine has stopped: drop
    // them and end the tones that wait for the output check.
    void setupTonePlayback();
    void tearDown();

    bool isSetUp() const { return m_isSetUp; }
    bool hasPlayedFirstTone() const { return m_hasPlayedFirstTone; }
    std::shared_ptr<const MonoBuffer> readyToneBuffer() const { return m_ready; }
    std::shared_ptr<const MonoBuffer> sentToneBuffer() const { return m_sent; }
    std::shared_ptr<const MonoBuffer> toolToneBuffer() const { return m_tool; }
    std::shared_ptr<const MonoBuffer> processingToneBuffer() const { return m_processing; }
    std::shared_ptr<const MonoBuffer> bluetoothWakeBuffer() const { return m_wake; }

    void playToneBuffer(std::shared_ptr<const MonoBuffer> buffer, float volume, Completion completion);

    // Each reads its buffer and its synced volume now; the on/off setting and the speaker
    // mute are the feedback service's business.
    void playReadyTone(Completion completion);
    void playSentTone();
    void playToolTone();
    void playProcessingTone();

private:
    struct Tone {
        std::shared_ptr<const MonoBuffer> buffer;
        float volume = 1;
        Completion completion;
        std::uint64_t sequence = 0;
    };

    void schedule(Tone tone, bool wakeFirst);
    void scheduleAfterWake(Tone tone);
    void finishWaitingTones();
    CloudSettingsService& settings() const;

    std::shared_ptr<audio::AudioBackend> m_backend;
    CloudSettingsService* m_settings = nullptr;

    bool m_isSetUp = false;
    bool m_hasPlayedFirstTone = false;
    std::shared_ptr<const MonoBuffer> m_ready;
    std::shared_ptr<const MonoBuffer> m_sent;
    std::shared_ptr<const MonoBuffer> m_tool;
    std::shared_ptr<const MonoBuffer> m_processing;
    std::shared_ptr<const MonoBuffer> m_wake;

    // Tones asked for while the first tone waits for the output check, in order.
    std::deque<Tone> m_waiting;
    bool m_isCheckingOutput = false;
    std::uint64_t m_setupGeneration = 0;
    std::uint64_t m_lastSequence = 0;
};

} // namespace zelvio
