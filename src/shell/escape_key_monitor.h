#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;

namespace zelvio {

class ActionDispatcher;

// The application-wide Escape key: the user's one-key way out of whatever the active
// session's voice conversation is doing. It cancels an utterance being captured, skips speech
// output (both consume the key), cancels the agent's work or denies a pending permission
// (both let the key go on to the focused widget, so the agent's terminal sees it too).
//
// Installed as an event filter on the application, it looks at each key press once, when it
// reaches the window and before any widget sees it. Main thread only.
class EscapeKeyMonitor : public QObject {
    Q_OBJECT

public:
    explicit EscapeKeyMonitor(ActionDispatcher* dispatcher, QObject* parent = nullptr);

    // True when the key was used up and must not reach the window.
    bool handleKeyDown(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ActionDispatcher> m_dispatcher;
};

} // namespace zelvio
