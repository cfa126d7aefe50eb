#pragma once

#include <QByteArray>
#include <QObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <sys/types.h>

#include "agents/hooks/hook_request_parser.h"
#include "core/result.h"

class QSocketNotifier;

namespace zelvio {

class AgentHookServer;
class HookConnection;
struct HookHttpRequest;

// The hook server's network side, living on the server's own thread: it accepts connections
// on a Unix domain socket in the user's private folder, reads and checks each request,
// decodes hook events and acknowledges them at once. Everything that needs application state goes to the AgentHookServer on the main
// thread, and answers come back here by queued calls.
class HookServerWorker : public QObject {
    Q_OBJECT

public:
    HookServerWorker(AgentHookServer* server, const HookRequestLimits& limits, int readTimeoutMs, int maxConnections);
    ~HookServerWorker() override;

    void setToken(const QByteArray& token);
    // Listens on the Unix socket at `socketPath` and reports back to the server.
    void listen(const QString& socketPath);
    // Sends an answer on a connection that is still open.
    void answer(const QPointer<HookConnection>& connection, const QByteArray& bytes);
    void close(const QPointer<HookConnection>& connection);

private:
    zelvio::Result<int, QString> openListener(const QString& socketPath);
    void acceptPending();
    void acceptConnection(int fd);
    void closeListener();
    void handleRequest(HookConnection* connection, const HookHttpRequest& request);
    void handleMCPAction(HookConnection* connection, const HookHttpRequest& request);
    void handleHookEvent(const HookHttpRequest& request);

    AgentHookServer* m_server;   // outlives this worker: its destructor ends our thread first
    HookRequestLimits m_limits;
    int m_readTimeoutMs;
    QByteArray m_token;
    int m_maxConnections;
    int m_listenFd = -1;
    QSocketNotifier* m_listenNotifier = nullptr;
    QString m_socketPath;
    ino_t m_socketInode = 0;   // the socket we bound, so that we only ever remove our own
    QList<QPointer<HookConnection>> m_connections;   // oldest first
};

} // namespace zelvio
