#include "raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace zelvio::test {

namespace {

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

RawHttpAnswer parseRawHttpAnswer(const QByteArray& bytes)
{
    RawHttpAnswer answer;
    answer.bytes = bytes;
    QByteArray rest = bytes;
    // Skip interim answers such as "100 Continue".
    while (rest.startsWith("HTTP/1.1 1")) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        rest = rest.mid(end + 4);
    }
    if (!rest.startsWith("HTTP/1.1 "))
        return answer;
    answer.status = rest.mid(9, 3).toInt();
    const qsizetype end = rest.indexOf("\r\n\r\n");
    if (end >= 0)
        answer.body = rest.mid(end + 4);
    return answer;
}

std::future<RawHttpAnswer> sendRawHttp(quint16 port, RawHttpRequest request)
{
    return std::async(std::launch::async, [port, request] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout { 5, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray received;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            bool ok = sendAll(fd, request.head);
            if (ok && !request.body.isEmpty()) {
                if (request.pauseBeforeBodyMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(request.pauseBeforeBodyMs));
                ok = sendAll(fd, request.body);
            }
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
        }
        ::close(fd);
        return parseRawHttpAnswer(received);
    });
}

RawHttpAnswer exchangeRawHttp(quint16 port, RawHttpRequest request)
{
    auto future = sendRawHttp(port, std::move(request));
    waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 8000);
    return future.get();
}

} // namespace zelvio::test
