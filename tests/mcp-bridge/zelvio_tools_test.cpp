/*
 * Checks the bridge's tool layer: the declared tool list against a JSON fixture, and tool calls
 * run through a real IPCClient against a scripted HTTP server. A test queues the application's
 * reply, calls ZelvioTools::handle with a tool name and JSON arguments, then compares the returned
 * outcome and, where it matters, the requests the server recorded. The reply has to be queued
 * before the call, because handle returns only once it has its outcome. That outcome holds either
 * a CallToolResult, which also carries failures the tool reports as text, or a ToolCallError when
 * the client got no usable answer.
 */
#include "zelvio_tools.h"

#include "ipc_client.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;

// Goes into the client and must come back unchanged, letter case included, as session_id in the
// posted body.
constexpr const char* sessionId = "0D3E5A4B-1C2F-4A6B-9D8E-7F6A5B4C3D2E";

TEST(ZelvioTools, DeclaresTheNineToolsInOrderWithTheirSchemas)
{
    // Both sides end up as nlohmann::json, where arrays compare in order and objects regardless of
    // member order. The order of the tools is therefore checked, the order of keys inside a schema
    // is not.
    const auto expected = nlohmann::json::parse(zelvio::test::readFixture(QStringLiteral("mcp-bridge/tools.json")).toStdString());
    EXPECT_EQ(nlohmann::json::parse(ZelvioTools::all().dump()), expected);
    // The same address twice means the list is one lasting object, not rebuilt for each call.
    EXPECT_EQ(&ZelvioTools::all(), &ZelvioTools::all());
}

struct ToolCase {
    const char* name;
    const char* tool;
    const char* arguments;     // JSON text; "null" for a call without arguments
    const char* reply;         // the application's 200 body; unused when nothing is sent
    const char* payload;       // what must reach the application besides action and session_id; nullptr: nothing
    std::string text;
    // True still means a CallToolResult whose text explains the failure, never a ToolCallError.
    bool isError;
};

// Tests of one suite must share a fixture class in GoogleTest, so the parameterized cases need a
// suite name apart from the plain ZelvioTools tests.
class ZelvioToolsCall : public testing::TestWithParam<ToolCase> {};

TEST_P(ZelvioToolsCall, PostsTheActionAndRendersTheReply)
{
    const ToolCase& c = GetParam();
    ScriptedHttpServer app;
    // Queued even for rows that must send nothing; there it stays unused, and the empty request
    // list below proves that the tool stopped before posting.
    app.enqueue(ScriptedReply::json(200, c.reply));
    IPCClient ipc(sessionId, app.environment());
    // Any wait the client asks for returns at once, so no case spends real time in it.
    ipc.pause = [](std::chrono::milliseconds) {};

    const ToolCallOutcome outcome = ZelvioTools::handle(c.tool, Json::parse(c.arguments), ipc);

    // The streamed part is evaluated only when the assertion fails, so std::get does not throw on
    // a good outcome.
    ASSERT_TRUE(std::holds_alternative<CallToolResult>(outcome)) << std::get<ToolCallError>(outcome).description;
    EXPECT_EQ(std::get<CallToolResult>(outcome).text, c.text);
    EXPECT_EQ(std::get<CallToolResult>(outcome).isError, c.isError);
    const auto requests = app.requests();
    // A null payload differs from "{}": null means no request at all, while "{}" means a request
    // holding just action and session_id. Returning here also keeps the null pointer away from the
    // parser.
    if (!c.payload) {
        EXPECT_TRUE(requests.empty());
        return;
    }
    ASSERT_EQ(requests.size(), 1u);
    // The full body is rebuilt from the row: {"task_id":"T1"} for delete_task becomes task_id,
    // action and session_id. Because the comparison is for equality, an argument passed on by
    // mistake fails the case just as a missing one does.
    nlohmann::json expected = nlohmann::json::parse(c.payload);
    expected["action"] = c.tool;
    expected["session_id"] = sessionId;
    EXPECT_EQ(requests[0].json(), expected);
}

// Title stands before id, and task 2 before task 1, so the rendering shows that keys get sorted
// while the tasks keep the order of the reply.
const char* const twoTasks = R"({"tasks":[{"title":"B","id":"2","status":"done"},{"title":"A","id":"1","status":"pending","is_running":true}]})";
const char* const twoTasksRendered = R"([
  {
    "id": "2",
    "status": "done",
    "title": "B"
  },
  {
    "id": "1",
    "is_running": true,
    "status": "pending",
    "title": "A"
  }
])";

// Each row's name becomes part of the test's name, so it must be unique and hold only letters and
// digits. Optional arguments of the wrong type are dropped, not refused: is_running as the text
// "true" is left out while status still goes through. A title of one space counts as present,
// which gives the three spaces in "Task created:   (id: ABC)". An error in the reply counts only
// when it is text, so {"error":{"code":1}} reads as success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZelvioToolsCall,
    testing::Values(
        // show_notification checks nothing and fills in its defaults.
        ToolCase{"NotificationDefaults", "show_notification", "null", "{\"success\":true}",
                 R"({"title":"Zelvio","body":""})", "Notification sent: Zelvio", false},
        ToolCase{"NotificationNumericTitle", "show_notification", R"({"title":42,"body":"Build done"})", "{}",
                 R"({"title":"Zelvio","body":"Build done"})", "Notification sent: Zelvio", false},
        ToolCase{"NotificationError", "show_notification", R"({"title":"T","body":"B"})", R"({"error":"no handler"})",
                 R"({"title":"T","body":"B"})", "Failed to send notification: no handler", true},
        // Required texts: missing, empty or not a text sends nothing.
        ToolCase{"WebviewEmptyUrl", "open_webview", R"({"url":""})", "{}", nullptr, "Missing required parameter: url", true},
        ToolCase{"WebviewEmptyTitlePosted", "open_webview", R"({"url":"http://localhost:3000","title":""})", "{}",
                 R"({"url":"http://localhost:3000","title":""})", "Web view opened: http://localhost:3000", false},
        ToolCase{"WebviewUnknownAction", "open_webview", R"({"url":"http://x"})", R"({"error":"unknown action: open_webview"})",
                 R"({"url":"http://x"})", "Failed to open web view: unknown action: open_webview", true},
        ToolCase{"CreateTaskTitleNotText", "create_task", R"({"title":7})", "{}", nullptr,
                 "Missing required parameter: title", true},
        ToolCase{"CreateTaskSpaceTitlePasses", "create_task", R"({"title":" ","priority":"urgent","notes":""})",
                 R"({"success":true,"id":"ABC"})", R"({"title":" ","priority":"urgent","notes":""})",
                 "Task created:   (id: ABC)", false},
        ToolCase{"CreateTaskIdNotText", "create_task", R"({"title":"Docs"})", R"({"success":true,"id":5})",
                 R"({"title":"Docs"})", "Task created: Docs (id: unknown)", false},
        ToolCase{"UpdateTaskOnlyId", "update_task", R"({"task_id":"T1"})", "{\"success\":true}", R"({"task_id":"T1"})",
                 "Task updated: T1", false},
        ToolCase{"UpdateTaskRunningAsText", "update_task", R"({"task_id":"T1","is_running":"true","status":"done"})", "{}",
                 R"({"task_id":"T1","status":"done"})", "Task updated: T1", false},
        ToolCase{"UpdateTaskEverything", "update_task",
                 R"({"task_id":"T1","status":"verified","title":"N","notes":"n","priority":"high","is_running":false})",
                 "{}", R"({"task_id":"T1","status":"verified","title":"N","notes":"n","priority":"high","is_running":false})",
                 "Task updated: T1", false},
        ToolCase{"UpdateTaskNotFound", "update_task", R"({"task_id":"T9"})", R"({"error":"task not found"})",
                 R"({"task_id":"T9"})", "Failed to update task: task not found", true},
        ToolCase{"UpdateTaskMissingId", "update_task", R"({"status":"done"})", "{}", nullptr,
                 "Missing required parameter: task_id", true},
        ToolCase{"DeleteTask", "delete_task", R"({"task_id":"T1"})", "{\"success\":true}", R"({"task_id":"T1"})",
                 "Task deleted: T1", false},
        ToolCase{"DeleteTaskMissingId", "delete_task", "{}", "{}", nullptr, "Missing required parameter: task_id", true},
        // Lists: sorted keys, pretty-printed; anything but an array of objects reads as empty.
        ToolCase{"ListTasksRendered", "list_tasks", R"({"status":"someday"})", twoTasks, R"({"status":"someday"})",
                 twoTasksRendered, false},
        ToolCase{"ListTasksEmpty", "list_tasks", "null", R"({"tasks":[]})", "{}", "No tasks found.", false},
        ToolCase{"ListTasksNoKey", "list_tasks", "{}", "{}", "{}", "No tasks found.", false},
        ToolCase{"ListTasksElementNotObject", "list_tasks", "{}", R"({"tasks":[{"id":"1"},2]})", "{}", "No tasks found.", false},
        ToolCase{"ListTasksSessionNotFound", "list_tasks", "{}", R"({"error":"session not found"})", "{}",
                 "Failed to list tasks: session not found", true},
        ToolCase{"ListSessionsIgnoresArguments", "list_sessions", R"({"anything":1})",
                 R"({"sessions":[{"name":"api","id":"S"}]})", "{}", "[\n  {\n    \"id\": \"S\",\n    \"name\": \"api\"\n  }\n]",
                 false},
        ToolCase{"ListSessionsNotArray", "list_sessions", "{}", R"({"sessions":{"name":"api"}})", "{}",
                 "No sessions found.", false},
        ToolCase{"OpenSessionName", "open_session", R"({"session":"ap"})", R"({"success":true,"name":"api","was_running":false})",
                 R"({"session":"ap"})", "Switched to session: api", false},
        ToolCase{"OpenSessionNoName", "open_session", R"({"session":"Ap"})", R"({"success":true})", R"({"session":"Ap"})",
                 "Switched to session: Ap", false},
        ToolCase{"OpenSessionMissing", "open_session", R"({"session":null})", "{}", nullptr,
                 "Missing required parameter: session", true},
        ToolCase{"ClearSession", "clear_session", R"({"x":"y"})", R"({"success":true})", "{}",
                 "Session cleared. Conversation history has been reset.", false},
        ToolCase{"ClearSessionErrorNotText", "clear_session", "{}", R"({"error":{"code":1}})", "{}",
                 "Session cleared. Conversation history has been reset.", false},
        ToolCase{"UnknownTool", "list_task", "{}", "{}", nullptr, "Unknown tool: list_task", true}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

// A 2xx answer whose body is no JSON object holds no error: each tool reads it as an empty
// reply, once.
TEST(ZelvioTools, ReadsASuccessReplyThatIsNoObjectAsAnEmptyReply)
{
    struct Case {
        const char* tool;
        Json arguments;
        const char* body;
        const char* text;
    };
    // The bodies are text that is not JSON, an array, an empty body and a bare string. Each tool
    // falls back as for "{}": the id becomes unknown, and open_session names the requested "api",
    // not the "api-server" in the reply.
    const Case cases[] = {
        {"create_task", Json{{"title", "Docs"}}, "<html>oops</html>", "Task created: Docs (id: unknown)"},
        {"list_tasks", Json::object(), "[1,2]", "No tasks found."},
        {"show_notification", Json::object(), "", "Notification sent: Zelvio"},
        {"open_session", Json{{"session", "api"}}, "\"api-server\"", "Switched to session: api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        ScriptedHttpServer app;
        app.enqueue(ScriptedReply::json(200, c.body));
        IPCClient ipc(sessionId, app.environment());

        const ToolCallOutcome outcome = ZelvioTools::handle(c.tool, c.arguments, ipc);

        ASSERT_TRUE(std::holds_alternative<CallToolResult>(outcome));
        EXPECT_FALSE(std::get<CallToolResult>(outcome).isError);
        EXPECT_EQ(std::get<CallToolResult>(outcome).text, c.text);
        // One request shows that an unreadable success is not retried; a repeat would post
        // create_task a second time.
        EXPECT_EQ(app.requestCount(), 1u);
    }
}

TEST(ZelvioTools, PassesOnTheClientErrorWhenTheAppCannotBeReached)
{
    ScriptedHttpServer app;
    // Enough failing replies for three attempts; a further one would find the script used up.
    for (int i = 0; i < 3; ++i)
        app.enqueue(ScriptedReply::json(500, "{\"error\":\"server gone\"}"));
    IPCClient ipc(sessionId, app.environment());
    ipc.pause = [](std::chrono::milliseconds) {};

    const ToolCallOutcome outcome = ZelvioTools::handle("list_sessions", Json(), ipc);

    ASSERT_TRUE(std::holds_alternative<ToolCallError>(outcome));
    // The status decides the kind of outcome: an error text in a 200 reply becomes a
    // CallToolResult, but here the 500 yields the client's own message and "server gone" does not
    // appear in it.
    EXPECT_EQ(std::get<ToolCallError>(outcome).description, "IPC request to Zelvio app failed");
}

TEST(ZelvioTools, QuotesOnlyTheStartOfAnUnknownToolsName)
{
    // No server is set up, since an unknown tool is answered without a request, as the UnknownTool
    // row shows.
    IPCClient ipc(sessionId);
    const ToolCallOutcome outcome = ZelvioTools::handle(std::string(1000000, 'x'), Json(), ipc);

    ASSERT_TRUE(std::holds_alternative<CallToolResult>(outcome));
    // Of the 1,000,000 characters the first 100 are kept and "..." marks the cut, so the size of
    // the answer does not follow the size of the name.
    EXPECT_EQ(std::get<CallToolResult>(outcome).text, "Unknown tool: " + std::string(100, 'x') + "...");
}

} // namespace
} // namespace zelvio::bridge
