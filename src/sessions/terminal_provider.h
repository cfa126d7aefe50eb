#pragma once

#include "l10n/l10n.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace zelvio {

// What a terminal reports to the one who drives it; every call comes on the main thread,
// never inside the call that caused it.
class TerminalProviderDelegate {
public:
    virtual ~TerminalProviderDelegate() = default;

    // The child ended by itself (a stop() produces none): its exit status, or the negated
    // number of the signal that ended it.
    virtual void terminalProcessDidExit(int exitCode) = 0;
    // The view changed its size to at least 1 x 1.
    virtual void terminalDidResize(int cols, int rows) = 0;
    // The first successful start of this terminal.
    virtual void terminalDidBecomeReady() = 0;
    // The user typed input holding a carriage return or a line feed.
    virtual void terminalDidReceiveUserInput() = 0;
    // The child's output has been drawn on the screen.
    virtual void terminalDidShowOutput() { }
};

// A terminal that runs one child program and shows it in a view. Lives on the main thread.
class TerminalProvider {
public:
    virtual ~TerminalProvider() = default;

    // The view to place in a window; owned by the provider.
    virtual QWidget* terminalView() const = 0;
    virtual bool isRunning() const = 0;

    // Not owned: the delegate must outlive the provider or set nullptr first.
    virtual TerminalProviderDelegate* delegate() const = 0;
    virtual void setDelegate(TerminalProviderDelegate* delegate) = 0;

    // The terminal's contents, oldest line first, as text with SGR colour sequences;
    // each line ends in ESC[0m CR LF.
    virtual std::optional<QByteArray> serializeBuffer() const = 0;

    virtual void start(const QString& executable, const QStringList& arguments,
                       const std::optional<QMap<QString, QString>>& environment,
                       const std::optional<QString>& workingDirectory) = 0;
    // The user's login shell ($SHELL, else /bin/zsh) in `workingDirectory` or the home folder.
    virtual void startShell(const std::optional<QString>& workingDirectory) = 0;

    // Shows bytes as if the child had written them; nothing goes to the child.
    virtual void write(const QByteArray& bytes) = 0;
    // Sends text to the child's input exactly as given (UTF-8), control characters included:
    // the raw path for keystrokes. Text from outside goes through outsideTextForTerminal()
    // first.
    virtual void sendInput(const QString& text) = 0;
    // Whether the program in the terminal asked for pastes inside bracketed-paste marks.
    virtual bool isBracketedPasteEnabled() const { return false; }
    // The lines on the screen now, without the scroll-back, top to bottom, as plain text.
    virtual QString screenText() const { return {}; }

    virtual void resize(int cols, int rows) = 0;
    virtual void enableAutoFit() = 0;
    virtual void disableAutoFit() = 0;
    virtual void fit() = 0;

    // SIGINT to the child process alone.
    virtual void sendInterrupt() = 0;
    virtual void stop() = 0;
    virtual void focus() = 0;
    virtual void scrollToBottom() = 0;

    // Every chunk of child output, after it was shown.
    std::function<void(const QByteArray&)> onOutputData;
};

// The kinds of terminal; the raw value is what the "terminalProviderType" setting stores.
enum class TerminalProviderType { BuiltIn };

inline QString toString(TerminalProviderType)
{
    return QStringLiteral("builtIn");
}

inline std::optional<TerminalProviderType> terminalProviderTypeFromString(const QString& text)
{
    if (text == QLatin1String("builtIn"))
        return TerminalProviderType::BuiltIn;
    return std::nullopt;
}

inline QString displayName(TerminalProviderType)
{
    return L10n::lookup(QStringLiteral("terminal_native"));
}

inline QString description(TerminalProviderType)
{
    return L10n::lookup(QStringLiteral("terminal_native_description"));
}

} // namespace zelvio
