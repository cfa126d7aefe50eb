#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace zelvio {

// What a session machine remembers beside its state. Updaters return a changed copy, each
// stamping the moment and counting one step.
struct SessionContext {
    QUuid sessionId;
    std::optional<QString> agentSessionId;
    std::optional<QString> currentToolName;
    std::optional<QString> pendingPermissionTool;
    std::optional<QString> pendingPermissionToolUseId;
    std::optional<QString> pendingPermissionMessage;
    QStringList activeSubagentIds;
    std::optional<QString> lastError;
    QDateTime lastTransitionTimestamp = QDateTime::currentDateTimeUtc();
    qint64 transitionCount = 0;

    SessionContext() = default;
    explicit SessionContext(const QUuid& id) : sessionId(id) { }
    static SessionContext initial(const QUuid& id) { return SessionContext(id); }

    SessionContext withAgentSession(const std::optional<QString>& id) const;
    SessionContext withCurrentTool(const std::optional<QString>& name) const;
    SessionContext withPendingPermission(const QString& tool, const std::optional<QString>& toolUseId,
                                         const std::optional<QString>& message) const;
    SessionContext clearingPermission() const;
    SessionContext withError(const std::optional<QString>& error) const;
    // Unchanged list when already present; stamped and counted either way.
    SessionContext addingSubagent(const QString& id) const;
    SessionContext removingSubagent(const QString& id) const;
    SessionContext incrementTransition() const;
    // Everything but the session id back to its initial value; the count goes on.
    SessionContext reset() const;

    bool operator==(const SessionContext&) const = default;
};

} // namespace zelvio
