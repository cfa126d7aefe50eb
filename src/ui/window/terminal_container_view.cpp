/*
 * Moves terminal views in and out of host widgets. Both hosts get the view from a session's
 * terminal provider, take it in with hostTerminalView() and give it back in their destructors
 * through releaseTerminalView(). TerminalContainerView compares each update with the last one to
 * decide on focus and fit, while ShellTerminalView asks for focus once, after it is built.
 */
#include "ui/window/terminal_container_view.h"

#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"

#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvio {

void hostTerminalView(QWidget* container, QWidget* terminalView)
{
    if (!container || !terminalView)
        return;
    if (terminalView->parentWidget() != container)
        terminalView->setParent(container);
    // The container must already have a layout; both hosts here install theirs before calling.
    container->layout()->addWidget(terminalView);
    // Qt hides a widget when its parent changes, so it must be shown again.
    terminalView->show();
}

void releaseTerminalView(QWidget* container, QWidget* terminalView)
{
    // Another host may have taken the view since; the old host must not pull it away from there.
    if (!terminalView || terminalView->parentWidget() != container)
        return;
    container->layout()->removeWidget(terminalView);
    terminalView->hide();
    terminalView->setParent(nullptr);
}

TerminalContainerView::TerminalContainerView(ZelvioSession* session, bool focusTrigger, bool isActive, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("terminalContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The session is the timer's context: work still queued when the session dies is dropped,
    // while the host's death does not cancel it. This must be set before update() below, which
    // calls it.
    post = [weakSession = QPointer<ZelvioSession>(session)](std::function<void()> work) {
        QObject* context = weakSession.data();
        if (context)
            QTimer::singleShot(0, context, std::move(work));
    };
    if (session && session->terminalProvider())
        m_view = session->terminalProvider()->terminalView();
    hostTerminalView(this, m_view);
    m_lastFocusTrigger = focusTrigger;
    // Starting as inactive makes a first active update count as just shown, so it queues focus and
    // fit.
    m_wasActive = false;
    update(focusTrigger, isActive);
}

ZelvioSession* TerminalContainerView::session() const
{
    return m_session;
}

ZelvioSession* ShellTerminalView::shellSession() const
{
    return m_shell;
}

TerminalContainerView::~TerminalContainerView()
{
    // The QWidget destructor deletes children, so the view has to leave before it runs.
    releaseTerminalView(this, m_view);
}

void TerminalContainerView::reclaimTerminal()
{
    if (m_view && m_view->parentWidget() != this)
        hostTerminalView(this, m_view);
}

void TerminalContainerView::update(bool focusTrigger, bool isActive)
{
    if (isActive) {
        const bool changed = m_lastFocusTrigger != focusTrigger;
        if (changed || !m_wasActive) {
            // Inside this branch the fit is left out only for a flip while already shown. A flip
            // that arrives together with the showing still fits: changed is true, m_wasActive is
            // false, so fit is true.
            const bool fit = !(changed && m_wasActive);
            QPointer<ZelvioSession> session = m_session;
            post([session] {
                if (session && session->terminalProvider())
                    session->terminalProvider()->focus();
            });
            if (fit) {
                post([session] {
                    if (session && session->terminalProvider())
                        session->terminalProvider()->enableAutoFit();
                });
            }
        }
    }
    // Recorded for hidden updates too, so a flip seen while hidden is not taken for a new one
    // later.
    m_lastFocusTrigger = focusTrigger;
    m_wasActive = isActive;
}

ShellTerminalView::ShellTerminalView(ZelvioSession* session, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shellTerminal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!session)
        return;
    m_shell = session->ensureShellSession();
    if (m_shell && m_shell->terminalProvider())
        m_view = m_shell->terminalProvider()->terminalView();
    hostTerminalView(this, m_view);
    // The tab was opened to type into its shell: the keys go there at once.
    QTimer::singleShot(0, this, [this] {
        // Another host may have taken the view before this runs; focus is then left alone.
        if (m_shell && m_shell->terminalProvider() && m_view && m_view->parentWidget() == this)
            m_shell->terminalProvider()->focus();
    });
}

ShellTerminalView::~ShellTerminalView()
{
    releaseTerminalView(this, m_view);
}

void applyAppBackground(QWidget* widget)
{
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
}

} // namespace zelvio
