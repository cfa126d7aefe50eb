// The bridge's tool calls as the application answers them: the calling session's task list,
// the saved sessions, and every error reply.

#include "shell_fixture.h"

#include "sessions/tasks/task_store.h"
#include "shell/bridge_action_handler.h"

#include <QJsonArray>

using namespace zelvio;

namespace {

// Tests hand a request to the platform the way the bridge does and compare the reply as JSON. The
// sessions they name come from the fixture: a saved session is just a record, and a launched one
// also has a running terminal and a task list.
class BridgeActionTest : public test::ShellFixture {
protected:
    // The reply comes through a callback that may run later from the event loop, so it is held in
    // an optional and waited for. If none arrives, the expectation fails and the caller gets an
    // empty object, which matches no expected reply.
    QJsonObject call(QJsonObject request)
    {
        std::optional<QJsonObject> answer;
        platform->handleMCPAction(request, [&](const QJsonObject& reply) { answer = reply; });
        EXPECT_TRUE(test::waitFor([&] { return answer.has_value(); }));
        return answer.value_or(QJsonObject());
    }

    // Sends an action on behalf of a session. `arguments` is the function's own copy, and the two
    // keys are inserted last, so they replace any of the same name that the caller passed.
    QJsonObject taskCall(const SessionConfig& session, const char* action, QJsonObject arguments = {})
    {
        arguments.insert(QStringLiteral("action"), QString::fromLatin1(action));
        arguments.insert(QStringLiteral("session_id"), upperUuidText(session.id));
        return call(arguments);
    }

    // Error replies are compared as whole objects, so a reply that carried another key besides the
    // text would fail too.
    static QJsonObject error(const QString& text) { return QJsonObject { { QStringLiteral("error"), text } }; }
};

TEST_F(BridgeActionTest, RequestsWithoutAnActionOrWithAnUnknownOneAreRefused)
{
    // An action that is not a string, such as the number 3, counts as missing, just like an absent
    // one.
    EXPECT_EQ(call({}), error(QStringLiteral("missing action")));
    EXPECT_EQ(call({ { QStringLiteral("action"), 3 } }), error(QStringLiteral("missing action")));
    // Action names are matched by exact letter case: `list_tasks` is known, `List_Tasks` is not.
    // The reply repeats the name as it was sent.
    EXPECT_EQ(call({ { QStringLiteral("action"), QStringLiteral("List_Tasks") } }), error(QStringLiteral("unknown action: List_Tasks")));
    EXPECT_EQ(call({ { QStringLiteral("action"), QStringLiteral("open_webview") }, { QStringLiteral("url"), QStringLiteral("file:///etc/passwd") } }),
              error(QStringLiteral("unknown action: open_webview")));
}

TEST_F(BridgeActionTest, NotificationsAnswerWhatTheDesktopDid)
{
    // Both locals are captured by reference, so the one handler serves both halves of the test: an
    // empty `refusal` means the notification was shown, and a text is the desktop's reason for not
    // showing it.
    QStringList shown;
    std::optional<QString> refusal;
    platform->bridgeActions().onShowNotification = [&](const QString& title, const QString& body,
                                                       BridgeActionHandler::NotificationDone done) {
        shown << title + QLatin1Char('|') + body;
        done(refusal);
    };
    const QJsonObject request { { QStringLiteral("action"), QStringLiteral("show_notification") },
                                { QStringLiteral("title"), QStringLiteral("Done") },
                                { QStringLiteral("body"), QStringLiteral("All tests pass") } };
    EXPECT_EQ(call(request), (QJsonObject { { QStringLiteral("success"), true } }));
    EXPECT_EQ(shown, QStringList { QStringLiteral("Done|All tests pass") });

    // The reason is set inside the reply's own sentence, in parentheses, and no success key goes
    // with it.
    refusal = QStringLiteral("no session bus");
    EXPECT_EQ(call(request), error(QStringLiteral("the desktop did not show it (no session bus)")));
}

TEST_F(BridgeActionTest, TaskActionsNeedARunningSession)
{
    // Saved but never launched: the identifier is valid and has a record, yet there is no running
    // session whose task list could be used.
    const SessionConfig stopped = saved(QStringLiteral("stopped"));
    // No title or task id is sent here, and the error is still about the session, so the session
    // is looked up before the other arguments are checked.
    for (const char* action : { "list_tasks", "create_task", "update_task", "delete_task" })
        EXPECT_EQ(taskCall(stopped, action), error(QStringLiteral("session not found"))) << action;
    // Text that is not an identifier gets the same answer as the identifier of a stopped session.
    EXPECT_EQ(call({ { QStringLiteral("action"), QStringLiteral("list_tasks") }, { QStringLiteral("session_id"), QStringLiteral("nonsense") } }),
              error(QStringLiteral("session not found")));
}

TEST_F(BridgeActionTest, TasksAreCreatedListedUpdatedAndDeleted)
{
    const SessionConfig session = saved(QStringLiteral("tasks"));
    ASSERT_TRUE(launch(session));

    // An empty title counts as missing when a task is created; `update_task` further down does
    // accept one.
    EXPECT_EQ(taskCall(session, "create_task", { { QStringLiteral("title"), QString() } }), error(QStringLiteral("missing title")));
    const QJsonObject created = taskCall(session, "create_task",
                                         { { QStringLiteral("title"), QStringLiteral("Write tests") },
                                           { QStringLiteral("priority"), QStringLiteral("high") },
                                           { QStringLiteral("notes"), QStringLiteral("for the shell") } });
    ASSERT_TRUE(created.value(QStringLiteral("success")).toBool());
    // Kept as the text the reply gave, since the later requests and the listing must use the same
    // upper-case form.
    const QString id = created.value(QStringLiteral("id")).toString();
    EXPECT_EQ(id, id.toUpper());
    // "urgent" is not a priority the application knows. The task is created all the same, and the
    // listing below shows what became of the word.
    const QJsonObject other = taskCall(session, "create_task", { { QStringLiteral("title"), QStringLiteral("Other") },
                                                                 { QStringLiteral("priority"), QStringLiteral("urgent") } });

    // The tasks come back in the order they were created, which the checks by index rely on.
    QJsonArray tasks = taskCall(session, "list_tasks").value(QStringLiteral("tasks")).toArray();
    ASSERT_EQ(tasks.size(), 2);
    // The whole object is compared, so the set of keys is fixed as well. "high" is listed as P1,
    // and a new task starts as pending and not running.
    EXPECT_EQ(tasks.at(0).toObject(), (QJsonObject { { QStringLiteral("id"), id },
                                                     { QStringLiteral("title"), QStringLiteral("Write tests") },
                                                     { QStringLiteral("status"), QStringLiteral("pending") },
                                                     { QStringLiteral("priority"), QStringLiteral("P1") },
                                                     { QStringLiteral("is_running"), false },
                                                     { QStringLiteral("notes"), QStringLiteral("for the shell") } }));
    // An unknown priority is listed as an empty text, while notes that were never given leave
    // their key out altogether.
    EXPECT_EQ(tasks.at(1).toObject().value(QStringLiteral("priority")), QStringLiteral(""));
    EXPECT_FALSE(tasks.at(1).toObject().contains(QStringLiteral("notes")));

    // verified -> done takes two cycle steps (verified, pending, done).
    EXPECT_EQ(taskCall(session, "update_task", { { QStringLiteral("task_id"), id }, { QStringLiteral("status"), QStringLiteral("verified") } }),
              (QJsonObject { { QStringLiteral("success"), true } }));
    // Several fields change in one request, and the task now stands at verified, so reaching done
    // is more than one step. The reply is not looked at; the listing that follows shows the
    // result.
    taskCall(session, "update_task", { { QStringLiteral("task_id"), id },
                                       { QStringLiteral("status"), QStringLiteral("done") },
                                       { QStringLiteral("title"), QString() },
                                       { QStringLiteral("is_running"), true },
                                       { QStringLiteral("priority"), QStringLiteral("medium") } });
    // The second task is still pending, so the filter should leave just the first. If it left
    // nothing, `at(0)` would give an undefined value and the comparisons below would fail without
    // a crash.
    const QJsonObject updated = taskCall(session, "list_tasks", { { QStringLiteral("status"), QStringLiteral("done") } })
                                    .value(QStringLiteral("tasks")).toArray().at(0).toObject();
    EXPECT_EQ(updated.value(QStringLiteral("id")), id);
    EXPECT_EQ(updated.value(QStringLiteral("title")), QString());
    EXPECT_EQ(updated.value(QStringLiteral("is_running")), true);
    // "medium" is listed as P2, replacing the P1 from creation.
    EXPECT_EQ(updated.value(QStringLiteral("priority")), QStringLiteral("P2"));
    // Another letter case is no filter.
    EXPECT_EQ(taskCall(session, "list_tasks", { { QStringLiteral("status"), QStringLiteral("Done") } })
                  .value(QStringLiteral("tasks")).toArray().size(), 2);

    // Two different failures: "x" cannot be read as an identifier, while a fresh UUID is well
    // formed but belongs to no task.
    EXPECT_EQ(taskCall(session, "update_task", { { QStringLiteral("task_id"), QStringLiteral("x") } }),
              error(QStringLiteral("missing or invalid task_id")));
    EXPECT_EQ(taskCall(session, "update_task", { { QStringLiteral("task_id"), upperUuidText(QUuid::createUuid()) } }),
              error(QStringLiteral("task not found")));
    // Deleting a task that is not there counts as success, unlike updating one, so a repeated
    // delete does no harm.
    EXPECT_EQ(taskCall(session, "delete_task", { { QStringLiteral("task_id"), upperUuidText(QUuid::createUuid()) } }),
              (QJsonObject { { QStringLiteral("success"), true } }));
    EXPECT_EQ(taskCall(session, "delete_task", {}), error(QStringLiteral("missing or invalid task_id")));
    taskCall(session, "delete_task", { { QStringLiteral("task_id"), other.value(QStringLiteral("id")) } });
    // One of two is left, which also shows that the delete with the unknown identifier removed
    // nothing.
    EXPECT_EQ(taskCall(session, "list_tasks").value(QStringLiteral("tasks")).toArray().size(), 1);
    // The session's own task list (and its file) has the change.
    EXPECT_EQ(sessions().runningSession(session.id)->taskStore()->tasks().size(), 1);
}

TEST_F(BridgeActionTest, SessionsAreListedWithTheirStateAndProject)
{
    Project project = sessions().createProject(QStringLiteral("Backend"));
    // `saved` returns a copy, so setting the project on it changes nothing by itself. The copy is
    // written to the store and the sessions are loaded again, so that the manager knows the
    // project before the launch.
    SessionConfig withProject = saved(QStringLiteral("api"));
    withProject.projectId = project.id;
    sessions().store().saveSession(withProject);
    sessions().loadSessions();
    // Saved second and never launched, so it is expected at index 1 and not running.
    const SessionConfig agent = saved(QStringLiteral("agent"), SessionType::Agent, AgentProviderType::ClaudeCode);
    ASSERT_TRUE(launch(withProject));

    const QJsonArray listed = call({ { QStringLiteral("action"), QStringLiteral("list_sessions") } }).value(QStringLiteral("sessions")).toArray();
    ASSERT_EQ(listed.size(), 2);
    // Launching the session also made it the active one. The project is given by its name, not by
    // its identifier.
    EXPECT_EQ(listed.at(0).toObject(), (QJsonObject { { QStringLiteral("id"), upperUuidText(withProject.id) },
                                                      { QStringLiteral("name"), QStringLiteral("api") },
                                                      { QStringLiteral("type"), QStringLiteral("shell") },
                                                      { QStringLiteral("path"), withProject.workingDirectoryPath() },
                                                      { QStringLiteral("is_running"), true },
                                                      { QStringLiteral("is_active"), true },
                                                      { QStringLiteral("project"), QStringLiteral("Backend") } }));
    // The type says "agent" and not which provider it is. A session without a project has no
    // project key at all.
    EXPECT_EQ(listed.at(1).toObject().value(QStringLiteral("type")), QStringLiteral("agent"));
    EXPECT_EQ(listed.at(1).toObject().value(QStringLiteral("is_running")), false);
    EXPECT_FALSE(listed.at(1).toObject().contains(QStringLiteral("project")));
    (void)agent;
}

TEST_F(BridgeActionTest, OpenSessionFindsByIdThenExactNameThenPartOfAName)
{
    // The names are chosen to tell the search steps apart: "web" is part of the first name and,
    // letter case aside, equal to the second, and the first was saved earlier.
    const SessionConfig frontend = saved(QStringLiteral("frontend web"));
    const SessionConfig web = saved(QStringLiteral("Web"));
    // A name that holds an identifier no record has: found by name.
    const QString foreignId = upperUuidText(QUuid::createUuid());
    const SessionConfig tagged = saved(QStringLiteral("review ") + foreignId);

    // No `session_id` is sent: the session to open is named in `session`, whichever session is
    // asking.
    const auto open = [&](const QString& text) {
        return call({ { QStringLiteral("action"), QStringLiteral("open_session") }, { QStringLiteral("session"), text } });
    };
    EXPECT_EQ(open(QString()), error(QStringLiteral("missing session name or id")));
    // Well formed but unknown, and part of no name either, so each step of the search comes up
    // empty.
    const QString unknownId = upperUuidText(QUuid::createUuid());
    EXPECT_EQ(open(unknownId), error(QStringLiteral("session not found: ") + unknownId));
    EXPECT_EQ(open(QStringLiteral("nothing")), error(QStringLiteral("session not found: nothing")));

    // An equal name wins over an earlier partial match; the reply is made once the stopped
    // session has been launched, so it counts as running.
    EXPECT_EQ(open(QStringLiteral("WEB")), (QJsonObject { { QStringLiteral("success"), true },
                                                           { QStringLiteral("name"), QStringLiteral("Web") },
                                                           { QStringLiteral("was_running"), true } }));
    EXPECT_TRUE(sessions().runningSession(web.id));
    EXPECT_EQ(open(foreignId).value(QStringLiteral("name")), tagged.name);
    EXPECT_TRUE(sessions().runningSession(tagged.id));
    // Found by identifier this time, and already running since the request for "WEB".
    EXPECT_EQ(open(upperUuidText(web.id)).value(QStringLiteral("was_running")), true);
    // "front" is neither an identifier nor a full name, so it is found as the beginning of
    // "frontend web", which is launched by this.
    EXPECT_EQ(open(QStringLiteral("front")).value(QStringLiteral("name")), QStringLiteral("frontend web"));
    EXPECT_TRUE(sessions().runningSession(frontend.id));
    EXPECT_EQ(state().activeSessionId(), frontend.id);
    // Both sessions run by now, so nothing needs launching and the request just moves the active
    // session from the frontend one to this one.
    EXPECT_EQ(open(QStringLiteral("Web")).value(QStringLiteral("was_running")), true);
    EXPECT_EQ(state().activeSessionId(), web.id) << "a running session becomes the active one";
}

TEST_F(BridgeActionTest, ClearSessionTypesTheClearCommandIntoARunningSessionOnly)
{
    const SessionConfig running = saved(QStringLiteral("running"));
    const SessionConfig stopped = saved(QStringLiteral("stopped"));
    ASSERT_TRUE(launch(running));
    // Answered with success either way; only a running session receives the command.
    EXPECT_EQ(taskCall(stopped, "clear_session"), (QJsonObject { { QStringLiteral("success"), true } }));
    // Leaving the session out is an error, while naming one that is stopped is not.
    EXPECT_EQ(call({ { QStringLiteral("action"), QStringLiteral("clear_session") } }), error(QStringLiteral("missing session id")));
    EXPECT_EQ(taskCall(running, "clear_session"), (QJsonObject { { QStringLiteral("success"), true } }));
    // The carriage return stands for the Enter key. The comparison is exact, so any other input
    // typed into the session would fail it.
    EXPECT_TRUE(test::waitFor([&] { return typed(running) == "/clear\r"; })) << typed(running).toStdString();
    // Looked at last: the stopped session was asked first, and the later request's command has
    // already arrived.
    EXPECT_FALSE(QFile::exists(typedPath(stopped)));
}

} // namespace
