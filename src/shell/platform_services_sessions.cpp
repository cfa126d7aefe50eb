// The dispatcher's session callbacks and the answers typed into an agent's terminal.

#include "shell/platform_services.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"

#include <QMetaObject>
#include <QTimer>

#include <limits>
#include <memory>

namespace zelvio {

namespace {

const QString escapeKey = QString(QChar(27));
const QString returnKey = QString(QChar(13));
constexpr std::chrono::milliseconds allowAlwaysReturnDelay { 150 };
constexpr std::chrono::milliseconds agentReadyPollInterval { 100 };

ZelvioSession* findRunning(const SessionManager& manager, const QUuid& id)
{
    return manager.runningSession(id);
}

std::optional<SessionConfig> findSaved(const SessionManager& manager, const QUuid& id)
{
    for (const SessionConfig& config : manager.savedSessions()) {
        if (config.id == id)
            return config;
    }
    return std::nullopt;
}

// "shell", "claude_code" (or "agent") and "open_code": the session types a creation may ask
// for. Anything else is refused rather than guessed.
struct RequestedType {
    SessionType type;
    std::optional<AgentProviderType> provider;
};

std::optional<RequestedType> requestedType(const QString& text)
{
    if (text == QLatin1String("shell"))
        return RequestedType { SessionType::Shell, std::nullopt };
    if (text == QLatin1String("agent") || text == toString(AgentProviderType::ClaudeCode))
        return RequestedType { SessionType::Agent, AgentProviderType::ClaudeCode };
    if (text == toString(AgentProviderType::OpenCode))
        return RequestedType { SessionType::Agent, AgentProviderType::OpenCode };
    return std::nullopt;
}

} // namespace

void PlatformServices::setupDispatcherCallbacks()
{
    ActionDispatcher& dispatcher = *m_actionDispatcher;
    const QPointer<PlatformServices> self(this);

    dispatcher.onSendPrompt = [self](const QUuid& sessionId, const QString& text, bool isVoice) {
        if (!self) {
            qCDebug(lcMacServices, "onSendPrompt: session %s is not running", qPrintable(upperUuidText(sessionId)));
            return;
        }
        self->sendPrompt(sessionId, text, isVoice);
    };
    dispatcher.onCancelExecution = [self](const QUuid& sessionId) {
        ZelvioSession* session = self ? findRunning(*self->m_sessionManager, sessionId) : nullptr;
        if (!session) {
            qCDebug(lcMacServices, "onCancelExecution: session %s is not running", qPrintable(upperUuidText(sessionId)));
            return;
        }
        session->terminalProvider()->sendInput(escapeKey);
    };
    dispatcher.onSelectSession = [self](const QUuid& sessionId) {
        if (!self)
            return;
        const std::optional<SessionConfig> saved = findSaved(*self->m_sessionManager, sessionId);
        if (!saved || findRunning(*self->m_sessionManager, sessionId))
            return;
        self->m_sessionManager->launchSession(*saved, true);
    };
    dispatcher.onCloseSession = [self](const QUuid& sessionId) {
        if (!self)
            return;
        if (ZelvioSession* session = findRunning(*self->m_sessionManager, sessionId))
            self->m_sessionManager->stopSession(session);
    };
    dispatcher.onDeleteSession = [self](const QUuid& sessionId) {
        if (!self)
            return;
        if (const std::optional<SessionConfig> saved = findSaved(*self->m_sessionManager, sessionId))
            self->m_sessionManager->clearSession(*saved);
    };
    dispatcher.onCreateSession = [self](const QString& name, const QUrl& path, const QString& type) {
        if (self)
            self->createSession(name, path, type);
    };
    dispatcher.sessionLookup = [self](const QString& agentSessionId) -> std::optional<QUuid> {
        if (!self)
            return std::nullopt;
        if (ZelvioSession* session = self->m_sessionManager->runningSession(agentSessionId))
            return session->id();
        return std::nullopt;
    };
    dispatcher.onAssociateAgentSession = [self](const QUuid& sessionId, const QString& agentSessionId) {
        if (self)
            self->m_sessionManager->associateAgentSession(sessionId, agentSessionId);
    };
}

void PlatformServices::sendPrompt(const QUuid& sessionId, const QString& text, bool isVoice)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    if (!session) {
        qCDebug(lcMacServices, "onSendPrompt: session %s is not running", qPrintable(upperUuidText(sessionId)));
        return;
    }
    // A session that is still starting has an agent that cannot take the prompt yet: typed
    // now, the text would land in the shell before the agent reads its terminal. Wait for the
    // agent (bounded), then send.
    const std::shared_ptr<AgentProvider>& provider = session->agentProvider();
    if (!provider || provider->isReady()) {
        session->sendMessage(text, isVoice);
        return;
    }
    qCDebug(lcMacServices, "onSendPrompt: waiting for the agent of %s to be ready", qPrintable(upperUuidText(sessionId)));
    // The session owns the timer: a session that stops meanwhile drops the prompt with it.
    auto* poll = new QTimer(session);
    poll->setInterval(agentReadyPollInterval);
    const auto deadline = std::chrono::steady_clock::now() + m_config.promptReadyTimeout;
    connect(poll, &QTimer::timeout, session, [poll, session, text, isVoice, deadline] {
        const std::shared_ptr<AgentProvider>& agent = session->agentProvider();
        const bool ready = !agent || agent->isReady();
        if (!ready && std::chrono::steady_clock::now() < deadline)
            return;
        poll->deleteLater();
        poll->stop();
        if (!ready)
            qCWarning(lcMacServices, "onSendPrompt: the agent did not get ready in time; typing the prompt");
        if (session->isRunning())
            session->sendMessage(text, isVoice);
    });
    poll->start();
}

void PlatformServices::createSession(const QString& name, const QUrl& path, const QString& type)
{
    const std::optional<RequestedType> kind = requestedType(type);
    if (!kind) {
        qCWarning(lcMacServices, "onCreateSession: unknown session type \"%s\"", qPrintable(type));
        m_actionDispatcher->processEvent(AppEvent::error(QStringLiteral("Unknown session type: ") + type));
        return;
    }
    SessionConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.workingDirectory = path;
    config.type = kind->type;
    config.createdAt = TaskDate::now();
    config.agentProvider = kind->provider;
    m_sessionManager->createSession(config);
}

void PlatformServices::respondPermission(const QUuid& sessionId, bool granted, bool always)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    const QString idText = upperUuidText(sessionId);
    if (!session) {
        qCDebug(lcMacServices, "onRespondPermission: session %s not found", qPrintable(idText));
        return;
    }
    qCDebug(lcMacServices, "onRespondPermission: sessionId=%s, granted=%d, always=%d", qPrintable(idText), int(granted), int(always));
    // An agent with an interface of its own for permission answers takes them there.
    if (const std::shared_ptr<AgentProvider>& provider = session->agentProvider(); provider && provider->answerPermission(granted, always))
        return;
    const auto& sessions = m_appState->sessions();
    const auto snapshot = sessions.constFind(sessionId);
    const bool hasSnapshot = snapshot != sessions.constEnd();
    TerminalProvider* terminal = session->terminalProvider();
    if (!granted) {
        if (hasSnapshot && snapshot->pendingAskUserQuestion) {
            qCDebug(lcMacServices, "onRespondPermission: AskUserQuestion cancel -> Escape");
            terminal->sendInput(escapeKey);
            return;
        }
        terminal->sendInput(QStringLiteral("3"));
        return;
    }
    if (!always) {
        terminal->sendInput(QStringLiteral("1"));
        return;
    }
    const bool offersAllowAlways = hasSnapshot && snapshot->pendingPermissionAllowAlways;
    if (!offersAllowAlways && hasSnapshot) {
        // Without "allow always" the prompt's second choice is not an allow: allow once.
        terminal->sendInput(QStringLiteral("1"));
        return;
    }
    terminal->sendInput(QStringLiteral("2"));
    if (!offersAllowAlways)
        return;
    QTimer::singleShot(allowAlwaysReturnDelay, session, [session] {
        if (TerminalProvider* later = session->terminalProvider())
            later->sendInput(returnKey);
    });
}

void PlatformServices::answerAskUserQuestion(const QUuid& sessionId, qint64 optionIndex, bool isFirst)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    const QString idText = upperUuidText(sessionId);
    if (!session) {
        qCDebug(lcMacServices, "onAnswerAskUserQuestion: session %s not found", qPrintable(idText));
        return;
    }
    if (optionIndex < 0 || optionIndex == std::numeric_limits<qint64>::max()) {
        qCWarning(lcMacServices, "onAnswerAskUserQuestion: option index %lld out of range", static_cast<long long>(optionIndex));
        return;
    }
    const qint64 option = optionIndex + 1;
    qCDebug(lcMacServices, "onAnswerAskUserQuestion: sessionId=%s, option=%lld, isFirst=%d", qPrintable(idText),
            static_cast<long long>(option), int(isFirst));
    session->terminalProvider()->sendInput(QString::number(option));
}

} // namespace zelvio
