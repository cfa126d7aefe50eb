#pragma once

#include "core/protocols/remote_sync_protocol.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantMap>
#include <chrono>
#include <optional>

class QTimer;

namespace zelvio {

class WebSocketServerProtocol;
struct SessionSnapshot;

// Turns what happens on the desktop into companion messages for the paired phones: a
// session's state when it changed, one message per mirrored event, the voice hand-off and
// the session history; coalesces session-list pushes. Silent while no phone is connected.
// Main thread only.
class RemoteSyncService : public QObject, public RemoteSyncProtocol {
    Q_OBJECT
public:
    // The parts of a session's state whose change sends a new "session_state".
    struct StateSnapshot {
        bool isProcessing = false;
        bool isSpeakingTTS = false;
        bool isWaitingPermission = false;
        bool isCompacting = false;
        std::optional<QString> currentTool;
        bool isSessionReady = false;
        bool isSessionStarting = false;
        bool isSessionActive = false;
        std::optional<QString> pendingPermissionTool;
        std::optional<QString> pendingPermissionToolUseId;
        std::optional<qint64> askQuestionIndex;
        std::optional<qint64> askQuestionAnswerCount;

        StateSnapshot() = default;
        StateSnapshot(const SessionSnapshot& session, bool isSpeakingTTS);
        bool operator==(const StateSnapshot&) const = default;
    };

    explicit RemoteSyncService(QObject* parent = nullptr);

    // The server is held weakly; it must be a QObject.
    void configure(WebSocketServerProtocol* webSocket);
    WebSocketServerProtocol* webSocket() const;
    void setSessionListDelay(std::chrono::milliseconds delay) { m_sessionListDelay = delay; }

    // Forgets what was sent, so the next state of every session goes out in full (a phone
    // that just authenticated has seen none of it).
    void forgetSentStates() { m_lastSentStates.clear(); }

    void registerSession(const QUuid& sessionId);
    void unregisterSession(const QUuid& sessionId);

    // RemoteSyncProtocol.
    void sendSessionState(const AppState& state) override;
    void sendEvent(const AppEvent& event) override;

    void sendSessionState(const QUuid& sessionId, const SessionSnapshot& snapshot, bool isSpeakingTTS);
    void sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data);
    void sendVoiceActive();
    bool sendVoiceHandoffRequest();
    void sendVoiceHandoffResponse();
    void sendSessionHistory(const QUuid& sessionId, const QList<QVariantMap>& history);

    // The message for one event; empty when the event sends nothing.
    static QVariantMap messageDictionary(const AppEvent& event);
    static QVariantMap sessionStateMessage(const QUuid& sessionId, const SessionSnapshot& snapshot, bool isSpeakingTTS);

    const QHash<QUuid, StateSnapshot>& lastSentStates() const { return m_lastSentStates; }

private:
    // The server when it is set and a phone is connected.
    WebSocketServerProtocol* gate() const;
    void scheduleSessionListPush();

    QPointer<QObject> m_webSocketObject;
    WebSocketServerProtocol* m_webSocket = nullptr;
    QHash<QUuid, StateSnapshot> m_lastSentStates;
    QTimer* m_sessionListDebounce = nullptr;
    std::chrono::milliseconds m_sessionListDelay { 100 };
};

} // namespace zelvio
