// The dispatcher's session callbacks and the answers typed into an agent's terminal.

#include "shell/platform_services.h"

#include "agents/claude/claude_permission_menu.h"
#include "agents/claude/claude_retry_notice.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <limits>
#include <memory>

namespace zelvio {

namespace {

const QString escapeKey = QString(QChar(27));
constexpr std::chrono::milliseconds agentReadyPollInterval { 100 };
constexpr std::chrono::milliseconds menuPollInterval { 50 };
// Claude Code ignores keys for a moment after it draws a menu (so that typing meant for the
// prompt never answers it): an answer waits until the menu has stayed the same this long.
constexpr qint64 menuSettleMs = 400;
// With no menu to read, the answer is typed after this.
constexpr qint64 menuCeilingMs = 2000;

// The answers typed into one session's terminal, in the order they were given. Each waits for
// a menu that has settled and that is not the one the previous answer went to (the agent may
// not have redrawn yet); with no menu to read it is typed after a ceiling. Lives as a child of
// the session, so it ends with it.
class MenuAnswerQueue : public QObject {
public:
    using KeysFor = std::function<QString(const QByteArray& screen)>;

    static MenuAnswerQueue* of(ZelvioSession* session)
    {
        if (MenuAnswerQueue* queue = existing(session))
            return queue;
        return new MenuAnswerQueue(session);
    }

    static MenuAnswerQueue* existing(const ZelvioSession* session)
    {
        // Found by name: the class has no meta-object of its own to be cast to.
        return static_cast<MenuAnswerQueue*>(
            session->findChild<QObject*>(QLatin1String(objectNameText), Qt::FindDirectChildrenOnly));
    }

    // An answer waits for its menu, or the next one is due.
    bool isBusy() const { return m_timer.isActive(); }

    void enqueue(KeysFor keysFor)
    {
        m_pending.append(std::move(keysFor));
        if (!m_timer.isActive())
            begin();
    }

private:
    static constexpr const char* objectNameText = "zelvioMenuAnswerQueue";

    explicit MenuAnswerQueue(ZelvioSession* session)
        : QObject(session)
        , m_session(session)
    {
        setObjectName(QLatin1String(objectNameText));
        m_timer.setInterval(menuPollInterval);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    }

    void begin()
    {
        m_signature.clear();
        m_stable.invalidate();
        m_waited.start();
        m_timer.start();
    }

    void poll()
    {
        TerminalProvider* terminal = m_session->terminalProvider();
        // The visible screen only: cheap every poll, and a menu left in the scroll-back is never read.
        const QByteArray screen = terminal ? terminal->screenText().toUtf8() : QByteArray();
        const QString signature = ClaudePermissionMenu::signature(screen);
        if (signature != m_signature || !m_stable.isValid()) {
            m_signature = signature;
            m_stable.start();
        }
        const bool answeredAlready = !signature.isEmpty() && signature == m_answered && m_answeredAt.isValid()
            && m_answeredAt.elapsed() < menuCeilingMs;
        const bool settled = !signature.isEmpty() && !answeredAlready && m_stable.elapsed() >= menuSettleMs;
        if (!settled && m_waited.elapsed() < menuCeilingMs)
            return;
        m_timer.stop();
        const KeysFor keysFor = m_pending.takeFirst();
        if (terminal) {
            if (const QString keys = keysFor(screen); !keys.isEmpty())
                terminal->sendInput(keys);
        }
        m_answered = signature;
        m_answeredAt.start();
        if (!m_pending.isEmpty())
            begin();
    }

    ZelvioSession* m_session;
    QList<KeysFor> m_pending;
    QTimer m_timer;
    QString m_signature;
    QElapsedTimer m_stable;
    QElapsedTimer m_waited;
    QString m_answered;
    QElapsedTimer m_answeredAt;
};

void typeWhenMenuSettles(ZelvioSession* session, MenuAnswerQueue::KeysFor keysFor)
{
    MenuAnswerQueue::of(session)->enqueue(std::move(keysFor));
}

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
            qCDebug(lcPlatformServices, "onSendPrompt: session %s is not running", qPrintable(upperUuidText(sessionId)));
            return;
        }
        self->sendPrompt(sessionId, text, isVoice);
    };
    dispatcher.onCancelExecution = [self](const QUuid& sessionId) {
        ZelvioSession* session = self ? findRunning(*self->m_sessionManager, sessionId) : nullptr;
        if (!session) {
            qCDebug(lcPlatformServices, "onCancelExecution: session %s is not running", qPrintable(upperUuidText(sessionId)));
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

bool PlatformServices::isAnsweringMenu(const QUuid& sessionId) const
{
    const ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    const MenuAnswerQueue* queue = session ? MenuAnswerQueue::existing(session) : nullptr;
    return queue && queue->isBusy();
}

void PlatformServices::sendPrompt(const QUuid& sessionId, const QString& text, bool isVoice)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    if (!session) {
        qCDebug(lcPlatformServices, "onSendPrompt: session %s is not running", qPrintable(upperUuidText(sessionId)));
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
    qCDebug(lcPlatformServices, "onSendPrompt: waiting for the agent of %s to be ready", qPrintable(upperUuidText(sessionId)));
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
            qCWarning(lcPlatformServices, "onSendPrompt: the agent did not get ready in time; typing the prompt");
        if (session->isRunning())
            session->sendMessage(text, isVoice);
    });
    poll->start();
}

void PlatformServices::createSession(const QString& name, const QUrl& path, const QString& type)
{
    const std::optional<RequestedType> kind = requestedType(type);
    if (!kind) {
        qCWarning(lcPlatformServices, "onCreateSession: unknown session type \"%s\"", qPrintable(type));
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
        qCDebug(lcPlatformServices, "onRespondPermission: session %s not found", qPrintable(idText));
        return;
    }
    qCDebug(lcPlatformServices, "onRespondPermission: sessionId=%s, granted=%d, always=%d", qPrintable(idText), int(granted), int(always));
    // An agent with an interface of its own for permission answers takes them there.
    const auto& sessions = m_appState->sessions();
    const auto snapshot = sessions.constFind(sessionId);
    const bool hasSnapshot = snapshot != sessions.constEnd();
    const std::optional<QString> requestId = hasSnapshot ? snapshot->pendingPermissionRequestId : std::nullopt;
    if (const std::shared_ptr<AgentProvider>& provider = session->agentProvider();
        provider && provider->answerPermission(granted, always, requestId))
        return;
    const bool questionOpen = hasSnapshot && snapshot->pendingAskUserQuestion;
    if (!granted) {
        if (questionOpen)
            qCDebug(lcPlatformServices, "onRespondPermission: AskUserQuestion cancel -> Escape");
        // Escape rejects in every version: the tool never runs and the mode never changes.
        typeWhenMenuSettles(session, [](const QByteArray&) { return escapeKey; });
        return;
    }
    if (questionOpen) {
        // The answers themselves closed the question; a set of several ends on a review
        // whose "Submit answers" entry sends them.
        typeWhenMenuSettles(session, [](const QByteArray& screen) {
            const std::optional<int> submit = ClaudePermissionMenu::submitEntry(screen);
            return submit ? QString::number(*submit) : QString();
        });
        return;
    }
    const auto answer = always ? ClaudePermissionMenu::Answer::AllowAlways : ClaudePermissionMenu::Answer::AllowOnce;
    typeWhenMenuSettles(session, [answer](const QByteArray& screen) { return ClaudePermissionMenu::keys(screen, answer); });
}

void PlatformServices::agentShowedOutput(const QUuid& sessionId)
{
    if (m_screensToRead.contains(sessionId))
        return;
    m_screensToRead.insert(sessionId);
    QTimer::singleShot(0, this, [this, sessionId] {
        m_screensToRead.remove(sessionId);
        readRetryNotice(sessionId);
    });
}

void PlatformServices::readRetryNotice(const QUuid& sessionId)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    const std::shared_ptr<AgentProvider> provider = session ? session->agentProvider() : nullptr;
    const bool isWorking = m_appState->sessions().value(sessionId).isProcessing;
    if (!provider || provider->providerType() != AgentProviderType::ClaudeCode || !isWorking || !session->terminalProvider()) {
        m_retryNotices.remove(sessionId);
        return;
    }
    const std::optional<QString> notice = ClaudeRetryNotice::read(session->terminalProvider()->screenText());
    if (!notice) {
        m_retryNotices.remove(sessionId);
        return;
    }
    if (m_retryNotices.value(sessionId) == *notice)
        return;
    m_retryNotices.insert(sessionId, *notice);
    qCDebug(lcPlatformServices, "The agent of %s retries a failed model request", qPrintable(upperUuidText(sessionId)));
    m_actionDispatcher->processEvent(AppEvent { sessionId, event::Status { *notice } });
}

void PlatformServices::answerAskUserQuestion(const QUuid& sessionId, qint64 optionIndex, bool isFirst)
{
    ZelvioSession* session = findRunning(*m_sessionManager, sessionId);
    const QString idText = upperUuidText(sessionId);
    if (!session) {
        qCDebug(lcPlatformServices, "onAnswerAskUserQuestion: session %s not found", qPrintable(idText));
        return;
    }
    if (optionIndex < 0 || optionIndex == std::numeric_limits<qint64>::max()) {
        qCWarning(lcPlatformServices, "onAnswerAskUserQuestion: option index %lld out of range", static_cast<long long>(optionIndex));
        return;
    }
    const qint64 option = optionIndex + 1;
    qCDebug(lcPlatformServices, "onAnswerAskUserQuestion: sessionId=%s, option=%lld, isFirst=%d", qPrintable(idText),
            static_cast<long long>(option), int(isFirst));
    typeWhenMenuSettles(session, [option](const QByteArray&) { return QString::number(option); });
}

} // namespace zelvio
