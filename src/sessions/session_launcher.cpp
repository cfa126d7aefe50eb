// Making, wiring and starting the session object of a record, with its agent provider.

#include "sessions/session_launcher.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "sessions/agent_session_id.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"

#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvio {

// An absent provider compares unequal to OpenCode, so an agent record without one is not an
// OpenCode session. Neither is a shell, whatever provider its record carries.
bool isOpenCodeSession(const SessionConfig& config)
{
    return config.type == SessionType::Agent && config.agentProvider == AgentProviderType::OpenCode;
}

SessionLauncher::SessionLauncher(const SessionManagerWiring& wiring, const SessionManagerConfig& config, QObject* parent)
    : QObject(parent)
    , m_wiring(wiring)
    , m_config(config)
    , m_nextOpenCodePort(config.firstOpenCodePort)
{
}

void SessionLauncher::setAppState(AppState* state)
{
    m_appState = state;
}

// makeSession() hands the service to each new session, so it has to be set before that; sessions
// made earlier are not given a later one here.
void SessionLauncher::setTtsService(TTSServiceProtocol* service)
{
    m_ttsService.reset(service);
}

void SessionLauncher::processEvent(const AppEvent& event) const
{
    if (m_wiring.onProcessEvent)
        m_wiring.onProcessEvent(event);
}

// Builds and wires a session without starting its program, which scheduleStart() does later. The
// order counts: the installed files come first because the session is given their paths, and the
// port is set before createProvider() because that reads it back from the session.
ZelvioSession* SessionLauncher::makeSession(const SessionConfig& config, QObject* parent)
{
    const QString directory = config.workingDirectoryPath();
    const QString sessionIdText = upperUuidText(config.id);
    // Only a Claude Code agent is started with its own settings and bridge registration.
    AgentSessionFiles agentFiles;
    // Hooks are installed for shells too, as only OpenCode is left out. The agent files also need
    // the agent type, so a shell passes on the paths of a default-made AgentSessionFiles.
    if (!isOpenCodeSession(config)) {
        if (m_wiring.onInstallHooks)
            m_wiring.onInstallHooks(directory);
        if (config.type == SessionType::Agent && m_wiring.onInstallAgentFiles)
            agentFiles = m_wiring.onInstallAgentFiles(directory, sessionIdText);
    }

    auto* session = new ZelvioSession(config, m_wiring.terminalFactory, parent);
    session->setMcpConfigPath(agentFiles.mcpConfigPath);
    session->setAgentSettingsPath(agentFiles.settingsPath);
    session->setTimings(m_config.sessionTimings);
    session->setScheduler(m_schedule);
    session->setSettingsPath(m_settingsPath);
    session->setHookToken(m_hookToken);
    session->setGitStatusProbe(m_wiring.gitStatusProbe);

    // An agent record without a provider kind is a Claude Code session, as its command line is.
    const std::optional<AgentProviderType> agentKind = config.type == SessionType::Agent
        ? std::optional(config.agentProvider.value_or(AgentProviderType::ClaudeCode))
        : std::nullopt;
    if (agentKind) {
        if (*agentKind == AgentProviderType::OpenCode) {
            if (m_wiring.onOpenCodeMCPServer) {
                if (const auto server = m_wiring.onOpenCodeMCPServer(sessionIdText))
                    session->setOpenCodeConfig(QJsonObject { { QStringLiteral("mcp"), QJsonObject { { QStringLiteral("zelvio"), *server } } } });
            }
            // createProvider() schedules the connection only for a session with a port. When none
            // is left the session is still made, and its OpenCode provider is never connected from
            // here.
            if (const auto port = nextAvailableOpenCodePort()) {
                session->setApiPort(*port);
                qCDebug(lcSessionManager, "OpenCode assigned port: %lld", static_cast<long long>(*port));
            } else {
                qCCritical(lcSessionManager, "No free port left for OpenCode from %lld",
                           static_cast<long long>(m_config.firstOpenCodePort));
            }
        }
        if (m_wiring.onFindAgentExecutable) {
            if (const auto path = m_wiring.onFindAgentExecutable(*agentKind)) {
                session->setExecutablePath(*path);
                qCDebug(lcSessionManager, "Executable found: %s", qPrintable(*path));
            }
        }
    }

    session->setTtsService(m_ttsService.get());
    // The session has a parent of its own and may outlive the launcher. The callbacks therefore
    // hold the launcher through a QPointer and do nothing, or give a plain answer such as "en",
    // once it is gone.
    session->onGetSpeechLanguage = [self = QPointer(this)]() -> QString {
        if (self && self->m_wiring.onGetSpeechLanguage)
            return self->m_wiring.onGetSpeechLanguage();
        return QStringLiteral("en");
    };
    createProvider(session, config);

    session->onSessionClosed = [self = QPointer(this)](const QUuid& id) {
        if (self && self->onSessionClosed)
            self->onSessionClosed(id);
    };
    session->onUserInput = [self = QPointer(this)](const QUuid& id) {
        if (self)
            self->processEvent(AppEvent::terminalUserInput(id));
    };
    // Two sources count as waiting: an answer the user is typing right now, and the flag in the
    // session's snapshot. Without either, or without a state or a snapshot, the answer is false.
    session->onIsWaitingPermission = [self = QPointer(this)](const QUuid& id) {
        if (!self)
            return false;
        if (self->m_wiring.onIsTypingPermissionAnswer && self->m_wiring.onIsTypingPermissionAnswer(id))
            return true;
        if (!self->m_appState)
            return false;
        const auto it = self->m_appState->sessions().constFind(id);
        return it != self->m_appState->sessions().cend() && it->isWaitingPermission;
    };
    // Text held back while a permission waited may go once it is answered.
    if (m_appState) {
        // The signal comes for each session's change, hence the comparison of ids. With the
        // session as context the connection ends when it is destroyed, which keeps the captured
        // pointer valid. The connection is made only if the application state was set before this
        // session was made.
        connect(m_appState, &AppState::sessionChanged, session, [session](const QUuid& id) {
            if (id == session->id())
                session->permissionStateChanged();
        });
    }
    // The folder is captured by value as it was when the session was made, since the signal brings
    // only the reason.
    connect(session, &ZelvioSession::tasksNotSaved, this, [self = QPointer(this), directory](const QString& reason) {
        if (self && self->m_wiring.onTasksNotSaved)
            self->m_wiring.onTasksNotSaved(directory, reason);
    });
    session->onStartFailed = [self = QPointer(this)](const QUuid& id, const QString& reason) {
        if (self && self->onStartFailed)
            self->onStartFailed(id, reason);
    };
    session->onShellOutput = [self = QPointer(this)](const QUuid& id, const QByteArray& bytes) {
        if (self && self->m_wiring.onTerminalOutput)
            self->m_wiring.onTerminalOutput(id, QStringLiteral("shell"), bytes);
    };
    // The terminal's callback passes bytes alone, so the id is captured from the record. Shell and
    // agent output share onTerminalOutput and are told apart by the text; onAgentOutput hears of
    // agent output only.
    session->terminalProvider()->onOutputData = [self = QPointer(this), id = config.id](const QByteArray& bytes) {
        if (self && self->m_wiring.onTerminalOutput)
            self->m_wiring.onTerminalOutput(id, QStringLiteral("agent"), bytes);
        if (self && self->m_wiring.onAgentOutput)
            self->m_wiring.onAgentOutput(id);
    };
    return session;
}

void SessionLauncher::scheduleStart(ZelvioSession* session)
{
    const SessionConfig& config = session->config();
    // The kind and the id are copied because the delayed call must not lean on the reference to
    // the session's record.
    const bool isAgent = config.type == SessionType::Agent;
    const QUuid sessionId = config.id;
    m_schedule(m_config.startDelay, session, [this, self = QPointer<SessionLauncher>(this), session, isAgent, sessionId] {
        // A failed start ends here: the snapshot is not marked ready and no git status is fetched.
        const bool started = isAgent ? session->startAgent() : session->startShell();
        if (!started)
            return;
        // An agent reports its own readiness through its hooks; a shell has nothing to
        // wait for once its terminal runs.
        if (!isAgent && self && m_appState) {
            m_appState->updateSession(sessionId, [](SessionSnapshot& snapshot) {
                snapshot.isSessionStarting = false;
                snapshot.isSessionReady = true;
            });
        }
        // Runs in a later event-loop pass, after the start has returned, and is dropped if the
        // session is destroyed first.
        QTimer::singleShot(0, session, [session] { session->refreshGitStatus(); });
    });
}

// Makes the agent's provider, sets its callbacks, gives it to the session and opens its event
// stream, in this order, so that the callbacks are in place before the first report. After that
// the kinds part: a Claude Code provider is started in the next event-loop pass, an OpenCode
// provider is handed over for connecting after a delay. A shell gets no provider.
void SessionLauncher::createProvider(ZelvioSession* session, const SessionConfig& config)
{
    if (config.type != SessionType::Agent)
        return;
    const AgentProviderType type = config.agentProvider.value_or(AgentProviderType::ClaudeCode);
    const AgentProviderRequest request { type, upperUuidText(config.id), config.workingDirectoryPath(), config.name,
                                         session->speechLanguageCode().value_or(QStringLiteral("en")) };
    // A missing factory and a factory that returns null are treated alike: the failure is logged
    // and the session goes on without a provider.
    std::shared_ptr<AgentProvider> provider = m_wiring.providerFactory ? m_wiring.providerFactory(request) : nullptr;
    if (!provider) {
        if (type == AgentProviderType::ClaudeCode)
            qCCritical(lcSessionManager, "Dependencies not available for ClaudeCodeProvider");
        else
            qCCritical(lcSessionManager, "No OpenCode provider could be made for %s", qPrintable(config.name));
        return;
    }

    const QPointer<SessionLauncher> self(this);
    const QUuid sessionId = config.id;
    provider->onGetPendingMessageId = [self](const QString& text) -> std::optional<QString> {
        if (self && self->m_wiring.onGetPendingMessageId)
            return self->m_wiring.onGetPendingMessageId(text);
        return std::nullopt;
    };
    if (type == AgentProviderType::OpenCode) {
        provider->onProviderSessionIdUpdated = [self, sessionId](const QString& providerSessionId) {
            if (!self)
                return;
            if (self->onProviderSessionIdUpdated)
                self->onProviderSessionIdUpdated(sessionId, providerSessionId);
            // The listener above is told at once, but the snapshot is changed in a later
            // event-loop pass and only if it still exists by then. The launcher is the timer's
            // context, so the call is dropped when it goes, and self needs no second check. The
            // field written is the one RunningSessions::findByAgentSessionId() searches.
            QTimer::singleShot(0, self, [self, sessionId, providerSessionId] {
                if (self->m_appState && self->m_appState->sessions().contains(sessionId)) {
                    self->m_appState->updateSession(sessionId, [&](SessionSnapshot& snapshot) {
                        snapshot.agentSessionId = providerSessionId;
                    });
                }
            });
        };
    } else {
        provider->onSetLastMessageFromVoice = [self, sessionId](bool fromVoice) {
            if (self && self->m_wiring.onSetLastMessageFromVoice)
                self->m_wiring.onSetLastMessageFromVoice(sessionId, fromVoice);
        };
        // Reads the snapshot's flag alone; unlike the session's callback of the same name, it does
        // not count an answer still being typed.
        provider->onIsWaitingPermission = [self, sessionId] {
            if (!self || !self->m_appState)
                return false;
            const auto it = self->m_appState->sessions().constFind(sessionId);
            return it != self->m_appState->sessions().cend() && it->isWaitingPermission;
        };
    }
    // Reports add up: the session's usage is copied, this report is added to the copy and the sum
    // is written back. The session is held weakly because the provider is shared and may still
    // report after the session is gone.
    provider->onUsageUpdate = [weakSession = QPointer(session)](qint64 input, qint64 output, qint64 cacheRead,
                                                               qint64 cacheCreate5m, qint64 cacheCreate1h,
                                                               const std::optional<QString>& model) {
        if (!weakSession)
            return;
        TokenUsage usage = weakSession->tokenUsage();
        usage.add(input, output, cacheRead, cacheCreate5m, cacheCreate1h, model);
        weakSession->setTokenUsage(usage);
    };
    session->setAgentProvider(provider);

    // The stream is opened before the provider starts, so none of its reports is lost.
    provider->openEventStream({
        [self](const AppEvent& event) {
            if (self && self->onProviderEvent)
                self->onProviderEvent(event);
        },
        [name = config.name] { qCDebug(lcSessionManager, "Event stream of %s ended", qPrintable(name)); },
    });

    if (type == AgentProviderType::OpenCode) {
        if (const auto port = session->apiPort()) {
            // Held weakly so that the waiting call does not keep the provider alive; lock() then
            // holds it for as long as the call runs.
            const std::weak_ptr<AgentProvider> weakProvider = provider;
            // The record is captured by value, since the parameter is a reference that may be gone
            // when the delay is over.
            m_schedule(m_config.openCodeConnectDelay, session, [self, weakProvider, port = *port, config] {
                const auto provider = weakProvider.lock();
                if (!self || !provider || !self->m_wiring.onConnectOpenCode)
                    return;
                OpenCodeConnection connection;
                connection.port = port;
                connection.workingDirectory = config.workingDirectoryPath();
                connection.name = config.name;
                // A saved id that fails the check is left out, and the connection is then
                // requested without one, as for a session that has none.
                if (config.providerSessionId && isAcceptableAgentSessionId(*config.providerSessionId)) {
                    connection.providerSessionId = config.providerSessionId;
                    qCDebug(lcOpenCode, "Using the saved sessionId: %s", qPrintable(*config.providerSessionId));
                }
                connection.done = [port] {
                    qCInfo(lcSessionManager, "OpenCodeProvider connected to port %lld", static_cast<long long>(port));
                };
                // This can be called long after the connection was requested, so the launcher, the
                // state and the snapshot are checked each time. True shows the waiting text in the
                // snapshot, false clears it.
                connection.waitingForServer = [self, id = config.id](bool isWaiting) {
                    if (!self || !self->m_appState || !self->m_appState->sessions().contains(id))
                        return;
                    self->m_appState->updateSession(id, [isWaiting](SessionSnapshot& snapshot) {
                        snapshot.waitingFor = isWaiting ? std::optional(L10n::lookup(QStringLiteral("waiting_opencode_server")))
                                                        : std::nullopt;
                    });
                };
                self->m_wiring.onConnectOpenCode(*provider, connection);
            });
        }
        qCInfo(lcSessionManager, "OpenCodeProvider created for session %s", qPrintable(config.name));
        // Returning here keeps start() for Claude Code providers; an OpenCode provider is left to
        // onConnectOpenCode.
        return;
    }
    // Waiting for the next event-loop pass lets makeSession() finish setting the session's
    // callbacks before the provider starts. If the session or the provider is gone by then,
    // nothing is started.
    QTimer::singleShot(0, session, [weakProvider = std::weak_ptr<AgentProvider>(provider)] {
        if (const auto provider = weakProvider.lock())
            provider->start();
    });
    qCInfo(lcSessionManager, "ClaudeCodeProvider created for session %s", qPrintable(config.name));
}

// The counter moves past each port it tries, free or not, so this launcher hands out no port
// twice, even one that has become free again. Starting at 5000 with 5000 taken, it returns 5001
// and the next search begins at 5002. Once 65535 has been tried, each further call gives no port.
std::optional<qint64> SessionLauncher::nextAvailableOpenCodePort()
{
    while (m_nextOpenCodePort <= 65535) {
        const qint64 candidate = m_nextOpenCodePort++;
        if (isPortAvailable(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Tests a port by binding a TCP socket to it on all IPv4 interfaces and closing the socket again.
// A failure of any kind counts as not available, be it a port in use, a missing permission or no
// descriptor left for the socket.
bool SessionLauncher::isPortAvailable(qint64 port)
{
    // This has to come before the cast to 16 bits below, which would turn 65536 into 0, and bind()
    // takes port 0 as a request for any free port.
    if (port < 1 || port > 65535)
        return false;
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program that is started while
    // the test runs.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool isFree = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return isFree;
}

} // namespace zelvio
