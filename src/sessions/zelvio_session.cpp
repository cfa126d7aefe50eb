/*
 * Runs one program in a terminal it owns and turns the terminal's delegate calls into state,
 * signals and callbacks. Starts end in startTerminal, which judges success by the terminal's
 * isRunning; an agent may first have its login shell's environment read on a worker thread.
 * Prompts go to the agent provider when it can take them directly, else through m_typing into the
 * terminal. m_startNumber and m_isStopping decide whether a late environment still counts, and
 * m_isRunning whether a program's end is reported to the owner.
 */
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
    // Having no buffer makes lastTerminalLines return an empty text.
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

// An empty factory and one that returns null both end in the detached terminal. So m_terminal is
// never null, and the session uses it without checks.
std::unique_ptr<TerminalProvider> makeTerminal(const ZelvioSession::TerminalFactory& factory)
{
    std::unique_ptr<TerminalProvider> terminal = factory ? factory() : nullptr;
    if (!terminal)
        return std::make_unique<DetachedTerminalProvider>();
    return terminal;
}

} // namespace

// The declaration order of the members matters: m_terminal is made from m_terminalFactory, and
// m_typing takes a reference to *m_terminal. The factory is kept because ensureShellSession makes
// the companion's terminal with it too.
ZelvioSession::ZelvioSession(SessionConfig config, TerminalFactory terminalFactory, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_terminalFactory(std::move(terminalFactory))
    , m_terminal(makeTerminal(m_terminalFactory))
    , m_typing(*m_terminal)
{
    m_terminal->setDelegate(this);
    m_typing.setName(m_config.name);
    m_typing.setCeiling(m_timings.typedTextCeiling);
    m_typing.setWaitsForKeyReading(m_config.type == SessionType::Agent);
    // Without an onIsWaitingPermission callback the session counts as not waiting, so typed text
    // is not held back for an answer.
    m_typing.isWaitingPermission = [this] { return onIsWaitingPermission && onIsWaitingPermission(m_config.id); };
}

ZelvioSession::~ZelvioSession()
{
    // The delegate goes first, so that stopping the terminal cannot call back into a session that
    // is being destroyed.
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
        // The store is a child of the session and is destroyed with it.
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
    // A speech service without a language callback falls back to English.
    return QStringLiteral("en");
}

std::unique_ptr<QSettings> ZelvioSession::openSettings() const
{
    if (m_settingsPath.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat);
}

void ZelvioSession::setTimings(const ZelvioSessionTimings& timings)
{
    m_timings = timings;
    // m_typing holds its own ceiling, so it must be told of the change. The stop delay needs no
    // such step, as it is read from m_timings at each stop.
    m_typing.setCeiling(timings.typedTextCeiling);
}

void ZelvioSession::setScheduler(ScheduleFunction scheduler)
{
    m_schedule = std::move(scheduler);
    m_typing.setScheduler(m_schedule);
}

void ZelvioSession::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    m_schedule(delay, this, std::move(work));
}

bool ZelvioSession::startTerminal(const LaunchSpec& spec, const char* what)
{
    // Clears the mark of an earlier stop; while it is set, stop() returns at once.
    m_isStopping = false;
    m_typing.programStarted();
    m_terminal->start(spec.executable, spec.arguments, spec.environment, spec.workingDirectory);
    // start() returns nothing, so asking isRunning right after it is how a failure is noticed. The
    // running state is reset before onStartFailed, so that the callback sees a session that is not
    // running; startAgent may have set it already.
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
    // Taking a new number makes a pending environment read for an earlier start stale: if that one
    // had number 1 and this one takes 2, its answer is dropped when it arrives.
    const quint64 start = ++m_startNumber;
    m_typing.programStarting();
    const std::optional<QString> shell = command.environmentShell();
    // With no shell to ask, the agent starts within this call and the result is final.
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
        // The watcher is deleted later rather than here because this runs inside its own finished
        // signal. It happens before the checks so that a dropped answer frees it too.
        reading->deleteLater();
        // A stop, or another start, came first.
        if (start != m_startNumber || m_isStopping)
            return;
        startAgentWith(command.launchSpec(reading->result()), start);
    });
    // The worker gets its own copies of the shell and the base environment. It touches nothing of
    // the session, which may be destroyed before the read ends.
    reading->setFuture(QtConcurrent::run([shell = *shell, base = command.environment.base] {
        return loginShellEnvironment(shell, base);
    }));
    // This means only that the agent is starting; a failure after it arrives through
    // onStartFailed.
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
    // The identifier and the hook token reach the shell through its environment, so setHookToken
    // must come before the start to have an effect on it.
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
    m_typing.type(text);
}

void ZelvioSession::permissionStateChanged()
{
    m_typing.permissionStateChanged();
}

void ZelvioSession::sendMessage(const QString& text, bool isVoice)
{
    // "/clear" is a command of Claude Code's screen; an agent with a way of its own to start an
    // empty conversation must not get it as a prompt for its model.
    if (text == QLatin1StringView("/clear") && m_agentProvider && m_agentProvider->startNewConversation()) {
        qCInfo(lcZelvioSession, "New conversation started through the agent's interface");
        return;
    }
    // A missing provider or one of another type gives null here, and the text is typed instead, as
    // it is for a provider that is not ready yet.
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
                              // The session may have been destroyed while the request ran; then
                              // the text is dropped. Otherwise it is queued in the terminal like
                              // any typed text.
                              if (self)
                                  self->sendText(text);
                          });
}

void ZelvioSession::stop()
{
    if (m_isStopping)
        return;
    m_isStopping = true;
    // Text still waiting to be typed is dropped before the interrupts go out.
    m_typing.drop();
    // Clearing the companion runs its own stop().
    setShellSession(nullptr);
    m_terminal->sendInterrupt();
    m_terminal->sendInterrupt();
    schedule(m_timings.terminalStopDelay, [this] { m_terminal->stop(); });
    // The session counts as stopped at once, before the terminal's delayed stop. When the exit is
    // reported afterwards, handleTerminalExit finds m_isRunning false and does not call
    // onSessionClosed, which is kept for programs that end by themselves.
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
    // These setters come before startShell because the token goes into the environment the shell
    // is started with.
    shell->setHookToken(m_hookToken);
    shell->setSettingsPath(m_settingsPath);
    shell->setTimings(m_timings);
    shell->setScheduler(m_schedule);
    shell->setGitStatusProbe(m_gitStatusProbe);
    // Output is passed on under this session's identifier, not the shell's own, so the receiver
    // can match it to the main session.
    shell->terminalProvider()->onOutputData = [self = QPointer(this), id = m_config.id](const QByteArray& bytes) {
        if (self && self->onShellOutput)
            self->onShellOutput(id, bytes);
    };
    shell->startShell();
    // The probe waits for the next turn of the event loop. With the shell as context, it is
    // dropped if the shell is destroyed first.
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
        // With the default delay of 100 ms, the old shell's terminal stops after 100 ms and the
        // object is released after 200 ms.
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
    // With probes 3 and 4 under way, an answer from 3 is ignored even if it comes last. An answer
    // without a value marks the folder as no repository and leaves the last count as it was.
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
    // The exit is handled on the next turn of the event loop, so onSessionClosed does not run
    // inside the terminal's own call, where dropping the session would destroy that terminal. The
    // exit code is already stored by then.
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
    // Whole sequences must go before the single control characters. An escape followed by
    // "[31mred" becomes "red" here; removing the escape character first would leave "[31mred" as
    // text.
    text.remove(sequences);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A lone carriage return becomes a line break, so text redrawn over the same line counts as
    // separate lines. This has to precede the next removal, which would delete the carriage return
    // and join them.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The ranges spare tab and line feed; the split below needs the line feeds.
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]"));
    text.remove(controls);
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    // Of 5 lines with a count of 2, the last two are taken from index 3. With a count of 10 the
    // start would be -5, so it is held at 0 and all 5 are returned.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
}

void ZelvioSession::handleTerminalExit()
{
    m_typing.drop();
    if (!m_isRunning)
        return;
    setIsRunning(false);
    if (onSessionClosed)
        onSessionClosed(m_config.id);
}

void ZelvioSession::terminalDidShowOutput()
{
    // m_typing hears of the output before the signal's receivers do.
    m_typing.outputShown();
    emit terminalOutputShown();
}

void ZelvioSession::terminalDidReceiveUserInput()
{
    // Deferred like the exit, so the callback runs outside the terminal's input handling; a
    // session destroyed meanwhile drops it.
    QTimer::singleShot(0, this, [this] {
        if (onUserInput)
            onUserInput(m_config.id);
    });
}

} // namespace zelvio
