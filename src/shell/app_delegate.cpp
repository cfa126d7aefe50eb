/*
 * Keeps the application alive without visible windows and guards its end. An event filter on the
 * application turns closing a main window into hiding it, and reopenWindows brings such windows
 * back. confirmQuit counts the agents still at work, asks if there are any, and stops all sessions
 * before it lets the quit go on.
 */
#include "shell/app_delegate.h"

#include "l10n/l10n.h"
#include "sessions/session_manager.h"
#include "state/app_state.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace zelvio {

namespace {

bool askBeforeQuitting(qint64 busySessions)
{
    QMessageBox box(QMessageBox::Warning, L10n::quitConfirmTitle(), L10n::quitConfirmMessage(busySessions));
    // Plain text keeps anything in the message from being shown as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* quit = box.addButton(L10n::quitConfirmQuit(), QMessageBox::AcceptRole);
    box.addButton(L10n::quitConfirmCancel(), QMessageBox::RejectRole);
    box.setDefaultButton(quit);
    box.exec();
    // Leaving the box in another way than through the quit button counts as a refusal.
    return box.clickedButton() == quit;
}

} // namespace

WindowCloseProxy::WindowCloseProxy(QObject* parent)
    : QObject(parent)
{
}

bool WindowCloseProxy::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, the filter sees the events of other objects too, so the type
    // is tested first. The widget test makes the cast below valid.
    if (event->type() != QEvent::Close || m_isClosingAllowed || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !AppDelegate::isAppWindow(window))
        return false;
    // Ignoring the event tells Qt that the window did not close, and returning true keeps the
    // event from the window's own closeEvent.
    event->ignore();
    window->hide();
    return true;
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , confirmBusyQuit(&askBeforeQuitting)
{
    // Hidden windows must not end the process.
    QApplication::setQuitOnLastWindowClosed(false);
}

AppDelegate::~AppDelegate()
{
    // The application object may already be gone when this is destroyed.
    if (m_windowCloseProxy && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_windowCloseProxy.get());
}

void AppDelegate::installWindowCloseProxy()
{
    // A repeated call replaces the earlier filter, so there is at most one.
    if (m_windowCloseProxy && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(m_windowCloseProxy.get());
    m_windowCloseProxy = std::make_unique<WindowCloseProxy>();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(m_windowCloseProxy.get());
}

bool AppDelegate::isAppWindow(const QWidget* window)
{
    if (!window || !window->isWindow())
        return false;
    switch (window->windowType()) {
    case Qt::Window:
        // A message box counts as a panel even with the plain window type.
        return !qobject_cast<const QMessageBox*>(window);
    default:
        // Dialogs, sheets, tool windows, popups, tooltips and splash screens are panels.
        return false;
    }
}

bool AppDelegate::reopenWindows(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    QList<QWidget*> windows;
    if (mainWindow)
        windows.append(mainWindow.data());
    else
        windows = QApplication::topLevelWidgets();
    for (QWidget* window : std::as_const(windows)) {
        if (!isAppWindow(window) || window->parentWidget())
            continue;
        // show() alone would leave a minimized window minimized.
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
        // Focus returns to the widget that last had it in this window, or else to the next one in
        // the focus chain.
        if (QWidget* focus = window->focusWidget() ? window->focusWidget() : window->nextInFocusChain())
            focus->setFocus(Qt::ActiveWindowFocusReason);
    }
    return false;
}

AppDelegate::TerminateReply AppDelegate::confirmQuit()
{
    qint64 busy = 0;
    if (appState) {
        // Only an agent that still runs has work a quit would cut short.
        for (const SessionSnapshot& snapshot : appState->sessions()) {
            // Without a session manager, each session marked as processing counts as running.
            const bool running = !sessionManager || sessionManager->runningSession(snapshot.id) != nullptr;
            if (snapshot.isProcessing && running)
                ++busy;
        }
    }
    // With busy agents and no confirmBusyQuit set, the quit is cancelled.
    if (busy > 0 && !(confirmBusyQuit && confirmBusyQuit(busy)))
        return TerminateReply::TerminateCancel;
    // Sessions are stopped only after the answer, so a cancelled quit leaves them running.
    if (sessionManager)
        sessionManager->stopAllSessions();
    return TerminateReply::TerminateNow;
}

} // namespace zelvio
