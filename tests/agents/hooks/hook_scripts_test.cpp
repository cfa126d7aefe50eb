/*
 * Runs the installed hook scripts as child processes against a hook server living in the test
 * process, then checks what reaches a subscriber and what the scripts print. The fixture starts
 * the server, subscribes to its events and installs the scripts in the folder that holds the
 * server's socket. Each test passes run an input and the environment variables the script should
 * see. Delivered events land in two parallel vectors, which the tests read after waiting. To show
 * that something was not delivered, a test sends a later good event and checks that nothing else
 * came with it.
 */
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <unistd.h>

#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_hooks_installer.h"
#include "agents/hooks/hook_token.h"
#include "core/raw_event_logger.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

struct ScriptRun {
    // Stays -1 when the script could not be started, and run also returns -1 after a crash, so
    // comparing with 0 catches both.
    int exitCode = -1;
    QByteArray output;
};

// The installed hook scripts, run by real bash and curl against a real hook server.
class HookScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scripts find the server where the application puts it: in the private folder
        // that the environment names.
        server = std::make_unique<AgentHookServer>();
        server->setToken(token);
        server->setRawEventLogger(&rawLog);
        server->start();
        // The socket path is used further down, so the setup goes on only once the server reports
        // that it is running.
        ASSERT_TRUE(waitFor([&] { return server->isRunning(); }));
        // Both vectors grow together, so the same index in events and sessions describes one
        // delivery.
        server->subscribe(&context, [this](const ClaudeEvent& event, const QString& session) {
            events.push_back(event);
            sessions.push_back(session);
        });
        ClaudeHooksInstaller installer({ makeTempDir(QStringLiteral("home")), {} });
        ASSERT_TRUE(installer.installSessionFiles(QStringLiteral("S1")));
        folder = installer.runtimeDir();
        // The permission and ownership tests change this folder or the socket in it and expect the
        // scripts to notice, which only works if the scripts and the server share one folder.
        ASSERT_EQ(folder, QFileInfo(server->socketPath()).absolutePath());
    }

    // The token file sits at a fixed path outside the fixture's own objects. Left behind, it would
    // give a later test a token that the test never set up.
    void TearDown() override { QFile::remove(HookToken::defaultPath()); }

    QString script(const char* name) const { return folder + QLatin1Char('/') + QLatin1String(name); }

    // Starts the script, hands it the input on standard input and waits up to 15 seconds for it to
    // end. A script that does not start yields the default result, with exit code -1 and no
    // output.
    ScriptRun run(const char* name, const QByteArray& input, const QHash<QString, QString>& variables)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tests may themselves be started from an environment that has these variables.
        // Removing them first means that a variable a test leaves out is really unset for the
        // script.
        environment.remove(QStringLiteral("ZELVIO_HOOK_TOKEN"));
        environment.remove(QStringLiteral("ZELVIO_SESSION_ID"));
        for (auto it = variables.begin(); it != variables.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(script(name), {});
        if (!process.waitForStarted(5000))
            return {};
        process.write(input);
        // Closing the channel gives the script its end of input; one that reads until then would
        // otherwise keep waiting.
        process.closeWriteChannel();
        // The process state changes as Qt handles events, so the wait has to keep the event loop
        // turning. A blocking waitForFinished would hold up everything queued for this thread
        // until the script ended.
        waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput() };
    }

    const QByteArray token = HookToken::generate();
    // Declared before the server, which is given a pointer to it: members are destroyed in reverse
    // order, so the logger outlives the server.
    RawEventLogger rawLog;
    std::unique_ptr<AgentHookServer> server;
    QObject context;
    std::vector<ClaudeEvent> events;
    std::vector<QString> sessions;
    QString folder;
};

QByteArray promptEvent(qsizetype promptBytes)
{
    // Multi-byte characters, quotes and shell syntax: the body must arrive byte for byte.
    const QString piece = QStringLiteral("ñandú \"$HOME\" `ls` 'x' \\n 🚀 ");
    // The division rounds down, so one more repeat takes the prompt past the requested size. A
    // piece is 33 bytes in UTF-8: for 70 KiB, 71680 / 33 gives 2172, and 2173 repeats make 71709
    // bytes. Escaping the quotes and backslashes in the JSON makes the body larger still.
    const QString prompt = piece.repeated(int(promptBytes / piece.toUtf8().size()) + 1);
    const QJsonObject object {
        { "session_id", "big" }, { "cwd", "/work/app" }, { "hook_event_name", "UserPromptSubmit" }, { "prompt", prompt },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST_F(HookScriptsTest, NotifyScriptDeliversEachEventUnchanged)
{
    struct Case {
        const char* name;
        QByteArray body;
    } cases[] = {
        { "session start", readFixture(QStringLiteral("hooks/session_start.json")) },
        { "tool use with shell syntax", readFixture(QStringLiteral("hooks/pre_tool_use.json")) },
        { "permission with suggestions", readFixture(QStringLiteral("hooks/permission_request.json")) },
        { "prompt with quotes", readFixture(QStringLiteral("hooks/user_prompt_submit.json")) },
        { "over 64 KiB", promptEvent(70 * 1024) },
        { "over the 128 KiB argument limit", promptEvent(250 * 1024) },
        { "over 1 MiB (curl asks to continue)", promptEvent(2 * 1024 * 1024) },
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the wait for exactly one event, and index 0 below, refer
        // to this case's delivery.
        events.clear();
        sessions.clear();
        const ScriptRun result = run(ClaudeHooksInstaller::notifyScriptName, c.body,
                                     { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" } });
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_TRUE(result.output.isEmpty()) << c.name;
        ASSERT_TRUE(waitFor([&] { return events.size() == 1; })) << c.name;
        // The expected event is decoded in the test from the same body, so the comparison is about
        // the transport. Fields that a case does not carry are compared too, and must come out the
        // same on both sides.
        const ClaudeEvent expected = ClaudeEvent::decode(c.body).value();
        EXPECT_EQ(events[0].hook_event_name, expected.hook_event_name) << c.name;
        EXPECT_EQ(events[0].prompt, expected.prompt) << c.name;
        EXPECT_EQ(events[0].tool_input, expected.tool_input) << c.name;
        EXPECT_EQ(events[0].permission_suggestions, expected.permission_suggestions) << c.name;
        EXPECT_EQ(sessions[0], QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) << c.name;
    }
}

TEST_F(HookScriptsTest, NotifyScriptFallsBackToTheTokenFile)
{
    // The run below passes no variables and run strips inherited ones, which leaves this file as
    // the script's source for the token.
    ASSERT_TRUE(HookToken::write(token));
    const QByteArray body = readFixture(QStringLiteral("hooks/session_start.json"));
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, {}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    EXPECT_EQ(sessions[0], QString()) << "no session in the environment";
}

// A fixed loopback TCP port is anyone's to take: a program listening on 9847 gets nothing,
// and a private folder that others could enter (and fill with a socket of their own) is
// not used at all. Events still reach the application through its own socket.
TEST_F(HookScriptsTest, NothingGoesToTheOldPortOrThroughAFolderOthersCanEnter)
{
    // Another program (another Zelvio build, say) may hold the port already; the scripts'
    // text shows they name no TCP address at all either way.
    QTcpServer squatter;
    // Listening fails if the port is already taken. The result is kept because the connection
    // checks at the end mean something only when this test holds the port.
    const bool holdsPort = squatter.listen(QHostAddress::LocalHost, 9847);
    for (const char* name : { ClaudeHooksInstaller::notifyScriptName, ClaudeHooksInstaller::voiceContextScriptName }) {
        QFile file(script(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains("127.0.0.1") || text.contains("9847")) << name;
    }
    ASSERT_TRUE(HookToken::write(token));
    const QByteArray body = readFixture(QStringLiteral("hooks/session_start.json"));

    const QString folder = QFileInfo(server->socketPath()).absolutePath();
    // Qt's permission flags are hexadecimal digits for owner, user, group and other, not Unix
    // octal; 0x7777 gives read, write and enter to all of them.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    // Refusing the folder must still end with exit code 0. The session name "open" would show up
    // in the sessions if this event got through.
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_SESSION_ID", "open" } }).exitCode, 0);
    EXPECT_EQ(run(ClaudeHooksInstaller::voiceContextScriptName, body, {}).exitCode, 0);
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Same script, body and token file as the "open" run; apart from the session name only the
    // folder's mode differs, so the delivery ties the earlier silence to the permissions.
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_SESSION_ID", "private" } }).exitCode, 0);

    // The later run's event comes after anything the earlier ones could have caused.
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(sessions[0], QStringLiteral("private"));
    if (holdsPort) {
        EXPECT_FALSE(squatter.hasPendingConnections());
        // The scripts have ended by now, so a connection would already have been made; a zero
        // timeout looks for one without waiting.
        EXPECT_FALSE(squatter.waitForNewConnection(0));
    }
}

// A socket in the private folder that another user owns is someone listening in Zelvio's
// place: the scripts give it neither the token nor the event.
TEST_F(HookScriptsTest, NothingGoesToASocketAnotherUserOwns)
{
    if (::geteuid() != 0) {
        std::cerr << "not root: skipped (giving the socket to another user needs chown)\n";
        return;
    }
    const QByteArray socket = QFile::encodeName(server->socketPath());
    const QByteArray body = readFixture(QStringLiteral("hooks/session_start.json"));
    // Permission bits do not normally stop root from connecting, so an event that stays away here
    // points to the script looking at the socket's owner. lchown changes the path itself and would
    // not follow a symbolic link.
    ASSERT_EQ(::lchown(socket.constData(), 65534, 65534), 0);
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "foreign" } }).exitCode, 0);
    // Voice mode is on for this session, so empty output cannot be explained by the server having
    // nothing to add.
    QHash<QString, bool> spoken { { QStringLiteral("foreign"), true } };
    server->isVoiceModeActive = [&](const QString& session) { return spoken.value(session); };
    const ScriptRun voice = run(ClaudeHooksInstaller::voiceContextScriptName, body, { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "foreign" } });
    EXPECT_TRUE(voice.output.isEmpty()) << voice.output.constData();

    // Ownership goes back to the running user, and the same script and token must then deliver.
    // This shows that the owner alone made the difference.
    ASSERT_EQ(::lchown(socket.constData(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "own" } }).exitCode, 0);
    // The later run's event comes after anything the earlier ones could have caused.
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(sessions[0], QStringLiteral("own"));
}

TEST_F(HookScriptsTest, HostileEnvironmentCannotInjectHeadersOrSkipTheToken)
{
    // A session id with a line break would add a header of its own if passed through.
    const QByteArray body = readFixture(QStringLiteral("hooks/session_start.json"));
    run(ClaudeHooksInstaller::notifyScriptName, body,
        { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "abc\nOrigin: http://x" } });
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    // The line break, colon, space and slashes are gone and the letters around them are joined, so
    // the would-be header ends up as part of one session id.
    EXPECT_EQ(sessions[0], QStringLiteral("abcOriginhttpx"));

    // A wrong token is refused; the script still succeeds so the agent is never blocked.
    EXPECT_EQ(run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_HOOK_TOKEN", QString(64, QLatin1Char('0')) } }).exitCode, 0);
    // A later good run's event comes after anything the refused run could have caused.
    run(ClaudeHooksInstaller::notifyScriptName, body, { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "last" } });
    // Waiting for at least two and then requiring exactly two catches an extra event. Had the
    // refused run delivered, its event would normally sit at index 1, where "last" is expected.
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(sessions[1], QStringLiteral("last"));
}

TEST_F(HookScriptsTest, ScriptsSucceedQuietlyWhenTheServerIsGone)
{
    // Destroys the server before either script runs, so nothing answers them. Both must still exit
    // with 0, and the voice script must print nothing.
    server.reset();
    const ScriptRun notify = run(ClaudeHooksInstaller::notifyScriptName, "{}", { { "ZELVIO_HOOK_TOKEN", token } });
    EXPECT_EQ(notify.exitCode, 0);
    const ScriptRun voice = run(ClaudeHooksInstaller::voiceContextScriptName, "{}", { { "ZELVIO_HOOK_TOKEN", token } });
    EXPECT_EQ(voice.exitCode, 0);
    EXPECT_TRUE(voice.output.isEmpty());
}

TEST_F(HookScriptsTest, VoiceContextScriptAddsInstructionsOncePerSpokenPrompt)
{
    // The flag is shared by the two callbacks below: one reads it and the other clears it, so the
    // first script run changes what the second one sees. A session not in the table reads as
    // false.
    QHash<QString, bool> spoken { { QStringLiteral("S1"), true } };
    server->isVoiceModeActive = [&](const QString& session) { return spoken.value(session); };
    server->onResetVoiceModeFlag = [&](const QString& session) { spoken[session] = false; };
    server->onGetSelectedLanguage = [] { return QStringLiteral("es"); };
    const QByteArray prompt = readFixture(QStringLiteral("hooks/user_prompt_submit.json"));
    const QHash<QString, QString> environment { { "ZELVIO_HOOK_TOKEN", token }, { "ZELVIO_SESSION_ID", "S1" } };

    const ScriptRun first = run(ClaudeHooksInstaller::voiceContextScriptName, prompt, environment);
    EXPECT_EQ(first.exitCode, 0);
    QJsonParseError error;
    const QJsonObject output = QJsonDocument::fromJson(first.output, &error).object();
    // Checked before the fields are read, since a parse failure gives an empty object and would
    // show up only as missing values.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << first.output.constData();
    const QJsonObject specific = output.value(QStringLiteral("hookSpecificOutput")).toObject();
    EXPECT_EQ(specific.value(QStringLiteral("hookEventName")).toString(), QStringLiteral("UserPromptSubmit"));
    // The language was given as the code "es", while the expected text is built with "Spanish", so
    // the code must have been turned into a language name on the way.
    EXPECT_EQ(specific.value(QStringLiteral("additionalContext")).toString(), AgentHookServer::voiceInstructions(QStringLiteral("Spanish")));

    // Prompt and environment are the same as before; only the cleared flag differs, and it must
    // leave the script with nothing to print.
    const ScriptRun second = run(ClaudeHooksInstaller::voiceContextScriptName, prompt, environment);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.output.isEmpty()) << second.output.constData();
}
