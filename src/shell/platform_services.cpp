/*
 * Builds the application's long-lived services in dependency order and joins them with callbacks.
 * The constructor makes the state, dispatcher, hook server, hooks installer, agent detector and
 * session manager, then setupServices() wires them to each other and to the shared voice services.
 * A finished transcription comes back from the dispatcher to transcriptionReady(), which notes the
 * text, message id and voice flag in m_promptOrigin before the prompt goes out; the hook server
 * and session manager look those up through their own callbacks. Callbacks that need this object
 * hold it through a QPointer and give a neutral answer once it is gone. The destructor takes the
 * parts down in a fixed order.
 */
#include "shell/platform_services.h"

#include "git/git_diff_service.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include "agents/claude/claude_code_provider.h"
#include "agents/opencode/opencode_provider.h"
#include "chat/chat_event_handler.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "l10n/l10n.h"
#include "sessions/terminal/terminal_provider_factory.h"
#include "shell/bridge_action_handler.h"
#include "shell/escape_key_monitor.h"
#include "shell/shared_services.h"
#include "shell/speech_context_feeder.h"
#include "state/app_state.h"
#include "statemachines/voice_localization.h"
#include "state/cloud_settings_service.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "voice/output/feedback_sounds.h"
#include "voice/input/shared_asr_service.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

namespace zelvio {

namespace {

// The adapters are made later, when the dispatcher calls the factory, and they keep a pointer to
// the state passed in then. The lambda keeps `settings` as a bare pointer, so the settings service
// must live as long as the factory can be called. Null settings are allowed and leave the voice
// adapter without them.
ActionDispatcher::AdapterFactory stateMachineAdapters(CloudSettingsService* settings)
{
    ActionDispatcher::AdapterFactory factory;
    factory.makeVoiceAdapter = [settings](AppState& state) -> std::unique_ptr<VoiceServicesAdapter> {
        auto adapter = std::make_unique<VoiceConversationAdapter>(&state);
        if (settings)
            adapter->setCloudSettings(settings);
        return adapter;
    };
    factory.makeSessionAdapter = [](AppState& state) -> std::unique_ptr<SessionFSMAdapter> {
        return std::make_unique<SessionMachineAdapter>(&state);
    };
    return factory;
}

} // namespace

// `config` is moved into m_config before the body runs, so the body must read m_config and not the
// parameter. The state comes first because the dispatcher takes a reference to it, and
// setupServices() comes last because it dereferences the dispatcher, the hook server and the
// session manager.
PlatformServices::PlatformServices(SharedServices& shared, PlatformServicesConfig config, QObject* parent)
    : QObject(parent)
    , m_shared(shared)
    , m_config(std::move(config))
{
    m_appState = std::make_unique<AppState>();
    CloudSettingsService* settings = &m_shared.cloudSettings();
    m_actionDispatcher = std::make_unique<ActionDispatcher>(*m_appState, stateMachineAdapters(settings));
    // Done before setupServices(), which takes the voice manager, speech and sound objects out of
    // the shared services.
    m_shared.configure(m_appState.get());
    m_agentHookServer = std::make_unique<AgentHookServer>(m_config.hookServer);
    // The hook scripts find the socket beside themselves.
    ClaudeHooksInstallerConfig installerConfig = m_config.hooksInstaller;
    // Works on a copy, so m_config keeps its empty value, and a configured folder wins. Otherwise
    // a socket at /run/example/hook.sock gives the runtime folder /run/example.
    if (installerConfig.runtimeDir.isEmpty())
        installerConfig.runtimeDir = QFileInfo(m_agentHookServer->socketPath()).absolutePath();
    m_hooksInstaller = std::make_unique<ClaudeHooksInstaller>(installerConfig);
    m_agentDetector = std::make_unique<AgentDetector>(m_config.agentDetector);
    m_sessionManager = std::make_unique<SessionManager>(SessionStore(m_config.sessionSettingsPath), m_config.sessions);
    m_bridgeActions = std::make_unique<BridgeActionHandler>(m_sessionManager.get(), m_actionDispatcher.get());
    setupServices();
}

PlatformServices::~PlatformServices()
{
    // The monitor is a child of this object and is deleted only after this body ends. Taking it
    // off the application first keeps key presses away from it while the services come down. The
    // application object may already be gone, hence the check.
    if (m_keyboardMonitor && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_keyboardMonitor);
    // Sessions and their providers refer to the hook server and the dispatcher: they go first.
    m_sessionManager.reset();
    m_bridgeActions.reset();
    m_agentHookServer.reset();
    // The state is not reset here: it goes with the remaining members after this body, because the
    // dispatcher and its adapters still refer to it until this line.
    m_actionDispatcher.reset();
}

// Read from the dispatcher rather than from a pointer kept here, so this getter and the setter
// below cannot disagree.
RemoteSyncProtocol* PlatformServices::remoteSyncService() const
{
    return m_actionDispatcher->remoteSync();
}

void PlatformServices::setRemoteSyncService(RemoteSyncProtocol* sync)
{
    m_actionDispatcher->setRemoteSync(sync);
}

void PlatformServices::setupServices()
{
    // The companion server's links to the dispatcher, certificates and pairing, and the
    // companion-client callbacks, are set by the companion wiring.
    setupSessionManager();
    setupHookServer();
    setupDispatcherCallbacks();

    SharedServices& shared = m_shared;
    ActionDispatcher& dispatcher = *m_actionDispatcher;
    dispatcher.setTtsService(shared.ttsService());
    dispatcher.setVoiceManager(shared.voiceManager());
    dispatcher.setFeedbackSounds(shared.feedbackSounds());
    dispatcher.setChatEventHandler(shared.chatEventHandler());

    // Copied into the callbacks below. It reads null once this object is destroyed, so a late call
    // does nothing.
    const QPointer<PlatformServices> self(this);
    dispatcher.onTranscriptionReady = [self](const QString& text, bool fromVoice) {
        if (self)
            self->transcriptionReady(text, fromVoice);
    };
    dispatcher.onRespondPermission = [self](const QUuid& sessionId, bool granted, bool always) {
        if (self)
            self->respondPermission(sessionId, granted, always);
    };
    dispatcher.onAnswerAskUserQuestion = [self](const QUuid& sessionId, qint64 optionIndex, bool isFirst) {
        if (self)
            self->answerAskUserQuestion(sessionId, optionIndex, isFirst);
    };

    // A question of the agent's is answered with one of its options: they are heard for.
    shared.voiceManager()->permissionAnswerWords = [state = QPointer<AppState>(m_appState.get())](const QString& language) {
        // Worked out at the time of the call, so the words follow the question now pending in the
        // active session. With options "Keep" and "Replace" the labels are those two; with no
        // active session or no pending question the list stays empty and the hints rest on the
        // language alone.
        QStringList labels;
        const std::optional<QUuid> active = state ? state->activeSessionId() : std::nullopt;
        const std::optional<AskUserQuestionData> question = active ? state->sessions().value(*active).pendingAskUserQuestion : std::nullopt;
        // The index may stand past the last question: with one question and currentIndex 1, at()
        // would be out of range.
        if (question && question->currentIndex < question->questions.size()) {
            for (const AskUserQuestionOption& option : question->questions.at(question->currentIndex).options)
                labels.append(option.label);
        }
        return VoiceLocalization::answerHints(language, labels);
    };

    FeedbackSounds* tones = shared.feedbackSounds();
    tones->setVoiceManager(shared.voiceManager());
    tones->setTtsService(shared.ttsService());
    tones->setAppState(m_appState.get());

    // The same three services the dispatcher received above, handed over once more for the state
    // machines, after the feedback sounds have their own links.
    dispatcher.configureFSMServices(shared.voiceManager(), shared.ttsService(), shared.feedbackSounds());
    installKeyboardMonitor();

    // The feeder's callback may run long after this method, so it holds the recognition service
    // weakly and drops the names if that is gone.
    const QPointer<SharedASRService> recognition(shared.asrService());
    m_speechContext = std::make_unique<SpeechContextFeeder>(m_appState.get(), [recognition](const QStringList& names) {
        if (recognition)
            recognition->setContextWords(names);
    });
}

void PlatformServices::setupSessionManager()
{
    SessionManager& manager = *m_sessionManager;
    const QPointer<PlatformServices> self(this);
    // Events go to the dispatcher through a pointer of their own and not through `self`. The
    // destructor removes the session manager before the dispatcher, so events raised during that
    // step still arrive.
    const QPointer<ActionDispatcher> dispatcher(m_actionDispatcher.get());

    manager.onProcessEvent = [dispatcher](const AppEvent& event) {
        if (dispatcher)
            dispatcher->processEvent(event);
    };
    // The manager hears every processed event on the main queue, after processEvent returned.
    connect(m_actionDispatcher.get(), &ActionDispatcher::eventPublished, &manager, [manager = &manager](const AppEvent& event) {
        // The event is captured by value because the signal's reference does not outlast the call.
        // With the manager as context object, a call still queued when the manager is destroyed is
        // dropped.
        QTimer::singleShot(0, manager, [manager, event] { manager->handleDispatchedEvent(event); });
    });
    manager.onAgentOutput = [self](const QUuid& id) {
        if (self)
            self->agentShowedOutput(id);
    };
    manager.setupActivityListener();
    // Whether a session's folder is a repository and how many files changed, off the main thread.
    manager.gitStatusProbe = [](const QString& directory, std::function<void(std::optional<int>)> done) {
        // The watcher has no parent and deletes itself when finished. The signal is connected
        // before setFuture(), so even a probe that ends at once is reported.
        auto* watcher = new QFutureWatcher<std::optional<int>>();
        QObject::connect(watcher, &QFutureWatcher<std::optional<int>>::finished, watcher, [watcher, done = std::move(done)] {
            watcher->deleteLater();
            if (done)
                done(watcher->result());
        });
        watcher->setFuture(QtConcurrent::run([directory]() -> std::optional<int> {
            if (!GitDiffService::isGitRepository(directory))
                return std::nullopt;
            // Waits on the worker thread when the count is not ready yet. An empty result means
            // "not a repository" and differs from 0, a repository without changes.
            return GitDiffService::changedFilesCount(directory).result();
        }));
    };

    manager.setAppState(m_appState.get());
    manager.setTtsService(m_shared.ttsService());
    // setupHookServer() gives the hook server this same configured token; the two must stay equal.
    manager.setHookToken(m_config.hookToken);
    manager.onInstallHooks = [self](const QString& projectDir) {
        // Hooks an earlier version left would report every event twice; a folder we may not
        // change (a linked ".claude", a settings file that does not parse) keeps what it has.
        if (!self)
            return;
        // A failure is only logged. The callback returns nothing, so the session manager is not
        // told.
        if (const auto cleaned = self->m_hooksInstaller->cleanProject(projectDir); !cleaned)
            qCWarning(lcHooksInstaller).noquote() << QStringLiteral("Left the project's agent files as they are: %1").arg(cleaned.error());
    };
    manager.onTasksNotSaved = [self](const QString& projectDir, const QString& reason) {
        // The folder is part of the key, so two projects each get their own notice, while a second
        // failure in the same folder stays quiet even when its reason differs.
        if (self)
            self->tellUserOnce(QStringLiteral("tasks:") + projectDir, L10n::tasksNotSaved(projectDir, reason));
    };
    manager.onInstallAgentFiles = [self](const QString& projectDir, const QString& sessionId) -> AgentSessionFiles {
        if (!self)
            return {};
        // Without its private folder the agent runs bare: no file outside it is ever handed
        // over, and the user learns why the agent's events stay away.
        const auto installed = self->m_hooksInstaller->installSessionFiles(sessionId);
        if (!installed) {
            // This key carries no folder, unlike the one for tasks: after the first failure, later
            // ones in other projects raise no further notice.
            self->tellUserOnce(QStringLiteral("private-files"), L10n::hooksNotInstalled(projectDir, installed.error()));
            return {};
        }
        return AgentSessionFiles { installed->settingsPath, installed->mcpConfigPath };
    };
    manager.onOpenCodeMCPServer = [self](const QString& sessionId) -> std::optional<QJsonObject> {
        // Looked up on each call, so a bridge program that appears or vanishes later is taken into
        // account. Without it no server entry is offered.
        if (!self || !QFileInfo::exists(self->m_hooksInstaller->bridgePath()))
            return std::nullopt;
        return QJsonObject {
            { QStringLiteral("type"), QStringLiteral("local") },
            { QStringLiteral("command"), QJsonArray { self->m_hooksInstaller->bridgePath() } },
            { QStringLiteral("environment"),
              QJsonObject {
                  { QStringLiteral("ZELVIO_SESSION_ID"), sessionId },
              } },
            { QStringLiteral("enabled"), true },
        };
    };
    manager.onFindAgentExecutable = [self](AgentProviderType type) -> std::optional<QString> {
        return self ? self->m_agentDetector->executablePath(type) : std::nullopt;
    };
    manager.providerFactory = [self](const AgentProviderRequest& request) -> std::shared_ptr<AgentProvider> {
        if (!self)
            return nullptr;
        // OpenCode is the one type tested for; any other value gets the Claude provider below. An
        // OpenCode provider is only created here and is connected later through onConnectOpenCode.
        if (request.type == AgentProviderType::OpenCode) {
            auto provider = std::make_shared<OpenCodeProvider>(request.sessionId);
            provider->setPreferredLanguage(request.preferredLanguage);
            return provider;
        }
        return std::make_shared<ClaudeCodeProvider>(request.sessionId, request.workingDirectory,
                                                    self->m_agentHookServer.get());
    };
    manager.onConnectOpenCode = [](AgentProvider& provider, const OpenCodeConnection& connection) {
        auto* openCode = dynamic_cast<OpenCodeProvider*>(&provider);
        if (!openCode) {
            // A provider of another kind has nothing to connect, but `done` is still called so
            // that the caller can go on.
            if (connection.done)
                connection.done();
            return;
        }
        // The session id and the waiting callback are set before connectToAgent(), so they are in
        // place when the connection starts. Without an id the provider keeps what it has.
        if (connection.providerSessionId)
            openCode->setProviderSessionId(*connection.providerSessionId);
        openCode->onWaitingForServer = connection.waitingForServer;
        openCode->connectToAgent(int(connection.port), connection.workingDirectory, connection.name, connection.done);
    };
    manager.onSetLastMessageFromVoice = [self](const QUuid& sessionId, bool fromVoice) {
        if (self)
            self->setLastMessageFromVoice(sessionId, fromVoice);
    };
    manager.onGetPendingMessageId = [self](const QString& text) -> std::optional<QString> {
        // The prompt's text is the key: it leads back to the message id stored by
        // transcriptionReady(). The hook server's callback asks the same record.
        return self ? self->m_promptOrigin.takePendingMessageId(text) : std::nullopt;
    };
    manager.onIsTypingPermissionAnswer = [self](const QUuid& sessionId) { return self && self->isAnsweringMenu(sessionId); };
    manager.onGetSpeechLanguage = [self]() -> QString {
        return self ? self->selectedLanguage() : QStringLiteral("en");
    };
    manager.terminalFactory = m_config.terminalFactory ? m_config.terminalFactory
                                                       : ZelvioSession::TerminalFactory(&TerminalProviderFactory::createFromSettings);
    // The companion link's session and terminal callbacks are set by the companion wiring.
}

void PlatformServices::setupHookServer()
{
    AgentHookServer& server = *m_agentHookServer;
    server.setToken(m_config.hookToken);
    const QPointer<PlatformServices> self(this);
    // The server is only wired here, not started, so a later failure to start already has a way to
    // the user.
    connect(&server, &AgentHookServer::startFailed, this, [self](const QString& reason) {
        if (self)
            self->tellUserOnce(QStringLiteral("hook-server"), L10n::hookServerFailed(reason));
    });
    server.isVoiceModeActive = [self](const QString& zelvioSessionId) {
        return self && self->m_promptOrigin.isLastMessageFromVoice(zelvioSessionId);
    };
    server.onResetVoiceModeFlag = [self](const QString& zelvioSessionId) {
        if (self)
            self->m_promptOrigin.resetVoiceFlag(zelvioSessionId);
    };
    server.onGetSelectedLanguage = [self]() -> QString {
        return self ? self->selectedLanguage() : QStringLiteral("en");
    };
    server.onGetPendingMessageId = [self](const QString& prompt) -> std::optional<QString> {
        return self ? self->m_promptOrigin.takePendingMessageId(prompt) : std::nullopt;
    };
    server.onMCPAction = [self](const QJsonObject& request, const AgentHookServer::MCPReply& reply) {
        // The server calls this on the main thread; most answers go back at once.
        if (!self) {
            // Answers with an error instead of staying silent, since the requester is waiting for
            // a reply.
            reply(QJsonObject { { QStringLiteral("error"), QStringLiteral("services unavailable") } });
            return;
        }
        self->handleMCPAction(request, reply);
    };
}

void PlatformServices::tellUserOnce(const QString& key, const QString& text)
{
    if (m_toldUser.contains(key))
        return;
    // Recorded before the notice goes out, so the same key raised again from inside onUserNotice
    // stops at the check above. A notice counts as told even without a handler, so onUserNotice
    // must be set before the first one is raised.
    m_toldUser.insert(key);
    if (onUserNotice)
        onUserNotice(text);
}

void PlatformServices::installKeyboardMonitor()
{
    // Without an application object the monitor exists but filters nothing; the destructor makes
    // the same check before removing it.
    m_keyboardMonitor = new EscapeKeyMonitor(m_actionDispatcher.get(), this);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(m_keyboardMonitor);
}

QString PlatformServices::selectedLanguage() const
{
    // Asked anew each time, so a changed setting applies from the next call. A stored choice wins
    // over the system's language.
    if (const std::optional<QString> chosen = m_shared.cloudSettings().ttsLanguage())
        return *chosen;
    return SharedTTSService::defaultSystemLanguageCode();
}

void PlatformServices::handleMCPAction(const QJsonObject& request, std::function<void(const QJsonObject&)> reply)
{
    m_bridgeActions->handle(request, std::move(reply));
}

void PlatformServices::setLastMessageFromVoice(const QUuid& sessionId, bool fromVoice)
{
    m_promptOrigin.setLastMessageFromVoice(sessionId, fromVoice);
}

void PlatformServices::setPendingMessage(const std::optional<PromptOrigin::PendingMessage>& message, bool fromVoice,
                                         const std::optional<QUuid>& sessionId)
{
    m_promptOrigin.setPendingMessage(message, fromVoice, sessionId);
}

void PlatformServices::transcriptionReady(const QString& text, bool fromVoice)
{
    const std::optional<QUuid> activeId = m_appState->activeSessionId();
    // Null both when no session is active and when the active one is not running; the two cases
    // are treated alike below.
    ZelvioSession* session = activeId ? m_sessionManager->runningSession(*activeId) : nullptr;
    if (session)
        setLastMessageFromVoice(session->id(), fromVoice);
    const QString messageId = upperUuidText(QUuid::createUuid());
    // Stored before the prompt is sent, because the agent's report of that prompt is matched
    // against this record. It is stored even without a running session, then with no session id.
    setPendingMessage(PromptOrigin::PendingMessage { text, messageId }, fromVoice,
                      session ? std::optional(session->id()) : std::nullopt);
    if (!session)
        return;
    // Copied out so that nothing after this line touches the session pointer, whatever handling
    // the event does to the session.
    const QUuid sessionId = session->id();
    // Carries the same message id as the pending record, so the prompt reported back can be tied
    // to this message. For "run the tests" spoken into a running session, the voice flag is set,
    // the text is stored with a new id, this event announces the message, and SendPrompt then
    // passes the text on.
    m_actionDispatcher->processEvent(AppEvent::userMessage(text, sessionId, messageId, MessageSource::Desktop, fromVoice));
    m_actionDispatcher->dispatch(action::SendPrompt { sessionId, text, fromVoice });
}

} // namespace zelvio
