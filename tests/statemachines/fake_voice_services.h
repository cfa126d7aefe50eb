/*
 * Records what the code under test asks of the voice, speech and tone services, and lets a test
 * play the user and the audio device. Each fake implements two interfaces on one object, so calls
 * through either share the same state. The helpers that imitate speech run the installed handlers
 * at once, while loading, batch transcription and the start of speech output arrive only when the
 * Qt event loop turns, so a test has to process events before it checks them.
 */
#pragma once

#include "core/protocols/feedback_sounds_protocol.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_service_ports.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace zelvio::test {

// Recording stand-ins for the voice services at the platform edge. Every call is appended
// to `calls`; results that the real services deliver later are posted to the event loop.

class FakeVoiceManager final : public QObject, public VoiceManagerProtocol, public VoiceCaptureServices {
    Q_OBJECT
public:
    // Arguments are written as numbers, so stopAll(true) is recorded as "stopAll(1)". Plain
    // queries such as audioLevel leave no entry.
    QStringList calls;
    bool loaded = false;
    bool waitingPermission = false;
    std::optional<QString> pendingTranscription;
    // The batch recogniser's answer.
    std::optional<QString> batchResult;
    VoiceCaptureHandlers handlers;

    // The user says something: speech starts, the utterance is confirmed with its text.
    void say(const QString& text)
    {
        if (handlers.onSpeechStart)
            handlers.onSpeechStart();
        // Stored before onAudioReady runs, because that handler may take the text straight away.
        // The samples passed are empty; the text travels only through this field.
        pendingTranscription = text;
        if (handlers.onAudioReady)
            handlers.onAudioReady({});
    }
    void startSpeech()
    {
        if (handlers.onSpeechStart)
            handlers.onSpeechStart();
    }
    void confirmUtterance(const QString& text)
    {
        pendingTranscription = text;
        if (handlers.onAudioReady)
            handlers.onAudioReady({});
    }

    // VoiceManagerProtocol
    void startListening() override { calls << QStringLiteral("startListening"); }
    void stopListening() override { calls << QStringLiteral("stopListening"); }
    float audioLevel() const override { return 0; }
    // The callback is dropped and a default, unconnected connection is returned, so no level
    // changes are ever delivered.
    QMetaObject::Connection subscribeAudioLevel(QObject*, std::function<void(float)>) override { return {}; }
    bool isSpeechDetected() const override { return false; }
    QMetaObject::Connection subscribeIsSpeechDetected(QObject*, std::function<void(bool)>) override { return {}; }
    void stopAll(bool unloadModels) override { calls << QStringLiteral("stopAll(%1)").arg(unloadModels); }
    void startWaitingPermission() override
    {
        waitingPermission = true;
        calls << QStringLiteral("startWaitingPermission");
    }
    void stopWaitingPermission() override
    {
        waitingPermission = false;
        calls << QStringLiteral("stopWaitingPermission");
    }

    // VoiceCaptureServices
    void initializeIfNeeded(QObject* context, std::function<void()> done) override
    {
        calls << QStringLiteral("initializeIfNeeded");
        // The callback is tied to context: if that object is destroyed first, loaded stays false
        // and done is not called. Setting loaded before done lets the callback see
        // servicesLoaded() as true.
        QTimer::singleShot(0, context, [this, done] {
            loaded = true;
            done();
        });
    }
    bool servicesLoaded() const override { return loaded; }
    // Follows the permission flag, so padding is on from startWaitingPermission until
    // stopWaitingPermission.
    bool useShortWordPadding() const override { return waitingPermission; }
    void toggleMute() override { calls << QStringLiteral("toggleMute"); }
    void pauseProcessing() override { calls << QStringLiteral("pauseProcessing"); }
    void resumeProcessing() override { calls << QStringLiteral("resumeProcessing"); }
    // Hands the text over once: the exchange leaves nullopt behind, so a second call gets nothing
    // until another utterance is confirmed.
    std::optional<QString> takePendingTranscription() override { return std::exchange(pendingTranscription, std::nullopt); }
    void transcribe(const QList<float>& samples, bool addPadding, QObject* context,
                    std::function<void(std::optional<QString>)> done) override
    {
        calls << QStringLiteral("transcribe(%1,%2)").arg(samples.size()).arg(addPadding);
        // batchResult is read when the timer fires, not when transcribe is called, so a test can
        // still set the answer in between.
        QTimer::singleShot(0, context, [this, done] { done(batchResult); });
    }
    void setCaptureHandlers(VoiceCaptureHandlers newHandlers) override { handlers = std::move(newHandlers); }
};

class FakeSpeech final : public QObject, public TTSServiceProtocol, public SpeechOutputLanguage {
    Q_OBJECT
public:
    QStringList spoken;
    int stopCount = 0;
    QString systemLanguage = QStringLiteral("en");

    // The speech that is playing has ended.
    void finish() { setSpeaking(false); }

    bool isSpeaking() const override { return m_speaking; }
    QMetaObject::Connection subscribeIsSpeaking(QObject* context, std::function<void(bool)> onChange) override
    {
        // Reports later changes only; the current value is not sent on subscribing. The connection
        // ends when context is destroyed.
        return connect(this, &FakeSpeech::speakingStored, context, std::move(onChange));
    }
    void speak(const QString& text) override
    {
        // Empty text is neither recorded nor started, so it produces no speaking signal.
        if (text.isEmpty())
            return;
        spoken << text;
        // The real output reports that it started speaking from its own queue, later.
        QTimer::singleShot(0, this, [this] { setSpeaking(true); });
    }
    void stop() override
    {
        // Counts every request, even when nothing is playing; the signal goes out only if speech
        // had started.
        ++stopCount;
        if (m_speaking)
            setSpeaking(false);
    }
    QString systemLanguageCode() const override { return systemLanguage; }

signals:
    void speakingStored(bool speaking);

private:
    void setSpeaking(bool speaking)
    {
        // The value is stored before the signal, so a slot that calls isSpeaking() reads the new
        // state. Repeating the same value still emits.
        m_speaking = speaking;
        emit speakingStored(speaking);
    }

    bool m_speaking = false;
};

class FakeTones final : public QObject, public FeedbackSoundsProtocol, public FeedbackTones {
    Q_OBJECT
public:
    QStringList played;
    std::optional<double> latency = 0.05;

    void playToolTone() override { played << QStringLiteral("tool"); }
    void playReadyTone(std::function<void()> completion) override
    {
        played << QStringLiteral("ready");
        // Runs inside the call, without the event loop, so whatever follows the ready tone has
        // happened by the time playReadyTone returns.
        completion();
    }
    void playSentTone() override { played << QStringLiteral("sent"); }
    void playProcessingTone() override { played << QStringLiteral("processing"); }
    std::optional<double> outputLatencySeconds() const override { return latency; }
};

} // namespace zelvio::test
