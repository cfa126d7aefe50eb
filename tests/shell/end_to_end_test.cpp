// The application as `zelvio` builds it, on a private home: a shell session made through the
// dispatcher runs a real login shell; a stand-in `claude` on PATH, started as an agent session,
// runs the installed hook scripts against the real hook server; and the real ZelvioMCP,
// started with the environment and registration the session gave its agent, answers the
// bridge's actions.

#include "shell/zelvio_app.h"

#include "shell/app_delegate.h"

#include "core/app_action.h"
#include "shell_fixture.h"

#include "sessions/tasks/task_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

using namespace zelvio;

namespace {

// The stand-in agent: records its environment, reports a session start and a prompt through
// the hook script the application installed, then waits like an agent at its prompt.
const QByteArray standInClaude = R"script(#!/bin/bash
# Agent detection asks for the version from the test's own folder: answer and leave it clean.
if [ "$1" = "--version" ]; then echo '9.9.9 (Claude Code)'; exit 0; fi
env > "$PWD/agent-env.txt"
printf '%s\n' "$@" > "$PWD/agent-args.txt"
while [ $# -gt 0 ]; do [ "$1" = "--settings" ] && settings="$2"; shift; done
# The notify command of the settings it was given, run as the agent runs a hook: by the shell.
hook=$(sed -n 's/^ *"command": "\(.*zelvio-notify\.sh.*\)",\{0,1\}$/\1/p' "$settings" | head -n 1)
printf '{"hook_event_name":"SessionStart","session_id":"standin-1","cwd":"%s","source":"startup","model":"stand-in"}' "$PWD" | eval "$hook"
printf '{"hook_event_name":"UserPromptSubmit","session_id":"standin-1","cwd":"%s","prompt":"hello"}' "$PWD" | eval "$hook"
touch "$PWD/hooks-sent"
exec cat > /dev/null
)script";

// ZelvioMCP on pipes, spoken to as an agent speaks to its MCP server.
class Bridge {
public:
    // The process gets this environment in place of the test's own, so what it knows of the
    // session is what the caller put in. `start` does not wait, so `started` is asked before the
    // first request.
    explicit Bridge(const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(ZELVIO_BINARY_DIR "/bin/ZelvioMCP"), {});
    }
    // Closing its input tells the bridge that the agent is gone, and it has three seconds to leave
    // before it is killed. The second wait collects a killed process, so that QProcess is not
    // destroyed while it still runs; after a normal exit it returns at once.
    ~Bridge()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    bool started() { return m_process.waitForStarted(5000); }

    // Sends one request and returns the reply with the same id, or an empty object after ten
    // seconds. Ids start at 1 because a line without an id reads as 0 and so can never be taken
    // for an answer.
    QJsonObject request(const QString& method, const QJsonObject& params)
    {
        const int id = ++m_nextId;
        send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") }, { QStringLiteral("id"), id },
                           { QStringLiteral("method"), method }, { QStringLiteral("params"), params } });
        // The bridge waits for the application, which answers on this thread's event loop.
        QJsonObject answer;
        // A blocking read on the process would stop the event loop and, with it, the application's
        // reply, so the wait has to keep the loop turning.
        test::waitFor([&] {
            // Reads whole lines only: half a line would be taken out of the buffer and fail to
            // parse, and the rest would be lost with it.
            while (m_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
                if (line.value(QStringLiteral("id")).toInt() == id)
                    answer = line;
            }
            return !answer.isEmpty();
        }, 10000);
        return answer;
    }

    // Carries no id, which in JSON-RPC means that no reply is sent, so there is nothing to wait
    // for.
    void notify(const QString& method)
    {
        send(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") }, { QStringLiteral("method"), method } });
    }

    // A tool call's text and whether it is an error result.
    std::pair<QString, bool> call(const QString& tool, const QJsonObject& arguments = {})
    {
        // Missing keys turn into empty values along the chain, so a request that got no result
        // gives an empty text and false. The flag alone therefore does not prove success; check
        // the text as well.
        const QJsonObject result = request(QStringLiteral("tools/call"),
                                           { { QStringLiteral("name"), tool }, { QStringLiteral("arguments"), arguments } })
                                       .value(QStringLiteral("result")).toObject();
        return { result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString(),
                 result.value(QStringLiteral("isError")).toBool() };
    }

private:
    // Compact JSON contains no line breaks, so the added one ends the message. One message per
    // line is also how `request` reads the replies.
    void send(const QJsonObject& message)
    {
        m_process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }

    QProcess m_process;
    int m_nextId = 0;
};

// Each test gets an application of its own, started in SetUp and quit in TearDown. Sessions are
// made through the dispatcher, as the interface would make them, and the results are read from the
// session manager, the application state and the files that the started programs leave in their
// folders.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the application is built, so that it starts as one whose onboarding is
        // already done.
        QSettings().setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        agents = test::makeTempDir(QStringLiteral("agents"));
        test::writeScript(agents, QStringLiteral("claude"), standInClaude);
        path = std::make_unique<test::ScopedEnvironment>("PATH", (agents + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        // Fixed to bash whatever the user's shell is, because the shell test uses `shopt`, which
        // is a bash builtin.
        shell = std::make_unique<test::ScopedEnvironment>("SHELL", "/bin/bash");

        PlatformServicesConfig platform = test::testPlatformConfig(agents);
        platform.agentDetector.pathFolders = std::nullopt; // the agents on PATH
        ZelvioAppOptions options = test::applicationOptions(platform, exitCodes);
        app = std::make_unique<ZelvioApp>(std::move(options));
        // The agent is busy at the end (its prompt hook ran): quitting is confirmed, never asked.
        app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        app->start();
        // `start` returns before the launch is finished. The hook server is waited for as well,
        // since an agent started earlier would post its hooks to nobody.
        ASSERT_TRUE(test::waitFor([&] { return app->isLaunchFinished(); }, 15000));
        ASSERT_TRUE(test::waitFor([&] { return app->platform().agentHookServer()->isRunning(); }));
    }

    // GoogleTest calls this even when an assertion in SetUp failed, so the application may not
    // exist yet.
    void TearDown() override
    {
        if (app && !app->isQuitting()) {
            app->requestQuit();
            // Quitting goes on in the event loop, and the exit code marks its end.
            test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000);
        }
        // Destroyed here and not with the members: `exitCodes` is declared after `app`, so it
        // would be gone before the application that reports to it.
        app.reset();
    }

    SessionManager& sessions() const { return *app->platform().sessionManager(); }
    ActionDispatcher& dispatcher() const { return *app->platform().actionDispatcher(); }

    // Dispatching returns no session, so the new one is read back as the last in the saved list.
    // This relies on the action being handled before `dispatch` returns.
    SessionConfig create(const QString& name, const QString& type, const QString& folder)
    {
        dispatcher().dispatch(action::CreateSession { name, SessionConfig::directoryUrl(folder), type });
        EXPECT_FALSE(sessions().savedSessions().isEmpty());
        return sessions().savedSessions().constLast();
    }

    // A file that cannot be opened reads as empty text, so a test can call this while it waits for
    // the file to be written.
    static QString readFile(const QString& file)
    {
        QFile handle(file);
        handle.open(QIODevice::ReadOnly);
        return QString::fromUtf8(handle.readAll());
    }

    QString agents;
    std::unique_ptr<test::ScopedEnvironment> path;
    std::unique_ptr<test::ScopedEnvironment> shell;
    std::unique_ptr<ZelvioApp> app;
    // Stays empty until the application quits, which is what TearDown waits on.
    QList<int> exitCodes;
};

TEST_F(EndToEndTest, AShellSessionRunsARealLoginShellWithTheSessionsEnvironment)
{
    const QString folder = test::makeTempDir(QStringLiteral("shellproject"));
    const SessionConfig config = create(QStringLiteral("terminal"), QStringLiteral("shell"), folder);
    EXPECT_EQ(config.type, SessionType::Shell);
    ZelvioSession* session = sessions().runningSession(config.id);
    ASSERT_TRUE(session);
    // The session exists as soon as it is created, but its shell starts a little later, and the
    // prompt below needs it running.
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isRunning(); }));

    // `shopt -q login_shell` succeeds only in a login shell, and with `&&` a plain shell would
    // never create the file. `${#...}` writes the length of the token, so the token itself does
    // not end up in the project folder.
    dispatcher().dispatch(action::SendPrompt { config.id,
                                               QStringLiteral("shopt -q login_shell && echo \"login:$ZELVIO_SESSION_ID:${#ZELVIO_HOOK_TOKEN}\" > shell.txt"),
                                               false });
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(folder + QStringLiteral("/shell.txt")); }, 10000));
    // The shell creates the file before `echo` writes to it, so its existence is not enough; the
    // line break at the end shows that the text is complete.
    EXPECT_TRUE(test::waitFor([&] { return readFile(folder + QStringLiteral("/shell.txt")).endsWith(QLatin1Char('\n')); }));
    // The identifier is expected in upper case, and 64 is the number of characters in the token.
    EXPECT_EQ(readFile(folder + QStringLiteral("/shell.txt")).trimmed(), QStringLiteral("login:") + upperUuidText(config.id) + QStringLiteral(":64"));
}

TEST_F(EndToEndTest, AnAgentsHookPostsReachItsSnapshotAndTheBridgeAnswersItsActions)
{
    // The token file the hook scripts and the bridge fall back on.
    const QString tokenFile = HookToken::defaultPath();
    ASSERT_TRUE(QFile::exists(tokenFile));
    // Qt reports the owner's rights twice, as owner and as current user, so both pairs are masked
    // out and anything left over is a right too many. Mode 0600 reads as 0x6600 and leaves 0; mode
    // 0644 would leave 0x0044, the read rights of group and others.
    EXPECT_EQ(QFile::permissions(tokenFile) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);

    const QString folder = test::makeTempDir(QStringLiteral("agentproject"));
    const SessionConfig agent = create(QStringLiteral("agent"), QStringLiteral("claude_code"), folder);
    ASSERT_EQ(agent.agentProvider, AgentProviderType::ClaudeCode);
    // The script touches this file last, after both hook commands have returned, so the
    // environment and argument files read below are complete by then.
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(folder + QStringLiteral("/hooks-sent")); }, 15000))
        << "the stand-in agent never ran its hooks";

    AppState& state = *app->platform().appState();
    EXPECT_TRUE(test::waitFor([&] { return state.sessions().value(agent.id).agentSessionId == QStringLiteral("standin-1"); }))
        << "the SessionStart hook did not reach the snapshot";
    // No later hook ends the prompt, so the agent stays busy for the rest of the test, TearDown
    // included.
    EXPECT_TRUE(test::waitFor([&] { return state.sessions().value(agent.id).isProcessing; }))
        << "the UserPromptSubmit hook did not reach the snapshot";

    // The bridge, with the environment the session gave its agent and the registration the
    // application wrote into the project.
    QProcessEnvironment environment;
    // Rebuilds the agent's environment from the output of `env`. The split is at the first equals
    // sign, so `A=b=c` gives the name A and the value `b=c`; a line with no sign, or with nothing
    // before it, is skipped.
    for (const QString& line : readFile(folder + QStringLiteral("/agent-env.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            environment.insert(line.left(equals), line.mid(equals + 1));
    }
    EXPECT_EQ(environment.value(QStringLiteral("ZELVIO_SESSION_ID")), upperUuidText(agent.id));
    // The registration the session handed its agent, of its own and outside the project.
    const QStringList arguments = readFile(folder + QStringLiteral("/agent-args.txt")).split(QLatin1Char('\n'));
    // The script wrote one argument to a line, so the value of an option is the line after it.
    const QString registrationFile = arguments.value(arguments.indexOf(QStringLiteral("--mcp-config")) + 1);
    ASSERT_FALSE(registrationFile.isEmpty()) << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(registrationFile.startsWith(folder));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.mcp.json")));
    // The hooks came from the session's own settings beside it: the project holds none.
    const QString settingsFile = arguments.value(arguments.indexOf(QStringLiteral("--settings")) + 1);
    EXPECT_EQ(QFileInfo(settingsFile).absolutePath(), QFileInfo(registrationFile).absolutePath());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.claude")));
    // Steps down to the entry named `zelvio`. A missing level gives an empty object, which then
    // shows up in the check of the command below.
    const QJsonObject registration = QJsonDocument::fromJson(readFile(registrationFile).toUtf8())
                                         .object().value(QStringLiteral("mcpServers")).toObject().value(QStringLiteral("zelvio")).toObject();
    const QJsonObject registered = registration.value(QStringLiteral("env")).toObject();
    // Laid over the agent's environment, so where both have a name the registration's value is
    // used.
    for (auto it = registered.begin(); it != registered.end(); ++it)
        environment.insert(it.key(), it.value().toString());
    EXPECT_EQ(registration.value(QStringLiteral("command")).toString(), QStringLiteral(ZELVIO_BINARY_DIR "/bin/ZelvioMCP"));

    // A session runs as soon as it is created, so this one is stopped again and waited for:
    // `open_session` needs a stopped session to launch later on.
    const SessionConfig other = create(QStringLiteral("Other Place"), QStringLiteral("shell"), test::makeTempDir(QStringLiteral("other")));
    sessions().stopSession(sessions().runningSession(other.id));
    ASSERT_TRUE(test::waitFor([&] { return !sessions().runningSession(other.id); }));

    Bridge bridge(environment);
    ASSERT_TRUE(bridge.started());
    // MCP wants this exchange before any tool call: the client initializes, the server answers,
    // and the client confirms with a notification.
    const QJsonObject initialized = bridge.request(QStringLiteral("initialize"),
                                                   { { QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05") },
                                                     { QStringLiteral("capabilities"), QJsonObject() },
                                                     { QStringLiteral("clientInfo"), QJsonObject { { QStringLiteral("name"), QStringLiteral("e2e") }, { QStringLiteral("version"), QStringLiteral("1") } } } });
    ASSERT_TRUE(initialized.contains(QStringLiteral("result"))) << QJsonDocument(initialized).toJson().toStdString();
    bridge.notify(QStringLiteral("notifications/initialized"));

    // list_sessions: both saved sessions, the agent's running.
    const auto [listed, listError] = bridge.call(QStringLiteral("list_sessions"));
    EXPECT_FALSE(listError);
    // The tool's result is a text that itself holds JSON, so it is parsed a second time.
    const QJsonArray sessionList = QJsonDocument::fromJson(listed.toUtf8()).array();
    ASSERT_EQ(sessionList.size(), 2) << listed.toStdString();
    // The sessions come in the order they were saved, the agent's first.
    EXPECT_EQ(sessionList.at(0).toObject().value(QStringLiteral("id")), upperUuidText(agent.id));
    EXPECT_EQ(sessionList.at(0).toObject().value(QStringLiteral("is_running")), true);
    EXPECT_EQ(sessionList.at(1).toObject().value(QStringLiteral("is_running")), false);

    // create_task, list_tasks, update_task, delete_task on the calling session's list.
    const auto [created, createError] = bridge.call(QStringLiteral("create_task"),
                                                    { { QStringLiteral("title"), QStringLiteral("Ship it") }, { QStringLiteral("priority"), QStringLiteral("high") } });
    ASSERT_FALSE(createError) << created.toStdString();
    const qsizetype idStart = created.indexOf(QStringLiteral("(id: "));
    ASSERT_GE(idStart, 0) << created.toStdString();
    // The marker `(id: ` is 5 characters long and an identifier without braces is 36. In this
    // reply the marker starts at 22, so the identifier runs from 27 to 62.
    const QString taskId = created.mid(idStart + 5, 36);
    // Putting the sentence together again from the cut-out identifier checks that the cut was
    // right and that nothing else is in the reply.
    EXPECT_EQ(created, QStringLiteral("Task created: Ship it (id: ") + taskId + QLatin1Char(')'));
    EXPECT_EQ(bridge.call(QStringLiteral("update_task"), { { QStringLiteral("task_id"), taskId }, { QStringLiteral("status"), QStringLiteral("done") } }),
              std::make_pair(QStringLiteral("Task updated: ") + taskId, false));
    const auto [tasks, tasksError] = bridge.call(QStringLiteral("list_tasks"), { { QStringLiteral("status"), QStringLiteral("done") } });
    EXPECT_FALSE(tasksError);
    const QJsonArray taskList = QJsonDocument::fromJson(tasks.toUtf8()).array();
    ASSERT_EQ(taskList.size(), 1) << tasks.toStdString();
    // The "high" given on creation went through the bridge and came back as P1.
    EXPECT_EQ(taskList.at(0).toObject().value(QStringLiteral("priority")), QStringLiteral("P1"));
    EXPECT_EQ(taskList.at(0).toObject().value(QStringLiteral("status")), QStringLiteral("done"));
    const QString unknownTask = upperUuidText(QUuid::createUuid());
    // The bridge puts its own words in front of the application's error text and marks the result
    // as an error.
    EXPECT_EQ(bridge.call(QStringLiteral("update_task"), { { QStringLiteral("task_id"), unknownTask } }),
              std::make_pair(QStringLiteral("Failed to update task: task not found"), true));
    EXPECT_EQ(bridge.call(QStringLiteral("delete_task"), { { QStringLiteral("task_id"), taskId } }),
              std::make_pair(QStringLiteral("Task deleted: ") + taskId, false));
    // Looked up in the application itself and not through the bridge, so the deletion is seen
    // where the tasks are kept.
    EXPECT_TRUE(sessions().runningSession(agent.id)->taskStore()->tasks().isEmpty());

    // open_session: errors, then a stopped session is launched.
    EXPECT_EQ(bridge.call(QStringLiteral("open_session"), { { QStringLiteral("session"), QStringLiteral("nowhere") } }),
              std::make_pair(QStringLiteral("Failed to switch session: session not found: nowhere"), true));
    // "other" is just a part of "Other Place" and differs in letter case, yet it finds the
    // session.
    const auto [opened, openError] = bridge.call(QStringLiteral("open_session"), { { QStringLiteral("session"), QStringLiteral("other") } });
    EXPECT_FALSE(openError) << opened.toStdString();
    EXPECT_TRUE(opened.contains(QStringLiteral("Other Place"))) << opened.toStdString();
    EXPECT_TRUE(sessions().runningSession(other.id));

    // A task action from a session that does not run is refused.
    Bridge stranger([&] {
        // Only the session identifier differs from the first bridge's environment. The rest,
        // including what the bridge needs to reach the application, is the same, so the refusal
        // below comes from the unknown session.
        QProcessEnvironment copy = environment;
        copy.insert(QStringLiteral("ZELVIO_SESSION_ID"), upperUuidText(QUuid::createUuid()));
        return copy;
    }());
    ASSERT_TRUE(stranger.started());
    // This is a second process with a conversation of its own, so it has to be initialized again.
    stranger.request(QStringLiteral("initialize"), { { QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05") },
                                                     { QStringLiteral("capabilities"), QJsonObject() },
                                                     { QStringLiteral("clientInfo"), QJsonObject { { QStringLiteral("name"), QStringLiteral("e2e") }, { QStringLiteral("version"), QStringLiteral("1") } } } });
    stranger.notify(QStringLiteral("notifications/initialized"));
    EXPECT_EQ(stranger.call(QStringLiteral("list_tasks")), std::make_pair(QStringLiteral("Failed to list tasks: session not found"), true));
}

} // namespace
