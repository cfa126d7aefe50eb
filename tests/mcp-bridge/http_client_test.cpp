/*
 * Sends real requests over Unix sockets and checks what HttpClient::send() returns: an
 * HttpResponse when a whole reply arrived, or an HttpFailure with a description otherwise. Most
 * tests queue replies on a ScriptedHttpServer first, send a request from postTo(), and then
 * inspect the outcome and the recorded requests. The last test runs its own listener in a forked
 * child, since the listener must belong to another user.
 */
#include "http_client.h"

#include "scripted_http_server.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvio::bridge {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedReply;

// Builds a valid request with fixed headers, so a test states only what it varies. The two-second
// limit bounds a hanging exchange; tests that need another limit change the returned request.
HttpRequest postTo(const std::string& socketPath, std::string body = "{\"action\":\"ping\"}")
{
    HttpRequest request;
    request.socketPath = socketPath;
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
    // Must be queued before send(), which blocks this thread until the exchange is over.
    server.enqueue(ScriptedReply::json(200, "{\"echo\":\"" + big + "\"}"));

    const HttpOutcome outcome = HttpClient::send(postTo(server.socketPath(), "{\"text\":\"" + big + "\"}"));

    const auto* response = std::get_if<HttpResponse>(&outcome);
    ASSERT_NE(response, nullptr) << std::get<HttpFailure>(outcome).description;
    EXPECT_EQ(response->status, 200);
    // The 11 extra bytes are the JSON around the filler: 9 for {"echo":" and 2 for "}, which makes
    // 307200 + 11 = 307211.
    EXPECT_EQ(response->body.size(), big.size() + 11);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/mcp-action");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("x-zelvio-token"), "abc123");
    // postTo() sets no Host header, so the client must add it. The recorded header names are
    // looked up in lower case, although they were given in mixed case.
    EXPECT_EQ(requests[0].headers.at("host"), "localhost");
    EXPECT_EQ(requests[0].body, "{\"text\":\"" + big + "\"}");
}

TEST(HttpClient, WaitsForAReplyThatArrivesInPieces)
{
    ScriptedHttpServer server;
    ScriptedReply reply;
    // The cuts fall at awkward places. The chunk announces 7 bytes but its first piece carries
    // only 4, {"a", and the other 3, :1}, come after a pause. The reply is over only with the
    // zero-sized chunk in the last piece.
    reply.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "7\r\n{\"a\"", ":1}\r\n", "0\r\n\r\n"};
    reply.pauseBetween = std::chrono::milliseconds(20);
    server.enqueue(reply);

    const HttpOutcome outcome = HttpClient::send(postTo(server.socketPath()));

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, "{\"a\":1}");
}

TEST(HttpClient, ReadsABodyThatEndsWithTheConnection)
{
    ScriptedHttpServer server;
    // With neither Content-Length nor chunked encoding, only the closing of the connection marks
    // the end of the body.
    server.enqueue(ScriptedReply::raw("HTTP/1.1 200 OK\r\n\r\n{\"sessions\":[]}"));

    const HttpOutcome outcome = HttpClient::send(postTo(server.socketPath()));

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, "{\"sessions\":[]}");
}

// expectedText is a part of the failure description, not the whole of it.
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
    // Announces 50 body bytes and delivers 4. Here the closing is an error, unlike in a reply that
    // states no length.
    ScriptedReply truncated = ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\"");
    const FailureCase cases[] = {
        {"closed without reply", ScriptedReply::closeWithoutReply(), "closed without a reply"},
        {"truncated body", truncated, "before the reply was complete"},
        {"not http", ScriptedReply::raw("hello\r\n\r\n"), "HTTP status line"},
        {"stalled", stalled, "within 200 ms", std::chrono::milliseconds(200)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server and its queue, so each reply has to be used up by its own
        // request.
        server.enqueue(c.reply);
        HttpRequest request = postTo(server.socketPath());
        request.timeout = c.timeout;
        const HttpOutcome outcome = HttpClient::send(request);
        ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
        EXPECT_NE(std::get<HttpFailure>(outcome).description.find(c.expectedText), std::string::npos)
            << std::get<HttpFailure>(outcome).description;
    }
}

TEST(HttpClient, ReportsARefusedConnection)
{
    // The expected "Connection refused" comes from a socket file that nobody listens on; a missing
    // file would give a different system error.
    const std::string socketPath = ScriptedHttpServer::runtimeDirWithoutListener() + "/zelvio/hook.sock";
    const HttpOutcome outcome = HttpClient::send(postTo(socketPath));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_EQ(std::get<HttpFailure>(outcome).description, "cannot connect to " + socketPath + ": Connection refused");
    // Nothing was sent, so a caller may try again without the risk of running an action twice.
    EXPECT_FALSE(std::get<HttpFailure>(outcome).requestSent);
}

// A program of another user listening where the app should be gets nothing at all: the
// kernel names the listener's user before a byte of the request (and its token) is sent.
TEST(HttpClient, SendsNothingToAListenerOfAnotherUser)
{
    // Changing to another user id needs root, so an ordinary run skips the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a listener as another user";
    const std::string path = zelvio::test::makeTempDir(QStringLiteral("stranger")).toStdString() + "/hook.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed structure supplies the terminating null, so the path must be shorter than
    // sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bound before the fork while still root, so the child needs no right to create files in the
    // folder. It inherits the socket.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Two pipes link the processes: "ready" tells the parent that the child is listening, and
    // "report" brings back how many bytes the child received.
    int report[2];
    int ready[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(ready), 0);

    // The listener takes on another user before listen(): the kernel records that user as
    // the socket's owner for every client. Only system calls run in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid() the process may no longer change
        // it. Exit code 2 marks a failed setup.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0)
            ::_exit(2);
        ::write(ready[1], "r", 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        unsigned char received = 0;
        // Reads until the client closes the connection. The count stops at 255 because it travels
        // as one byte: 300 received bytes are reported as 255 and do not wrap round to 44.
        for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
            received = static_cast<unsigned char>(std::min<ssize_t>(255, received + n));
        ::write(report[1], &received, 1);
        ::_exit(0);
    }
    ::close(listener);
    ::close(ready[1]);
    ::close(report[1]);
    char signal = 0;
    // Waits until listen() is done, or the client could connect too early. As the parent has
    // closed its own writing end, a child that fails in setup makes this read return 0 and the
    // test stop, not hang.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);

    const HttpOutcome outcome = HttpClient::send(postTo(path));

    ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
    EXPECT_NE(std::get<HttpFailure>(outcome).description.find("is not this user's"), std::string::npos);
    EXPECT_FALSE(std::get<HttpFailure>(outcome).requestSent);
    unsigned char received = 255;
    // Blocks until the child has seen the connection close, so the count is final.
    ASSERT_EQ(::read(report[0], &received, 1), 1);
    EXPECT_EQ(received, 0) << "bytes reached the stranger's listener";
    int status = 0;
    ::waitpid(child, &status, 0);
    // Also collects the child, so that no zombie process remains.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(report[0]);
    ::close(ready[0]);
}

} // namespace
} // namespace zelvio::bridge
