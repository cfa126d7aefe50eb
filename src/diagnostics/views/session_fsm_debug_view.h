#pragma once

#include "diagnostics/views/debug_card.h"

#include <QPointer>
#include <QUuid>

#include <optional>

namespace zelvio {

class SessionController;
class SessionMachineAdapter;
class StateMachineContentView;

// The debug panel's card of one session's agent-session machine: its state, context, last
// transition and counts, live. It only looks the controller up and never creates one; a
// controller made or removed while the card is shown replaces what the card shows.
class SessionFSMDebugView : public DebugCard {
    Q_OBJECT

public:
    SessionFSMDebugView(SessionMachineAdapter* adapter, std::optional<QUuid> sessionId, QWidget* parent = nullptr);

    // The controller's content, or null when the card shows "No session controller".
    StateMachineContentView* content() const { return m_content; }

private:
    void showController(SessionController* controller);

    QPointer<SessionMachineAdapter> m_adapter;
    std::optional<QUuid> m_sessionId;
    QWidget* m_body = nullptr;
    StateMachineContentView* m_content = nullptr;
};

} // namespace zelvio
