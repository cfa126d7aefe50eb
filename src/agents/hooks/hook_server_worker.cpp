#include "agents/hooks/hook_server_worker.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpServer>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_connection.h"
#include "agents/hooks/hook_token.h"
#include "core/log_categories.h"

namespace {

// Hands out each accepted socket's descriptor instead of a QTcpSocket (see HookConnection).
class HookListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr fd)> onIncoming;

protected:
    void incomingConnection(qintptr fd) override
    {
        if (onIncoming)
            onIncoming(fd);
        else
            ::close(int(fd));
    }
};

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

QByteArray pathOf(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

bool isJsonContentType(const QByteArray& value)
{
    const QByteArray mediaType = value.split(';').value(0).trimmed().toLower();
    return mediaType == "application/json";
}

} // namespace

HookServerWorker::HookServerWorker(AgentHookServer* server, const HookRequestLimits& limits, int readTimeoutMs,
                                   int maxConnections)
    : m_server(server)
    , m_limits(limits)
    , m_readTimeoutMs(readTimeoutMs)
    , m_maxConnections(std::max(1, maxConnections))
{
}

HookServerWorker::~HookServerWorker() = default;

void HookServerWorker::setToken(const QByteArray& token)
{
    m_token = token;
}

void HookServerWorker::listen(quint16 port)
{
    if (!m_listener) {
        auto* listener = new HookListener(this);
        listener->onIncoming = [this](qintptr fd) { acceptConnection(int(fd)); };
        m_listener = listener;
        // Many hooks can fire at once across sessions; a short queue would make the
        // kernel drop connection attempts and curl retry them a second later.
        m_listener->setListenBacklogSize(256);
        connect(m_listener, &QTcpServer::acceptError, this, [this] {
            qCCritical(lcHookServer).noquote() << QStringLiteral("Error: %1").arg(m_listener->errorString());
        });
    }
    AgentHookServer* server = m_server;
    if (m_listener->isListening()) {
        const quint16 bound = m_listener->serverPort();
        QMetaObject::invokeMethod(server, [server, bound] { server->listenerReady(bound); }, Qt::QueuedConnection);
        return;
    }
    // Loopback only: the hook server types into agents on behalf of whoever talks to it.
    if (!m_listener->listen(QHostAddress::LocalHost, port)) {
        const QString error = m_listener->errorString();
        QMetaObject::invokeMethod(server, [server, error] { server->listenerFailed(error); }, Qt::QueuedConnection);
        return;
    }
    const quint16 bound = m_listener->serverPort();
    QMetaObject::invokeMethod(server, [server, bound] { server->listenerReady(bound); }, Qt::QueuedConnection);
}

void HookServerWorker::acceptConnection(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
        QPointer<HookConnection> dropped = *oldestReading;
        m_connections.erase(oldestReading);
        dropped->abort();
    }

    auto headCheck = [this](const HookHttpRequest& head) -> std::optional<HookConnection::Rejection> {
        // Browsers always name their page's origin; our clients (curl, the bridge) never do.
        if (head.hasHeader("Origin"))
            return HookConnection::Rejection { 403, "{\"error\":\"forbidden\"}" };
        // A page whose name was rebound to 127.0.0.1 still sends its own host name.
        if (!isOwnHost(head.header("Host")))
            return HookConnection::Rejection { 403, "{\"error\":\"forbidden host\"}" };
        if (m_token.isEmpty() || !HookToken::constantTimeEquals(head.header(HookToken::headerName), m_token))
            return HookConnection::Rejection { 401, "{\"error\":\"unauthorized\"}" };
        const QByteArray path = pathOf(head.target);
        const auto route = std::find_if(std::begin(routes), std::end(routes), [&](const Route& r) { return path == r.path; });
        if (route == std::end(routes))
            return HookConnection::Rejection { 404, "{\"error\":\"not found\"}" };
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

bool HookServerWorker::isOwnHost(const QByteArray& host) const
{
    if (!m_listener)
        return false;
    const QByteArray port = ':' + QByteArray::number(m_listener->serverPort());
    return host.compare("127.0.0.1" + port, Qt::CaseInsensitive) == 0
        || host.compare("localhost" + port, Qt::CaseInsensitive) == 0;
}

void HookServerWorker::answer(const QPointer<HookConnection>& connection, const QByteArray& bytes)
{
    if (connection)
        connection->respond(bytes);
}

void HookServerWorker::close(const QPointer<HookConnection>& connection)
{
    if (connection)
        connection->abort();
}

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
    if (!request.hasBody) {
        connection->respond(HookConnection::jsonAnswer(400, "{\"error\":\"missing body\"}"));
        return;
    }
    const QByteArray body = request.body.trimmed();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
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

void HookServerWorker::handleHookEvent(const HookHttpRequest& request)
{
    const QByteArray body = request.body.trimmed();
    if (body.isEmpty()) {
        qCDebug(lcHookServer) << "Empty or invalid body";
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    auto decoded = parseError.error == QJsonParseError::NoError && document.isObject()
        ? ClaudeEvent::fromJsonObject(document.object())
        : zelvio::Result<ClaudeEvent, QString>(zelvio::Failure(
              parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("the document is not a JSON object")));
    if (!decoded) {
        qCCritical(lcHookServer).noquote() << QStringLiteral("Could not parse the event: %1").arg(decoded.error());
        qCDebug(lcHookServer).noquote() << QStringLiteral("JSON received: %1").arg(QString::fromUtf8(body.left(500)));
        return;
    }
    AgentHookServer* server = m_server;
    const QString zelvioSessionId = QString::fromUtf8(request.header("X-Zelvio-Session"));
    QMetaObject::invokeMethod(
        server,
        [server, event = std::move(decoded).value(), raw = document.object(), zelvioSessionId] {
            server->publish(event, raw, zelvioSessionId);
        },
        Qt::QueuedConnection);
}
