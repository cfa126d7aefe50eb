#pragma once

#include "agents/claude/claude_transcript_watcher.h"
#include "core/agent_history_entry.h"
#include "core/protocols/agent_provider.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>

namespace zelvio {

class AgentHookServer;
struct ClaudeEvent;

struct ClaudeCodeProviderConfig {
    ClaudeTranscriptWatcherConfig watcher {};
    // Tool calls announced and not finished that are kept for pairing with a permission
    // request; the oldest go first past this.
    int maxPendingToolCalls = 64;
};

// The provider of a session that runs Claude Code in its terminal. It follows the hook
// events of its own agent session and the agent's transcript and reports both as
// application events. Prompts are typed into the terminal, never sent from here.
class ClaudeCodeProvider : public QObject, public TerminalAgentProvider {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    // `sessionId` is the application session's upper-case UUID text; `workingDirectory`
    // the folder the agent runs in.
    ClaudeCodeProvider(const QString& sessionId, const QString& workingDirectory, AgentHookServer* eventServer,
                       const ClaudeCodeProviderConfig& config = {}, QObject* parent = nullptr);
    ~ClaudeCodeProvider() override;

    AgentProviderType providerType() const override { return AgentProviderType::ClaudeCode; }
    bool isReady() const override;
    bool supportsDirectMessaging() const override { return false; }

    // Makes sure the hook server runs and subscribes to it.
    void start() override;
    void stop() override;
    void sendMessage(const QString& text, const QString& sessionId, bool isVoice, SendCompletion completion) override;

    // Follows the transcript at `path`; the same path again only asks the watcher to look
    // for a file that has not appeared yet.
    void startTranscriptWatcher(const QString& path);

    const QString& sessionId() const { return m_sessionId; }
    const std::optional<QString>& claudeSessionId() const { return m_claudeSessionId; }
    QString workingPath() const { return m_workingPath; }
    bool isStopped() const { return m_isStopped; }
    const ClaudeTranscriptWatcher* transcriptWatcher() const { return m_transcriptWatcher; }

signals:
    void isReadyChanged();

private:
    struct PendingToolCall {
        std::optional<QString> toolUseId;
        QString toolName;
        std::optional<QJsonObject> input;
        // The prompt whose turn made the call.
        quint64 promptNumber = 0;
        // Counts the calls started, so that the oldest is known when the map is full.
        quint64 startNumber = 0;
    };
    // A call whose card the hooks have put in the chat before the transcript reached its line.
    struct UnreadToolCall {
        QString toolUseId;
        QDateTime announcedAt;
    };

    void subscribeToHookEvents();
    void reportHistory(const QString& transcriptPath);
    void finishHistory(quint64 generation, const QList<AgentHistoryEntry>& entries);
    // The call whose card a text written at `writtenAt` goes above: the first one announced
    // since that the transcript has not shown yet.
    std::optional<QString> toolCallAfterText(const std::optional<QDateTime>& writtenAt) const;
    QDateTime now() const;
    void receiveHookEvent(const ClaudeEvent& event, const QString& zelvioSessionId);
    void handleHookEvent(const ClaudeEvent& event);
    void handleSessionStart(const ClaudeEvent& event);
    void handleUserPromptSubmit(const ClaudeEvent& event);
    void handlePreToolUse(const ClaudeEvent& event);
    void handlePostToolUse(const ClaudeEvent& event, bool failed);
    void handlePermissionRequest(const ClaudeEvent& event);
    void emitProcessingStartedOnce();

    std::optional<QString> takePendingToolCall(const QString& toolName, const std::optional<QJsonObject>& input);
    void forgetPendingToolCall(const QString& toolUseId);

    void connectWatcher(ClaudeTranscriptWatcher* watcher);
    void stopTranscriptWatcher();
    QUuid eventSessionId() const;
    void report(AppEvent event);

    ClaudeCodeProviderConfig m_config;
    QString m_sessionId;
    QString m_workingPath;
    QPointer<AgentHookServer> m_eventServer;
    std::optional<QUuid> m_subscription;
    std::optional<QString> m_claudeSessionId;
    bool m_sessionHasEnded = false;
    bool m_hasEmittedProcessingStarted = false;
    bool m_isStopped = false;
    // Counts the prompts submitted, so that a refusal read late is known to be of an earlier turn.
    quint64 m_promptNumber = 0;
    // Newest last. A permission request is paired with the call of the same tool and input.
    QList<PendingToolCall> m_pendingToolCalls;
    // Calls started and not yet finished, by tool-use id; bounded, the oldest forgotten first.
    QHash<QString, PendingToolCall> m_startedTools;
    quint64 m_toolsStarted = 0;
    QPointer<ClaudeTranscriptWatcher> m_transcriptWatcher;
    // The event being handled: reports of one hook event carry one session identifier.
    std::optional<QUuid> m_currentEventSessionId;
    // Oldest first; bounded, and forgotten when an agent session starts. A call stays even
    // when the transcript never shows it (a subagent writes its own): its announcement time
    // keeps it from pulling later text above it.
    QList<UnreadToolCall> m_unreadToolCalls;
    // While a resumed session's history is read, later reports wait here, so the history
    // still comes first and nothing after it is lost.
    bool m_isHoldingReports = false;
    QList<AppEvent> m_heldReports;
    quint64 m_historyGeneration = 0;
    std::shared_ptr<std::atomic_bool> m_historyCancelled = std::make_shared<std::atomic_bool>(false);
    // Reads and parses transcripts off the main thread; one at a time.
    QThreadPool m_historyReader;
};

} // namespace zelvio
