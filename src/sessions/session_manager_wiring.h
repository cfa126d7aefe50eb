#pragma once

#include "core/agent_provider_type.h"
#include "sessions/zelvio_session.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelvio {

class AgentProvider;
struct AppEvent;

struct SessionManagerConfig {
    // OpenCode agents get ports from here upward; a port once given is never handed out
    // again in this process.
    qint64 firstOpenCodePort = 9900;
    // A launched session's program starts this long after the launch.
    std::chrono::milliseconds startDelay { 50 };
    // An OpenCode provider connects this long after the launch.
    std::chrono::milliseconds openCodeConnectDelay { 2000 };
    // A stopped session is forgotten this long after the stop, once its program had time
    // to end.
    std::chrono::milliseconds unregisterDelay { 200 };
    // Sessions restored at start are launched this far apart.
    std::chrono::milliseconds restoreSpacing { 2000 };
    ZelvioSessionTimings sessionTimings {};
    // Empty: the user's home folder (agents keep their transcripts below it).
    QString homeDir {};
};

// What the container needs to make an agent provider for a session.
struct AgentProviderRequest {
    AgentProviderType type = AgentProviderType::ClaudeCode;
    // Upper-case UUID text.
    QString sessionId;
    QString workingDirectory;
    QString name;
    // The language an OpenCode agent is told to answer in.
    QString preferredLanguage;
};

using AgentProviderFactory = std::function<std::shared_ptr<AgentProvider>(const AgentProviderRequest&)>;

// The files a Claude Code session's agent is started with, each in the private runtime folder.
struct AgentSessionFiles {
    std::optional<QString> settingsPath;    // "--settings": the hooks and Zelvio's own tools
    std::optional<QString> mcpConfigPath;   // "--mcp-config": the bridge
};

// The connection step of an OpenCode provider.
struct OpenCodeConnection {
    qint64 port = 0;
    std::optional<QString> providerSessionId;
    QString workingDirectory;
    QString name;
    // Called once the attempt ended, whatever its outcome.
    std::function<void()> done;
    // Told true while the agent's server is waited for longer than usual, false once it answers.
    std::function<void(bool isWaiting)> waitingForServer;
};

// How the session manager reaches the rest of the application: the container sets these on
// the manager, and the manager's parts read them from there. An unset callback makes its
// step do nothing.
struct SessionManagerWiring {
    // The dispatcher's processEvent.
    std::function<void(const AppEvent&)> onProcessEvent;
    // The hooks installer: clears what earlier versions left in the folder.
    std::function<void(const QString& projectDir)> onInstallHooks;
    // Writes a Claude Code session's own settings and MCP registration into the private
    // runtime folder and answers their paths; none when they could not be written there.
    std::function<AgentSessionFiles(const QString& projectDir, const QString& sessionId)> onInstallAgentFiles;
    // A session's task list could not be saved in its folder; the change stays in memory.
    std::function<void(const QString& projectDir, const QString& reason)> onTasksNotSaved;
    // Zelvio's MCP server as an entry of OpenCode's "mcp" config for the session with this id
    // (upper-case UUID text); none when the bridge is missing. OpenCode sessions get their
    // tools this way: the folder's Claude Code files are not theirs.
    std::function<std::optional<QJsonObject>(const QString& sessionId)> onOpenCodeMCPServer;
    // The agent detector: the executable found for an agent kind.
    std::function<std::optional<QString>(AgentProviderType)> onFindAgentExecutable;
    // Makes the provider of an agent session; none when its dependencies are missing.
    AgentProviderFactory providerFactory;
    std::function<void(AgentProvider& provider, const OpenCodeConnection& connection)> onConnectOpenCode;
    // The companion link.
    std::function<void(const QUuid&)> onSessionRegistered;
    std::function<void(const QUuid&)> onSessionUnregistered;
    // The window, asked before it stops showing a session whose unsaved work would be lost:
    // false when the user stays. None: nothing to lose.
    std::function<bool(const QUuid& sessionId)> onConfirmLeavingSession;
    std::function<void(const QUuid&, const QString& slot, const QByteArray&)> onTerminalOutput;
    // The agent's terminal of a session showed output (its screen may say something new).
    std::function<void(const QUuid&)> onAgentOutput;
    // Handed on to the agent providers. Whether the prompt just sent to that session was spoken.
    std::function<void(const QUuid& sessionId, bool)> onSetLastMessageFromVoice;
    std::function<std::optional<QString>(const QString&)> onGetPendingMessageId;
    // Whether an answer to the agent's permission menu is still to be typed into the session's
    // terminal: text typed meanwhile would go to the menu.
    std::function<bool(const QUuid& sessionId)> onIsTypingPermissionAnswer;
    // The speech language ("es"): the synced setting, else the system's.
    std::function<QString()> onGetSpeechLanguage;
    // Makes each session's terminal.
    ZelvioSession::TerminalFactory terminalFactory;
    ZelvioSession::GitStatusProbe gitStatusProbe;
};

} // namespace zelvio
