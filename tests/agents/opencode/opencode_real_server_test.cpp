// Runs our clients against the real OpenCode agent (the pinned npm binary), started once for
// the suite in a private home so that it writes nothing real. It needs no model credentials:
// the agent is told to use a model that does not exist, so a prompt ends in its error path.

#include "agents/opencode/opencode_http_client.h"
#include "agents/opencode/opencode_sse_client.h"

#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// The path is joined at compile time from the ZELVIO_SOURCE_DIR macro, which must therefore expand
// to a string literal. It names the Linux x64 package, so on another platform the executable check
// in SetUpTestSuite() ends the suite with a message.
const QString agentBinary = QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules/opencode-linux-x64/bin/opencode");

// Keeps one agent process in static members for the whole suite. Setup problems are not reported
// where they occur: they are stored in s_problem, and SetUp() turns them into a failure of the
// test.
class OpenCodeRealServerTest : public ::testing::Test {
protected:
    // Each early return leaves a message in s_problem. The agent pointer may be null or set at
    // that point, and TearDownTestSuite() handles both.
    static void SetUpTestSuite()
    {
        // Static members outlive one run of the suite, so under --gtest_repeat a message from an
        // earlier round would otherwise fail the next one.
        s_problem.clear();
        if (!QFileInfo(agentBinary).isExecutable()) {
            s_problem = QStringLiteral("The OpenCode binary %1 is missing; run scripts/bootstrap to install the npm assets.")
                            .arg(agentBinary);
            return;
        }
        const QString home = test::makeTempDir(QStringLiteral("opencode-home"));
        const QString project = home + QStringLiteral("/project");
        QDir().mkpath(project);

        // Starting from the system environment keeps PATH and the like. The XDG variables are set
        // one by one because a value inherited from the developer's shell would point outside the
        // private home even with HOME changed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        // The clients in this test are built from a host and a port alone, so a password inherited
        // from the shell must not reach the agent.
        environment.remove(QStringLiteral("OPENCODE_SERVER_PASSWORD"));
        // A model that does not exist: prompts fail at once instead of reaching the network.
        environment.insert(QStringLiteral("OPENCODE_CONFIG_CONTENT"), QStringLiteral(R"({"model":"zelvio-test/none"})"));
        // The names are run-time char pointers here, so they go through fromLatin1();
        // QStringLiteral accepts only literals.
        for (const char* flag : { "OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_SHARE",
                                  "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE" })
            environment.insert(QString::fromLatin1(flag), QStringLiteral("1"));

        {
            // Listening on port 0 lets the system pick a free port. The enclosing braces matter:
            // they destroy the probe and release the port before the agent is told to bind it.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            s_port = probe.serverPort();
        }
        s_agent = new QProcess;
        s_agent->setProcessEnvironment(environment);
        s_agent->setWorkingDirectory(project);
        // Merging stderr into stdout lets the one readAll() below show everything the agent
        // printed when the wait fails.
        s_agent->setProcessChannelMode(QProcess::MergedChannels);
        s_agent->start(agentBinary, { QStringLiteral("serve"), QStringLiteral("--port"), QString::number(s_port),
                                      QStringLiteral("--hostname"), QStringLiteral("127.0.0.1") });
        // This only tells that the process is running, not that it accepts connections yet, hence
        // the HTTP wait that follows. On failure s_agent stays set and is deleted in the teardown.
        if (!s_agent->waitForStarted(10'000)) {
            s_problem = QStringLiteral("OpenCode did not start: ") + s_agent->errorString();
            return;
        }

        OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), s_port);
        std::optional<Result<Ok, OpenCodeHTTPError>> waited;
        client.waitForServer(45s, 200ms, [&](Result<Ok, OpenCodeHTTPError> result) { waited.emplace(std::move(result)); });
        // The limit of 50 s is longer than the 45 s given to the client, so that the client can
        // report its own error first. "no answer" appears only if the callback did not run by
        // then.
        test::waitFor([&] { return waited.has_value(); }, 50'000);
        if (!waited || !waited->ok()) {
            // Both values go into one arg() call, which replaces the placeholders in a single
            // pass. With chained calls, a "%2" inside the error description would be taken for a
            // placeholder.
            s_problem = QStringLiteral("Waiting for OpenCode failed: %1\n%2")
                            .arg(waited ? waited->error().description() : QStringLiteral("no answer"),
                                 QString::fromUtf8(s_agent->readAll()));
        }
    }

    static void TearDownTestSuite()
    {
        // The pointer is null when the binary was not found, as setup returns before creating the
        // process.
        if (!s_agent)
            return;
        s_agent->terminate();
        // The agent gets 5 s to end by itself before it is killed. The second wait lets the killed
        // process be collected before the QProcess is deleted, as deleting a running one kills it
        // with a warning.
        if (!s_agent->waitForFinished(5'000)) {
            s_agent->kill();
            s_agent->waitForFinished(5'000);
        }
        delete s_agent;
        s_agent = nullptr;
    }

    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the test does not run
    // into timeouts against an agent that is not there.
    void SetUp() override
    {
        if (!s_problem.isEmpty())
            FAIL() << qPrintable(s_problem);
    }

    // Returns a default-constructed response on failure. Fatal assertions need a void function, so
    // this one records non-fatal failures, and the caller has to check the id before relying on
    // it.
    static OpenCodeSessionResponse createSession(OpenCodeHTTPClient& client)
    {
        std::optional<Result<OpenCodeSessionResponse, OpenCodeHTTPError>> created;
        client.createSession([&](auto result) { created.emplace(std::move(result)); });
        EXPECT_TRUE(test::waitFor([&] { return created.has_value(); }, 15'000));
        if (!created || !created->ok()) {
            ADD_FAILURE() << "creating a session failed: " << (created ? qPrintable(created->error().description()) : "no answer");
            return {};
        }
        return created->value();
    }

    static inline QProcess* s_agent = nullptr;
    static inline quint16 s_port = 0;
    // Empty means that the agent answered and the test may run.
    static inline QString s_problem;
};

// Gives the position of the first match at or after `from`, or -1. The predicate sees events of
// other types and sessions too, so it has to check the type before reading anything specific to
// it.
int indexOf(const QList<OpenCodeSSEEvent>& events, const std::function<bool(const OpenCodeSSEEvent&)>& match, int from = 0)
{
    for (int index = from; index < events.size(); ++index) {
        if (match(events[index]))
            return index;
    }
    return -1;
}

} // namespace

// One test, so that CTest (which runs every test in its own process) starts the agent once.
TEST_F(OpenCodeRealServerTest, WaitListCreateAndPromptThroughTheEventStream)
{
    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), s_port);

    // Waiting: the suite already waited through the agent's start; a running agent answers at once.
    std::optional<Result<Ok, OpenCodeHTTPError>> waited;
    client.waitForServer(10s, 100ms, [&](Result<Ok, OpenCodeHTTPError> result) { waited.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return waited.has_value(); }, 15'000));
    EXPECT_TRUE(waited->ok());

    // Sessions: a created session decodes and shows up in the list.
    const OpenCodeSessionResponse listedSession = createSession(client);
    EXPECT_TRUE(listedSession.id.startsWith("ses_")) << qPrintable(listedSession.id);
    EXPECT_TRUE(OpenCodeHTTPClient::isValidSessionId(listedSession.id));
    // Tied to the installed npm package: upgrading the agent means changing this string too.
    EXPECT_EQ(listedSession.version, QStringLiteral("1.18.33"));
    // The agent was started with the project folder as its working directory. Only the end is
    // compared because the temporary part of the path varies.
    EXPECT_TRUE(listedSession.directory.endsWith("/project")) << qPrintable(listedSession.directory);
    EXPECT_GT(listedSession.time.created, 0);

    std::optional<Result<QList<OpenCodeSessionResponse>, OpenCodeHTTPError>> listed;
    client.listSessions([&](auto result) { listed.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return listed.has_value(); }, 15'000));
    ASSERT_TRUE(listed->ok()) << qPrintable(listed->error().description());
    EXPECT_TRUE(std::any_of(listed->value().begin(), listed->value().end(),
                            [&](const OpenCodeSessionResponse& session) { return session.id == listedSession.id; }));

    // A prompt: its user message and text part, then the error path of a missing model.
    QList<OpenCodeSSEEvent> events;
    QStringList failures;
    OpenCodeSSEClient stream(QStringLiteral("127.0.0.1"), s_port);
    QObject::connect(&stream, &OpenCodeSSEClient::eventReceived, [&](const OpenCodeSSEEvent& event) { events.append(event); });
    QObject::connect(&stream, &OpenCodeSSEClient::failed, [&](const QString& reason) { failures.append(reason); });
    stream.start();
    ASSERT_TRUE(test::waitFor([&] { return !events.isEmpty(); }, 15'000)) << "no event from GET /event";
    EXPECT_EQ(events.first().type, "server.connected");

    // A second session is needed because the first was created before the stream was opened, and
    // the checks below look for a session.created event.
    const QString sessionId = createSession(client).id;
    ASSERT_FALSE(sessionId.isEmpty());
    // Holds characters of two, three and four UTF-8 bytes. A hex escape swallows every hex digit
    // after it, so each one must be followed by another escape or by a character such as "l" or a
    // space.
    const QString prompt = QString::fromUtf8("h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80 from the tests");
    std::optional<Result<Ok, OpenCodeHTTPError>> sent;
    client.sendMessage(sessionId, prompt, QString(), [&](Result<Ok, OpenCodeHTTPError> result) { sent.emplace(std::move(result)); });
    ASSERT_TRUE(test::waitFor([&] { return sent.has_value(); }, 15'000));
    ASSERT_TRUE(sent->ok()) << qPrintable(sent->error().description());

    // Builds a predicate for indexOf(). The type is captured by value because it is a parameter of
    // the outer lambda and is gone once that returns, while the predicate is still in use.
    const auto ofSession = [&](const char* type) {
        return [&, type](const OpenCodeSSEEvent& event) { return event.type == QLatin1StringView(type) && event.sessionID() == sessionId; };
    };
    // Idle is expected last, so once it is here the list should hold the whole sequence, and the
    // positions below can be taken without further waiting.
    ASSERT_TRUE(test::waitFor([&] { return indexOf(events, ofSession("session.idle")) >= 0; }, 30'000))
        << "the prompt never finished; events seen: " << events.size();

    const int created = indexOf(events, ofSession("session.created"));
    const int userMessage = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "message.updated" && event.messageInfo() && event.messageInfo()->role == "user"
            && event.messageInfo()->sessionID == sessionId;
    });
    // The exact comparison shows that the prompt's multi-byte characters survive the way to the
    // agent and back through the stream.
    const int userText = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "message.part.updated" && event.part() && event.part()->value("type").toString() == "text"
            && event.part()->value("text").toString() == prompt && event.sessionID() == sessionId;
    });
    const int busy = indexOf(events, [&](const OpenCodeSSEEvent& event) {
        return event.type == "session.status" && event.statusType() == QStringLiteral("busy") && event.sessionID() == sessionId;
    });
    const int error = indexOf(events, ofSession("session.error"));
    const int idle = indexOf(events, ofSession("session.idle"));
    // Needed because -1 would pass the next comparison: with created at -1 and userMessage at 2,
    // -1 < 2 holds. For the later positions a -1 fails against the one before it.
    EXPECT_GE(created, 0);
    ASSERT_GE(userMessage, 0);
    EXPECT_LT(created, userMessage);
    EXPECT_LT(userMessage, userText);
    EXPECT_LT(userText, busy);
    EXPECT_LT(busy, error);
    EXPECT_LT(error, idle);

    // The agent reports its error as {"name": ..., "data": {"message": ...}}.
    const QJsonObject errorMap = events[error].properties.value("error").toObject();
    EXPECT_FALSE(errorMap.value("name").toString().isEmpty());
    // The message names the configured model, which ties the error to that model and not to some
    // other fault.
    EXPECT_TRUE(errorMap.value("data").toObject().value("message").toString().contains("zelvio-test/none"));
    // The agent's error is an ordinary event: the stream itself must neither fail nor close
    // because of it.
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(stream.isConnected());
    stream.disconnect();
}
