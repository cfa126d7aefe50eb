#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace zelvio::test {

struct FakeRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;   // names in lower case
    QByteArray body;
};

// A scripted HTTP/1.1 server on 127.0.0.1 standing in for the OpenCode agent. Each complete
// request goes to the handler together with its socket; the handler answers at once, later
// (timers with the socket as context), or never.
class OpenCodeFakeServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const FakeRequest&, QTcpSocket*)>;

    explicit OpenCodeFakeServer(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Stops accepting: later connections are refused.
    void close() { m_server.close(); }

    const QList<FakeRequest>& requests() const { return m_requests; }
    int connectionCount() const { return m_connectionCount; }
    qsizetype requestCount(const QByteArray& path) const;

    // A whole reply; the connection is closed after it.
    static void reply(QTcpSocket* socket, int status, const QByteArray& body,
                      const QByteArray& contentType = QByteArrayLiteral("application/json"));
    // The head of an event stream whose body runs until the connection closes.
    static void startStream(QTcpSocket* socket, int status = 200);
    // Writes `chunks` one after another, `gapMs` apart, each flushed on its own.
    static void writeChunks(QTcpSocket* socket, QList<QByteArray> chunks, int gapMs);

private:
    void readFrom(QTcpSocket* socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
    int m_connectionCount = 0;
};

} // namespace zelvio::test
