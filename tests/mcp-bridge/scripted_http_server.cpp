/*
 * Plays the application's side of the hook socket: an HTTP server on a Unix socket that gives
 * prepared answers and remembers what it was asked. One thread accepts connections and hands each
 * to a thread of its own, which reads one request, records it, picks a reply, sends it and closes.
 * Replies are used up in the order they were queued, after which the fallback answers. The mutex
 * guards the script, the recorded requests and the list of connection threads. Gates can hold a
 * reply back until openGates is called, and the destructor opens them so that its joins can
 * finish.
 */
#include "scripted_http_server.h"

#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelvio::bridge::test {

namespace {

// Returns a descriptor the caller owns. Binding also creates the socket file, which stays on disk
// after the descriptor is closed.
int listenOn(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused as well, so the zeroed structure always leaves
    // a terminating null after the copied bytes.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + path);
    }
    return fd;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads the request line, the headers and then Content-Length bytes; false when the peer
// went away first.
bool readRequest(int fd, RecordedRequest& request)
{
    std::string data;
    char buffer[8192];
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        // Runs after each read until the blank line is found, so a head that arrives in several
        // parts is still parsed just once.
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = data.substr(0, headEnd);
                std::size_t lineStart = head.find("\r\n");
                const std::string requestLine = head.substr(0, lineStart);
                const auto firstSpace = requestLine.find(' ');
                const auto secondSpace = requestLine.find(' ', firstSpace + 1);
                request.method = requestLine.substr(0, firstSpace);
                // For "POST /mcp-action HTTP/1.1" the spaces are at 4 and 16, so the path is the
                // 11 characters from position 5.
                request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
                while (lineStart != std::string::npos) {
                    const std::size_t start = lineStart + 2;
                    lineStart = head.find("\r\n", start);
                    // The last header has no line break after it in head. lineStart is then npos,
                    // the rest of the text is taken and the loop ends.
                    const std::string line = head.substr(start, lineStart == std::string::npos ? std::string::npos : lineStart - start);
                    const auto colon = line.find(':');
                    if (colon == std::string::npos)
                        continue;
                    std::string value = line.substr(colon + 1);
                    // A value made up of spaces alone becomes empty, since npos erases everything.
                    value.erase(0, value.find_first_not_of(' '));
                    request.headers[lowered(line.substr(0, colon))] = value;
                }
                if (auto found = request.headers.find("content-length"); found != request.headers.end())
                    bodyLength = std::stoul(found->second);
            }
        }
        // The 4 is the blank line "\r\n\r\n". Without a Content-Length header bodyLength stays 0
        // and the request is complete once its head is.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLength) {
            request.body = data.substr(headEnd + 4, bodyLength);
            return true;
        }
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(received));
    }
}

void sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error return; the default SIGPIPE would end the whole test
        // program.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
}

} // namespace

// Gives null for a body that is not JSON, so a comparison fails with a readable value instead of
// an exception.
nlohmann::json RecordedRequest::json() const
{
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

ScriptedReply ScriptedReply::json(int status, const std::string& body)
{
    // Content-Length counts bytes, so "{}" gives 2. Connection: close matches serve, which handles
    // one request per connection.
    return raw("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error")
               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
               + "\r\nConnection: close\r\n\r\n" + body);
}

ScriptedReply ScriptedReply::raw(std::string bytes)
{
    ScriptedReply reply;
    reply.pieces.push_back(std::move(bytes));
    return reply;
}

ScriptedReply ScriptedReply::closeWithoutReply()
{
    // With no pieces, serve sends nothing and just closes the connection after reading the
    // request.
    return ScriptedReply{};
}

ScriptedHttpServer::ScriptedHttpServer()
    : m_gate(m_gatePromise.get_future().share())
{
    fallback = [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); };
    m_runtimeDir = makeRuntimeDir();
    // Listening starts before the accept thread and before the constructor returns. A client that
    // connects at once waits in the backlog.
    m_listenFd = listenOn(socketPath());
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The order matters: the flag ends the accept loop, the gates release waiting connections, and
    // only once the accept thread is joined can no further connection be added.
    m_stopping = true;
    openGates();
    m_acceptThread.join();
    ::close(m_listenFd);
    std::vector<std::thread> connections;
    {
        // The threads are moved out under the lock but joined without it, because serve needs the
        // same mutex to finish.
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
}

void ScriptedHttpServer::enqueue(ScriptedReply reply)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(reply));
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void ScriptedHttpServer::openGates()
{
    std::lock_guard lock(m_mutex);
    // A promise can be fulfilled only once and a second set_value throws. The destructor calls
    // this again after a test may have done so.
    if (m_gateOpen)
        return;
    m_gateOpen = true;
    m_gatePromise.set_value();
}

std::string ScriptedHttpServer::makeRuntimeDir()
{
    const std::string runtime = zelvio::test::makeTempDir(QStringLiteral("run")).toStdString();
    const std::string folder = runtime + "/zelvio";
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create " + folder);
    return runtime;
}

// Binds and closes at once. The file left behind makes a connection attempt fail as refused, not
// as a missing path.
std::string ScriptedHttpServer::runtimeDirWithoutListener()
{
    const std::string runtime = makeRuntimeDir();
    ::close(listenOn(runtime + "/zelvio/hook.sock"));
    return runtime;
}

std::function<std::optional<std::string>(const char*)> ScriptedHttpServer::environment() const
{
    // Captures a copy of the path, so the returned function does not depend on the server's
    // lifetime. Every other variable reads as unset.
    return [runtime = m_runtimeDir](const char* name) -> std::optional<std::string> {
        if (std::strcmp(name, "XDG_RUNTIME_DIR") == 0)
            return runtime;
        return std::nullopt;
    };
}

void ScriptedHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd entry{m_listenFd, POLLIN, 0};
        // Wakes every 20 ms even without a client, so the loop soon notices m_stopping.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedHttpServer::serve(int fd)
{
    RecordedRequest request;
    if (!readRequest(fd, request)) {
        ::close(fd);
        return;
    }
    ScriptedReply reply;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before any byte is sent: a client that has its answer can rely on requests()
        // containing its request, and a gated one is already counted.
        m_requests.push_back(request);
        // The fallback runs with the mutex held, so it must not call requests() or enqueue().
        if (m_nextReply < m_script.size())
            reply = m_script[m_nextReply++];
        else
            reply = fallback(request);
    }
    // Waits after the lock is released, since openGates takes the same mutex and other connections
    // must go on being served.
    if (reply.gate.valid())
        reply.gate.wait();
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        // Pauses between pieces only, so three pieces mean two pauses.
        if (i > 0)
            std::this_thread::sleep_for(reply.pauseBetween);
        sendAll(fd, reply.pieces[i]);
    }
    ::close(fd);
}

} // namespace zelvio::bridge::test
