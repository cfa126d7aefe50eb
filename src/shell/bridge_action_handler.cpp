/*
 * Turns one JSON request into one JSON reply by matching its "action" text against a fixed list of
 * names. The overload with a reply callback takes show_notification itself and hands other
 * requests to the synchronous overload, whose answer it passes on at once. Task actions first
 * resolve session_id to the TaskStore of a running session, then read or change tasks through that
 * store; list_sessions and open_session work on the saved records instead. Clearing a session goes
 * out as a prompt through the dispatcher. Failures come back as error replies, and the text and
 * enum helpers at the top decide what counts as valid input.
 */
#include "shell/bridge_action_handler.h"

#include "core/app_action.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "sessions/session_manager.h"
#include "sessions/tasks/task_store.h"
#include "state/app_state.h"

#include <QJsonArray>

namespace zelvio {

namespace {

QJsonObject errorReply(const QString& text)
{
    return QJsonObject { { QStringLiteral("error"), text } };
}

QJsonObject successReply()
{
    return QJsonObject { { QStringLiteral("success"), true } };
}

// A text argument counts only when it is a JSON string.
std::optional<QString> textArgument(const QJsonObject& request, const char* key)
{
    // A missing key yields an undefined value, which is not a string either, so an absent key,
    // null and a number such as {"title": 5} all read as "not given". An empty string still counts
    // as given.
    const QJsonValue value = request.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The match is exact and case-sensitive. No match is not an error by itself: listTasks then
// applies no filter, and updateTask leaves the status alone.
std::optional<TaskStatus> statusNamed(const QString& text)
{
    if (text == QLatin1String("pending"))
        return TaskStatus::Pending;
    if (text == QLatin1String("done"))
        return TaskStatus::Done;
    if (text == QLatin1String("verified"))
        return TaskStatus::Verified;
    return std::nullopt;
}

// Must stay the inverse of statusNamed, so that a status an agent reads from a reply can be sent
// back as an argument.
QString statusName(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Pending:
        return QStringLiteral("pending");
    case TaskStatus::Done:
        return QStringLiteral("done");
    case TaskStatus::Verified:
        return QStringLiteral("verified");
    }
    // Reached only by a value outside the three enumerators; the function still has to return some
    // text.
    return QStringLiteral("pending");
}

// Unlike statusNamed, unknown text is not reported: "low" or "High" both become None, so in an
// update they clear a priority set earlier.
TaskPriority priorityNamed(const QString& text)
{
    if (text == QLatin1String("high"))
        return TaskPriority::High;
    if (text == QLatin1String("medium"))
        return TaskPriority::Medium;
    return TaskPriority::None;
}

// Linear search, null when no task has the id. Use the result before the next change to the store
// and look the task up again afterwards, as the loop in updateTask does.
const TaskItem* findTask(const TaskStore& store, const QUuid& id)
{
    for (const TaskItem& task : store.tasks()) {
        if (task.id == id)
            return &task;
    }
    return nullptr;
}

} // namespace

BridgeActionHandler::BridgeActionHandler(SessionManager* sessions, ActionDispatcher* dispatcher)
    : m_sessions(sessions)
    , m_dispatcher(dispatcher)
{
}

// Checks run in a fixed order: a request without a text action gets "missing action" even when the
// session manager is gone.
QJsonObject BridgeActionHandler::handle(const QJsonObject& request)
{
    const std::optional<QString> action = textArgument(request, "action");
    if (!action)
        return errorReply(QStringLiteral("missing action"));
    // This check guards the private steps below: listSessions, openSession and findSession use
    // m_sessions without testing it again.
    if (!m_sessions)
        return errorReply(QStringLiteral("services unavailable"));

    // This overload has to return its reply and cannot wait for the desktop's outcome. The
    // overload with a callback catches the action before it gets here.
    if (*action == QLatin1String("show_notification"))
        return errorReply(QStringLiteral("notifications are answered asynchronously"));
    if (*action == QLatin1String("list_tasks"))
        return listTasks(request);
    if (*action == QLatin1String("create_task"))
        return createTask(request);
    if (*action == QLatin1String("update_task"))
        return updateTask(request);
    if (*action == QLatin1String("delete_task"))
        return deleteTask(request);
    if (*action == QLatin1String("list_sessions"))
        return listSessions();
    if (*action == QLatin1String("open_session"))
        return openSession(request);
    if (*action == QLatin1String("clear_session"))
        return clearSession(request);
    return errorReply(QStringLiteral("unknown action: ") + *action);
}

// Calls reply before returning in each case but a notification that is handed to
// onShowNotification; there the reply waits until that handler calls its callback.
void BridgeActionHandler::handle(const QJsonObject& request, std::function<void(const QJsonObject&)> reply)
{
    // An empty optional never equals a string, so a request without an action also takes this path
    // and gets its error from the synchronous overload. So does a notification request once the
    // session manager is gone.
    if (!m_sessions || textArgument(request, "action") != QStringLiteral("show_notification")) {
        reply(handle(request));
        return;
    }
    // Calling an empty std::function throws, so an unset handler is answered here.
    if (!onShowNotification) {
        reply(errorReply(QStringLiteral("notifications are not available")));
        return;
    }
    // The agent hears "sent" only when the desktop took the notification.
    onShowNotification(textArgument(request, "title").value_or(QString()), textArgument(request, "body").value_or(QString()),
                       [reply = std::move(reply)](const std::optional<QString>& failure) {
                           // The callback owns the reply function, so it may run long after handle
                           // has returned. A failure of "denied" becomes "the desktop did not show
                           // it (denied)"; no failure becomes the success reply.
                           reply(failure ? errorReply(QStringLiteral("the desktop did not show it (%1)").arg(*failure))
                                         : successReply());
                       });
}

// No manager, no text, text that is not a UUID and a session that is not running all give null,
// and the callers answer each with the same "session not found".
TaskStore* BridgeActionHandler::taskStore(const std::optional<QString>& sessionIdText) const
{
    if (!m_sessions || !sessionIdText)
        return nullptr;
    const std::optional<QUuid> id = uuidFromText(*sessionIdText);
    if (!id)
        return nullptr;
    ZelvioSession* session = m_sessions->runningSession(*id);
    return session ? session->taskStore() : nullptr;
}

// Goes from the narrowest match to the widest, with a full pass for each, so an exact name wins
// over an earlier partial one. With "api-old" and "api" saved in that order, "API" finds "api".
// Needs m_sessions to be set.
std::optional<SessionConfig> BridgeActionHandler::findSession(const QString& nameOrId) const
{
    const QList<SessionConfig>& saved = m_sessions->savedSessions();
    // An identifier that names no record may still be (part of) a name.
    if (const std::optional<QUuid> id = uuidFromText(nameOrId)) {
        for (const SessionConfig& config : saved) {
            if (config.id == *id)
                return config;
        }
    }
    const QString wanted = nameOrId.toLower();
    for (const SessionConfig& config : saved) {
        if (config.name.toLower() == wanted)
            return config;
    }
    // An empty text is contained in every name, so callers must turn it away first, as openSession
    // does. Among several partial matches the first saved one wins.
    for (const SessionConfig& config : saved) {
        if (config.name.toLower().contains(wanted))
            return config;
    }
    return std::nullopt;
}

QJsonObject BridgeActionHandler::taskDictionary(const TaskItem& task) const
{
    QJsonObject dictionary {
        { QStringLiteral("id"), upperUuidText(task.id) },
        { QStringLiteral("title"), task.title },
        { QStringLiteral("status"), statusName(task.status) },
        { QStringLiteral("priority"), priorityLabel(task.priority) },
        { QStringLiteral("is_running"), task.isRunning },
    };
    // A task without notes has no "notes" key at all, rather than a null one.
    if (task.notes)
        dictionary.insert(QStringLiteral("notes"), *task.notes);
    return dictionary;
}

QJsonObject BridgeActionHandler::sessionDictionary(const SessionConfig& session) const
{
    AppState* state = m_sessions->appState();
    // Without an application state no session is reported as active.
    const bool isActive = state && state->activeSessionId() == session.id;
    QJsonObject dictionary {
        { QStringLiteral("id"), upperUuidText(session.id) },
        { QStringLiteral("name"), session.name },
        { QStringLiteral("type"), session.type == SessionType::Shell ? QStringLiteral("shell") : QStringLiteral("agent") },
        { QStringLiteral("path"), session.workingDirectoryPath() },
        { QStringLiteral("is_running"), m_sessions->runningSession(session.id) != nullptr },
        { QStringLiteral("is_active"), isActive },
    };
    // The "project" key appears only when the id matches a saved project; an id that matches none
    // leaves it out.
    if (session.projectId) {
        for (const Project& project : m_sessions->savedProjects()) {
            if (project.id == *session.projectId) {
                dictionary.insert(QStringLiteral("project"), project.name);
                break;
            }
        }
    }
    return dictionary;
}

QJsonObject BridgeActionHandler::listTasks(const QJsonObject& request)
{
    TaskStore* store = taskStore(textArgument(request, "session_id"));
    if (!store)
        return errorReply(QStringLiteral("session not found"));
    // A missing or unknown status means no filter, so "Done" with a capital lists every task just
    // as no status does.
    const std::optional<TaskStatus> filter = statusNamed(textArgument(request, "status").value_or(QString()));
    QJsonArray tasks;
    for (const TaskItem& task : store->tasks()) {
        if (!filter || task.status == *filter)
            tasks.append(taskDictionary(task));
    }
    return QJsonObject { { QStringLiteral("tasks"), tasks } };
}

QJsonObject BridgeActionHandler::createTask(const QJsonObject& request)
{
    TaskStore* store = taskStore(textArgument(request, "session_id"));
    if (!store)
        return errorReply(QStringLiteral("session not found"));
    const std::optional<QString> title = textArgument(request, "title");
    if (!title || title->isEmpty())
        return errorReply(QStringLiteral("missing title"));
    store->addTask(*title);
    // The new task's id is read from the end of the list, so this depends on addTask appending.
    // The emptiness test comes first because constLast needs at least one element.
    if (store->tasks().isEmpty())
        return errorReply(QStringLiteral("task not saved"));
    const QUuid id = store->tasks().constLast().id;
    // Priority and notes are set by id, so they can only follow the add. When absent, the task
    // keeps what addTask gave it.
    if (const std::optional<QString> priority = textArgument(request, "priority"))
        store->setPriority(id, priorityNamed(*priority));
    if (const std::optional<QString> notes = textArgument(request, "notes"))
        store->updateNotes(id, *notes);
    return QJsonObject { { QStringLiteral("success"), true }, { QStringLiteral("id"), upperUuidText(id) } };
}

// Each field is optional and written by its own store call; an absent one keeps its value.
QJsonObject BridgeActionHandler::updateTask(const QJsonObject& request)
{
    TaskStore* store = taskStore(textArgument(request, "session_id"));
    if (!store)
        return errorReply(QStringLiteral("session not found"));
    const std::optional<QUuid> id = uuidFromText(textArgument(request, "task_id").value_or(QString()));
    if (!id)
        return errorReply(QStringLiteral("missing or invalid task_id"));
    // Tested before the first write, so an unknown id is refused with nothing changed.
    if (!findTask(*store, *id))
        return errorReply(QStringLiteral("task not found"));

    if (const std::optional<TaskStatus> wanted = statusNamed(textArgument(request, "status").value_or(QString()))) {
        // Each cycle step moves one status on and saves; at most two reach any status.
        for (int step = 0; step < 3; ++step) {
            // Looked up afresh on each turn because cycleStatus changes the store. For a status
            // two steps away, turns 0 and 1 cycle and turn 2 finds the match and stops; a status
            // already right stops at turn 0. The fixed bound keeps the loop finite.
            const TaskItem* task = findTask(*store, *id);
            if (!task || task->status == *wanted)
                break;
            store->cycleStatus(*id);
        }
    }
    if (const std::optional<QString> title = textArgument(request, "title"))
        store->updateTitle(*id, *title);
    if (const std::optional<QString> notes = textArgument(request, "notes"))
        store->updateNotes(*id, *notes);
    if (const std::optional<QString> priority = textArgument(request, "priority"))
        store->setPriority(*id, priorityNamed(*priority));
    // Only a JSON boolean counts; the text "true" or the number 1 is passed over without an error.
    if (const QJsonValue running = request.value(QLatin1String("is_running")); running.isBool())
        store->setRunning(*id, running.toBool());
    return successReply();
}

QJsonObject BridgeActionHandler::deleteTask(const QJsonObject& request)
{
    TaskStore* store = taskStore(textArgument(request, "session_id"));
    if (!store)
        return errorReply(QStringLiteral("session not found"));
    const std::optional<QUuid> id = uuidFromText(textArgument(request, "task_id").value_or(QString()));
    if (!id)
        return errorReply(QStringLiteral("missing or invalid task_id"));
    // There is no lookup as in updateTask, so an id that is not in the list is answered with
    // success too.
    store->deleteTask(*id);
    return successReply();
}

QJsonObject BridgeActionHandler::listSessions() const
{
    QJsonArray sessions;
    for (const SessionConfig& config : m_sessions->savedSessions())
        sessions.append(sessionDictionary(config));
    return QJsonObject { { QStringLiteral("sessions"), sessions } };
}

QJsonObject BridgeActionHandler::openSession(const QJsonObject& request)
{
    const std::optional<QString> argument = textArgument(request, "session");
    if (!argument || argument->isEmpty())
        return errorReply(QStringLiteral("missing session name or id"));
    // The record is a copy, so its name and id stay usable for the reply whatever opening does to
    // the saved list.
    const std::optional<SessionConfig> record = findSession(*argument);
    if (!record)
        return errorReply(QStringLiteral("session not found: ") + *argument);
    m_sessions->openSession(*record, false);
    // Read once the open is done: a session it launched counts as running.
    return QJsonObject { { QStringLiteral("success"), true },
                         { QStringLiteral("name"), record->name },
                         { QStringLiteral("was_running"), m_sessions->runningSession(record->id) != nullptr } };
}

QJsonObject BridgeActionHandler::clearSession(const QJsonObject& request)
{
    // Only the form of the id is checked here. The prompt is the same "/clear" that
    // CompanionWiring::restartSession sends for the phone.
    const std::optional<QUuid> id = uuidFromText(textArgument(request, "session_id").value_or(QString()));
    if (!id)
        return errorReply(QStringLiteral("missing session id"));
    // Whether the session runs is the dispatcher's concern: it drops a prompt for one that does not.
    if (m_dispatcher)
        m_dispatcher->dispatch(action::SendPrompt { *id, QStringLiteral("/clear"), false });
    return successReply();
}

} // namespace zelvio
