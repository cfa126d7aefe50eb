#include "agents/hooks/hook_server_worker.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpServer>
#include <QTcpSocket>

#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_connection.h"
#include "agents/hooks/hook_token.h"
#include "core/log_categories.h"

namespace {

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

HookServerWorker::HookServerWorker(AgentHookServer* server, const HookRequestLimits& limits, int readTimeoutMs)
    : m_server(server)
    , m_limits(limits)
    , m_readTimeoutMs(readTimeoutMs)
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
        m_listener = new QTcpServer(this);
        // Many hooks can fire at once across sessions; a short queue would make the
        // kernel drop connection attempts and curl retry them a second later.
        m_listener->setListenBacklogSize(256);
        connect(m_listener, &QTcpServer::newConnection, this, &HookServerWorker::acceptConnections);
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

void HookServerWorker::acceptConnections()
{
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        auto headCheck = [this](const HookHttpRequest& head) -> std::optional<HookConnection::Rejection> {
            // Browsers always name their page's origin; our clients (curl, the bridge) never do.
            if (head.hasHeader("Origin"))
                return HookConnection::Rejection { 403, "{\"error\":\"forbidden\"}" };
            if (m_token.isEmpty() || !HookToken::constantTimeEquals(head.header(HookToken::headerName), m_token))
                return HookConnection::Rejection { 401, "{\"error\":\"unauthorized\"}" };
            if (head.method == "POST" && !isJsonContentType(head.header("Content-Type")))
                return HookConnection::Rejection { 415, "{\"error\":\"unsupported content type\"}" };
            return std::nullopt;
        };
        auto handler = [this](HookConnection* connection, const HookHttpRequest& request) {
            handleRequest(connection, request);
        };
        new HookConnection(socket, m_limits, m_readTimeoutMs, headCheck, handler, this);
    }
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
    if (request.method == "POST")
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
