#pragma once

#include "agents/opencode/opencode_http_client.h"
#include "agents/opencode/opencode_message_tracker.h"
#include "agents/opencode/opencode_sse_event.h"
#include "agents/opencode/opencode_sse_client.h"
#include "core/agent_diff_data.h"
#include "core/agent_session_info.h"
#include "core/protocols/agent_provider.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

namespace zelvio {

struct OpenCodeProviderConfig {
    // The agent listens on the IPv4 loopback address; a name could resolve elsewhere first.
    QString host = QStringLiteral("127.0.0.1");
    // One round of waiting for the agent's server. A server that has not answered by then is
    // still waited for, round after round, until the provider is stopped (the agent's process
    // ended); from the second round on the window says what it waits for.
    std::chrono::milliseconds serverWaitTimeout { 15'000 };
    std::chrono::milliseconds serverWaitInterval { 500 };
    OpenCodeHTTPClientConfig http {};
    OpenCodeSSEClientConfig events {};
};

// The provider of a session that runs the OpenCode agent in its terminal. It never starts
// or stops the agent: it waits for the agent's local HTTP server, learns (or is given) the
// agent's own session id, follows the agent's event stream and reports it as application
// events, and posts the user's prompts into the agent session.
//
// The agent's stream carries every session the agent runs. Session state (readiness,
// processing, compaction, errors, permissions) is taken only from the provider's own agent
// session; the messages of its child sessions (subagents) are reported as its own.
//
// The own session is the conversation the agent's screen shows: a top-level session that gets
// a prompt there (the first one after "/new" or "/clear" makes it, or the user picked it from
// the screen's list), or a session the screen is told to select, becomes the own session, and
// the chat starts from it. Prompts sent from here first bring the own
// session onto the screen, so the user sees them arrive.
//
// Main thread only.
class OpenCodeProvider : public QObject, public TerminalAgentProvider {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    // `sessionId` is the application session's upper-case UUID text.
    explicit OpenCodeProvider(const QString& sessionId, OpenCodeProviderConfig config = {}, QObject* parent = nullptr);
    ~OpenCodeProvider() override;

    AgentProviderType providerType() const override { return AgentProviderType::OpenCode; }
    // True once the agent's session is known (or the agent said it is idle), the event stream
    // is followed and has not been lost.
    bool isReady() const override;
    bool supportsDirectMessaging() const override { return true; }
    void stop() override;
    void sendMessage(const QString& text, const QString& sessionId, bool isVoice, SendCompletion completion) override;
    // Answers the oldest permission request still open through the agent's HTTP interface:
    // "once", "always" or "reject". Always true: an OpenCode answer is never typed.
    bool answerPermission(bool granted, bool always, const std::optional<QString>& requestId) override;
    // Creates an empty agent session, adopts it and shows it on the agent's screen. False
    // before the agent's server is known.
    bool startNewConversation() override;

    // Set by the creator before connecting. The language code the agent is asked to answer
    // spoken prompts in.
    void setPreferredLanguage(const QString& languageCode) { m_preferredLanguage = languageCode; }
    // A saved agent session to resume. Ids go into URL paths, so anything but
    // [A-Za-z0-9_-]{1,128} is refused (returns false and changes nothing).
    bool setProviderSessionId(const QString& agentSessionId);

    // Waits for the agent's server on `port`, adopts a saved agent session, then follows the
    // event stream. Never fails: an agent that does not answer is reported as an error event
    // and leaves the provider not ready. `done` runs once the attempt ended, whatever its
    // outcome (also when the provider is stopped meanwhile), never from inside this call.
    void connectToAgent(int port, const QString& workingDirectory = {}, const QString& sessionName = {},
                        std::function<void()> done = {});

    // Told true when the agent's server has not answered within a round of waiting and is
    // still waited for, false once it answered. Set by the creator before connecting.
    std::function<void(bool isWaiting)> onWaitingForServer;

    // One event of the agent's stream: recorded for the diagnostics, then turned into
    // application events. The event stream client is its only caller outside tests.
    void handleEvent(const OpenCodeSSEEvent& event);

    // The digest of an event that the raw event log shows.
    static QString rawEventText(const OpenCodeSSEEvent& event);
    static AgentDiffData buildDiff(const QString& filePath, const QString& oldText, const QString& newText, bool isNewFile);

    const QString& sessionId() const { return m_sessionId; }
    const std::optional<QString>& providerSessionId() const { return m_providerSessionId; }
    const QSet<QString>& childSessionIds() const { return m_childSessionIds; }
    const std::optional<AgentSessionInfo>& sessionInfo() const { return m_sessionInfo; }
    std::optional<int> port() const { return m_port; }
    bool isStopped() const { return m_isStopped; }
    // Whether the event stream currently delivers: prompts posted before it does lose the
    // agent's first reports about them.
    bool isEventStreamConnected() const;
    const OpenCodeMessageTracker& messageTracker() const { return m_messages; }
    // The permission requests of the own session and its children still waiting for an
    // answer, oldest first.
    const QList<OpenCodePermission>& pendingPermissions() const { return m_pendingPermissions; }

signals:
    void isReadyChanged();

private:
    void waitForServer(int port, const QString& workingDirectory, const QString& sessionName, int round);
    void setWaitingForServer(bool waiting);
    void fetchExistingSession(std::function<void()> next);
    void startEventStream(int port);
    void finishConnecting();
    void handleEventStreamFailure(const QString& reason);

    // Session stage.
    static std::optional<QString> eventSessionId(const OpenCodeSSEEvent& event);
    void captureOwnSessionId(const OpenCodeSSEEvent& event, const QString& eventSession);
    void takeSessionId(const QString& agentSessionId);
    bool concernsOwnSession(const std::optional<QString>& eventSession) const;
    void handleSessionStage(const OpenCodeSSEEvent& event, const std::optional<QString>& eventSession);
    void handleSessionCreated(const OpenCodeSSEEvent& event);
    void handleSessionDeleted(const OpenCodeSSEEvent& event);
    void handlePermissionAsked(const OpenCodeSSEEvent& event);
    void handlePermissionReplied(const OpenCodeSSEEvent& event);
    void createOwnSession();
    // What adopting a session does besides taking its id: whether the chat starts empty (a
    // session just made has no messages), is rebuilt from the agent's record, or is kept.
    enum class ChatStart { keep, empty, reload };
    void adoptSession(const QString& agentSessionId, const QString& source, ChatStart chat = ChatStart::keep,
                      bool showOnScreen = true);
    void followScreenSession(const OpenCodeSSEEvent& event, const std::optional<QString>& eventSession);
    void postPrompt(const QPointer<OpenCodeHTTPClient>& client, const QString& agentSessionId, const QString& text,
                    const QString& system, bool isVoice, SendCompletion completion);
    void loadHistory(const QString& agentSessionId, std::function<void()> next);
    void handleSessionError(const OpenCodeSSEEvent& event);
    void becomeReadyByIdle(const char* logText);
    void emitStartReport(const QString& agentSessionId);
    bool passesSessionFilter(const OpenCodeSSEEvent& event, const QString& eventSession) const;

    QUuid eventSessionUUID() const;
    void emitEvent(AppEvent event);
    void setSessionReady(bool ready);
    void notifyReadiness(bool wasReady);

    OpenCodeProviderConfig m_config;
    QString m_sessionId;
    QString m_preferredLanguage = QStringLiteral("en");
    bool m_isSessionReady = false;
    bool m_isStopped = false;
    bool m_hasLostEventStream = false;
    std::optional<int> m_port;
    QPointer<OpenCodeHTTPClient> m_httpClient;
    QPointer<OpenCodeSSEClient> m_sseClient;
    int m_sendsInFlight = 0;
    std::function<void()> m_connectDone;
    std::optional<QString> m_providerSessionId;
    QSet<QString> m_childSessionIds;
    // Every session announced with a parent, whichever: never followed as the screen's own.
    QSet<QString> m_anyChildSessionIds;
    // Top-level sessions made elsewhere that have had no prompt yet.
    QSet<QString> m_newSessionIds;
    // The session whose record is being read into the chat: its message events until then are
    // part of that record.
    std::optional<QString> m_reloadingSessionId;
    bool m_isWaitingForServer = false;
    std::optional<AgentSessionInfo> m_sessionInfo;
    OpenCodeMessageTracker m_messages;
    bool m_isCreatingSession = false;
    std::optional<QString> m_announcedWhileCreating;
    QList<OpenCodePermission> m_pendingPermissions;
    // Requests answered from here: their "permission.replied" is not reported again.
    QSet<QString> m_answeredPermissions;
};

} // namespace zelvio
