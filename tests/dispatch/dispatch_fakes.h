/*
 * Stands in for what the dispatcher drives, so a test can both steer its inputs and read back its
 * effects. Log entries carry a prefix for the consumer, such as "voice:", "session:", "sync:" or
 * "tts:", and some arguments are also kept in public vectors. Hooks such as onEvent and onStop run
 * in the middle of a call, which lets a test look at the application state at that exact moment.
 * Fakes that log hold the log by reference, so it has to outlive them.
 */
#pragma once

// Recording stand-ins for the state-machine adapters (built elsewhere) and for the voice and
// companion services at the platform edge. Each appends what it was asked to a shared call
// log, so tests can check the order in which the dispatcher reaches its consumers.

#include "core/app_event.h"
#include "core/protocols/feedback_sounds_protocol.h"
#include "core/protocols/remote_sync_protocol.h"
#include "core/protocols/session_fsm_adapter.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_services_adapter.h"
#include "state/voice_conversation_state.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

namespace zelvio::test {

// "toolStarted", "permissionRequested", ... for an event's kind.
QString eventName(const AppEvent& event);
QString actionName(const AppAction& action);

// Entries are plain text in call order; fakes that share one instance can be compared by position
// across consumers.
struct CallLog {
    QStringList calls;
    void add(const QString& call) { calls.append(call); }
    // The calls whose text starts with `prefix`.
    QStringList starting(const QString& prefix) const;
    // The number of calls so far, which is also the index of the next one: with 3 entries the mark
    // is 3, and since(3) is empty until a fourth arrives.
    qsizetype mark() const { return calls.size(); }
    // The calls made after `mark`.
    CallLog since(qsizetype mark) const { return CallLog { calls.mid(mark) }; }
};

class RecordingVoiceAdapter : public VoiceServicesAdapter {
public:
    explicit RecordingVoiceAdapter(CallLog& log) : m_log(log) { }

    bool debugMode() const override { return debug; }
    void setDebugMode(bool enabled) override { debug = enabled; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    void configure(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                   FeedbackSoundsProtocol* feedbackSounds) override
    {
        configured = { voiceManager, ttsService, feedbackSounds };
        m_log.add(QStringLiteral("voice:configure"));
    }
    std::optional<VoiceConversationState> activeControllerState() const override { return controllerState; }
    void processAppAction(const AppAction& action) override
    {
        actions.push_back(action);
        m_log.add(QStringLiteral("voice:action:") + actionName(action));
    }
    void processAppEvent(const AppEvent& event, bool isActiveSession) override
    {
        events.push_back({ event, isActiveSession });
        m_log.add(QStringLiteral("voice:") + eventName(event));
        // The hook comes after the recording, so the event is already in the vector and the log
        // when it runs.
        if (onEvent)
            onEvent(event);
    }
    void handleSessionChanged(const std::optional<QUuid>& from, const std::optional<QUuid>& to) override
    {
        sessionChanges.push_back({ from, to });
        m_log.add(QStringLiteral("voice:sessionChanged"));
    }
    // Stored without a log entry, so its place among the other calls can't be read from the log.
    void speakAskUserQuestion(const QUuid& sessionId) override { spokenQuestions.push_back(sessionId); }
    void handoffResponseReceived() override { }

    bool debug = false;
    bool enabled = false;
    std::optional<VoiceConversationState> controllerState;
    std::tuple<VoiceManagerProtocol*, TTSServiceProtocol*, FeedbackSoundsProtocol*> configured {};
    std::vector<AppAction> actions;
    // Each event with the flag telling whether the dispatcher considered its session the active
    // one.
    std::vector<std::pair<AppEvent, bool>> events;
    std::vector<std::pair<std::optional<QUuid>, std::optional<QUuid>>> sessionChanges;
    std::vector<QUuid> spokenQuestions;
    // Runs inside processAppEvent: what this consumer sees of the state.
    std::function<void(const AppEvent&)> onEvent;

private:
    CallLog& m_log;
};

class RecordingSessionAdapter : public SessionFSMAdapter {
public:
    explicit RecordingSessionAdapter(CallLog& log) : m_log(log) { }

    bool debugMode() const override { return debug; }
    void setDebugMode(bool enabled) override { debug = enabled; }
    void processAppEvent(const AppEvent& event) override
    {
        // Unlike the voice fake, this one keeps only the event's name; the event itself reaches a
        // test through onEvent.
        m_log.add(QStringLiteral("session:") + eventName(event));
        if (onEvent)
            onEvent(event);
    }
    void removeController(const QUuid& sessionId) override
    {
        removed.push_back(sessionId);
        m_log.add(QStringLiteral("session:removeController"));
    }

    bool debug = false;
    std::vector<QUuid> removed;
    std::function<void(const AppEvent&)> onEvent;

private:
    CallLog& m_log;
};

class FakeRemoteSync : public QObject, public RemoteSyncProtocol {
public:
    explicit FakeRemoteSync(CallLog& log) : m_log(log) { }
    // The state's contents are ignored; only the fact and the place of the call are kept.
    void sendSessionState(const AppState&) override { m_log.add(QStringLiteral("sync:state")); }
    void sendEvent(const AppEvent& event) override { m_log.add(QStringLiteral("sync:event:") + eventName(event)); }

private:
    CallLog& m_log;
};

class FakeTts : public QObject, public TTSServiceProtocol {
public:
    explicit FakeTts(CallLog& log) : m_log(log) { }
    bool isSpeaking() const override { return false; }
    // Drops the callback and returns an empty connection, so a subscriber never hears of speech
    // starting or ending.
    QMetaObject::Connection subscribeIsSpeaking(QObject*, std::function<void(bool)>) override { return {}; }
    void speak(const QString&) override { }
    void stop() override
    {
        m_log.add(QStringLiteral("tts:stop"));
        // Runs while the caller is still inside stop, so a test can see what had changed by then.
        if (onStop)
            onStop();
    }
    std::function<void()> onStop;

private:
    CallLog& m_log;
};

// Publishes levels and speech flags to whoever subscribed, while their context lives.
class RecordingVoiceManager : public QObject, public VoiceManagerProtocol {
public:
    void startListening() override { }
    void stopListening() override { }
    float audioLevel() const override { return 0.0f; }
    QMetaObject::Connection subscribeAudioLevel(QObject* context, std::function<void(float)> onLevel) override
    {
        // The QPointer turns null when the context object is destroyed. The empty connection
        // returned below can't end the subscription; only the context's death does.
        levelSubscribers.push_back({ context, std::move(onLevel) });
        return {};
    }
    bool isSpeechDetected() const override { return false; }
    QMetaObject::Connection subscribeIsSpeechDetected(QObject* context, std::function<void(bool)> onChange) override
    {
        speechSubscribers.push_back({ context, std::move(onChange) });
        return {};
    }
    void stopAll(bool) override { }
    void startWaitingPermission() override { }
    void stopWaitingPermission() override { }

    void publishLevel(float level)
    {
        // Entries with a dead context are skipped but stay in the vector, so its size counts past
        // subscriptions too. A callback must not subscribe during this loop, since growing the
        // vector would invalidate the iteration.
        for (auto& [context, call] : levelSubscribers)
            if (context)
                call(level);
    }
    void publishSpeechDetected(bool detected)
    {
        for (auto& [context, call] : speechSubscribers)
            if (context)
                call(detected);
    }

    std::vector<std::pair<QPointer<QObject>, std::function<void(float)>>> levelSubscribers;
    std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> speechSubscribers;
};

class FakeFeedbackSounds : public QObject, public FeedbackSoundsProtocol {
public:
    // Counted rather than logged, so a tone leaves no trace in the call order.
    void playToolTone() override { ++tones; }
    int tones = 0;
};

} // namespace zelvio::test
