#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace zelvio {

class ActionDispatcher;
class SessionManager;
class TaskStore;
struct SessionConfig;
struct TaskItem;

// Answers the tool calls that the MCP bridge forwards from an agent ("POST /mcp-action"):
// the calling session's task list, the saved sessions, notifications. Every request gets one
// reply object: {"error": text} on failure, {"success": true, ...} or a list otherwise.
// Keeps no state between requests. Main thread only.
class BridgeActionHandler {
public:
    BridgeActionHandler(SessionManager* sessions, ActionDispatcher* dispatcher);

    // Shows a desktop notification ("show_notification") and calls `done` once the desktop
    // took it (no failure) or refused it (why); empty: nothing is shown.
    using NotificationDone = std::function<void(const std::optional<QString>& failure)>;
    std::function<void(const QString& title, const QString& body, NotificationDone done)> onShowNotification;

    // Answers one action through `reply`, at once or (a notification) once its outcome is known.
    void handle(const QJsonObject& request, std::function<void(const QJsonObject&)> reply);
    QJsonObject handle(const QJsonObject& request);

    // The task list of the running session whose UUID text this is; none for a stopped or
    // unknown session.
    TaskStore* taskStore(const std::optional<QString>& sessionIdText) const;
    // A saved session by UUID, else by name ignoring case, else by part of its name.
    std::optional<SessionConfig> findSession(const QString& nameOrId) const;
    QJsonObject taskDictionary(const TaskItem& task) const;
    QJsonObject sessionDictionary(const SessionConfig& session) const;

private:
    QJsonObject listTasks(const QJsonObject& request);
    QJsonObject createTask(const QJsonObject& request);
    QJsonObject updateTask(const QJsonObject& request);
    QJsonObject deleteTask(const QJsonObject& request);
    QJsonObject listSessions() const;
    QJsonObject openSession(const QJsonObject& request);
    QJsonObject clearSession(const QJsonObject& request);

    QPointer<SessionManager> m_sessions;
    QPointer<ActionDispatcher> m_dispatcher;
};

} // namespace zelvio
