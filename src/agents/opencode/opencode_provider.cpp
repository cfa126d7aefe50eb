// Connection, prompts and stopping of the OpenCode provider; what the agent's events mean is
// in opencode_provider_events.cpp.

#include "agents/opencode/opencode_provider.h"

#include "agents/hooks/agent_hook_server.h"
#include "agents/opencode/opencode_diff_builder.h"
#include "agents/opencode/opencode_sse_event.h"
#include "agents/opencode/opencode_text_prefix.h"
#include "core/log_categories.h"
#include "core/main_thread.h"
#include "core/uuid_text.h"
#include "agents/opencode/opencode_history.h"
#include "l10n/l10n.h"
#include "l10n/locale_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QUrl>

namespace zelvio {

namespace {

// Posted to the application, not to the provider: the caller hears back even when the
// provider is dropped meanwhile.
void postToEventLoop(std::function<void()> work)
{
    if (work)
        postToMainThread(std::move(work));
}

void postSendResult(AgentProvider::SendCompletion completion, Result<Ok, AgentError> result)
{
    if (!completion)
        return;
    postToEventLoop([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

} // namespace

OpenCodeProvider::OpenCodeProvider(const QString& sessionId, OpenCodeProviderConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_sessionId(sessionId)
{
    m_messages.onStepUsage = [this](const OpenCodeMessageTracker::StepUsage& usage) {
        if (!m_isStopped && onUsageUpdate)
            onUsageUpdate(usage.input, usage.output, usage.cacheRead, usage.cacheWrite, 0, usage.model);
    };
}

OpenCodeProvider::~OpenCodeProvider() = default;

bool OpenCodeProvider::isReady() const
{
    return !m_isStopped && m_port && m_sseClient && m_isSessionReady && !m_hasLostEventStream;
}

bool OpenCodeProvider::isEventStreamConnected() const
{
    return m_sseClient && m_sseClient->isConnected();
}

bool OpenCodeProvider::setProviderSessionId(const QString& agentSessionId)
{
    if (!OpenCodeHTTPClient::isValidSessionId(agentSessionId)) {
        qCWarning(lcOpenCode) << "Refusing a malformed agent session id:" << agentSessionId.left(64);
        return false;
    }
    m_providerSessionId = agentSessionId;
    return true;
}

AgentDiffData OpenCodeProvider::buildDiff(const QString& filePath, const QString& oldText, const QString& newText,
                                          bool isNewFile)
{
    return buildOpenCodeDiff(filePath, oldText, newText, isNewFile);
}

// MARK: connecting

void OpenCodeProvider::connectToAgent(int port, const QString& workingDirectory, const QString& sessionName,
                                      std::function<void()> done)
{
    // A provider connects once; a second attempt would leave two clients on one stream.
    if (m_isStopped || m_httpClient || m_sseClient) {
        postToEventLoop(std::move(done));
        return;
    }
    m_connectDone = std::move(done);
    if (port < 1 || port > 65535) {
        qCCritical(lcOpenCode) << "Error waiting for the server: invalid port" << port;
        emitEvent(AppEvent::error(L10n::lookup(QStringLiteral("opencode_connection_failed"))));
        finishConnecting();
        return;
    }

    m_port = port;
    m_httpClient = new OpenCodeHTTPClient(m_config.host, port, m_config.http, this);
    waitForServer(port, workingDirectory, sessionName, 1);
}

void OpenCodeProvider::waitForServer(int port, const QString& workingDirectory, const QString& sessionName, int round)
{
    // A server that is still starting up may answer its first request only after a while, on
    // a loaded machine longer than one short probe: each round lets a probe wait twice as
    // long as the round before, up to the whole round.
    const auto probeTimeout = std::min(m_config.serverWaitTimeout, m_config.http.probeTimeout * (1 << std::min(round - 1, 8)));
    // The client is our child: when the provider goes, its calls go with it and these
    // completions never run.
    m_httpClient->waitForServer(m_config.serverWaitTimeout, m_config.serverWaitInterval,
                                [this, port, workingDirectory, sessionName, round](Result<Ok, OpenCodeHTTPError> waited) {
        if (m_isStopped)
            return;
        if (!waited) {
            // A loaded machine can take longer than any fixed wait to start the agent; it is
            // given up on only when its process ends, which stops this provider.
            qCWarning(lcOpenCode).noquote() << QStringLiteral("Still waiting for the server on port %1 (%2, round %3)")
                                                   .arg(port).arg(waited.error().description()).arg(round);
            setWaitingForServer(true);
            waitForServer(port, workingDirectory, sessionName, round + 1);
            return;
        }
        setWaitingForServer(false);
        fetchExistingSession([this, port, workingDirectory, sessionName] {
            if (m_isStopped)
                return;
            const QString directory = workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory;
            AgentSessionInfo info;
            info.id = m_sessionId;
            info.providerType = AgentProviderType::OpenCode;
            info.providerSessionId = m_providerSessionId;
            info.title = sessionName.isEmpty() ? QFileInfo(directory).fileName() : sessionName;
            info.workingDirectory = QUrl::fromLocalFile(directory);
            info.createdAt = QDateTime::currentDateTimeUtc();
            info.status = AgentSessionStatus::Idle;
            m_sessionInfo = info;
            startEventStream(port);
            qCInfo(lcOpenCode) << "Connected to the API on port" << port;
            finishConnecting();
        });
    }, probeTimeout);
}

void OpenCodeProvider::setWaitingForServer(bool waiting)
{
    if (m_isWaitingForServer == waiting)
        return;
    m_isWaitingForServer = waiting;
    if (onWaitingForServer)
        onWaitingForServer(waiting);
}

void OpenCodeProvider::fetchExistingSession(std::function<void()> next)
{
    if (!m_httpClient) {
        qCDebug(lcOpenCode) << "fetchExistingSession: no HTTP client";
        next();
        return;
    }
    m_httpClient->listSessions([this, next = std::move(next)](Result<QList<OpenCodeSessionResponse>, OpenCodeHTTPError> listed) {
        if (m_isStopped)
            return;
        if (!listed) {
            // The id will come from the events instead; a saved one is not trusted blindly
            // when the agent cannot even list its sessions.
            qCCritical(lcOpenCode).noquote() << "Could not check OpenCode:" << listed.error().description();
            next();
            return;
        }
        qCDebug(lcOpenCode) << "OpenCode available with" << listed.value().size() << "earlier sessions";
        if (!m_providerSessionId) {
            qCDebug(lcOpenCode) << "No saved session: one is made once the event stream runs";
            next();
            return;
        }
        qCInfo(lcOpenCode).noquote() << "Using the existing sessionId:" << *m_providerSessionId;
        // The conversation so far is shown before the session says it is back.
        loadHistory(*m_providerSessionId, [this, next] {
            const bool wasReady = isReady();
            m_isSessionReady = true;
            emitStartReport(*m_providerSessionId);
            notifyReadiness(wasReady);
            next();
        });
    });
}

void OpenCodeProvider::startEventStream(int port)
{
    const bool wasReady = isReady();
    m_sseClient = new OpenCodeSSEClient(m_config.host, port, m_config.events, this);
    // Both signals come from the event loop, one event at a time and in arrival order, so
    // each event is handled completely before the next.
    QObject::connect(m_sseClient, &OpenCodeSSEClient::eventReceived, this, &OpenCodeProvider::handleEvent);
    QObject::connect(m_sseClient, &OpenCodeSSEClient::failed, this, &OpenCodeProvider::handleEventStreamFailure);
    m_sseClient->start();
    notifyReadiness(wasReady);
}

void OpenCodeProvider::finishConnecting()
{
    postToEventLoop(std::exchange(m_connectDone, nullptr));
}

void OpenCodeProvider::handleEventStreamFailure(const QString& reason)
{
    if (m_isStopped)
        return;
    // Without the stream nothing tells us the agent's state any more. Saying so keeps the
    // session from posting prompts it could never follow: they go to the terminal instead.
    qCCritical(lcOpenCode).noquote() << "Event stream lost:" << reason;
    const bool wasReady = isReady();
    m_hasLostEventStream = true;
    m_isSessionReady = false;
    notifyReadiness(wasReady);
    emitEvent(AppEvent::error(L10n::lookup(QStringLiteral("opencode_connection_lost"))));
}

// MARK: prompts

void OpenCodeProvider::sendMessage(const QString& text, const QString& sessionId, bool isVoice,
                                   SendCompletion completion)
{
    if (sessionId != m_sessionId) {
        postSendResult(std::move(completion),
                       Failure(AgentError { QStringLiteral("SESSION_NOT_FOUND"), QStringLiteral("Session not found: ") + sessionId, {} }));
        return;
    }
    if (m_isStopped || !m_providerSessionId || !m_httpClient) {
        postSendResult(std::move(completion),
                       Failure(AgentError { QStringLiteral("PROVIDER_NOT_READY"), QStringLiteral("The provider is not ready"), {} }));
        return;
    }
    if (m_sessionInfo)
        m_sessionInfo->status = AgentSessionStatus::Processing;

    const QString system = isVoice ? AgentHookServer::voiceInstructions(LocaleHelper::languageName(m_preferredLanguage))
                                   : QString();
    // The agent's screen may show another conversation (or its empty home view after "/new"
    // there): the prompt would run where the user does not look. The screen is brought to the
    // conversation the chat shows first; a screen that cannot be moved does not hold it up.
    ++m_sendsInFlight;
    const QString target = *m_providerSessionId;
    QPointer<OpenCodeHTTPClient> client = m_httpClient;
    m_httpClient->showSessionOnScreen(target, [this, client, target, text, system, isVoice,
                                               completion = std::move(completion)](Result<Ok, OpenCodeHTTPError> shown) mutable {
        if (!shown)
            qCDebug(lcOpenCode).noquote() << "The agent's screen did not switch sessions:" << shown.error().description();
        postPrompt(client, target, text, system, isVoice, std::move(completion));
    });
}

// Runs from an answer of `client`, which is alive then: a client that stop() let go of is
// deleted only after the last prompt it carries.
void OpenCodeProvider::postPrompt(const QPointer<OpenCodeHTTPClient>& client, const QString& agentSessionId,
                                  const QString& text, const QString& system, bool isVoice, SendCompletion completion)
{
    if (!client) {
        --m_sendsInFlight;
        postSendResult(std::move(completion),
                       Failure(AgentError { QStringLiteral("PROVIDER_NOT_READY"), QStringLiteral("The provider is not ready"), {} }));
        return;
    }
    QPointer<OpenCodeHTTPClient> kept = client;
    client->sendMessage(agentSessionId, text, system,
                        [this, kept, text, isVoice, completion = std::move(completion)](Result<Ok, OpenCodeHTTPError> sent) {
        --m_sendsInFlight;
        // A client kept only for the answers of prompts sent before stop() goes with the last one.
        if (kept && kept != m_httpClient && m_sendsInFlight == 0)
            kept->deleteLater();

        Result<Ok, AgentError> result = Ok {};
        if (sent) {
            qCDebug(lcOpenCode).noquote() << QStringLiteral("Message sent (isVoice=%1): %2...")
                                                 .arg(isVoice ? QStringLiteral("true") : QStringLiteral("false"),
                                                      leadingCharacters(text, 50));
        } else if (sent.error().kind == OpenCodeHTTPError::Kind::deliveryUnknown) {
            // The whole request went out: the agent most likely has the prompt. Typing it into
            // the terminal as well could run it twice, so this counts as sent; the event
            // stream shows whether the agent took it.
            qCWarning(lcOpenCode).noquote() << "Message sent without an answer from the server:" << sent.error().description();
        } else {
            result = Failure(AgentError { QStringLiteral("REQUEST_FAILED"), sent.error().description(), {} });
        }
        if (completion)
            completion(result);
    });
}

// MARK: permissions

bool OpenCodeProvider::answerPermission(bool granted, bool always, const std::optional<QString>& requestId)
{
    if (m_pendingPermissions.isEmpty() || !m_httpClient) {
        qCWarning(lcOpenCode) << "A permission answer came with no request of the agent open";
        return true;
    }
    // Requests are told apart as the application knows them: by the tool call, else by the
    // agent's own request id.
    const auto answered = std::find_if(m_pendingPermissions.begin(), m_pendingPermissions.end(), [&](const OpenCodePermission& open) {
        return !requestId || open.callID.value_or(open.id) == *requestId;
    });
    if (answered == m_pendingPermissions.end()) {
        qCWarning(lcOpenCode).noquote() << "A permission answer for a request that is no longer open was dropped:" << *requestId;
        return true;
    }
    const OpenCodePermission request = *answered;
    m_pendingPermissions.erase(answered);
    m_answeredPermissions.insert(request.id);
    const QString reply = !granted ? QStringLiteral("reject") : always ? QStringLiteral("always") : QStringLiteral("once");
    qCInfo(lcOpenCode).noquote() << QStringLiteral("Answering permission %1 (%2): %3").arg(request.id, request.permission, reply);
    m_httpClient->replyToPermission(request.id, reply, [this, id = request.id](Result<Ok, OpenCodeHTTPError> replied) {
        if (replied || m_isStopped)
            return;
        qCCritical(lcOpenCode).noquote() << "The permission answer was not taken:" << replied.error().description();
        emitEvent(AppEvent::error(L10n::lookup(QStringLiteral("opencode_permission_reply_failed"))));
    });
    return true;
}

// MARK: conversations

bool OpenCodeProvider::startNewConversation()
{
    if (m_isStopped || !m_httpClient)
        return false;
    if (m_isCreatingSession)
        return true;
    m_isCreatingSession = true;
    m_httpClient->createSession([this](Result<OpenCodeSessionResponse, OpenCodeHTTPError> created) {
        m_isCreatingSession = false;
        if (m_isStopped)
            return;
        if (!created) {
            qCCritical(lcOpenCode).noquote() << "Could not start a new conversation:" << created.error().description();
            emitEvent(AppEvent::error(L10n::lookup(QStringLiteral("opencode_new_conversation_failed"))));
            return;
        }
        adoptSession(created.value().id, QStringLiteral("clear"), ChatStart::empty);
    });
    return true;
}

void OpenCodeProvider::createOwnSession()
{
    if (m_isStopped || m_isCreatingSession || m_providerSessionId || !m_httpClient)
        return;
    m_isCreatingSession = true;
    m_httpClient->createSession([this](Result<OpenCodeSessionResponse, OpenCodeHTTPError> created) {
        m_isCreatingSession = false;
        if (m_isStopped)
            return;
        const std::optional<QString> announced = std::exchange(m_announcedWhileCreating, std::nullopt);
        if (m_providerSessionId)
            return;
        if (!created) {
            // The agent's own screen still makes one with the first prompt typed there.
            qCWarning(lcOpenCode).noquote() << "Could not create the agent session:" << created.error().description();
            if (announced) {
                const bool wasReady = isReady();
                takeSessionId(*announced);
                notifyReadiness(wasReady);
            }
            return;
        }
        // The screen is left on its home view: moved now, it would drop what the user has
        // begun typing there, and a prompt typed there is followed anyway. The first prompt
        // sent from here brings this session onto it.
        adoptSession(created.value().id, QStringLiteral("startup"), ChatStart::keep, false);
    });
}

void OpenCodeProvider::adoptSession(const QString& agentSessionId, const QString& source, ChatStart chat, bool showOnScreen)
{
    if (!OpenCodeHTTPClient::isValidSessionId(agentSessionId)) {
        qCWarning(lcOpenCode) << "Ignoring a malformed agent session id:" << agentSessionId.left(64);
        return;
    }
    const bool wasReady = isReady();
    m_providerSessionId = agentSessionId;
    m_childSessionIds.clear();
    m_pendingPermissions.clear();
    m_reloadingSessionId.reset();
    m_isSessionReady = true;
    if (m_sessionInfo)
        m_sessionInfo->providerSessionId = agentSessionId;
    if (onProviderSessionIdUpdated)
        onProviderSessionIdUpdated(agentSessionId);
    if (m_isStopped)
        return;
    qCInfo(lcOpenCode).noquote() << QStringLiteral("Session ready with ID: %1 (%2)").arg(agentSessionId, source);
    // The conversation before has ended for the application as a cleared one of Claude Code
    // does: its chat goes, and the session, the voice and the phone start over with this one.
    if (chat != ChatStart::keep)
        emitEvent(AppEvent::agentSessionEnded(eventSessionUUID(), chat == ChatStart::empty ? source : QStringLiteral("other")));
    emitEvent(AppEvent::agentSessionStarted(eventSessionUUID(), AgentStartInfo { agentSessionId, source, std::nullopt, std::nullopt }));
    notifyReadiness(wasReady);
    if (chat == ChatStart::reload && m_httpClient) {
        m_reloadingSessionId = agentSessionId;
        loadHistory(agentSessionId, [this, agentSessionId] {
            if (m_reloadingSessionId == agentSessionId)
                m_reloadingSessionId.reset();
        });
    }
    if (!showOnScreen || !m_httpClient)
        return;
    // The agent's screen follows, so what the user types there goes to the same session.
    m_httpClient->showSessionOnScreen(agentSessionId, [](Result<Ok, OpenCodeHTTPError> shown) {
        if (!shown)
            qCDebug(lcOpenCode).noquote() << "The agent's screen did not switch sessions:" << shown.error().description();
    });
}

void OpenCodeProvider::loadHistory(const QString& agentSessionId, std::function<void()> next)
{
    m_httpClient->listMessages(agentSessionId, [this, agentSessionId, next = std::move(next)](Result<QJsonArray, OpenCodeHTTPError> listed) {
        if (m_isStopped)
            return;
        if (!listed) {
            qCWarning(lcOpenCode).noquote() << "Could not read the conversation so far:" << listed.error().description();
        } else if (m_providerSessionId != agentSessionId) {
            // The screen moved on meanwhile: this record is no longer the chat's.
            qCDebug(lcOpenCode).noquote() << "Dropped the record of a session no longer followed:" << agentSessionId;
        } else {
            const QList<AgentHistoryEntry> entries = openCodeHistoryEntries(listed.value());
            qCInfo(lcOpenCode) << "Conversation reloaded with" << entries.size() << "entries";
            emitEvent(AppEvent::sessionHistory(eventSessionUUID(), entries));
        }
        next();
    });
}

// MARK: stopping

void OpenCodeProvider::stop()
{
    if (m_isStopped)
        return;
    const bool wasReady = isReady();
    m_isStopped = true;
    m_isSessionReady = false;
    if (OpenCodeSSEClient* client = m_sseClient) {
        m_sseClient = nullptr;
        client->disconnect();
        client->deleteLater();
    }
    if (OpenCodeHTTPClient* client = m_httpClient) {
        m_httpClient = nullptr;
        // Prompts already on their way still get their answer; the client goes with the last.
        if (m_sendsInFlight == 0)
            client->deleteLater();
    }
    m_port.reset();
    m_pendingPermissions.clear();
    setWaitingForServer(false);
    finishEventStream();
    notifyReadiness(wasReady);
    qCInfo(lcOpenCode).noquote() << QStringLiteral("Session %1 closed").arg(m_sessionId);
    finishConnecting();
}

// MARK: reports

QUuid OpenCodeProvider::eventSessionUUID() const
{
    return uuidFromText(m_sessionId).value_or(QUuid::createUuid());
}

void OpenCodeProvider::emitEvent(AppEvent event)
{
    if (m_isStopped)
        return;
    reportEvent(std::move(event));
}

void OpenCodeProvider::notifyReadiness(bool wasReady)
{
    if (isReady() != wasReady)
        emit isReadyChanged();
}

QString OpenCodeProvider::rawEventText(const OpenCodeSSEEvent& event)
{
    QString text = QStringLiteral("sessionID: ") + event.sessionID().value_or(QStringLiteral("nil")) + QLatin1Char('\n');
    if (const auto part = event.part()) {
        const QByteArray json = QJsonDocument(*part).toJson(QJsonDocument::Indented).trimmed();
        text += QStringLiteral("part: ") + QString::fromUtf8(json) + QLatin1Char('\n');
    }
    if (const QJsonValue delta = event.properties.value(QLatin1StringView("delta")); delta.isString()) {
        const QString value = delta.toString();
        text += QStringLiteral("delta: ") + leadingCharacters(value, 200)
            + (isLongerThan(value, 200) ? QStringLiteral("...") : QString()) + QLatin1Char('\n');
    }
    if (const auto info = event.messageInfo())
        text += QStringLiteral("messageInfo: id=%1, role=%2\n").arg(info->id, info->role);
    if (const auto status = event.statusType())
        text += QStringLiteral("status: ") + *status + QLatin1Char('\n');
    return text;
}

} // namespace zelvio
