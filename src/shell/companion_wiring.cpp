/*
 * Joins the phone's side, the WebSocket server and the remote sync service, to the sessions, the
 * dispatcher and the voice services. install creates the object, sets the feeds that carry session
 * changes, terminal output and voice state out to the phone, and then registers it with the server
 * to receive the phone's requests. A request ends in a dispatcher action or event, a session
 * manager call, or data returned or sent back to the phone. Services may be absent, so the methods
 * test for them before use.
 */
#include "shell/companion_wiring.h"

#include "companion/remote_sync_service.h"
#include "companion/websocket_server.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/path_text.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_manager_protocol.h"
#include "core/protocols/voice_services_adapter.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "sessions/session_manager.h"
#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"

#include <QFile>
#include <QTimer>

namespace zelvio {

namespace {

const QString kShell = QStringLiteral("shell");

} // namespace

// The feeds are set before setRequests, so the first request finds the sync service already
// configured with the server. The object belongs to the given parent.
CompanionWiring* CompanionWiring::install(const Services& services, QObject* parent)
{
    auto* wiring = new CompanionWiring(services, parent);
    wiring->installFeeds();
    wiring->installVoiceCallbacks();
    if (wiring->m_webSocketServer)
        wiring->m_webSocketServer->setRequests(wiring);
    return wiring;
}

// The two voice services arrive as plain interface pointers, so their QObject side is kept as
// well. The cast gives null for a service that is not a QObject, and permissionResponse then skips
// that service.
CompanionWiring::CompanionWiring(const Services& services, QObject* parent)
    : QObject(parent)
    , m_dispatcher(services.dispatcher)
    , m_appState(services.appState)
    , m_sessionManager(services.sessionManager)
    , m_webSocketServer(services.webSocketServer)
    , m_remoteSync(services.remoteSync)
    , m_ttsService(services.ttsService)
    , m_voiceManager(services.voiceManager)
    , m_ttsObject(dynamic_cast<QObject*>(services.ttsService))
    , m_voiceManagerObject(dynamic_cast<QObject*>(services.voiceManager))
    , m_setPendingMessage(services.setPendingMessage)
    , m_setLastMessageFromVoice(services.setLastMessageFromVoice)
{
}

// The server can outlive this object and must not keep calling it.
CompanionWiring::~CompanionWiring()
{
    if (m_webSocketServer)
        m_webSocketServer->setRequests(nullptr);
}

void CompanionWiring::replyNotRunning()
{
    if (m_webSocketServer)
        m_webSocketServer->replyError(QStringLiteral("session_not_running"), QStringLiteral("La sesión no está en ejecución"));
}

ZelvioSession* CompanionWiring::runningSession(const QUuid& id) const
{
    return m_sessionManager ? m_sessionManager->runningSession(id) : nullptr;
}

// The slot "shell" means the session's attached shell, which must itself be running; other slot
// names give the session's own terminal. Null when the session is not running.
TerminalProvider* CompanionWiring::existingProvider(const QUuid& id, const QString& slot) const
{
    ZelvioSession* session = runningSession(id);
    if (!session)
        return nullptr;
    if (slot == kShell) {
        ZelvioSession* shell = session->shellSession();
        return shell && shell->isRunning() ? shell->terminalProvider() : nullptr;
    }
    return session->terminalProvider();
}

void CompanionWiring::installFeeds()
{
    WebSocketServer* server = m_webSocketServer;
    RemoteSyncService* sync = m_remoteSync;
    // Both ends are needed: with either one missing, the session callbacks below are not set
    // either.
    if (!server || !sync)
        return;
    QPointer<CompanionWiring> self = this;
    sync->configure(server);
    server->setAppState(m_appState);
    if (m_dispatcher)
        m_dispatcher->setRemoteSync(sync);
    // The dispatcher sends the active session's state after the connected event that
    // follows; with the cache cleared it goes out in full.
    connect(server, &WebSocketServer::connectionAuthenticated, this, [self] {
        if (self && self->m_remoteSync)
            self->m_remoteSync->forgetSentStates();
    });
    // These callbacks are assigned, not connected, so Qt does not remove them when this object is
    // destroyed. The guarded pointer turns a late call into a no-op.
    if (SessionManager* manager = m_sessionManager) {
        manager->onSessionRegistered = [self](const QUuid& id) {
            if (self && self->m_remoteSync)
                self->m_remoteSync->registerSession(id);
        };
        manager->onSessionUnregistered = [self](const QUuid& id) {
            if (self && self->m_remoteSync)
                self->m_remoteSync->unregisterSession(id);
        };
        manager->onTerminalOutput = [self](const QUuid& id, const QString& slot, const QByteArray& bytes) {
            if (self && self->m_remoteSync)
                self->m_remoteSync->sendTerminalOutput(id, slot, bytes);
        };
    }
}

void CompanionWiring::processEvent(const AppEvent& event)
{
    if (m_dispatcher)
        m_dispatcher->processEvent(event);
}

void CompanionWiring::dispatch(const AppAction& action)
{
    if (m_dispatcher)
        m_dispatcher->dispatch(action);
}

// Picks the target session, launching it first if it is saved but stopped, records where the
// prompt came from, and only then announces and sends it.
void CompanionWiring::remotePrompt(const QString& text, std::optional<QUuid> sessionId, bool isVoice, std::optional<QString> messageId)
{
    if (!m_sessionManager)
        return;
    SessionManager& manager = *m_sessionManager;
    // The phone's own message id is kept when it gave one, and the same id goes to the pending
    // message and the event. Otherwise a new one is made.
    const QString id = messageId.value_or(upperUuidText(QUuid::createUuid()));
    if (sessionId && !manager.runningSession(*sessionId)) {
        for (const SessionConfig& config : manager.savedSessions()) {
            if (config.id == *sessionId) {
                // The loop must end right after the launch, which may change the list being
                // walked.
                manager.launchSession(config, true);
                break;
            }
        }
    }
    std::optional<QUuid> target = sessionId;
    // Only a prompt without a session id falls back to the active session. A given id stays the
    // target even when no saved session has it.
    if (!target) {
        if (ZelvioSession* active = manager.activeSession())
            target = active->id();
    }
    // The prompt's origin belongs to the session it goes to, never to another one.
    if (m_setPendingMessage)
        m_setPendingMessage(text, id, isVoice, target);
    if (m_setLastMessageFromVoice && target)
        m_setLastMessageFromVoice(*target, isVoice);
    // The pending message above is set even without a target, but nothing is sent then.
    if (!target || !m_dispatcher)
        return;
    // The message is announced before the prompt is dispatched, so events caused by the prompt
    // come after it.
    m_dispatcher->processEvent(AppEvent::userMessage(text, *target, id, MessageSource::Ios, isVoice));
    m_dispatcher->dispatch(action::SendPrompt { *target, text, isVoice });
}

CompanionRequests::SessionList CompanionWiring::sessionList()
{
    SessionList list;
    if (!m_sessionManager)
        return list;
    const SessionManager& manager = *m_sessionManager;
    qint64 position = 0;
    for (const SessionConfig& config : manager.savedSessions()) {
        QVariantMap state;
        // A session the application state does not know gets an empty map, so the key is there for
        // each entry.
        if (m_appState)
            state = m_appState->sessionToDictionary(config.id).value_or(QVariantMap {});
        // sortOrder numbers the saved list from 0, so three sessions get 0, 1 and 2. A session
        // without a project carries an empty projectId rather than lacking the key.
        list.sessions.append(QVariantMap {
            { QStringLiteral("id"), upperUuidText(config.id) },
            { QStringLiteral("name"), config.name },
            { QStringLiteral("type"), toString(config.type) },
            { QStringLiteral("path"), tildePath(config.workingDirectoryPath()) },
            { QStringLiteral("isRunning"), manager.runningSession(config.id) != nullptr },
            { QStringLiteral("state"), state },
            { QStringLiteral("projectId"), config.projectId ? upperUuidText(*config.projectId) : QString() },
            { QStringLiteral("sortOrder"), position++ },
        });
    }
    for (const Project& project : manager.savedProjects()) {
        QVariantMap map {
            { QStringLiteral("id"), upperUuidText(project.id) },
            { QStringLiteral("name"), project.name },
            { QStringLiteral("color"), toString(project.color) },
            { QStringLiteral("icon"), toString(project.icon) },
        };
        if (project.customIconPath) {
            QFile icon(*project.customIconPath);
            // The image travels as base64 text inside the map. A file that cannot be opened just
            // leaves the key out, and the project is still listed.
            if (icon.open(QIODevice::ReadOnly))
                map.insert(QStringLiteral("custom_icon"), QString::fromLatin1(icon.readAll().toBase64()));
        }
        list.projects.append(map);
    }
    if (AppState* state = manager.appState())
        list.activeSessionId = state->activeSessionId();
    return list;
}

QList<QVariantMap> CompanionWiring::history(const QUuid& id)
{
    if (!m_appState)
        return {};
    return m_appState->exportMessagesAsHistory(id);
}

// An id that matches no saved session is ignored. A stopped session is launched first; its history
// is sent after that, and only when there is some.
void CompanionWiring::selectSession(const QUuid& id)
{
    if (!m_sessionManager)
        return;
    SessionManager& manager = *m_sessionManager;
    const auto& saved = manager.savedSessions();
    const auto config = std::find_if(saved.begin(), saved.end(), [&](const SessionConfig& c) { return c.id == id; });
    if (config == saved.end())
        return;
    qCDebug(lcPlatformServices).noquote() << "Selecting the session chosen on the phone:" << config->name;
    // config points into the saved list and is not used after the launch, which could change that
    // list.
    if (!manager.runningSession(id))
        manager.launchSession(*config, true);
    if (!m_appState || !m_remoteSync)
        return;
    const QList<QVariantMap> history = m_appState->exportMessagesAsHistory(id);
    if (history.isEmpty())
        return;
    m_remoteSync->sendSessionHistory(id, history);
    qCDebug(lcPlatformServices) << "Sent a history of" << history.size() << "messages";
}

void CompanionWiring::cancelExecution(std::optional<QUuid> id)
{
    // Unlike remotePrompt, a missing id does not fall back to the active session, so no other
    // session is cancelled by mistake.
    if (!id) {
        qCDebug(lcPlatformServices) << "Cancel from the phone without a session_id";
        return;
    }
    // The reply tells the phone that the session is not running but does not end the call: the
    // cancel is dispatched either way.
    if (m_sessionManager && !runningSession(*id))
        replyNotRunning();
    if (m_dispatcher)
        m_dispatcher->dispatch(action::CancelExecution { *id });
}

void CompanionWiring::permissionResponse(bool granted, bool always, std::optional<QUuid> id, std::optional<QString> toolUseId)
{
    // Speech and the wait for a spoken answer are stopped before the id is tested, so an answer
    // without a session id still ends both.
    if (m_ttsObject && m_ttsService)
        m_ttsService->stop();
    if (m_voiceManagerObject && m_voiceManager)
        m_voiceManager->stopWaitingPermission();
    if (!id) {
        qCCritical(lcPlatformServices) << "permissionResponse: no sessionId from iOS";
        return;
    }
    if (!m_dispatcher)
        return;
    // The phone names the request it showed, when it can; otherwise its answer is for
    // the request waiting as it arrives.
    const std::optional<QString> requestId
        = toolUseId && !toolUseId->isEmpty() ? toolUseId : m_dispatcher->state().sessions().value(*id).pendingPermissionRequestId;
    // An empty toolUseId counts as not given. The request id is then looked up in the session's
    // state, where value() gives a default state for an unknown session instead of adding one.
    m_dispatcher->dispatch(action::RespondPermission { *id, granted, always, requestId });
}

// Stops the running session but keeps its saved record; deleteSession is the one that clears by
// record.
void CompanionWiring::closeSession(const QUuid& id)
{
    if (!m_sessionManager)
        return;
    qCInfo(lcPlatformServices).noquote() << "Closing session:" << upperUuidText(id);
    if (ZelvioSession* session = runningSession(id))
        m_sessionManager->stopSession(session);
    else
        replyNotRunning();
}

void CompanionWiring::restartSession(const QUuid& id)
{
    if (!m_dispatcher)
        return;
    qCDebug(lcPlatformServices).noquote() << "Clearing session from the phone:" << upperUuidText(id);
    // As in cancelExecution, the error reply does not stop the dispatch that follows.
    if (!runningSession(id))
        replyNotRunning();
    m_dispatcher->dispatch(action::SendPrompt { id, QStringLiteral("/clear"), false });
}

void CompanionWiring::deleteSession(const QUuid& id)
{
    if (!m_sessionManager)
        return;
    qCDebug(lcPlatformServices).noquote() << "Deleting session:" << upperUuidText(id);
    for (const SessionConfig& config : m_sessionManager->savedSessions()) {
        if (config.id == id) {
            m_sessionManager->clearSession(config);
            // Clearing can change the saved list, so the loop must not go on after it.
            break;
        }
    }
    // Sent even when no record had the id, so the event does not prove that something was deleted.
    if (m_dispatcher)
        m_dispatcher->processEvent(AppEvent::sessionsUpdated());
}

void CompanionWiring::remoteVoiceActivated()
{
    if (m_dispatcher)
        m_dispatcher->dispatch(action::StopVoiceMode {});
}

// Voice mode is stopped through the adapter before the response is sent, so the phone hears the
// answer after the stop was asked for here. The response goes out even when there is no adapter.
void CompanionWiring::remoteHandoffRequest()
{
    if (m_dispatcher && m_dispatcher->voiceFSMAdapter())
        m_dispatcher->voiceFSMAdapter()->processAppAction(action::StopVoiceMode {});
    if (m_remoteSync)
        m_remoteSync->sendVoiceHandoffResponse();
}

// The phone's answer to a request sent through onHandoffRequest, passed on to the adapter that
// asked.
void CompanionWiring::remoteHandoffResponse()
{
    if (m_dispatcher && m_dispatcher->voiceFSMAdapter())
        m_dispatcher->voiceFSMAdapter()->handoffResponseReceived();
}

void CompanionWiring::installVoiceCallbacks()
{
    QPointer<CompanionWiring> self = this;
    // The adapter must already exist when install runs; one given to the dispatcher later gets no
    // callbacks from here.
    if (m_dispatcher && m_dispatcher->voiceFSMAdapter()) {
        VoiceServicesAdapter* adapter = m_dispatcher->voiceFSMAdapter();
        adapter->onVoiceActivated = [self] {
            if (self && self->m_remoteSync)
                self->m_remoteSync->sendVoiceActive();
        };
        // The result tells the adapter whether a request went out; it is false once this object or
        // the sync service is gone.
        adapter->onHandoffRequest = [self] {
            return self && self->m_remoteSync && self->m_remoteSync->sendVoiceHandoffRequest();
        };
    }
}

} // namespace zelvio
