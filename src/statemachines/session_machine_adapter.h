#pragma once

#include "core/protocols/session_fsm_adapter.h"
#include "statemachines/session_controller.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>

namespace zelvio {

class AppState;

// Owns one agent-session machine per session, feeds it from the application's events and
// mirrors every accepted transition into the session's snapshot. Main thread only.
class SessionMachineAdapter : public QObject, public SessionFSMAdapter, public SessionControllerDelegate {
    Q_OBJECT

public:
    explicit SessionMachineAdapter(AppState* appState, QObject* parent = nullptr);
    ~SessionMachineAdapter() override;

    bool debugMode() const override { return m_debugMode; }
    void setDebugMode(bool enabled) override { m_debugMode = enabled; }

    void processAppEvent(const AppEvent& event) override;
    void removeController(const QUuid& sessionId) override;

    // Created (and brought in line with the session's snapshot) on first use.
    SessionController* controller(const QUuid& sessionId);
    // Disconnected for a session without a controller; creates none.
    SessionState state(const QUuid& sessionId) const;
    QList<QUuid> sessionIds() const { return m_controllers.keys(); }
    SessionController* existingController(const QUuid& sessionId) const;

    void sessionControllerDidTransition(SessionController* controller, SessionState from, SessionState to,
                                        const SessionEvent& event) override;

signals:
    // A session's controller was made (on first use) or removed.
    void controllerCreated(const QUuid& sessionId);
    void controllerRemoved(const QUuid& sessionId);

private:
    // The permission request the mirror last wrote into a session's snapshot.
    struct PermissionSlot {
        std::optional<QString> tool;
        std::optional<QString> toolUseId;
        std::optional<QString> message;
        bool operator==(const PermissionSlot&) const = default;
    };

    void send(const QUuid& sessionId, const SessionEvent& event);
    void sendIfControlled(const QUuid& sessionId, const SessionEvent& event);
    void mirrorPermission(SessionSnapshot& snapshot, const SessionController& controller, SessionState to);

    QPointer<AppState> m_appState;
    QHash<QUuid, std::shared_ptr<SessionController>> m_controllers;
    QHash<QUuid, PermissionSlot> m_mirroredPermissions;
    bool m_debugMode = false;
};

} // namespace zelvio
