#include "sessions/terminal/embedded_terminal_provider.h"

#include "sessions/terminal/terminal_emulator_view.h"
#include "terminal/sgr_text.h"
#include "terminal/terminal_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace zelvio {

QString loginShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (!shell.isEmpty())
        return shell;
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_shell && *account->pw_shell)
        return QString::fromLocal8Bit(account->pw_shell);
    return QStringLiteral("/bin/sh");
}

EmbeddedTerminalProvider::EmbeddedTerminalProvider(PTYManagerConfig ptyConfig, QObject* parent)
    : QObject(parent), m_pty(std::make_unique<PTYManager>(ptyConfig)), m_view(new TerminalEmulatorView)
{
    setupTerminalView();
    m_view->onTypedInput = [this](const QByteArray& bytes) { handleTypedInput(bytes); };
    m_view->onSizeChanged = [this](int cols, int rows) { handleSizeChange(cols, rows); };
    m_view->onClipboardCopy = [this](const QByteArray& bytes) { copyToClipboard(bytes); };
    m_view->onBell = [] { QApplication::beep(); };
    // The reader hands its output to the screen as it reads: a hidden view's screen
    // interprets it at once, on the reader's thread, so a hidden terminal's flood never takes
    // the main thread's time and its queries are answered whatever the main thread does. The
    // screen outlives the view while a reader still holds it.
    m_pty->setOutputInterpreter([screen = m_view->sharedScreen()](const char* bytes, size_t length,
                                                                  const std::function<void()>& enqueue) {
        return screen->feedFromReader(bytes, length, enqueue);
    });
    // The manager is owned here and never calls back after its destruction.
    m_pty->onData = [this](const QByteArray& bytes) { handleOutput(bytes); };
    m_pty->onExit = [this](int exitCode) { handleProcessExit(exitCode); };
}

EmbeddedTerminalProvider::~EmbeddedTerminalProvider()
{
    m_pty.reset(); // stops the child first
    delete m_view.data();
}

void EmbeddedTerminalProvider::setupTerminalView()
{
    // Without either family the view keeps its own font, the system's fixed-pitch one.
    for (const QString& family : { QStringLiteral("Menlo"), QStringLiteral("Monaco") }) {
        if (QFontDatabase::hasFamily(family)) {
            m_view->setTerminalFont(QFont(family, 13));
            break;
        }
    }
    m_view->setNativeColors(QColor::fromRgbF(0.898f, 0.898f, 0.898f), QColor::fromRgbF(0.102f, 0.102f, 0.118f));
}

QWidget* EmbeddedTerminalProvider::terminalView() const
{
    return m_view;
}

TerminalEmulatorView* EmbeddedTerminalProvider::emulatorView() const
{
    return m_view;
}

std::optional<QByteArray> EmbeddedTerminalProvider::serializeBuffer() const
{
    if (!m_view)
        return std::nullopt;
    // The buffer and the output stream must join without a gap or an overlap (a phone draws
    // the one, then the other): with the reader held off, output that the screen has
    // interpreted but onOutputData has not had yet is delivered first, and output left to
    // this thread is interpreted, so the buffer holds exactly what was delivered.
    std::optional<QByteArray> buffer;
    QByteArray answers;
    const QByteArray undelivered = m_view->sharedScreen()->catchUp(
        [this] { return m_pty->takeUndelivered(); },
        [&](const TerminalScreen& screen) { buffer = serializeScreen(screen); }, &answers);
    m_view->interpretDelivered(0); // takes the screen's changes
    if (!answers.isEmpty())
        m_pty->write(answers);
    if (!undelivered.isEmpty()) {
        if (onOutputData)
            onOutputData(undelivered);
        QTimer::singleShot(0, this, [this] {
            if (m_delegate)
                m_delegate->terminalDidShowOutput();
        });
    }
    return buffer;
}

void EmbeddedTerminalProvider::start(const QString& executable, const QStringList& arguments,
                                     const std::optional<QMap<QString, QString>>& environment,
                                     const std::optional<QString>& workingDirectory)
{
    if (m_isRunning)
        return;
    if (m_view)
        m_view->sharedScreen()->dropPending(); // what a stopped child wrote last is not shown
    if (!m_pty->start(executable, arguments, environment, workingDirectory, m_currentSize.first, m_currentSize.second))
        return;
    ++m_runNumber;
    m_isRunning = true;
    notifyReady();
}

void EmbeddedTerminalProvider::startShell(const std::optional<QString>& workingDirectory)
{
    start(loginShell(), { QStringLiteral("-l") }, std::nullopt, workingDirectory.value_or(QDir::homePath()));
}

void EmbeddedTerminalProvider::write(const QByteArray& bytes)
{
    if (m_view)
        m_view->feed(bytes);
}

bool EmbeddedTerminalProvider::isBracketedPasteEnabled() const { return m_view && m_view->lockedScreen()->isBracketedPasteEnabled(); }

QString EmbeddedTerminalProvider::screenText() const
{
    if (!m_view)
        return {};
    const auto screen = m_view->lockedScreen();
    QStringList lines;
    for (qint64 row = screen->screenTopRow(); row < screen->endRow(); ++row)
        lines.append(screen->text(row));
    return lines.join(QLatin1Char('\n'));
}

void EmbeddedTerminalProvider::sendInput(const QString& text)
{
    m_pty->write(text.toUtf8());
}

void EmbeddedTerminalProvider::resize(int cols, int rows)
{
    m_currentSize = { cols, rows };
    m_pty->resize(cols, rows);
}

void EmbeddedTerminalProvider::enableAutoFit()
{
    if (!m_view)
        return;
    const std::pair<int, int> size { m_view->cols(), m_view->rows() };
    if (size == m_currentSize)
        return;
    m_currentSize = size;
    m_pty->resize(size.first, size.second);
}

void EmbeddedTerminalProvider::sendInterrupt()
{
    if (m_pty->isRunning() && m_pty->childPid() >= 1)
        ::kill(m_pty->childPid(), SIGINT);
}

void EmbeddedTerminalProvider::stop()
{
    ++m_runNumber; // an exit report already on its way belongs to the run just stopped
    m_pty->stop();
    m_isRunning = false;
}

void EmbeddedTerminalProvider::focus()
{
    if (m_view && m_view->window() && m_view->isVisible())
        m_view->setFocus(Qt::OtherFocusReason);
}

void EmbeddedTerminalProvider::scrollToBottom()
{
    if (m_view)
        m_view->scrollTo(1.0);
}

void EmbeddedTerminalProvider::notifyReady()
{
    if (m_hasNotifiedReady)
        return;
    m_hasNotifiedReady = true;
    QTimer::singleShot(0, this, [this] {
        if (m_delegate)
            m_delegate->terminalDidBecomeReady();
    });
}

void EmbeddedTerminalProvider::handleOutput(const QByteArray& bytes)
{
    // A shown view interprets these bytes now; a hidden one had them from the reader.
    if (m_view)
        m_view->interpretDelivered(bytes.size());
    if (onOutputData)
        onOutputData(bytes);
    if (m_delegate)
        m_delegate->terminalDidShowOutput();
}

void EmbeddedTerminalProvider::handleProcessExit(int exitCode)
{
    QTimer::singleShot(0, this, [this, exitCode, run = m_runNumber] {
        if (run != m_runNumber)
            return;
        m_isRunning = false;
        if (m_delegate)
            m_delegate->terminalProcessDidExit(exitCode);
    });
}

void EmbeddedTerminalProvider::handleTypedInput(const QByteArray& bytes)
{
    m_pty->write(bytes);
    if ((bytes.contains('\r') || bytes.contains('\n')) && m_delegate)
        m_delegate->terminalDidReceiveUserInput();
}

void EmbeddedTerminalProvider::handleSizeChange(int cols, int rows)
{
    if (cols < 1 || rows < 1)
        return;
    m_currentSize = { cols, rows };
    m_pty->resize(cols, rows);
    if (m_delegate)
        m_delegate->terminalDidResize(cols, rows);
}

void EmbeddedTerminalProvider::copyToClipboard(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    QGuiApplication::clipboard()->setText(text);
}

} // namespace zelvio
