/*
 * Accepts loopback connections, cuts the bytes that arrive on each into whole requests, records
 * them and hands each one to the installed handler, which answers on the same socket through the
 * static helpers. Bytes of an unfinished request stay on their own socket, so parallel connections
 * do not mix. Everything runs from Qt signals and timers, so a test must keep the event loop
 * turning for requests to arrive and later chunks to leave.
 */
#include "opencode_fake_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace zelvio::test {

OpenCodeFakeServer::OpenCodeFakeServer(QObject* parent)
    : QObject(parent)
{
    // Port 0 lets the system choose a free port, which port() reports afterwards.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connectionCount;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // Deleting the socket also cancels timers that use it as context, such as the next
            // step of writeChunks.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

qsizetype OpenCodeFakeServer::requestCount(const QByteArray& path) const
{
    return std::count_if(m_requests.begin(), m_requests.end(),
                         [&](const FakeRequest& request) { return request.path == path; });
}

void OpenCodeFakeServer::readFrom(QTcpSocket* socket)
{
    // A request may be spread over several reads, so the unfinished rest of the last read goes
    // first.
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        FakeRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Without the header the length is 0, and the request is complete at its blank line.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            break;
        request.body = buffer.mid(headEnd + 4, length);
        // Whatever follows stays in the buffer, and the loop reads it as the next request.
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        if (m_handler)
            m_handler(request, socket);
    }
    socket->setProperty("pending", buffer);
}

void OpenCodeFakeServer::reply(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    // disconnectFromHost closes only after the pending bytes are written, so the body is not cut.
    socket->disconnectFromHost();
}

void OpenCodeFakeServer::startStream(QTcpSocket* socket, int status)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n"
                  "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    socket->flush();
}

void OpenCodeFakeServer::writeChunks(QTcpSocket* socket, QList<QByteArray> chunks, int gapMs)
{
    if (chunks.isEmpty())
        return;
    socket->write(chunks.takeFirst());
    socket->flush();
    QTimer::singleShot(gapMs, socket, [socket, chunks, gapMs] { writeChunks(socket, chunks, gapMs); });
}

} // namespace zelvio::test
