/*
 * Carries one request over a fresh Unix domain socket: connect, check who listens, write the
 * serialised text, then feed the reply to HttpResponseParser until it leaves Incomplete. The
 * socket is non-blocking, so each wait goes through waitFor against a single deadline that all the
 * steps share. Failures are returned as HttpFailure, whose requestSent flag turns true once any
 * byte was written; IPCClient::send retries only while it is false.
 */
#include "http_client.h"

#include "http_response_parser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelvio::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of the descriptor, so every early return in send closes it; copying is deleted
// because two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Waits for `events` on the socket until the deadline; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    // The time left is worked out anew on each round, so a poll interrupted by a signal does not
    // stretch the deadline. Less than a whole millisecond left counts as expired.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;   // let the following call report the socket's error
    }
}

// Header names and values are copied in verbatim, so the caller must keep line breaks out of them.
// Content-Length is always written, even for an empty body, and "Connection: close" asks the peer
// to end the connection after its reply, which is what ends a body without a length.
std::string serialise(const HttpRequest& request)
{
    std::string text;
    text.reserve(256 + request.body.size());
    text += request.method + " " + request.path + " HTTP/1.1\r\n";
    text += "Host: localhost\r\n";
    for (const auto& [name, value] : request.headers)
        text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += request.body;
    return text;
}

std::string timeoutText(const HttpRequest& request)
{
    return "no reply from " + request.socketPath + " within "
        + std::to_string(request.timeout.count()) + " ms";
}

} // namespace

HttpOutcome HttpClient::send(const HttpRequest& request)
{
    const auto deadline = Clock::now() + request.timeout;
    const std::string& where = request.socketPath;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the last byte must stay zero from the
    // initialisation above to terminate the copied path.
    if (where.empty() || where.size() >= sizeof address.sun_path)
        return HttpFailure{"invalid socket path " + where};
    std::memcpy(address.sun_path, where.data(), where.size());

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return HttpFailure{"cannot create a socket: " + errnoText(errno)};

    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return HttpFailure{"cannot connect to " + where + ": " + errnoText(errno)};
        if (!waitFor(socket.fd(), POLLOUT, deadline))
            return HttpFailure{"cannot connect to " + where + ": timed out"};
        // Being writable only means the connection attempt is over; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            return HttpFailure{"cannot connect to " + where + ": " + errnoText(error)};
    }

    // The kernel tells who listens; the token goes to no one but this user's own program.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::geteuid())
        return HttpFailure{"the program listening at " + where + " is not this user's; nothing was sent"};

    const std::string outgoing = serialise(request);
    std::size_t sent = 0;
    while (sent < outgoing.size()) {
        // One call may take only part of the text, hence the running offset. MSG_NOSIGNAL turns a
        // closed peer into an EPIPE error instead of a SIGPIPE that would end the process by
        // default.
        const ssize_t written = ::send(socket.fd(), outgoing.data() + sent, outgoing.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(socket.fd(), POLLOUT, deadline))
                return HttpFailure{timeoutText(request), sent > 0};
            continue;
        }
        // The peer may answer and close before reading everything (an early error reply):
        // read what it sent before giving up.
        break;
    }
    // With nothing written there is no reply to hope for, and the failure keeps requestSent false,
    // so the request may be tried again.
    if (sent == 0)
        return HttpFailure{"cannot send to " + where + ": " + errnoText(errno)};

    HttpResponseParser parser;
    char buffer[16 * 1024];
    while (parser.state() == HttpResponseParser::State::Incomplete) {
        if (!waitFor(socket.fd(), POLLIN, deadline))
            return HttpFailure{timeoutText(request), true};
        const ssize_t received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (received > 0) {
            parser.feed(std::string_view(buffer, static_cast<std::size_t>(received)));
            continue;
        }
        // The peer's close ends the reply: finish() makes it Complete if its body runs to the
        // close, otherwise Malformed, so the check after the loop sees a final state.
        if (received == 0) {
            parser.finish();
            break;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return HttpFailure{"reading the reply from " + where + " failed: " + errnoText(errno), true};
    }

    if (parser.state() != HttpResponseParser::State::Complete)
        return HttpFailure{"invalid reply from " + where + ": " + parser.error(), true};
    return HttpResponse{parser.status(), parser.body()};
}

} // namespace zelvio::bridge
