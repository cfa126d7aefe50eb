// Creating, opening and launching sessions, their agent providers and the agent's own
// session identifier.

#include "sessions/session_manager.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "sessions/agent_session_id.h"
#include "state/app_state.h"

#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvio {

namespace {

// An empty provider kind compares unequal to OpenCode, so an agent record without one takes the
// same path as a Claude Code agent, and so does a shell.
bool isOpenCodeSession(const SessionConfig& config)
{
    return config.type == SessionType::Agent && config.agentProvider == AgentProviderType::OpenCode;
}

} // namespace

// Saves the record first and launches it second, so the launch works on a session the saved list
// already holds. The launch counts as a local one, which asks for the new session to become the
// active one.
void SessionManager::createSession(const SessionConfig& config)
{
    SessionConfig copy = config;
    // The new session goes last across all projects: with three saved sessions numbered 0, 1 and 2
    // it gets 3.
    copy.sortOrder = m_savedSessions.size();
    // launchSession calls onInstallHooks again for the same folder, so the callback has to bear
    // being run twice in a row.
    if (onInstallHooks && !isOpenCodeSession(copy))
        onInstallHooks(copy.workingDirectoryPath());
    m_store.saveSession(copy);
    // The list is read back from the store instead of being appended to, so memory holds what was
    // really written.
    setSavedSessions(m_store.loadSessions());
    processEvent(AppEvent::sessionsUpdated());
    launchSession(copy, false);
}

// Switches to the session when it already runs and launches it otherwise. A remote request for a
// running session changes nothing here, so it doesn't move the local user away from what they are
// looking at.
void SessionManager::openSession(const SessionConfig& config, bool fromRemote)
{
    ZelvioSession* session = runningSession(config.id);
    if (!session) {
        launchSession(config, fromRemote);
        return;
    }
    if (fromRemote)
        return;
    // Read before the switch, because the sessionChanged event below has to name the session that
    // was left.
    const std::optional<QUuid> previous = activeSessionId();
    // The user may refuse to leave the current session; then there is no scrolling and no event,
    // since nothing changed.
    if (!setActiveSessionId(session->id()))
        return;
    session->terminalProvider()->scrollToBottom();
    processEvent(AppEvent::sessionChanged(session->id(), previous));
    processEvent(AppEvent::sessionsUpdated());
}

// Builds the session, wires its callbacks, registers it and puts its snapshot in the application
// state; the program itself starts later, after the start delay. Everything the start needs
// (paths, port, hook token, callbacks) must therefore be set before this method ends.
void SessionManager::launchSession(const SessionConfig& config, bool fromRemote)
{
    // One record has at most one running session. A second launch only activates the running one,
    // and a remote launch doesn't even do that.
    if (ZelvioSession* running = runningSession(config.id)) {
        if (!fromRemote)
            setActiveSessionId(running->id());
        return;
    }
    // The reason kept from an earlier end would otherwise still be shown while the session starts
    // anew.
    forgetEnd(config.id);

    const QString directory = config.workingDirectoryPath();
    const QString sessionIdText = upperUuidText(config.id);
    // Only a Claude Code agent is started with its own settings and bridge registration.
    AgentSessionFiles agentFiles;
    // Shells get the hooks too, but not the agent files. With OpenCode ruled out here, an agent is
    // a Claude Code one or has no provider kind. In the other cases agentFiles keeps its defaults,
    // and those are what the session is given below.
    if (!isOpenCodeSession(config)) {
        if (onInstallHooks)
            onInstallHooks(directory);
        if (config.type == SessionType::Agent && onInstallAgentFiles)
            agentFiles = onInstallAgentFiles(directory, sessionIdText);
    }

    // The manager is the session's QObject parent. Lambdas that capture the bare session pointer
    // are bound to the session as their context object, so they do not run once it is destroyed.
    auto* session = new ZelvioSession(config, terminalFactory, this);
    session->setMcpConfigPath(agentFiles.mcpConfigPath);
    session->setAgentSettingsPath(agentFiles.settingsPath);
    session->setTimings(m_config.sessionTimings);
    session->setScheduler(m_schedule);
    session->setSettingsPath(m_store.settingsPath());
    session->setHookToken(m_hookToken);
    session->setGitStatusProbe(gitStatusProbe);

    // An agent record without a provider kind is a Claude Code session, as its command line is.
    const std::optional<AgentProviderType> agentKind = config.type == SessionType::Agent
        ? std::optional(config.agentProvider.value_or(AgentProviderType::ClaudeCode))
        : std::nullopt;
    // This has to come before createProvider, which reads the port set here. When no port is left
    // the launch goes on, but createProvider then schedules no connection.
    if (agentKind) {
        if (*agentKind == AgentProviderType::OpenCode) {
            if (onOpenCodeMCPServer) {
                // The server description is nested as {"mcp": {"zelvio": server}}. When the
                // callback gives none, the session gets no OpenCode configuration from here.
                if (const auto server = onOpenCodeMCPServer(sessionIdText))
                    session->setOpenCodeConfig(QJsonObject { { QStringLiteral("mcp"), QJsonObject { { QStringLiteral("zelvio"), *server } } } });
            }
            if (const auto port = nextAvailableOpenCodePort()) {
                session->setApiPort(*port);
                qCDebug(lcSessionManager, "OpenCode assigned port: %lld", static_cast<long long>(*port));
            } else {
                qCCritical(lcSessionManager, "No free port left for OpenCode from %lld",
                           static_cast<long long>(m_config.firstOpenCodePort));
            }
        }
        if (onFindAgentExecutable) {
            if (const auto path = onFindAgentExecutable(*agentKind)) {
                session->setExecutablePath(*path);
                qCDebug(lcSessionManager, "Executable found: %s", qPrintable(*path));
            }
        }
    }

    session->setTtsService(m_ttsService.get());
    // The callback is looked up at each call and not copied, so one that is set or replaced after
    // the launch still takes effect. Without a manager or a callback the language is English.
    session->onGetSpeechLanguage = [self = QPointer(this)]() -> QString {
        if (self && self->onGetSpeechLanguage)
            return self->onGetSpeechLanguage();
        return QStringLiteral("en");
    };
    createProvider(session, config);

    session->onSessionClosed = [self = QPointer(this)](const QUuid& id) {
        if (self)
            self->sessionDidClose(id);
    };
    session->onUserInput = [self = QPointer(this)](const QUuid& id) {
        if (self)
            self->processEvent(AppEvent::terminalUserInput(id));
    };
    // An answer being typed counts as waiting even when the snapshot's flag is not set, so it is
    // asked first. Without an application state or a snapshot the answer is false.
    session->onIsWaitingPermission = [self = QPointer(this)](const QUuid& id) {
        if (!self)
            return false;
        if (self->onIsTypingPermissionAnswer && self->onIsTypingPermissionAnswer(id))
            return true;
        if (!self->m_appState)
            return false;
        const auto it = self->m_appState->sessions().constFind(id);
        return it != self->m_appState->sessions().cend() && it->isWaitingPermission;
    };
    // Text held back while a permission waited may go once it is answered.
    if (m_appState) {
        // The session is the context object, so the connection ends with it. The signal comes for
        // other sessions as well, hence the comparison of identifiers.
        connect(m_appState, &AppState::sessionChanged, session, [session](const QUuid& id) {
            if (id == session->id())
                session->permissionStateChanged();
        });
    }
    connect(session, &ZelvioSession::tasksNotSaved, this, [self = QPointer(this), directory](const QString& reason) {
        if (self && self->onTasksNotSaved)
            self->onTasksNotSaved(directory, reason);
    });
    session->onStartFailed = [self = QPointer(this)](const QUuid& id, const QString& reason) {
        if (self)
            self->sessionStartFailed(id, reason);
    };
    session->onShellOutput = [self = QPointer(this)](const QUuid& id, const QByteArray& bytes) {
        if (self && self->onTerminalOutput)
            self->onTerminalOutput(id, QStringLiteral("shell"), bytes);
    };
    // The terminal passes only bytes, so the session's identifier is captured here. The "agent"
    // tag tells this stream from the "shell" one above, which carries the same identifier.
    session->terminalProvider()->onOutputData = [self = QPointer(this), id = config.id](const QByteArray& bytes) {
        if (self && self->onTerminalOutput)
            self->onTerminalOutput(id, QStringLiteral("agent"), bytes);
        if (self && self->onAgentOutput)
            self->onAgentOutput(id);
    };

    if (onSessionRegistered)
        onSessionRegistered(config.id);
    // The new session goes at the end, which keeps the list in launch order. From here on
    // runningSession finds it.
    setRunningSessions(m_runningSessions + QList<ZelvioSession*> { session });

    qCDebug(lcSessionManager, "launchSession: Creating snapshot for session %s, fromRemote=%d",
            qPrintable(sessionIdText), fromRemote);
    qCDebug(lcSessionManager, "appState is nil: %d", m_appState.isNull());
    // The snapshot must be in place before the session is made active, since activating a session
    // also updates the flags in the snapshots. It begins as starting and not yet ready.
    if (m_appState) {
        SessionSnapshot snapshot(config.id);
        snapshot.name = config.name;
        snapshot.path = directory;
        snapshot.sessionType = toString(config.agentProvider.value_or(AgentProviderType::ClaudeCode));
        snapshot.projectId = config.projectId;
        if (config.sortOrder)
            snapshot.sortOrder = *config.sortOrder;
        snapshot.isSessionStarting = true;
        snapshot.launchedFromRemote = fromRemote;
        m_appState->upsertSession(snapshot);
    }
    // A remote launch takes the active place only when it is empty. When the user refuses to leave
    // the current session, the new one stays registered and starts in the background.
    if (!fromRemote || !activeSessionId())
        setActiveSessionId(config.id);
    qCDebug(lcSessionManager, "Session snapshot created: %d", m_appState && m_appState->sessions().contains(config.id));
    qCDebug(lcSessionManager, "activeSessionId set to: %s",
            activeSessionId() ? qPrintable(upperUuidText(*activeSessionId())) : "nil");

    const bool isAgent = config.type == SessionType::Agent;
    const QUuid sessionId = config.id;
    // The session is the context of the delayed work, so closing and destroying it within the
    // delay cancels the start. Members of the manager are read only after self has shown that it
    // still exists. A failed start ends here, without a ready flag or a Git refresh.
    schedule(m_config.startDelay, session, [this, self = QPointer<SessionManager>(this), session, isAgent, sessionId] {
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
        QTimer::singleShot(0, session, [session] { session->refreshGitStatus(); });
    });

    // Sent once the session is registered and its snapshot stored, so whoever handles the event
    // can look up both.
    processEvent(AppEvent::sessionStarting(config.id));
    qCDebug(lcSessionManager, "sessionStarting event dispatched");
    processEvent(AppEvent::sessionsUpdated());
}

// Turns a failed start into an error event and a recorded end, then closes the session. A session
// that is no longer running is ignored, so a late report has no effect.
void SessionManager::sessionStartFailed(const QUuid& sessionId, const QString& reason)
{
    const ZelvioSession* session = runningSession(sessionId);
    if (!session)
        return;
    qCCritical(lcSessionManager, "Session %s did not start: %s", qPrintable(session->config().name), qPrintable(reason));
    processEvent(AppEvent::error(QStringLiteral("%1: %2").arg(session->config().name, reason)));
    // The end is recorded while the session is still registered, because recordEnd takes the
    // session itself and sessionDidClose then removes it. The reason thus outlives the session.
    recordEnd(*session, reason);
    sessionDidClose(sessionId);
}

// createProvider reads this once for its request, so a later change of language does not alter the
// request already made.
QString SessionManager::preferredLanguage(const ZelvioSession& session) const
{
    return session.speechLanguageCode().value_or(QStringLiteral("en"));
}

// Makes the agent's provider, connects its reports to the manager and arranges its start. A shell
// gets none. When the factory is unset or returns null, this is only logged and the session is
// launched without a provider.
void SessionManager::createProvider(ZelvioSession* session, const SessionConfig& config)
{
    if (config.type != SessionType::Agent)
        return;
    const AgentProviderType type = config.agentProvider.value_or(AgentProviderType::ClaudeCode);
    const AgentProviderRequest request { type, upperUuidText(config.id), config.workingDirectoryPath(), config.name,
                                         preferredLanguage(*session) };
    std::shared_ptr<AgentProvider> provider = providerFactory ? providerFactory(request) : nullptr;
    if (!provider) {
        if (type == AgentProviderType::ClaudeCode)
            qCCritical(lcSessionManager, "Dependencies not available for ClaudeCodeProvider");
        else
            qCCritical(lcSessionManager, "No OpenCode provider could be made for %s", qPrintable(config.name));
        return;
    }

    const QPointer<SessionManager> self(this);
    const QUuid sessionId = config.id;
    provider->onGetPendingMessageId = [self](const QString& text) -> std::optional<QString> {
        if (self && self->onGetPendingMessageId)
            return self->onGetPendingMessageId(text);
        return std::nullopt;
    };
    if (type == AgentProviderType::OpenCode) {
        // OpenCode's own session identifier arrives through the provider. The record is saved at
        // once, while the snapshot is changed from the event loop, after the provider's call has
        // returned.
        provider->onProviderSessionIdUpdated = [self, sessionId](const QString& providerSessionId) {
            if (!self)
                return;
            self->updateProviderSessionId(sessionId, providerSessionId);
            // The manager is the context object, so the work is dropped when it is destroyed and
            // self needs no second check inside. The snapshot may have been removed in the
            // meantime, hence the lookup.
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
            if (self && self->onSetLastMessageFromVoice)
                self->onSetLastMessageFromVoice(sessionId, fromVoice);
        };
        provider->onIsWaitingPermission = [self, sessionId] {
            if (!self || !self->m_appState)
                return false;
            const auto it = self->m_appState->sessions().constFind(sessionId);
            return it != self->m_appState->sessions().cend() && it->isWaitingPermission;
        };
    }
    // Each report is added to the session's total and does not replace it. A copy is changed and
    // handed back through the setter. The session is held weakly, because the provider is shared
    // and may outlive it.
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
            if (self)
                self->forwardProviderEvent(event);
        },
        [name = config.name] { qCDebug(lcSessionManager, "Event stream of %s ended", qPrintable(name)); },
    });

    if (type == AgentProviderType::OpenCode) {
        if (const auto port = session->apiPort()) {
            const std::weak_ptr<AgentProvider> weakProvider = provider;
            // The delay gives the OpenCode server time to come up. The provider is held weakly so
            // that the pending work does not keep it alive. The record is captured as it was at
            // launch, so an identifier saved during the delay is not seen here.
            schedule(m_config.openCodeConnectDelay, session, [self, weakProvider, port = *port, config] {
                const auto provider = weakProvider.lock();
                if (!self || !provider || !self->onConnectOpenCode)
                    return;
                OpenCodeConnection connection;
                connection.port = port;
                connection.workingDirectory = config.workingDirectoryPath();
                connection.name = config.name;
                // An identifier from the saved record is checked again before use. One that is
                // absent or unacceptable leaves the connection's field unset.
                if (config.providerSessionId && isAcceptableAgentSessionId(*config.providerSessionId)) {
                    connection.providerSessionId = config.providerSessionId;
                    qCDebug(lcOpenCode, "Using the saved sessionId: %s", qPrintable(*config.providerSessionId));
                }
                connection.done = [port] {
                    qCInfo(lcSessionManager, "OpenCodeProvider connected to port %lld", static_cast<long long>(port));
                };
                // While the server is awaited the snapshot carries a localized text; a report of
                // false clears it. The session may have closed since, so its snapshot is looked up
                // first.
                connection.waitingForServer = [self, id = config.id](bool isWaiting) {
                    if (!self || !self->m_appState || !self->m_appState->sessions().contains(id))
                        return;
                    self->m_appState->updateSession(id, [isWaiting](SessionSnapshot& snapshot) {
                        snapshot.waitingFor = isWaiting ? std::optional(L10n::lookup(QStringLiteral("waiting_opencode_server")))
                                                        : std::nullopt;
                    });
                };
                self->onConnectOpenCode(*provider, connection);
            });
        }
        qCInfo(lcSessionManager, "OpenCodeProvider created for session %s", qPrintable(config.name));
        return;
    }
    // Runs when control returns to the event loop, so the provider does not start in the middle of
    // launchSession, before the session is registered.
    QTimer::singleShot(0, session, [weakProvider = std::weak_ptr<AgentProvider>(provider)] {
        if (const auto provider = weakProvider.lock())
            provider->start();
    });
    qCInfo(lcSessionManager, "ClaudeCodeProvider created for session %s", qPrintable(config.name));
}

// Events from a provider's stream pass through here to processEvent. The transcript path is noted
// first, so it is already known to whatever reacts to the event.
void SessionManager::forwardProviderEvent(const AppEvent& event)
{
    // The transcript the agent names at its start is the one to delete with the session.
    if (const auto* started = std::get_if<event::AgentSessionStarted>(&event.type); started && event.sessionId) {
        if (started->info.transcriptPath)
            m_reportedTranscripts.insert(*event.sessionId, *started->info.transcriptPath);
    }
    processEvent(event);
}

// The counter moves on before the port is tested, so a port once handed out is not offered to the
// next session even while its server has not bound it yet. If the counter stood at 5000 and that
// port were taken, the result would be 5001 and the counter 5002. Once it reaches 65536 the result
// is empty.
std::optional<qint64> SessionManager::nextAvailableOpenCodePort()
{
    while (m_nextOpenCodePort <= 65535) {
        const qint64 candidate = m_nextOpenCodePort++;
        if (isPortAvailable(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Tries to bind a TCP socket to the port on all IPv4 interfaces and releases it at once, so the
// answer describes that moment and reserves nothing. Failing to get a socket counts as not free.
bool SessionManager::isPortAvailable(qint64 port)
{
    // Port 0 must be refused, because binding to it makes the system pick any free port and would
    // succeed. The upper bound keeps the 16-bit cast below from wrapping: 65537 would become 1.
    if (port < 1 || port > 65535)
        return false;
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

// Links the identifier an agent reports to one of our sessions, in the snapshot and in the saved
// record. It needs a running session, an application state and an acceptable identifier; when one
// is lacking, nothing changes.
void SessionManager::associateAgentSession(const QUuid& sessionId, const QString& agentSessionId)
{
    const ZelvioSession* session = runningSession(sessionId);
    if (!session) {
        qCDebug(lcSessionManager, "associateAgentSession: no session %s", qPrintable(upperUuidText(sessionId)));
        return;
    }
    if (!m_appState) {
        qCDebug(lcSessionManager, "associateAgentSession: no app state");
        return;
    }
    if (!isAcceptableAgentSessionId(agentSessionId)) {
        qCWarning(lcSessionManager, "associateAgentSession: refused an agent session id that is not plain text");
        return;
    }
    const auto it = m_appState->sessions().constFind(sessionId);
    const bool hasSnapshot = it != m_appState->sessions().cend();
    // The values are copied out before updateSession below may change the sessions the iterator
    // points into.
    const std::optional<QString> current = hasSnapshot ? it->agentSessionId : std::nullopt;
    const bool isReady = hasSnapshot && it->isSessionReady;
    qCDebug(lcSessionManager, "associateAgentSession: sessionId=%s, currentAgentId=%s, isSessionReady=%d",
            qPrintable(upperUuidText(sessionId)), current ? qPrintable(*current) : "nil", isReady);
    // Both conditions must hold to skip the save: a known identifier on a session that is not
    // ready yet is saved again. Without a snapshot, current is empty and equals no identifier, so
    // the record is still updated.
    if (current == agentSessionId && isReady) {
        qCDebug(lcSessionManager, "associateAgentSession: not saved (agent id already known or session ready)");
        return;
    }
    if (hasSnapshot)
        m_appState->updateSession(sessionId, [&](SessionSnapshot& snapshot) { snapshot.agentSessionId = agentSessionId; });
    updateProviderSessionId(sessionId, agentSessionId);
    qCInfo(lcSessionManager, "Associated agentSessionId %s with session %s", qPrintable(agentSessionId),
           qPrintable(session->config().name));
}

// Writes the identifier into the saved record, so a later launch can pass it on to continue the
// conversation. A refused identifier leaves the earlier one in place, and a session without a
// saved record is left alone.
void SessionManager::updateProviderSessionId(const QUuid& sessionId, const QString& providerSessionId)
{
    if (!isAcceptableAgentSessionId(providerSessionId)) {
        qCWarning(lcSessionManager, "Refused to save an agent session id that is not plain text");
        return;
    }
    const auto saved = std::find_if(m_savedSessions.cbegin(), m_savedSessions.cend(),
                                    [&](const SessionConfig& config) { return config.id == sessionId; });
    if (saved == m_savedSessions.cend()) {
        qCDebug(lcSessionManager, "No config to update providerSessionId for: %s",
                qPrintable(upperUuidText(sessionId)));
        return;
    }
    // A copy is edited because the iterator points into the list that setSavedSessions replaces
    // below.
    SessionConfig updated = *saved;
    updated.providerSessionId = providerSessionId;
    m_store.saveSession(updated);
    setSavedSessions(m_store.loadSessions());
    qCDebug(lcSessionManager, "Updated providerSessionId for %s: %s", qPrintable(updated.name),
            qPrintable(providerSessionId));
}

} // namespace zelvio
