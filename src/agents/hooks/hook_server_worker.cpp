/*
 * Accepts connections on a Unix socket, vets the head of each request and hands the decoded
 * content to the AgentHookServer by queued calls. listen opens the socket, and its notifier drives
 * acceptPending, which wraps each new descriptor in a HookConnection with two callbacks: a head
 * check that can reject early, and handleRequest for the whole request. Hook events are
 * acknowledged here; voice-mode requests and well-formed MCP actions keep their connection waiting
 * until answer or close is called for it. The connection list holds guarded pointers, so an entry
 * turns null once its connection is destroyed.
 */
#include "agents/hooks/hook_server_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_channel.h"
#include "agents/hooks/hook_connection.h"
#include "agents/hooks/hook_token.h"
#include "core/log_categories.h"

namespace zelvio {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// True when a program is accepting connections on the socket at `address`.
bool isAnswered(const sockaddr_un& address)
{
    // Connecting is the test because the socket file outlives its program: a leftover one refuses
    // the connection, while one with a listener accepts it. The probe is closed at once and sends
    // nothing.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return answered;
}

struct Route {
    const char* path;
    const char* method;
};

// Every path the server serves, with the one method each takes.
constexpr Route routes[] = {
    { "/claude-event", "POST" },
    { "/voice-mode", "GET" },
    { "/mcp-action", "POST" },
};

// Drops the query, so "/voice-mode?x=1" is matched as "/voice-mode". The head check and
// handleRequest both use it and therefore agree on the route.
QByteArray pathOf(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Ignores parameters and letter case: "Application/JSON; charset=utf-8" counts as JSON, and a
// missing header, which reads as empty, does not.
bool isJsonContentType(const QByteArray& value)
{
    const QByteArray mediaType = value.split(';').value(0).trimmed().toLower();
    return mediaType == "application/json";
}

} // namespace

// The limit is raised to at least 1. With 0, acceptConnection would find the empty list already
// full, have nothing to drop and refuse every client.
HookServerWorker::HookServerWorker(AgentHookServer* server, const HookRequestLimits& limits, int readTimeoutMs,
                                   int maxConnections)
    : m_server(server)
    , m_limits(limits)
    , m_readTimeoutMs(readTimeoutMs)
    , m_maxConnections(std::max(1, maxConnections))
{
}

HookServerWorker::~HookServerWorker()
{
    closeListener();
}

// The head check reads m_token when it runs, so a new token also applies to connections accepted
// earlier whose head has not been checked yet. Until a token is set, no request gets past the
// check.
void HookServerWorker::setToken(const QByteArray& token)
{
    m_token = token;
}

// Once the socket is open, a further call keeps it, ignores the new path and reports the path
// already bound. After a failure m_listenFd is still -1, so a later call tries again. Both
// outcomes reach the server as queued calls on its own thread.
void HookServerWorker::listen(const QString& socketPath)
{
    AgentHookServer* server = m_server;
    if (m_listenFd < 0) {
        auto opened = openListener(socketPath);
        if (!opened) {
            const QString error = opened.error();
            QMetaObject::invokeMethod(server, [server, error] { server->listenerFailed(error); }, Qt::QueuedConnection);
            return;
        }
        m_listenFd = opened.value();
        m_listenNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
        connect(m_listenNotifier, &QSocketNotifier::activated, this, &HookServerWorker::acceptPending);
    }
    const QString bound = m_socketPath;
    QMetaObject::invokeMethod(server, [server, bound] { server->listenerReady(bound); }, Qt::QueuedConnection);
}

// Returns a listening, non-blocking descriptor that the caller owns. The checks come before
// anything is removed or bound, and m_socketPath and m_socketInode are set only after bind and
// listen have succeeded.
Result<int, QString> HookServerWorker::openListener(const QString& socketPath)
{
    const QFileInfo info(socketPath);
    // The folder must be ours alone: whoever can enter it could replace the socket with
    // their own and collect every request with its token.
    auto folder = HookChannel::openPrivateFolder(info.absolutePath());
    if (!folder)
        return Failure(folder.error());
    ::close(folder.value());

    const QByteArray encoded = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the path needs a terminating zero. On Linux sun_path has
    // 108 bytes, so 107 is the longest path; the zeroed address supplies the terminator after the
    // copy.
    if (size_t(encoded.size()) >= sizeof address.sun_path)
        return Failure(QStringLiteral("the socket path %1 is longer than a socket address can hold").arg(socketPath));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));

    // Another user's socket in our folder means someone with more rights than ours listens
    // in our place; hook scripts would hand it the token. Nothing starts beside it.
    if (auto own = HookChannel::checkOwnSocket(socketPath); !own)
        return Failure(own.error());
    // What a former run left behind goes; a socket some program still answers on stays, and
    // so does a folder (neither is ours to remove).
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link is judged and removed as a link and its
    // target is left alone. The old entry has to go because bind fails on a path that exists.
    if (::lstat(encoded.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return Failure(QStringLiteral("%1 is a folder; cannot listen there").arg(socketPath));
        if (S_ISSOCK(existing.st_mode) && isAnswered(address))
            return Failure(QStringLiteral("another program is already listening on %1").arg(socketPath));
        // ENOENT means that the entry vanished after the lstat, which is the result wanted here.
        if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
            return Failure(QStringLiteral("cannot remove the old %1: %2").arg(socketPath, errorText(errno)));
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Failure(QStringLiteral("cannot create a socket: %1").arg(errorText(errno)));
    // Many hooks can fire at once across sessions; a short queue would make the kernel
    // refuse connection attempts.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 256) != 0) {
        // Kept before the close, which may change errno.
        const int error = errno;
        ::close(fd);
        return Failure(QStringLiteral("cannot listen on %1: %2").arg(socketPath, errorText(error)));
    }
    // bind has created the file by now; its inode number lets closeListener recognise it later,
    // even if the path has been reused.
    struct stat bound {};
    if (::lstat(encoded.constData(), &bound) == 0)
        m_socketInode = bound.st_ino;
    m_socketPath = socketPath;
    return fd;
}

// Does nothing when no listener is open. The file is removed only if the path still holds a socket
// with the recorded inode.
void HookServerWorker::closeListener()
{
    if (m_listenFd < 0)
        return;
    // The notifier goes before its descriptor: it watches by number, and a closed number can be
    // reused for something unrelated.
    delete m_listenNotifier;
    m_listenNotifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    // Only the socket this run made goes: another run may have taken the path since.
    const QByteArray encoded = QFile::encodeName(m_socketPath);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == m_socketInode)
        ::unlink(encoded.constData());
}

// One notification can stand for several waiting clients, so this accepts until the queue is
// empty. The listening socket is non-blocking, which turns the last accept4 into EAGAIN instead of
// a wait on this thread.
void HookServerWorker::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            acceptConnection(fd);
            continue;
        }
        // Neither error concerns the listener: a signal interrupted the call, or that client left
        // before it was accepted. The next one may be fine.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            qCCritical(lcHookServer).noquote() << QStringLiteral("Error: %1").arg(errorText(errno));
        return;
    }
}

void HookServerWorker::acceptConnection(int fd)
{
    // Entries of destroyed connections are null by now; they must not count against the limit.
    m_connections.removeAll(nullptr);
    if (m_connections.size() >= m_maxConnections) {
        // Make room by dropping the oldest connection that is still sending its request (a
        // slow or idle client); one that waits for its answer is owed it and stays.
        const auto oldestReading = std::find_if(m_connections.begin(), m_connections.end(),
                                                [](const QPointer<HookConnection>& c) { return c && c->isReading(); });
        if (oldestReading == m_connections.end()) {
            qCWarning(lcHookServer) << "Too many open connections; refusing a new one";
            ::close(fd);
            return;
        }
        // The pointer is copied first because erase invalidates the iterator. With the entry gone
        // before the abort, the list no longer holds the connection while it closes.
        QPointer<HookConnection> dropped = *oldestReading;
        m_connections.erase(oldestReading);
        dropped->abort();
    }

    // The first failing test decides the answer. The token comes before the route, so a client
    // without it gets 401 whether or not the path exists.
    auto headCheck = [this](const HookHttpRequest& head) -> std::optional<HookConnection::Rejection> {
        // Browsers always name their page's origin; our clients (curl, the bridge) never do.
        if (head.hasHeader("Origin"))
            return HookConnection::Rejection { 403, "{\"error\":\"forbidden\"}" };
        // The empty-token test is needed: a missing header reads as empty, and constantTimeEquals
        // finds two empty values equal.
        if (m_token.isEmpty() || !HookToken::constantTimeEquals(head.header(HookToken::headerName), m_token))
            return HookConnection::Rejection { 401, "{\"error\":\"unauthorized\"}" };
        const QByteArray path = pathOf(head.target);
        const auto route = std::find_if(std::begin(routes), std::end(routes), [&](const Route& r) { return path == r.path; });
        if (route == std::end(routes))
            return HookConnection::Rejection { 404, "{\"error\":\"not found\"}" };
        // A known path with the wrong method gets 405, so "GET /claude-event" differs from an
        // unknown path with 404.
        if (head.method != route->method)
            return HookConnection::Rejection { 405, "{\"error\":\"method not allowed\"}" };
        if (head.method == "POST" && !isJsonContentType(head.header("Content-Type")))
            return HookConnection::Rejection { 415, "{\"error\":\"unsupported content type\"}" };
        return std::nullopt;
    };
    auto handler = [this](HookConnection* connection, const HookHttpRequest& request) {
        handleRequest(connection, request);
    };
    m_connections.append(new HookConnection(fd, m_limits, m_readTimeoutMs, headCheck, handler, this));
}

// The connection may have closed while the main thread worked; the pointer is then null and the
// answer is dropped.
void HookServerWorker::answer(const QPointer<HookConnection>& connection, const QByteArray& bytes)
{
    if (connection)
        connection->respond(bytes);
}

// Inside this class an unqualified close means this method, which is why descriptors are closed
// with ::close.
void HookServerWorker::close(const QPointer<HookConnection>& connection)
{
    if (connection)
        connection->abort();
}

// Runs once the whole request is in, after the head check has let it through. The two routes that
// need the main thread pass it a QPointer, since the connection can be gone before the queued call
// runs.
void HookServerWorker::handleRequest(HookConnection* connection, const HookHttpRequest& request)
{
    const QByteArray path = pathOf(request.target);
    const QString zelvioSessionId = QString::fromUtf8(request.header("X-Zelvio-Session"));
    AgentHookServer* server = m_server;
    if (request.method == "GET" && path == "/voice-mode") {
        QPointer<HookConnection> target(connection);
        QMetaObject::invokeMethod(
            server, [server, target, zelvioSessionId] { server->handleVoiceModeRequest(target, zelvioSessionId); },
            Qt::QueuedConnection);
        return;
    }
    if (request.method == "POST" && path == "/mcp-action") {
        handleMCPAction(connection, request);
        return;
    }
    // Only "POST /claude-event" is left: the head check answered every other route.
    handleHookEvent(request);
    // The event goes to the main thread on its own; the hook script never waits for it.
    connection->respond(HookConnection::acknowledgement());
}

void HookServerWorker::handleMCPAction(HookConnection* connection, const HookHttpRequest& request)
{
    const QByteArray body = request.body.trimmed();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The empty body, the syntax error and valid JSON that is not an object, such as "[1]", all
    // get the same 400, so the server only ever receives an object.
    if (body.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject()) {
        connection->respond(HookConnection::jsonAnswer(400, "{\"error\":\"invalid json\"}"));
        return;
    }
    if (!m_server) {
        connection->respond(HookConnection::jsonAnswer(500, "{\"error\":\"server gone\"}"));
        return;
    }
    AgentHookServer* server = m_server;
    QPointer<HookConnection> target(connection);
    const QJsonObject action = document.object();
    QMetaObject::invokeMethod(server, [server, target, action] { server->handleMCPAction(target, action); },
                              Qt::QueuedConnection);
}

// Failures are logged here and not reported to the caller: handleRequest acknowledges the request
// either way. A well-formed event is already queued when the acknowledgement is sent.
void HookServerWorker::handleHookEvent(const HookHttpRequest& request)
{
    const QByteArray body = request.body.trimmed();
    if (body.isEmpty()) {
        qCDebug(lcHookServer) << "Empty or invalid body";
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Syntax errors, a non-object document and a refusal by ClaudeEvent all end up in one Result,
    // so a single branch below handles them. document.object() is decoded only after the first two
    // are ruled out.
    auto decoded = parseError.error == QJsonParseError::NoError && document.isObject()
        ? ClaudeEvent::fromJsonObject(document.object())
        : zelvio::Result<ClaudeEvent, QString>(zelvio::Failure(
              parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("the document is not a JSON object")));
    if (!decoded) {
        qCCritical(lcHookServer).noquote() << QStringLiteral("Could not parse the event: %1").arg(decoded.error());
        // At most 500 bytes of the body are logged, so a large event cannot flood the log.
        qCDebug(lcHookServer).noquote() << QStringLiteral("JSON received: %1").arg(QString::fromUtf8(body.left(500)));
        return;
    }
    AgentHookServer* server = m_server;
    const QString zelvioSessionId = QString::fromUtf8(request.header("X-Zelvio-Session"));
    // The lambda owns the event, the raw JSON and the session id, because request and the local
    // variables are gone when it runs on the server's thread.
    QMetaObject::invokeMethod(
        server,
        [server, event = std::move(decoded).value(), raw = document.object(), zelvioSessionId] {
            server->receive(event, raw, zelvioSessionId);
        },
        Qt::QueuedConnection);
}

} // namespace zelvio
