// The built bridge driven by the MCP client of @modelcontextprotocol/sdk, the client real
// coding agents build on, with a scripted loopback server in place of the application.

#include "scripted_http_server.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;
using nlohmann::json;

// The bridge gets this through ZELVIO_SESSION_ID, and each expected request body must carry it
// back as session_id.
constexpr const char* sessionId = "4A1B2C3D-5E6F-4071-8293-A4B5C6D7E8F9";
// Handed to the bridge as ZELVIO_HOOK_TOKEN and looked for in the x-zelvio-token header of each
// request the server recorded.
constexpr const char* token = "5f4dcc3b5aa765d61d8327deb882cf99";

// One tool call: what the application answers (one reply per attempt), what it must receive
// and what the agent must get back.
struct Step {
    // Also the expected action in the request body, since the bridge forwards a call under the
    // tool's own name.
    const char* tool;
    json arguments;
    std::vector<std::pair<int, std::string>> replies;
    // Must be set whenever replies is not empty, because the test dereferences it once per reply.
    // An empty object is not the same as nullopt: it means a request is sent with nothing beyond
    // action and session_id.
    std::optional<json> payload;   // the request body without action and session_id; nullopt: nothing sent
    json expected;                 // the client's {"result": ...} or {"error": ...}
};

// Builds the answer a tool call gives when the protocol itself worked, even if the tool reports a
// failure. The isError key is added only when true, and as JSON equality counts keys, a success
// carrying "isError": false would not match.
json textResult(const std::string& text, bool isError = false)
{
    json result{{"content", json::array({json{{"type", "text"}, {"text", text}}})}};
    if (isError)
        result["isError"] = true;
    return json{{"result", result}};
}

class McpSdkClient : public testing::Test {
protected:
    // The ASSERT checks are fatal, so when Node.js or the SDK package is absent the test body does
    // not run and the message says what to install, instead of a failed process start later on.
    void SetUp() override
    {
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
        ASSERT_FALSE(node.isEmpty()) << "node is not installed: the MCP client test needs Node.js (scripts/bootstrap "
                                        "installs it)";
        const QString sdk = QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules/@modelcontextprotocol/sdk/package.json");
        ASSERT_TRUE(QFileInfo::exists(sdk)) << "the npm package @modelcontextprotocol/sdk is missing from "
                                            << ZELVIO_SOURCE_DIR << "/node_modules: run scripts/bootstrap";
    }

    // Runs the client script on a scenario and returns what it printed.
    json runClient(const json& environment, const std::vector<json>& calls)
    {
        // The scenario travels in a file, not on the command line. It holds the bridge binary to
        // start, the environment for it and the calls to make in order.
        const QString folder = zelvio::test::makeTempDir(QStringLiteral("sdk"));
        const QString scenarioPath = folder + QStringLiteral("/scenario.json");
        QFile scenario(scenarioPath);
        EXPECT_TRUE(scenario.open(QIODevice::WriteOnly));
        scenario.write(QByteArray::fromStdString(
            json{{"command", ZELVIO_MCP_BINARY}, {"env", environment}, {"calls", calls}}.dump()));
        // Closing flushes the buffered text to disk, which has to happen before the client process
        // opens the file.
        scenario.close();

        QProcess client;
        client.setWorkingDirectory(QStringLiteral(ZELVIO_SOURCE_DIR));
        // Only starts the process. The variables in environment are not set on this Node process,
        // they reach it as data under "env".
        client.start(node, {QStringLiteral(ZELVIO_SOURCE_DIR "/tests/mcp-bridge/mcp_sdk_client.mjs"), scenarioPath});
        // Gives the whole run 60 seconds. A false return also covers a client that could not be
        // started.
        EXPECT_TRUE(client.waitForFinished(60000));
        const QByteArray output = client.readAllStandardOutput();
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        // With exceptions turned off, unreadable output becomes a discarded value, which is not an
        // object. The check below then prints the raw text, and the caller gets an empty object.
        const json result = json::parse(output.toStdString(), nullptr, false);
        EXPECT_TRUE(result.is_object()) << output.toStdString();
        return result.is_object() ? result : json::object();
    }

    QString node;
};

TEST_F(McpSdkClient, ServesEveryToolThroughTheRealClient)
{
    // nlohmann::json keeps object keys sorted, so dump() sends id, is_running, priority, status,
    // title whatever the order written here. The expected tool text further down lists the keys in
    // that same order.
    const json tasks = json::parse(R"({"tasks":[{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Add login",
        "status":"pending","priority":"P1","is_running":false}]})");
    const json sessions = json::parse(R"({"sessions":[{"id":"S1","name":"api-server","type":"agent","path":"/src/api",
        "is_running":true,"is_active":true,"project":"Backend"}]})");
    // The steps cover three kinds of outcome. A 200 reply with an error member becomes a tool
    // result with isError, a 500 becomes a JSON-RPC error, and bad arguments or an unknown tool
    // are refused without any request. The first step also pins defaults: a notification without
    // arguments is sent with title "Zelvio" and an empty body. A session given as the number 3
    // counts as missing.
    const std::vector<Step> steps = {
        {"show_notification", json::object(), {{200, R"({"success":true})"}}, json{{"title", "Zelvio"}, {"body", ""}},
         textResult("Notification sent: Zelvio")},
        {"open_webview", json{{"url", "http://localhost:5173"}, {"title", "Preview"}},
         {{200, R"({"error":"unknown action: open_webview"})"}},
         json{{"url", "http://localhost:5173"}, {"title", "Preview"}},
         textResult("Failed to open web view: unknown action: open_webview", true)},
        {"open_webview", json::object(), {}, std::nullopt, textResult("Missing required parameter: url", true)},
        {"list_tasks", json{{"status", "pending"}}, {{200, tasks.dump()}}, json{{"status", "pending"}},
         textResult("[\n  {\n    \"id\": \"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\n    \"is_running\": false,\n"
                    "    \"priority\": \"P1\",\n    \"status\": \"pending\",\n    \"title\": \"Add login\"\n  }\n]")},
        {"create_task", json{{"title", "Write docs"}, {"priority", "high"}}, {{200, R"({"success":true,"id":"B1"})"}},
         json{{"title", "Write docs"}, {"priority", "high"}}, textResult("Task created: Write docs (id: B1)")},
        {"create_task", json{{"title", ""}}, {}, std::nullopt, textResult("Missing required parameter: title", true)},
        {"update_task", json{{"task_id", "B1"}, {"status", "done"}, {"notes", "see README"}, {"is_running", true}},
         {{200, R"({"success":true})"}},
         json{{"task_id", "B1"}, {"status", "done"}, {"notes", "see README"}, {"is_running", true}},
         textResult("Task updated: B1")},
        {"update_task", json::object(), {}, std::nullopt, textResult("Missing required parameter: task_id", true)},
        {"delete_task", json{{"task_id", "nope"}}, {{200, R"({"error":"missing or invalid task_id"})"}},
         json{{"task_id", "nope"}}, textResult("Failed to delete task: missing or invalid task_id", true)},
        {"list_sessions", json::object(), {{200, sessions.dump()}}, json::object(),
         textResult("[\n  {\n    \"id\": \"S1\",\n    \"is_active\": true,\n    \"is_running\": true,\n"
                    "    \"name\": \"api-server\",\n    \"path\": \"/src/api\",\n    \"project\": \"Backend\",\n"
                    "    \"type\": \"agent\"\n  }\n]")},
        {"open_session", json{{"session", "api"}}, {{200, R"({"success":true,"name":"api-server","was_running":true})"}},
         json{{"session", "api"}}, textResult("Switched to session: api-server")},
        {"open_session", json{{"session", 3}}, {}, std::nullopt, textResult("Missing required parameter: session", true)},
        {"clear_session", json::object(), {{200, R"({"success":true})"}}, json::object(),
         textResult("Session cleared. Conversation history has been reset.")},
        // An error answer: the call fails as a JSON-RPC error at once, never sent a second time.
        {"clear_session", json::object(), {{500, R"({"error":"server gone"})"}}, json::object(),
         json{{"error", {{"code", -32603}, {"message", "MCP error -32603: IPC request to Zelvio app failed"}}}}},
        {"create_task", json{{"title", "T"}}, {{200, "not json"}}, json{{"title", "T"}},
         textResult("Task created: T (id: unknown)")},
        {"list_task", json::object(), {}, std::nullopt, textResult("Unknown tool: list_task", true)},
    };

    // Listens from construction on, so replies can be queued before the bridge exists.
    ScriptedHttpServer app;
    std::vector<json> calls;
    std::vector<json> expectedBodies;
    for (const Step& step : steps) {
        calls.push_back(json{{"name", step.tool}, {"arguments", step.arguments}});
        // One body is expected per reply, in the order of the calls. Of the 16 steps, 5 have no
        // reply, which leaves 11 expected requests.
        for (const auto& [status, body] : step.replies) {
            app.enqueue(ScriptedReply::json(status, body));
            json expected = *step.payload;
            expected["action"] = step.tool;
            expected["session_id"] = sessionId;
            expectedBodies.push_back(expected);
        }
    }

    // The runtime directory is how the bridge finds this server: the socket lies under it at
    // zelvio/hook.sock.
    const json output = runClient(json{{"XDG_RUNTIME_DIR", app.runtimeDir()},
                                       {"ZELVIO_SESSION_ID", sessionId},
                                       {"ZELVIO_HOOK_TOKEN", token}},
                                  calls);

    const json& initialize = output["initialize"];
    EXPECT_EQ(initialize["protocolVersion"], "2025-11-25");
    EXPECT_EQ(initialize["serverInfo"], json::parse(R"({"name":"zelvio","version":"1.0.0"})"));
    EXPECT_EQ(initialize["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(initialize["instructions"],
              zelvio::test::readFixture(QStringLiteral("mcp-bridge/instructions.txt")).toStdString());
    // The list is compared as a whole, so a tool that is added, dropped or reworded needs the
    // fixture changed with it.
    const json tools = json::parse(zelvio::test::readFixture(QStringLiteral("mcp-bridge/tools.json")).toStdString());
    EXPECT_EQ(output["toolsList"], json({{"tools", tools}}));

    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(output["calls"].size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + steps[i].tool);
        EXPECT_EQ(output["calls"][i], steps[i].expected);
    }

    const auto requests = app.requests();
    // Catches a request sent twice as well as a refused call that was forwarded after all: either
    // would make the count differ from 11.
    ASSERT_EQ(requests.size(), expectedBodies.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/mcp-action");
        // The server stores header names in lower case, so the lookup holds however the bridge
        // spells the name.
        EXPECT_EQ(requests[i].headers.at("x-zelvio-token"), token);
        EXPECT_EQ(requests[i].json(), expectedBodies[i]);
    }

    // Taken from the client's report, apart from the client's own exit code that runClient checks:
    // code 0 and no signal.
    EXPECT_EQ(output["exit"], json::parse(R"({"code":0,"signal":null})"));
    EXPECT_EQ(output["transportErrors"], json::array());
    EXPECT_EQ(output["stderr"], "");
}

TEST_F(McpSdkClient, ReportsAnAppThatIsNotRunningAsAnError)
{
    // The socket file exists but nobody listens on it, which is why the message expected below
    // ends in "Connection refused" and not in a missing file.
    const std::string runtime = ScriptedHttpServer::runtimeDirWithoutListener();

    const json output = runClient(json{{"XDG_RUNTIME_DIR", runtime}},
                                  {json{{"name", "list_sessions"}, {"arguments", json::object()}}});

    // tools/list needs no application.
    EXPECT_EQ(output["toolsList"]["tools"].size(), 9u);
    // The call still gets an answer of its own, so an unreachable application costs the agent that
    // call and not the connection.
    ASSERT_EQ(output["calls"].size(), 1u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The path in the message is built from the same runtime directory the bridge was
    // given.
    EXPECT_EQ(output["calls"][0],
              (json{{"error", {{"code", -32603},
                               {"message", "MCP error -32603: Cannot reach the Zelvio app: cannot connect to " + runtime
                                               + "/zelvio/hook.sock: Connection refused"}}}}));
    EXPECT_EQ(output["exit"], json::parse(R"({"code":0,"signal":null})"));
}

} // namespace
} // namespace zelvio::bridge
