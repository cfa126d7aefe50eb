#pragma once

#include <QByteArray>
#include <QObject>
#include <QList>
#include <QPointer>

#include "agents/hooks/hook_request_parser.h"

class AgentHookServer;
class HookConnection;
class QTcpServer;
struct HookHttpRequest;

// The hook server's network side, living on the server's own thread: it accepts loopback
// connections, reads and checks each request, decodes hook events and acknowledges them at
// once. Everything that needs application state goes to the AgentHookServer on the main
// thread, and answers come back here by queued calls.
class HookServerWorker : public QObject {
    Q_OBJECT

public:
    HookServerWorker(AgentHookServer* server, const HookRequestLimits& limits, int readTimeoutMs, int maxConnections);
    ~HookServerWorker() override;

    void setToken(const QByteArray& token);
    // Listens on 127.0.0.1:port (0 picks a free port) and reports back to the server.
    void listen(quint16 port);
    // Sends an answer on a connection that is still open.
    void answer(const QPointer<HookConnection>& connection, const QByteArray& bytes);
    void close(const QPointer<HookConnection>& connection);

private:
    void acceptConnection(int fd);
    // The Host header of a request meant for us: 127.0.0.1 or localhost with our port.
    bool isOwnHost(const QByteArray& host) const;
    void handleRequest(HookConnection* connection, const HookHttpRequest& request);
    void handleMCPAction(HookConnection* connection, const HookHttpRequest& request);
    void handleHookEvent(const HookHttpRequest& request);

    AgentHookServer* m_server;   // outlives this worker: its destructor ends our thread first
    HookRequestLimits m_limits;
    int m_readTimeoutMs;
    QByteArray m_token;
    int m_maxConnections;
    QTcpServer* m_listener = nullptr;
    QList<QPointer<HookConnection>> m_connections;   // oldest first
};
