/*
 * Sends raw HTTP bytes to a Unix socket from a separate thread and turns whatever comes back into
 * a RawHttpAnswer. The worker connects, sends the head and the optional body, then reads until the
 * peer closes or a receive fails, and parses the bytes at the end. A failed connection takes the
 * same path with no bytes, so the caller sees status 0.
 */
#include "raw_http_client.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace zelvio::test {

namespace {

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL makes a closed peer a false
// result instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

int connectToSocket(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave at least one byte free, which the zeroed address keeps as its
    // terminator.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

RawHttpAnswer parseRawHttpAnswer(const QByteArray& bytes)
{
    RawHttpAnswer answer;
    answer.bytes = bytes;
    QByteArray rest = bytes;
    // Skip interim answers such as "100 Continue".
    while (rest.startsWith("HTTP/1.1 1")) {
        // An interim answer cut off before its blank line ends the loop, and its own 1xx status is
        // then reported.
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        rest = rest.mid(end + 4);
    }
    if (!rest.startsWith("HTTP/1.1 "))
        return answer;
    // "HTTP/1.1 " is nine characters, so the three status digits start at index 9.
    answer.status = rest.mid(9, 3).toInt();
    const qsizetype end = rest.indexOf("\r\n\r\n");
    if (end >= 0)
        answer.body = rest.mid(end + 4);
    return answer;
}

std::future<RawHttpAnswer> sendRawHttp(const QString& socketPath, RawHttpRequest request)
{
    return std::async(std::launch::async, [socketPath, request] {
        const int fd = connectToSocket(socketPath);
        QByteArray received;
        if (fd >= 0) {
            // The five seconds apply to each recv(), not to the whole exchange.
            timeval timeout { 5, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            // A failed send skips the remaining sends but not the reading, so an answer given
            // early is still collected.
            bool ok = sendAll(fd, request.head);
            if (ok && !request.body.isEmpty()) {
                if (request.pauseBeforeBodyMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(request.pauseBeforeBodyMs));
                ok = sendAll(fd, request.body);
            }
            if (ok && request.endInput)
                ::shutdown(fd, SHUT_WR);
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            ::close(fd);
        }
        return parseRawHttpAnswer(received);
    });
}

RawHttpAnswer exchangeRawHttp(const QString& socketPath, RawHttpRequest request)
{
    auto future = sendRawHttp(socketPath, std::move(request));
    // Eight seconds outlast the worker's five-second receive timeout. If the wait still runs out,
    // get() blocks until the worker is done.
    waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 8000);
    return future.get();
}

} // namespace zelvio::test
