#include "ipc_client.h"

#include "scripted_http_server.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;
using Kind = IPCClient::IPCError::Kind;

// A client aimed at the scripted application, with its pauses recorded instead of slept.
class IPCClientTest : public testing::Test {
protected:
    IPCClient client(const ScriptedHttpServer& app, const std::string& sessionId = "6F1C2D7E-0A9B-4C3D-8E5F-112233445566")
    {
        return client(app.environment(), sessionId);
    }
    IPCClient client(HookToken::Environment environment, const std::string& sessionId = "6F1C2D7E-0A9B-4C3D-8E5F-112233445566")
    {
        IPCClient ipc(sessionId, std::move(environment));
        ipc.pause = [this](std::chrono::milliseconds duration) { pauses.push_back(duration); };
        ipc.token = [](const std::string&) { return std::string("0123456789abcdef0123456789abcdef"); };
        ipc.timeout = std::chrono::milliseconds(2000);
        return ipc;
    }
    IPCClient client() { return client(server); }

    ScriptedHttpServer server;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(IPCClientTest, PostsThePayloadWithActionSessionAndToken)
{
    server.enqueue(ScriptedReply::json(200, "{\"success\":true,\"id\":\"A1\"}"));

    // Payload members named "action" or "session_id" must not override the real ones.
    const auto outcome = client().send("create_task", Json{{"title", "Write docs"}, {"action", "delete_task"},
                                                           {"session_id", "other"}, {"is_running", false}});

    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    EXPECT_EQ(std::get<Json>(outcome)["id"], "A1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/mcp-action");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("x-zelvio-token"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(requests[0].json(), nlohmann::json::parse(R"({"title":"Write docs","action":"create_task",
        "session_id":"6F1C2D7E-0A9B-4C3D-8E5F-112233445566","is_running":false})"));
    EXPECT_TRUE(pauses.empty());
}

// An error status means the application read the request: it may have acted on it, so the
// request is never sent again ("create_task" must not make three tasks).
TEST_F(IPCClientTest, NeverRepeatsARequestThatGotAnErrorStatus)
{
    for (int status : {500, 400, 404, 302}) {
        SCOPED_TRACE(status);
        ScriptedHttpServer app;
        app.enqueue(ScriptedReply::json(status, "{\"error\":\"server gone\"}"));
        app.enqueue(ScriptedReply::json(200, "{\"success\":true}"));

        const auto outcome = client(app).send("create_task", Json{{"title", "t"}});

        ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::RequestFailed);
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).description, "IPC request to Zelvio app failed");
        EXPECT_EQ(app.requestCount(), 1u);
    }
    EXPECT_TRUE(pauses.empty());
}

// Sent whole but never answered (time-out, or closed without a reply): the agent learns that
// the action may have run, and it is not sent again.
TEST_F(IPCClientTest, ReportsARequestSentButNotAnsweredWithoutRepeatingIt)
{
    ScriptedHttpServer app;
    ScriptedReply silent = ScriptedReply::json(200, "{\"success\":true}");
    silent.gate = app.gate();
    app.enqueue(silent);
    app.enqueue(ScriptedReply::closeWithoutReply());
    app.fallback = [](const RecordedRequest&) { return ScriptedReply::json(200, "{\"success\":true}"); };

    IPCClient ipc = client(app);
    ipc.timeout = std::chrono::milliseconds(300);
    for (const char* what : {"timed out", "closed"}) {
        SCOPED_TRACE(what);
        const std::size_t before = app.requestCount();
        const auto outcome = ipc.send("create_task", Json{{"title", "t"}});
        ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::NoAnswer);
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).description, "the app did not answer; the action may have run");
        EXPECT_EQ(app.requestCount(), before + 1);
    }
    app.openGates();
    EXPECT_TRUE(pauses.empty());
}

// The application's reply is read no deeper than the requests are.
TEST_F(IPCClientTest, ReadsAReplyNestedTooDeepAsAnEmptyOne)
{
    server.enqueue(ScriptedReply::json(200, "{\"tasks\":" + std::string(65000, '[') + std::string(65000, ']') + "}"));

    const auto outcome = client().send("list_tasks", Json::object());

    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    EXPECT_EQ(std::get<Json>(outcome), Json::object());
}

TEST_F(IPCClientTest, FailsAfterThreeAttemptsWhenNothingListens)
{
    const std::string runtime = ScriptedHttpServer::runtimeDirWithoutListener();
    const HookToken::Environment environment = [runtime](const char* name) -> std::optional<std::string> {
        return std::string(name) == "XDG_RUNTIME_DIR" ? std::optional(runtime) : std::nullopt;
    };

    const auto outcome = client(environment).send("list_sessions", Json::object());

    ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
    const auto& error = std::get<IPCClient::IPCError>(outcome);
    EXPECT_EQ(error.kind, Kind::Transport);
    EXPECT_EQ(error.description,
              "Cannot reach the Zelvio app: cannot connect to " + runtime + "/zelvio/hook.sock: Connection refused");
    EXPECT_EQ(pauses.size(), 2u);
}

// A 2xx answer means the application took the action: it is never repeated, and a body that
// is not a JSON object carries no error, so it reads as an empty reply.
TEST_F(IPCClientTest, ReadsASuccessWithoutAnObjectAsAnEmptyReplyWithoutRetrying)
{
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"truncated\":"}) {
        SCOPED_TRACE(body);
        ScriptedHttpServer app;
        app.enqueue(ScriptedReply::json(200, body));

        const auto outcome = client(app).send("create_task", Json{{"title", "t"}});

        ASSERT_TRUE(std::holds_alternative<Json>(outcome));
        EXPECT_EQ(std::get<Json>(outcome), Json::object());
        EXPECT_EQ(app.requestCount(), 1u);
    }
}

// The token goes only to a socket in a folder that is this user's alone. In a folder that
// others may enter, or behind a link, anyone could have put the socket: nothing is sent
// there, even when the program listening is the real application.
TEST_F(IPCClientTest, SendsNothingThroughAFolderOthersCouldHaveFilled)
{
    struct Case {
        const char* name;
        std::function<std::string(const ScriptedHttpServer&)> runtimeFor;   // what XDG_RUNTIME_DIR names
        const char* problem;
    };
    const Case cases[] = {
        {"folder open to everyone",
         [](const ScriptedHttpServer& app) {
             ::chmod(app.folder().c_str(), 0777);
             return app.runtimeDir();
         },
         "is open to other users"},
        {"folder open to the group",
         [](const ScriptedHttpServer& app) {
             ::chmod(app.folder().c_str(), 0750);
             return app.runtimeDir();
         },
         "is open to other users"},
        {"link to the app's folder",
         [](const ScriptedHttpServer& app) {
             const std::string runtime = zelvio::test::makeTempDir(QStringLiteral("linked")).toStdString();
             EXPECT_EQ(::symlink(app.folder().c_str(), (runtime + "/zelvio").c_str()), 0);
             return runtime;
         },
         "is a symbolic link or not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer app;
        const std::string runtime = c.runtimeFor(app);
        IPCClient ipc = client([runtime](const char* name) -> std::optional<std::string> {
            return std::string(name) == "XDG_RUNTIME_DIR" ? std::optional(runtime) : std::nullopt;
        });

        const auto outcome = ipc.send("list_sessions", Json::object());

        ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::Transport);
        EXPECT_NE(std::get<IPCClient::IPCError>(outcome).description.find(c.problem), std::string::npos)
            << std::get<IPCClient::IPCError>(outcome).description;
        EXPECT_EQ(app.requestCount(), 0u);
    }
}

// Without a runtime folder of the app's, the cache folder is where it listens.
TEST_F(IPCClientTest, FindsTheAppInTheCacheFolderWhenTheRuntimeFolderHasNone)
{
    const std::string emptyRuntime = ScriptedHttpServer::makeRuntimeDir();
    const HookToken::Environment environment = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_RUNTIME_DIR")
            return emptyRuntime;
        if (std::string(name) == "XDG_CACHE_HOME")
            return server.runtimeDir();
        return std::nullopt;
    };
    server.enqueue(ScriptedReply::json(200, "{\"sessions\":[]}"));

    const auto outcome = client(environment).send("list_sessions", Json::object());

    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(IPCClientTest, LeavesOutATokenThatCouldBreakTheHeader)
{
    IPCClient ipc = client();
    ipc.token = [](const std::string&) { return std::string("abc\r\nX-Injected: 1"); };

    ipc.send("list_sessions", Json::object());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("x-zelvio-token"), 0u);
    EXPECT_EQ(requests[0].headers.count("x-injected"), 0u);
}

TEST_F(IPCClientTest, ReportsASessionIdThatIsNotUtf8AsAnEncodingFailure)
{
    const auto outcome = client(server, "bad\xff").send("list_tasks", Json::object());

    ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
    EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::Serialization);
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
} // namespace zelvio::bridge
