#pragma once

#include "core/app_event.h"

#include <QUuid>

namespace zelvio {

// The owner of one agent-session machine per session, as the dispatcher drives it. It holds
// the application state weakly. Main thread only.
class SessionFSMAdapter {
public:
    virtual ~SessionFSMAdapter() = default;

    virtual bool debugMode() const = 0;
    virtual void setDebugMode(bool enabled) = 0;

    // Maps an event of a session to that session's machine.
    virtual void processAppEvent(const AppEvent& event) = 0;
    // Drops the controller of a closed session.
    virtual void removeController(const QUuid& sessionId) = 0;
};

} // namespace zelvio
