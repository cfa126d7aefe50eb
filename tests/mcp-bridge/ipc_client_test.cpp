#include "ipc_client.h"

#include "scripted_http_server.h"

#include <gtest/gtest.h>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;
using Kind = IPCClient::IPCError::Kind;

// A client aimed at the scripted application, with its pauses recorded instead of slept.
class IPCClientTest : public testing::Test {
protected:
    IPCClient client(const std::string& port, const std::string& sessionId = "6F1C2D7E-0A9B-4C3D-8E5F-112233445566")
    {
        IPCClient ipc(port, sessionId);
        ipc.pause = [this](std::chrono::milliseconds duration) { pauses.push_back(duration); };
        ipc.token = [] { return std::string("0123456789abcdef0123456789abcdef"); };
        ipc.timeout = std::chrono::milliseconds(2000);
        return ipc;
    }
    IPCClient client() { return client(std::to_string(server.port())); }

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

        const auto outcome = client(std::to_string(app.port())).send("create_task", Json{{"title", "t"}});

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

    IPCClient ipc = client(std::to_string(app.port()));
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
TEST_F(IPCClientTest, RefusesAReplyNestedTooDeep)
{
    server.enqueue(ScriptedReply::json(200, "{\"tasks\":" + std::string(65000, '[') + std::string(65000, ']') + "}"));

    const auto outcome = client().send("list_tasks", Json::object());

    ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
    EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::InvalidReply);
}

TEST_F(IPCClientTest, FailsAfterThreeAttemptsWhenNothingListens)
{
    const std::uint16_t port = ScriptedHttpServer::unusedPort();

    const auto outcome = client(std::to_string(port)).send("list_sessions", Json::object());

    ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
    const auto& error = std::get<IPCClient::IPCError>(outcome);
    EXPECT_EQ(error.kind, Kind::Transport);
    EXPECT_EQ(error.description,
              "Cannot reach the Zelvio app: cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(pauses.size(), 2u);
}

// A 2xx answer means the application took the action: it is never repeated, and a body that
// is not a JSON object is a failure, not an empty success.
TEST_F(IPCClientTest, TreatsASuccessWithoutAnObjectAsAFailureWithoutRetrying)
{
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"truncated\":"}) {
        SCOPED_TRACE(body);
        ScriptedHttpServer app;
        app.enqueue(ScriptedReply::json(200, body));

        const auto outcome = client(std::to_string(app.port())).send("create_task", Json{{"title", "t"}});

        ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::InvalidReply);
        EXPECT_EQ(app.requestCount(), 1u);
    }
}

TEST_F(IPCClientTest, RefusesAPortTextThatIsNoPortWithoutSending)
{
    for (const char* port : {"", "abc", "0", "65536", " 9847", "9847 ", "98470", "-1", "0x10"}) {
        SCOPED_TRACE(port);
        const auto outcome = client(port).send("list_sessions", Json::object());
        ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
        EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::InvalidPort);
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(IPCClient::parsePort("09847"), std::uint16_t(9847));
    EXPECT_EQ(IPCClient::parsePort("65535"), std::uint16_t(65535));
}

TEST_F(IPCClientTest, LeavesOutATokenThatCouldBreakTheHeader)
{
    IPCClient ipc = client();
    ipc.token = [] { return std::string("abc\r\nX-Injected: 1"); };

    ipc.send("list_sessions", Json::object());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("x-zelvio-token"), 0u);
    EXPECT_EQ(requests[0].headers.count("x-injected"), 0u);
}

TEST_F(IPCClientTest, ReportsASessionIdThatIsNotUtf8AsAnEncodingFailure)
{
    const auto outcome = client(std::to_string(server.port()), "bad\xff").send("list_tasks", Json::object());

    ASSERT_TRUE(std::holds_alternative<IPCClient::IPCError>(outcome));
    EXPECT_EQ(std::get<IPCClient::IPCError>(outcome).kind, Kind::Serialization);
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
} // namespace zelvio::bridge
