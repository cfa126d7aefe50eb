// How the hook server treats connections as such: a client that half-closes, and more open
// connections than the server keeps.
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <vector>

#include "agents/hooks/agent_hook_server.h"
#include "raw_http_client.h"
#include "test_support.h"

using namespace zelvio::test;

namespace {

const QByteArray token(64, 'd');

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed `fd` (end of input or a reset), within `timeoutMs`.
bool closedByServer(int fd, int timeoutMs)
{
    pollfd entry { fd, POLLIN, 0 };
    if (::poll(&entry, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::unique_ptr<AgentHookServer> startServer(const AgentHookServerConfig& config)
{
    auto server = std::make_unique<AgentHookServer>(config);
    server->setToken(token);
    server->start();
    EXPECT_TRUE(waitFor([&] { return server->isRunning(); }));
    return server;
}

QByteArray voiceModeRequest(quint16 port)
{
    return "GET /voice-mode HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-Zelvio-Token: " + token
        + "\r\n\r\n";
}

} // namespace

// The voice-mode answer comes from the main thread, after the client has already shut down
// its sending side: it must still arrive.
TEST(HookServerConnections, ClientThatHalfClosesStillGetsItsAnswer)
{
    AgentHookServerConfig config;
    config.port = 0;
    const auto server = startServer(config);
    server->isVoiceModeActive = [](const QString&) { return true; };
    const quint16 port = server->port();

    auto pending = std::async(std::launch::async, [port] {
        const int fd = connectTo(port);
        const QByteArray request = voiceModeRequest(port);
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        timeval timeout { 5, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        QByteArray received;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, n);
        ::close(fd);
        return parseRawHttpAnswer(received);
    });
    ASSERT_TRUE(waitFor([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 6000));
    const RawHttpAnswer answer = pending.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.contains("\"isVoiceMode\":true"));
}

// Idle connections beyond the bound are dropped oldest first; a new request is still served.
TEST(HookServerConnections, KeepsAtMostTheBoundDroppingTheOldestIdleFirst)
{
    AgentHookServerConfig config;
    config.port = 0;
    config.maxConnections = 4;
    config.readTimeoutMs = 20000;   // long enough that only the bound can close a connection here
    const auto server = startServer(config);
    const quint16 port = server->port();

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(connectTo(port));
        ASSERT_GE(idle.back(), 0);
        // Each is accepted before the next, so "oldest" is well defined.
        const QByteArray partial = "GET /voice-mode HTTP/1.1\r\n";
        ::send(idle.back(), partial.constData(), size_t(partial.size()), MSG_NOSIGNAL);
        QTest::qWait(30);
    }
    auto answered = sendRawHttp(port, { voiceModeRequest(port) });
    ASSERT_TRUE(waitFor([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
    EXPECT_EQ(answered.get().status, 200);

    // Six idle ones and one more against a bound of four: the three oldest went, in order.
    QTest::qWait(50);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(closedByServer(idle[i], 0), i < 3) << "connection " << i;
    for (int fd : idle)
        ::close(fd);
}
