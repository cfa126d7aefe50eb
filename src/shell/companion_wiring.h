#pragma once

#include "companion/companion_requests.h"
#include "companion/server_keep_alive.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

namespace zelvio {

class ActionDispatcher;
class AppState;
class RemoteSyncService;
class SessionManager;
class TTSServiceProtocol;
class VoiceManagerProtocol;
class WebSocketServer;
class ZelvioSession;
class TerminalProvider;

// The container's side of the companion link: the requests of every phone, as the
// WebSocket server hands them on, the voice hand-off callbacks of the voice adapter, and
// the feeds from the dispatcher and the session manager into the remote mirroring. It
// holds the services weakly and does nothing (answers its empty result) once they are gone.
class CompanionWiring : public QObject, public CompanionRequests {
    Q_OBJECT
public:
    struct Services {
        ActionDispatcher* dispatcher = nullptr;
        AppState* appState = nullptr;
        SessionManager* sessionManager = nullptr;
        WebSocketServer* webSocketServer = nullptr;
        RemoteSyncService* remoteSync = nullptr;
        TTSServiceProtocol* ttsService = nullptr;         // optional
        VoiceManagerProtocol* voiceManager = nullptr;     // optional
        // The container's pending prompt and one-shot voice flag (read by the hook server).
        std::function<void(const QString& text, const QString& messageId, bool isVoice, std::optional<QUuid> sessionId)>
            setPendingMessage;
        std::function<void(const QUuid& sessionId, bool isVoice)> setLastMessageFromVoice;
    };

    struct TerminalSize {
        qint64 cols = 0;
        qint64 rows = 0;
    };

    // Installs every callback and answers the server's requests; the returned object (a
    // child of `parent`) holds the terminal-size records.
    static CompanionWiring* install(const Services& services, QObject* parent);
    ~CompanionWiring() override;

    const QHash<QString, TerminalSize>& originalTerminalSizes() const { return m_originalTerminalSizes; }
    // Delay before a phone-sized subscription takes the terminal over (the phone sends its
    // size again right after subscribing).
    void setSubscribeResizeDelay(int milliseconds) { m_subscribeResizeDelayMs = milliseconds; }

    // CompanionRequests.
    void processEvent(const AppEvent& event) override;
    void dispatch(const AppAction& action) override;
    void remotePrompt(const QString& text, std::optional<QUuid> sessionId, bool isVoice,
                      std::optional<QString> messageId) override;
    SessionList sessionList() override;
    QList<QVariantMap> history(const QUuid& id) override;
    void selectSession(const QUuid& id) override;
    void permissionResponse(bool granted, bool always, std::optional<QUuid> id, std::optional<QString> toolUseId) override;
    void cancelExecution(std::optional<QUuid> id) override;
    void closeSession(const QUuid& id) override;
    void restartSession(const QUuid& id) override;
    void deleteSession(const QUuid& id) override;
    std::optional<QByteArray> terminalSubscribe(const QUuid& id, const QString& slot, ConnectionId subscriber,
                                                std::optional<qint64> cols, std::optional<qint64> rows) override;
    void terminalUnsubscribe(const QUuid& id, const QString& slot) override;
    void terminalResize(const QUuid& id, const QString& slot, qint64 cols, qint64 rows) override;
    void terminalInput(const QUuid& id, const QString& slot, const QString& input) override;
    void terminalClose(const QUuid& id, const QString& slot) override;
    void remoteVoiceActivated() override;
    void remoteHandoffRequest() override;
    void remoteHandoffResponse() override;

private:
    explicit CompanionWiring(const Services& services, QObject* parent);
    void installVoiceCallbacks();
    void installFeeds();
    // Answers the phone's request being handled now: its session does not run.
    void replyNotRunning();

    ZelvioSession* runningSession(const QUuid& id) const;
    // The terminal a slot names: "shell" the session's companion shell when it exists and
    // runs, any other slot the session's own terminal.
    TerminalProvider* existingProvider(const QUuid& id, const QString& slot) const;
    void sendInitialBuffer(const QUuid& sessionId, const QString& slot, TerminalProvider* provider);

    QPointer<ActionDispatcher> m_dispatcher;
    QPointer<AppState> m_appState;
    QPointer<SessionManager> m_sessionManager;
    QPointer<WebSocketServer> m_webSocketServer;
    QPointer<RemoteSyncService> m_remoteSync;
    TTSServiceProtocol* m_ttsService = nullptr;
    VoiceManagerProtocol* m_voiceManager = nullptr;
    QPointer<QObject> m_ttsObject;
    QPointer<QObject> m_voiceManagerObject;
    std::function<void(const QString&, const QString&, bool, std::optional<QUuid>)> m_setPendingMessage;
    std::function<void(const QUuid&, bool)> m_setLastMessageFromVoice;
    QHash<QString, TerminalSize> m_originalTerminalSizes;
    // Pending sized subscriptions, cancelled when the phone unsubscribes first.
    QHash<QString, QPointer<QObject>> m_pendingSubscriptions;
    int m_subscribeResizeDelayMs = 300;
};

} // namespace zelvio
