#include "sessions/zelvio_session.h"

#include "core/log_categories.h"
#include "core/protocols/agent_provider.h"
#include "core/protocols/tts_service_protocol.h"
#include "core/uuid_text.h"
#include "sessions/agent_command_config.h"
#include "sessions/tasks/task_store.h"
#include "terminal/outside_text.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace zelvio {

namespace {

// Stands in when no terminal could be made: it never runs, so a start is reported as failed.
class DetachedTerminalProvider final : public TerminalProvider {
public:
    QWidget* terminalView() const override { return nullptr; }
    bool isRunning() const override { return false; }
    TerminalProviderDelegate* delegate() const override { return m_delegate; }
    void setDelegate(TerminalProviderDelegate* delegate) override { m_delegate = delegate; }
    std::optional<QByteArray> serializeBuffer() const override { return std::nullopt; }
    void start(const QString&, const QStringList&, const std::optional<QMap<QString, QString>>&,
               const std::optional<QString>&) override { }
    void startShell(const std::optional<QString>&) override { }
    void write(const QByteArray&) override { }
    void sendInput(const QString&) override { }
    void resize(int, int) override { }
    void enableAutoFit() override { }
    void disableAutoFit() override { }
    void fit() override { }
    void sendInterrupt() override { }
    void stop() override { }
    void focus() override { }
    void scrollToBottom() override { }

private:
    TerminalProviderDelegate* m_delegate = nullptr;
};

// How much of the end of a typed text must show before its Return goes: enough not to be
// found by chance elsewhere on the screen.
constexpr qsizetype typedTailLength = 16;

// Agents show a long or many-line paste collapsed ("[Pasted text #1 +12 lines]",
// "[Pasted ~3 lines]") instead of its text.
const QString collapsedPasteMark = QStringLiteral("[Pasted");

const QString pasteStart = QStringLiteral("\x1b[200~");
const QString pasteEnd = QStringLiteral("\x1b[201~");

// Text without blanks and box-drawing characters: a line the program wrapped, or drew inside
// a frame, reads as it was typed.
QString compactText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || (c.unicode() >= 0x2500 && c.unicode() <= 0x257f))
            continue;
        result += c;
    }
    return result;
}

std::unique_ptr<TerminalProvider> makeTerminal(const ZelvioSession::TerminalFactory& factory)
{
    std::unique_ptr<TerminalProvider> terminal = factory ? factory() : nullptr;
    if (!terminal)
        return std::make_unique<DetachedTerminalProvider>();
    return terminal;
}

} // namespace

ZelvioSession::ZelvioSession(SessionConfig config, TerminalFactory terminalFactory, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_terminalFactory(std::move(terminalFactory))
    , m_terminal(makeTerminal(m_terminalFactory))
{
    m_terminal->setDelegate(this);
}

ZelvioSession::~ZelvioSession()
{
    m_terminal->setDelegate(nullptr);
    m_terminal->stop();
}

void ZelvioSession::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void ZelvioSession::setTokenUsage(const TokenUsage& usage)
{
    if (m_tokenUsage == usage)
        return;
    m_tokenUsage = usage;
    emit tokenUsageChanged();
}

void ZelvioSession::setApiPort(std::optional<qint64> port)
{
    if (m_apiPort == port)
        return;
    m_apiPort = port;
    emit apiPortChanged();
}

TaskStore* ZelvioSession::taskStore()
{
    if (!m_taskStore) {
        m_taskStore = new TaskStore(m_config.workingDirectoryPath(), m_config.id, this);
        connect(m_taskStore, &TaskStore::saveFailed, this, &ZelvioSession::tasksNotSaved);
    }
    return m_taskStore;
}

void ZelvioSession::setTtsService(TTSServiceProtocol* service)
{
    m_ttsService.reset(service);
}

std::optional<QString> ZelvioSession::speechLanguageCode() const
{
    if (!hasSpeechService())
        return std::nullopt;
    if (onGetSpeechLanguage)
        return onGetSpeechLanguage();
    return QStringLiteral("en");
}

std::unique_ptr<QSettings> ZelvioSession::openSettings() const
{
    if (m_settingsPath.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat);
}

void ZelvioSession::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    m_schedule(delay, this, std::move(work));
}

bool ZelvioSession::startTerminal(const LaunchSpec& spec, const char* what)
{
    m_isStopping = false;
    m_isKeyWaitGivenUp = false;
    m_terminal->start(spec.executable, spec.arguments, spec.environment, spec.workingDirectory);
    if (!m_terminal->isRunning()) {
        const QString reason = QStringLiteral("%1 could not be started in %2").arg(spec.executable, spec.workingDirectory);
        qCCritical(lcZelvioSession, "%s: %s", what, qPrintable(reason));
        setIsRunning(false);
        if (onStartFailed)
            onStartFailed(m_config.id, reason);
        return false;
    }
    setIsRunning(true);
    return true;
}

bool ZelvioSession::startAgent()
{
    const AgentCommandConfig command = AgentCommandConfig::forSession(*this);
    const quint64 start = ++m_startNumber;
    const std::optional<QString> shell = command.environmentShell();
    if (!shell) {
        startAgentWith(command.launchSpec(std::nullopt), start);
        return m_terminal->isRunning();
    }
    // A login profile may take seconds to run: the window goes on meanwhile. The session
    // counts as running from now on, so that it can be closed and take prompts while it starts.
    m_isStopping = false;
    setIsRunning(true);
    qCInfo(lcZelvioSession, "Reading the environment of the login shell %s", qPrintable(*shell));
    auto* reading = new QFutureWatcher<std::optional<EnvironmentMap>>(this);
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading, command, start] {
        reading->deleteLater();
        // A stop, or another start, came first.
        if (start != m_startNumber || m_isStopping)
            return;
        startAgentWith(command.launchSpec(reading->result()), start);
    });
    reading->setFuture(QtConcurrent::run([shell = *shell, base = command.environment.base] {
        return loginShellEnvironment(shell, base);
    }));
    return true;
}

void ZelvioSession::startAgentWith(const LaunchSpec& spec, quint64 start)
{
    if (start != m_startNumber || !startTerminal(spec, "Agent start failed"))
        return;
    qCInfo(lcZelvioSession, "Agent started with %s", qPrintable(displayName(terminalProviderType())));
}

bool ZelvioSession::startShell()
{
    SessionEnvironment environment;
    environment.sessionId = m_config.id;
    environment.hookToken = m_hookToken;
    const LaunchSpec spec = AgentCommandConfig::shellLaunchSpec(m_config.workingDirectory, environment);
    if (!startTerminal(spec, "Shell start failed"))
        return false;
    qCInfo(lcZelvioSession, "Shell started with %s", qPrintable(displayName(terminalProviderType())));
    return true;
}

void ZelvioSession::sendText(const QString& text)
{
    m_textsToType.push_back(text);
    typeNextText();
}

void ZelvioSession::typeNextText()
{
    if (m_typedText || m_textsToType.empty())
        return;
    const bool isPasteEnabled = m_terminal->isBracketedPasteEnabled();
    // Until the agent reads its keys itself, the terminal's line discipline takes them: the
    // text shows, but the Return ends a line the agent never sees as one. Its output says
    // when it is ready.
    // An agent that never shows it does (an older or another program) still gets the text
    // after the ceiling, as it is, rather than never.
    if (m_config.type == SessionType::Agent && !isPasteEnabled && !m_isKeyWaitGivenUp) {
        armKeyWaitCeiling();
        return;
    }
    // Keys typed into a permission menu would pick one of its entries.
    if (onIsWaitingPermission && onIsWaitingPermission(m_config.id))
        return;
    const QString typed = outsideTextForTerminal(m_textsToType.front(), isPasteEnabled);
    m_textsToType.pop_front();
    const QString shown = isPasteEnabled ? typed.sliced(pasteStart.size(), typed.size() - pasteStart.size() - pasteEnd.size())
                                         : typed;
    const QString screen = compactText(m_terminal->screenText());
    TypedText typedText;
    typedText.tail = compactText(shown).right(typedTailLength);
    typedText.tailsBefore = typedText.tail.isEmpty() ? 0 : screen.count(typedText.tail);
    typedText.pasteMarksBefore = screen.count(collapsedPasteMark);
    typedText.number = ++m_typedTextNumber;
    m_typedText = typedText;
    m_terminal->sendInput(typed);
    armTypingCeiling(typedText.number);
    // Text without anything to see has nothing to wait for.
    if (typedText.tail.isEmpty())
        queueTypingCheck();
}

void ZelvioSession::armKeyWaitCeiling()
{
    if (m_isKeyWaitArmed)
        return;
    m_isKeyWaitArmed = true;
    const quint64 start = m_startNumber;
    schedule(m_timings.typedTextCeiling, [this, start] {
        m_isKeyWaitArmed = false;
        if (start != m_startNumber || m_textsToType.empty() || m_terminal->isBracketedPasteEnabled())
            return;
        qCWarning(lcZelvioSession, "The agent of %s never showed that it reads its keys; typing the text as it is",
                  qPrintable(m_config.name));
        m_isKeyWaitGivenUp = true;
        typeNextText();
    });
}

void ZelvioSession::armTypingCeiling(quint64 number)
{
    schedule(m_timings.typedTextCeiling, [this, number] {
        if (!m_typedText || m_typedText->number != number)
            return;
        // Shown, and held only by a permission question: the Return goes once it is answered.
        if (hasTypedTextShown()) {
            armTypingCeiling(number);
            return;
        }
        qCWarning(lcZelvioSession, "Typed text did not show in the terminal of %s; Return not pressed",
                  qPrintable(m_config.name));
        m_typedText.reset();
        typeNextText();
    });
}

void ZelvioSession::permissionStateChanged()
{
    if (m_typedText || !m_textsToType.empty())
        queueTypingCheck();
}

void ZelvioSession::queueTypingCheck()
{
    if (m_isTypingCheckQueued)
        return;
    m_isTypingCheckQueued = true;
    // Once per pass of the event loop, however many pieces of output came.
    QTimer::singleShot(0, this, [this] {
        m_isTypingCheckQueued = false;
        checkTypedText();
    });
}

void ZelvioSession::checkTypedText()
{
    if (m_typedText) {
        if (!hasTypedTextShown())
            return;
        // On a permission menu the Return would approve.
        if (onIsWaitingPermission && onIsWaitingPermission(m_config.id))
            return;
        m_typedText.reset();
        m_terminal->sendInput(QStringLiteral("\r"));
    }
    typeNextText();
}

bool ZelvioSession::hasTypedTextShown() const
{
    if (m_typedText->tail.isEmpty())
        return true;
    const QString screen = compactText(m_terminal->screenText());
    return screen.count(m_typedText->tail) > m_typedText->tailsBefore
        || screen.count(collapsedPasteMark) > m_typedText->pasteMarksBefore;
}

void ZelvioSession::dropTyping()
{
    if (!m_textsToType.empty() || m_typedText)
        qCDebug(lcZelvioSession, "Dropped %zu text(s) waiting to be typed", m_textsToType.size() + (m_typedText ? 1 : 0));
    m_textsToType.clear();
    m_typedText.reset();
}

void ZelvioSession::sendMessage(const QString& text, bool isVoice)
{
    // "/clear" is a command of Claude Code's screen; an agent with a way of its own to start an
    // empty conversation must not get it as a prompt for its model.
    if (text == QLatin1StringView("/clear") && m_agentProvider && m_agentProvider->startNewConversation()) {
        qCInfo(lcZelvioSession, "New conversation started through the agent's interface");
        return;
    }
    auto* provider = dynamic_cast<TerminalAgentProvider*>(m_agentProvider.get());
    if (!provider || !provider->supportsDirectMessaging() || !provider->isReady()) {
        qCDebug(lcZelvioSession, "Sending through the terminal");
        sendText(text);
        return;
    }
    // The provider is kept alive until its answer, even when the session drops it meanwhile.
    provider->sendMessage(text, upperUuidText(m_config.id), isVoice,
                          [self = QPointer(this), keep = m_agentProvider, text, isVoice](Result<Ok, AgentError> result) {
                              if (result) {
                                  qCDebug(lcZelvioSession, "Message sent through the HTTP API (isVoice=%d)", isVoice);
                                  return;
                              }
                              qCCritical(lcZelvioSession, "Could not send through the API, falling back to the terminal: %s: %s",
                                         qPrintable(result.error().code), qPrintable(result.error().message));
                              if (self)
                                  self->sendText(text);
                          });
}

void ZelvioSession::stop()
{
    if (m_isStopping)
        return;
    m_isStopping = true;
    dropTyping();
    setShellSession(nullptr);
    m_terminal->sendInterrupt();
    m_terminal->sendInterrupt();
    schedule(m_timings.terminalStopDelay, [this] { m_terminal->stop(); });
    setIsRunning(false);
}

ZelvioSession* ZelvioSession::ensureShellSession()
{
    if (m_shellSession)
        return m_shellSession;
    SessionConfig shellConfig;
    shellConfig.id = QUuid::createUuid();
    shellConfig.name = m_config.name + QStringLiteral(" - Shell");
    shellConfig.workingDirectory = m_config.workingDirectory;
    shellConfig.type = SessionType::Shell;
    shellConfig.createdAt = TaskDate::now();

    auto* shell = new ZelvioSession(shellConfig, m_terminalFactory, this);
    shell->setHookToken(m_hookToken);
    shell->setSettingsPath(m_settingsPath);
    shell->setTimings(m_timings);
    shell->setScheduler(m_schedule);
    shell->setGitStatusProbe(m_gitStatusProbe);
    shell->terminalProvider()->onOutputData = [self = QPointer(this), id = m_config.id](const QByteArray& bytes) {
        if (self && self->onShellOutput)
            self->onShellOutput(id, bytes);
    };
    shell->startShell();
    QTimer::singleShot(0, shell, [shell] { shell->refreshGitStatus(); });
    setShellSession(shell);
    qCInfo(lcZelvioSession, "Shell created for session '%s' with %s", qPrintable(m_config.name),
           qPrintable(displayName(terminalProviderType())));
    return shell;
}

void ZelvioSession::setShellSession(ZelvioSession* session)
{
    if (m_shellSession == session)
        return;
    if (ZelvioSession* old = m_shellSession) {
        old->stop();
        // Its terminal stop is still due: the object goes once that has run.
        QTimer::singleShot(m_timings.terminalStopDelay * 2, old, [old] { old->deleteLater(); });
    }
    m_shellSession = session;
    emit shellSessionChanged();
}

void ZelvioSession::refreshGitStatus()
{
    if (!m_gitStatusProbe)
        return;
    // Probes overlap (session start, the panel's loads) and may end in any order: only the
    // latest one counts, so an older answer never overwrites a newer one.
    const quint64 generation = ++m_gitStatusGeneration;
    m_gitStatusProbe(m_config.workingDirectoryPath(), [self = QPointer(this), generation](std::optional<int> changedFiles) {
        if (!self || generation != self->m_gitStatusGeneration)
            return;
        const bool isRepository = changedFiles.has_value();
        if (self->m_isGitRepository != isRepository) {
            self->m_isGitRepository = isRepository;
            emit self->isGitRepositoryChanged();
        }
        if (changedFiles && self->m_gitChangesCount != *changedFiles) {
            self->m_gitChangesCount = *changedFiles;
            emit self->gitChangesCountChanged();
        }
    });
}

void ZelvioSession::terminalProcessDidExit(int exitCode)
{
    m_exitCode = exitCode;
    QTimer::singleShot(0, this, [this] { handleTerminalExit(); });
}

QString ZelvioSession::lastTerminalLines(int count) const
{
    const std::optional<QByteArray> buffer = m_terminal->serializeBuffer();
    if (!buffer)
        return {};
    QString text = QString::fromUtf8(*buffer);
    // Control sequences (CSI and OSC) and the remaining control characters carry no text.
    static const QRegularExpression sequences(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]|\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)|\\x1b[@-_]"));
    text.remove(sequences);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]"));
    text.remove(controls);
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
}

void ZelvioSession::handleTerminalExit()
{
    dropTyping();
    if (!m_isRunning)
        return;
    setIsRunning(false);
    if (onSessionClosed)
        onSessionClosed(m_config.id);
}

void ZelvioSession::terminalDidShowOutput()
{
    if (m_typedText || !m_textsToType.empty())
        queueTypingCheck();
    emit terminalOutputShown();
}

void ZelvioSession::terminalDidReceiveUserInput()
{
    QTimer::singleShot(0, this, [this] {
        if (onUserInput)
            onUserInput(m_config.id);
    });
}

} // namespace zelvio
