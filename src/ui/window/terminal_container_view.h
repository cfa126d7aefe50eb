#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace zelvio {

class ZelvioSession;

// Gives a session's own terminal view a place in the window. The view stays its terminal
// provider's: the host only parents it (taking it from any earlier host), and hands it back
// unparented when the host goes, so the terminal's screen, scroll-back and process live on.
//
// Focus rule, applied at every update: a terminal that has just become the shown one gets
// focus and then a size fit; a focus request (a flip of `focusTrigger`) for the shown one
// gets focus only; hidden terminals get nothing. Both are queued to run after the update and
// hold the session, not the host.
class TerminalContainerView : public QWidget {
    Q_OBJECT

public:
    TerminalContainerView(ZelvioSession* session, bool focusTrigger, bool isActive, QWidget* parent = nullptr);
    ~TerminalContainerView() override;

    ZelvioSession* session() const;
    QWidget* terminalView() const { return m_view; }
    void update(bool focusTrigger, bool isActive);

    // Where the deferred focus and fit go; by default the main thread's queue.
    std::function<void(std::function<void()>)> post;

    // The coordinator's memory of the last update.
    bool lastFocusTrigger() const { return m_lastFocusTrigger; }
    bool wasActive() const { return m_wasActive; }

    // Re-parents the terminal view into this host when another host took it meanwhile.
    void reclaimTerminal();

private:
    QPointer<ZelvioSession> m_session;
    QPointer<QWidget> m_view;
    bool m_lastFocusTrigger = false;
    bool m_wasActive = false;
};

// Parents a terminal view into `container`, filling it, and takes it out of any other host.
void hostTerminalView(QWidget* container, QWidget* terminalView);
// Hands a terminal view back to its provider (no parent) when `container` still holds it.
void releaseTerminalView(QWidget* container, QWidget* terminalView);

// The shell tab's terminal: the session's companion shell, made and started on first use.
class ShellTerminalView : public QWidget {
    Q_OBJECT

public:
    explicit ShellTerminalView(ZelvioSession* session, QWidget* parent = nullptr);
    ~ShellTerminalView() override;

    ZelvioSession* shellSession() const;
    QWidget* terminalView() const { return m_view; }

private:
    QPointer<ZelvioSession> m_shell;
    QPointer<QWidget> m_view;
};

// The window background behind any content: the palette's window colour, filling it.
void applyAppBackground(QWidget* widget);

} // namespace zelvio
