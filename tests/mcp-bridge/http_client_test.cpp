#include "http_client.h"

#include "scripted_http_server.h"

#include <gtest/gtest.h>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;

HttpRequest postTo(std::uint16_t port, std::string body = "{\"action\":\"ping\"}")
{
    HttpRequest request;
    request.port = port;
    request.path = "/mcp-action";
    request.headers = {{"Content-Type", "application/json"}, {"X-Zelvio-Token", "abc123"}};
    request.body = std::move(body);
    request.timeout = std::chrono::milliseconds(2000);
    return request;
}

TEST(HttpClient, SendsTheWholeRequestAndReadsTheReply)
{
    ScriptedHttpServer server;
    // The body is far larger than one socket buffer, both ways.
    const std::string big(300 * 1024, 'x');
    server.enqueue(ScriptedReply::json(200, "{\"echo\":\"" + big + "\"}"));

    const HttpOutcome outcome = HttpClient::send(postTo(server.port(), "{\"text\":\"" + big + "\"}"));

    const auto* response = std::get_if<HttpResponse>(&outcome);
    ASSERT_NE(response, nullptr) << std::get<HttpFailure>(outcome).description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), big.size() + 11);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/mcp-action");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("x-zelvio-token"), "abc123");
    EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].body, "{\"text\":\"" + big + "\"}");
}

TEST(HttpClient, WaitsForAReplyThatArrivesInPieces)
{
    ScriptedHttpServer server;
    ScriptedReply reply;
    reply.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "7\r\n{\"a\"", ":1}\r\n", "0\r\n\r\n"};
    reply.pauseBetween = std::chrono::milliseconds(20);
    server.enqueue(reply);

    const HttpOutcome outcome = HttpClient::send(postTo(server.port()));

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, "{\"a\":1}");
}

TEST(HttpClient, ReadsABodyThatEndsWithTheConnection)
{
    ScriptedHttpServer server;
    server.enqueue(ScriptedReply::raw("HTTP/1.1 200 OK\r\n\r\n{\"sessions\":[]}"));

    const HttpOutcome outcome = HttpClient::send(postTo(server.port()));

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, "{\"sessions\":[]}");
}

struct FailureCase {
    const char* name;
    ScriptedReply reply;
    const char* expectedText;
    // Only the stalled case is about the time limit; the others must not run into it on a
    // busy machine, or their reply would be left for the next case.
    std::chrono::milliseconds timeout { 10000 };
};

TEST(HttpClient, ReportsEveryWayAnExchangeCanFail)
{
    ScriptedHttpServer server;
    ScriptedReply stalled;
    stalled.gate = server.gate();   // never answers while the client waits
    ScriptedReply truncated = ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\"");
    const FailureCase cases[] = {
        {"closed without reply", ScriptedReply::closeWithoutReply(), "closed without a reply"},
        {"truncated body", truncated, "before the reply was complete"},
        {"not http", ScriptedReply::raw("hello\r\n\r\n"), "HTTP status line"},
        {"stalled", stalled, "within 200 ms", std::chrono::milliseconds(200)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        HttpRequest request = postTo(server.port());
        request.timeout = c.timeout;
        const HttpOutcome outcome = HttpClient::send(request);
        ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
        EXPECT_NE(std::get<HttpFailure>(outcome).description.find(c.expectedText), std::string::npos)
            << std::get<HttpFailure>(outcome).description;
    }
}

TEST(HttpClient, ReportsARefusedConnection)
{
    const std::uint16_t port = ScriptedHttpServer::unusedPort();
    const HttpOutcome outcome = HttpClient::send(postTo(port));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).description,
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

} // namespace
} // namespace zelvio::bridge
