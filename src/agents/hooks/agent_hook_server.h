#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_request_parser.h"

namespace zelvio {

class HookConnection;
class HookServerWorker;
class RawEventLogger;

struct AgentHookServerConfig {
    // The Unix domain socket to listen on; empty: HookChannel::defaultSocketPath().
    QString socketPath;
    QString queueLabel = QStringLiteral("com.tovrasker.claude-event-server");
    int readTimeoutMs = 5000;
    // Open connections at most; beyond it the oldest that is still sending its request goes.
    int maxConnections = 256;
    HookRequestLimits limits;
};

// The local HTTP server that Claude Code's hook scripts and the MCP bridge talk to. It
// listens on a Unix domain socket in the user's private folder (see HookChannel), so no
// other user can reach it or take its place, and accepts only requests that carry the
// per-run token. Reading,
// checking and decoding happen on its own thread; hook events reach the subscribers, and
// the callbacks run, on the main thread.
class AgentHookServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString startError READ startError NOTIFY startFailed)

public:
    // `zelvioSessionId` is the ZELVIO_SESSION_ID of the hook script's environment (empty
    // when it had none): the application session whose agent ran the hook.
    using HookEventSink = std::function<void(const ClaudeEvent& event, const QString& zelvioSessionId)>;
    using MCPReply = std::function<void(const QJsonObject& reply)>;

    // Hook events that arrive faster than the main thread handles them are published a
    // slice per turn of its event loop, in order, so a burst of hook calls never holds the
    // window for long.
    static constexpr int maxEventsPerTurn = 32;

    explicit AgentHookServer(const AgentHookServerConfig& config = {}, QObject* parent = nullptr);
    ~AgentHookServer() override;

    // Starts listening; returns at once and isRunning turns true when the listener is up.
    // Calling it while running or while a start is under way does nothing.
    void start();
    bool isRunning() const { return m_isRunning; }
    // The socket it listens on (or will).
    QString socketPath() const { return m_socketPath; }
    // Why the last start failed; empty when it did not.
    QString startError() const { return m_startError; }
    const std::optional<ClaudeEvent>& lastEvent() const { return m_lastEvent; }

    // The per-run token every request must carry; without one every request is refused.
    void setToken(const QByteArray& token);
    // Where raw hook bodies go while that log is active; the shared log by default.
    void setRawEventLogger(RawEventLogger* logger) { m_rawEventLogger = logger; }

    // Registers a subscriber: every event published afterwards reaches `sink`, in order, on
    // the main thread, until unsubscribe() or until `context` is destroyed.
    QUuid subscribe(QObject* context, HookEventSink sink);
    void unsubscribe(const QUuid& id);
    int subscriberCount() const { return int(m_subscribers.size()); }

    // Set by the container. The voice flag is kept per application session.
    std::function<bool(const QString& zelvioSessionId)> isVoiceModeActive;
    std::function<void(const QString& zelvioSessionId)> onResetVoiceModeFlag;
    std::function<QString()> onGetSelectedLanguage;
    std::function<std::optional<QString>(const QString& prompt)> onGetPendingMessageId;   // held for the container
    // Bridge actions; the handler calls `reply` once, on the main thread, when it is done.
    std::function<void(const QJsonObject& request, MCPReply reply)> onMCPAction;

    // The spoken-reply instructions for the agent, in the named language.
    static QString voiceInstructions(const QString& languageName);
    // English name of a language code ("es-MX" -> "Spanish"); "English" when unknown.
    static QString languageName(const QString& code);

signals:
    void isRunningChanged();
    void lastEventChanged();
    // The listener could not be set up: no hook event or bridge action can arrive.
    void startFailed(const QString& reason);

private:
    friend class HookServerWorker;

    // Called from the worker thread through queued calls.
    void listenerReady(const QString& socketPath);
    void listenerFailed(const QString& error);
    void handleVoiceModeRequest(const QPointer<HookConnection>& connection, const QString& zelvioSessionId);
    void handleMCPAction(const QPointer<HookConnection>& connection, const QJsonObject& request);
    // A decoded hook event from the worker: queued, then published by publishPending().
    void receive(ClaudeEvent event, QJsonObject rawEvent, QString zelvioSessionId);
    void publishPending();
    void publish(const ClaudeEvent& event, const QJsonObject& rawEvent, const QString& zelvioSessionId);

    void setIsRunning(bool running);
    void answer(const QPointer<HookConnection>& connection, int status, const QByteArray& body);

    struct Subscriber {
        QPointer<QObject> context;
        HookEventSink sink;
    };

    AgentHookServerConfig m_config;
    QString m_socketPath;
    QString m_startError;
    bool m_isRunning = false;
    bool m_isStarting = false;
    std::optional<ClaudeEvent> m_lastEvent;
    struct ReceivedEvent {
        ClaudeEvent event;
        QJsonObject rawEvent;
        QString zelvioSessionId;
    };
    std::deque<ReceivedEvent> m_received;
    bool m_isPublishScheduled = false;
    QHash<QUuid, Subscriber> m_subscribers;
    QList<QUuid> m_subscriberOrder;
    RawEventLogger* m_rawEventLogger;
    QThread m_thread;
    HookServerWorker* m_worker;
};

} // namespace zelvio
