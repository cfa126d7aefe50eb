#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace zelvio {

// What the voice conversation needs of the voice services beyond the dispatcher's service
// protocols. Each is implemented by the same QObject as the matching protocol
// (VoiceManagerProtocol, TTSServiceProtocol, FeedbackSoundsProtocol); the adapter finds it
// on the object it is configured with. A service that lacks one makes the matching side
// effects do nothing, as a missing service does. Everything is called on the main thread,
// and every callback is called there too.

// The signals of the capture, as the voice conversation hears them.
struct VoiceCaptureHandlers {
    std::function<void()> onSpeechStart;
    // An utterance was confirmed; in the streamed capture path the list is empty and the
    // recognised text waits in the pending transcription.
    std::function<void(const QList<float>& samples)> onAudioReady;
    std::function<void()> onAudioInterrupted;
    std::function<void()> onAudioRecovered;
};

class VoiceCaptureServices {
public:
    virtual ~VoiceCaptureServices() = default;

    // Loads the services once; `done` runs (unless `context` is gone) when loading has
    // finished, at once when they are already loaded.
    virtual void initializeIfNeeded(QObject* context, std::function<void()> done) = 0;
    virtual bool servicesLoaded() const = 0;
    // True while a permission answer is awaited: batch recognition then pads short words.
    virtual bool useShortWordPadding() const = 0;
    virtual void toggleMute() = 0;
    // Level metering, detection and recogniser feeding stop and start; the input keeps running.
    virtual void pauseProcessing() = 0;
    virtual void resumeProcessing() = 0;
    // The text of the last confirmed utterance, handed over once.
    virtual std::optional<QString> takePendingTranscription() = 0;
    // Batch recognition of 16 kHz mono samples, off the main thread; `done` runs on the main
    // thread with the text or nothing, unless `context` is gone.
    virtual void transcribe(const QList<float>& samples, bool addPadding, QObject* context,
                            std::function<void(std::optional<QString>)> done) = 0;
    // Replaces the previous handlers.
    virtual void setCaptureHandlers(VoiceCaptureHandlers handlers) = 0;
};

class SpeechOutputLanguage {
public:
    virtual ~SpeechOutputLanguage() = default;
    // The system language's code when speech output supports it, else "en".
    virtual QString systemLanguageCode() const = 0;
};

class FeedbackTones {
public:
    virtual ~FeedbackTones() = default;
    // Plays the ready tone and runs `completion` once its sound has been played (at once when
    // tones are off).
    virtual void playReadyTone(std::function<void()> completion) = 0;
    virtual void playSentTone() = 0;
    virtual void playProcessingTone() = 0;
    // The default output device's latency in seconds; nothing when it cannot be read.
    virtual std::optional<double> outputLatencySeconds() const = 0;
};

} // namespace zelvio
