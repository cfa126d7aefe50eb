#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace zelvio {

class AppState;
class SessionManager;

// Stands between the application's own windows and their close request: closing only
// hides the window, so the sessions and services keep running and the window comes back
// as it was. Dialogs, tool windows and other panels close normally.
//
// An application-wide event filter, so windows made later are covered too.
class WindowCloseProxy : public QObject {
    Q_OBJECT

public:
    explicit WindowCloseProxy(QObject* parent = nullptr);

    // While set (the application is quitting), windows really close.
    void setClosingAllowed(bool allowed) { m_isClosingAllowed = allowed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_isClosingAllowed = false;
};

// The application-level decisions: the process keeps running without visible windows, a
// reopen (tray click, a second `zelvio`) brings the hidden window back, and quitting while
// an agent is busy asks the user first.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { TerminateNow, TerminateCancel };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    QPointer<SessionManager> sessionManager;
    QPointer<AppState> appState;
    // The application's one window. Set, a reopen brings back this window only: the
    // sessions' terminal views live parentless while no pane shows them, and must never
    // appear as windows of their own.
    QPointer<QWidget> mainWindow;
    WindowCloseProxy* windowCloseProxy() const { return m_windowCloseProxy.get(); }

    // Asks whether to quit while `busySessions` sessions are working; true quits. The
    // default is a modal warning with the quit and cancel buttons.
    std::function<bool(qint64 busySessions)> confirmBusyQuit;

    void installWindowCloseProxy();
    // Whether a top-level widget is one of the application's own windows (not a panel).
    static bool isAppWindow(const QWidget* window);
    // Shows, raises and focuses the hidden window (the main window when one is set, else
    // every hidden application window) unless one is visible; the answer is
    // whether the caller should still do its own default handling.
    bool reopenWindows(bool hasVisibleWindows);
    // Stops every session (after asking when some are busy) or cancels.
    TerminateReply confirmQuit();

private:
    std::unique_ptr<WindowCloseProxy> m_windowCloseProxy;
};

} // namespace zelvio
