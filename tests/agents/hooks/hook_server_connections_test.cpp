// How the hook server treats connections as such: a client that half-closes, and more open
// connections than the server keeps.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>

#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <vector>

#include "agents/hooks/agent_hook_server.h"
#include "raw_http_client.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

const QByteArray token(64, 'd');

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

QByteArray voiceModeRequest()
{
    return "GET /voice-mode HTTP/1.1\r\nHost: localhost\r\nX-Zelvio-Token: " + token + "\r\n\r\n";
}

QString freshSocketPath()
{
    return makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio/hook.sock");
}

} // namespace

// The voice-mode answer comes from the main thread, after the client has already shut down
// its sending side: it must still arrive.
TEST(HookServerConnections, ClientThatHalfClosesStillGetsItsAnswer)
{
    AgentHookServerConfig config;
    config.socketPath = freshSocketPath();
    const auto server = startServer(config);
    server->isVoiceModeActive = [](const QString&) { return true; };
    const QString path = server->socketPath();

    auto pending = std::async(std::launch::async, [path] {
        const int fd = connectToSocket(path);
        const QByteArray request = voiceModeRequest();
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
    config.socketPath = freshSocketPath();
    config.maxConnections = 4;
    config.readTimeoutMs = 20000;   // long enough that only the bound can close a connection here
    const auto server = startServer(config);
    const QString path = server->socketPath();

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(connectToSocket(path));
        ASSERT_GE(idle.back(), 0);
        // Each is accepted before the next, so "oldest" is well defined.
        const QByteArray partial = "GET /voice-mode HTTP/1.1\r\n";
        ::send(idle.back(), partial.constData(), size_t(partial.size()), MSG_NOSIGNAL);
        QTest::qWait(30);
    }
    auto answered = sendRawHttp(path, { voiceModeRequest() });
    ASSERT_TRUE(waitFor([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
    EXPECT_EQ(answered.get().status, 200);

    // Six idle ones and one more against a bound of four: the three oldest went, in order.
    QTest::qWait(50);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(closedByServer(idle[i], 0), i < 3) << "connection " << i;
    for (int fd : idle)
        ::close(fd);
}

namespace {

// Binds a Unix socket at `path`; listening or not. Returns its descriptor.
int bindSocket(const QString& path, bool listening)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << encoded.constData();
    if (listening)
        EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

} // namespace

// Whatever a former run left at the socket's place is replaced; a program that still listens
// there is not pushed aside, and a folder that is not the user's own is not used: the start
// fails with its reason, for the window to show.
TEST(HookServerConnections, TakesThePlaceOfLeftoversButNeverOfALiveListener)
{
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> prepare;
        const char* failure;   // nullptr: starts and serves
    };
    std::vector<int> heldOpen;
    const QString victim = makeTempDir(QStringLiteral("victim")) + QStringLiteral("/file");
    QFile(victim).open(QIODevice::WriteOnly);
    const Case cases[] = {
        { "socket of a former run", [&](const QString& folder) { ::close(bindSocket(folder + "/hook.sock", false)); }, nullptr },
        { "regular file", [](const QString& folder) { QFile(folder + "/hook.sock").open(QIODevice::WriteOnly); }, nullptr },
        { "link to a file elsewhere", [&](const QString& folder) { QFile::link(victim, folder + "/hook.sock"); }, nullptr },
        { "live listener", [&](const QString& folder) { heldOpen.push_back(bindSocket(folder + "/hook.sock", true)); },
          "another program is already listening on" },
        { "folder in the socket's place", [](const QString& folder) { QDir(folder).mkdir(QStringLiteral("hook.sock")); },
          "is a folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio");
        ASSERT_TRUE(QDir().mkpath(folder));
        c.prepare(folder);
        AgentHookServerConfig config;
        config.socketPath = folder + QStringLiteral("/hook.sock");
        AgentHookServer server(config);
        server.setToken(token);
        QStringList failures;
        QObject::connect(&server, &AgentHookServer::startFailed, [&](const QString& reason) { failures.append(reason); });
        server.start();
        ASSERT_TRUE(waitFor([&] { return server.isRunning() || !failures.isEmpty(); }));
        if (!c.failure) {
            EXPECT_TRUE(server.isRunning());
            EXPECT_EQ(exchangeRawHttp(config.socketPath, { voiceModeRequest() }).status, 200);
            continue;
        }
        EXPECT_FALSE(server.isRunning());
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].contains(QLatin1String(c.failure))) << failures[0].toStdString();
        EXPECT_EQ(server.startError(), failures[0]);
    }
    EXPECT_TRUE(QFileInfo(victim).isFile()) << "the link's target is left alone";
    for (int fd : heldOpen)
        ::close(fd);
}

// A socket of another user's in the private folder, listened on or not, is not a leftover
// of ours: the server does not start beside it, and says why.
TEST(HookServerConnections, NeverStartsBesideASocketAnotherUserOwns)
{
    if (::geteuid() != 0) {
        std::cerr << "not root: skipped (giving a socket to another user needs chown)\n";
        return;
    }
    for (const bool listening : { false, true }) {
        SCOPED_TRACE(listening ? "listening" : "left behind");
        const QString folder = makeTempDir(QStringLiteral("hook")) + QStringLiteral("/zelvio");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString socketPath = folder + QStringLiteral("/hook.sock");
        const int fd = bindSocket(socketPath, listening);
        ASSERT_EQ(::lchown(QFile::encodeName(socketPath).constData(), 65534, 65534), 0);
        AgentHookServerConfig config;
        config.socketPath = socketPath;
        AgentHookServer server(config);
        server.setToken(token);
        QStringList failures;
        QObject::connect(&server, &AgentHookServer::startFailed, [&](const QString& reason) { failures.append(reason); });
        server.start();
        ASSERT_TRUE(waitFor([&] { return server.isRunning() || !failures.isEmpty(); }));
        EXPECT_FALSE(server.isRunning());
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].contains(QLatin1String("belongs to another user"))) << failures[0].toStdString();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(socketPath).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u) << "their socket stays where it is";
        ::close(fd);
    }
}

// The folder that holds the socket must be the user's own: a link in its place (to a folder
// that others can enter, say) is refused and the folder it points at keeps its mode.
TEST(HookServerConnections, RefusesAFolderThatIsALink)
{
    const QString outside = makeTempDir(QStringLiteral("outside"));
    QFile::setPermissions(outside, QFileDevice::Permissions(0x7777));
    const QString runtime = makeTempDir(QStringLiteral("runtime"));
    ASSERT_TRUE(QFile::link(outside, runtime + QStringLiteral("/zelvio")));
    AgentHookServerConfig config;
    config.socketPath = runtime + QStringLiteral("/zelvio/hook.sock");
    AgentHookServer server(config);
    server.start();
    ASSERT_TRUE(waitFor([&] { return !server.startError().isEmpty(); }));
    EXPECT_TRUE(server.startError().contains(QLatin1String("symbolic link"))) << server.startError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/hook.sock")));
    EXPECT_EQ(QFileInfo(outside).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);
}
