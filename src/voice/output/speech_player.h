#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zelvio {

class SharedAudioCapture;

namespace audio {
class AudioBackend;
}

// Synthesised speech on the engine's speech player: buffers queue behind each other, and a
// stop silences them at once. While the capture engine is not running, speech plays on an
// output opened for it alone, closed again when the last buffer ends.
//
// Main thread. Every buffer handed to playTTSAudio() gets exactly one completion on the main
// thread: when it has been played, when it could not be played, or when a stop or the
// engine's end discarded it. Discarded buffers no longer count as playing.
class SpeechPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isTTSPlaying READ isTTSPlaying NOTIFY isTTSPlayingChanged)
public:
    using Completion = std::function<void()>;

    explicit SpeechPlayer(std::shared_ptr<audio::AudioBackend> backend, QObject* parent = nullptr);
    ~SpeechPlayer() override;

    // The speech player of a capture engine: made on first use as the capture's child; it
    // follows the engine's starts and stops and mirrors its playing flag into the capture.
    static SpeechPlayer& of(SharedAudioCapture& capture);

    // The capture engine's output runs (speech joins it) or not (speech opens its own).
    void setEngineRunning(bool running);
    bool isEngineRunning() const { return m_isEngineRunning; }

    // Mono samples at any rate; a volume above 1 is limited so the loudest sample does not clip.
    void playTTSAudio(std::vector<float> samples, double sampleRate, float volume, Completion completion);
    void stopTTSPlayback();

    bool isTTSPlaying() const { return m_isTTSPlaying; }
    // An output opened for speech alone is running.
    bool isPlaybackOnly() const { return m_isPlaybackOnly; }

signals:
    void isTTSPlayingChanged(bool playing);

private:
    struct Request {
        std::vector<float> samples;
        double sampleRate = 0;
        float gain = 1;
        Completion completion;
    };

    void schedule(Request request);
    void startPlaybackOnlyOutput();
    void finishBuffer(std::uint64_t generation, const Completion& completion);
    void closePlaybackOnlyOutputIfIdle();
    void setIsTTSPlaying(bool playing);
    void forgetPlayingBuffers();

    std::shared_ptr<audio::AudioBackend> m_backend;
    bool m_isEngineRunning = false;
    bool m_isTTSPlaying = false;
    bool m_isPlaybackOnly = false;
    bool m_isOpeningOutput = false;
    std::vector<Request> m_waitingForOutput; // asked for while the private output opens
    int m_playing = 0;                       // buffers of the current generation not yet ended
    std::uint64_t m_generation = 0;          // a stop or the engine's end moves it on
};

} // namespace zelvio
