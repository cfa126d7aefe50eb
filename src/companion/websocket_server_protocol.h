#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>

namespace zelvio {

// The companion server as the remote mirroring sees it.
class WebSocketServerProtocol {
public:
    virtual ~WebSocketServerProtocol() = default;

    virtual qint64 connectedClients() const = 0;
    // Numbers the message, keeps it for replay unless its type is unbuffered, and sends it
    // to every authenticated phone.
    virtual void broadcast(QVariantMap message) = 0;
    virtual void sendSessionList() = 0;
    virtual void sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data) = 0;
};

} // namespace zelvio
