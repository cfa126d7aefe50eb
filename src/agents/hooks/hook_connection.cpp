#include "agents/hooks/hook_connection.h"

#include <QTcpSocket>

#include "core/log_categories.h"

HookConnection::HookConnection(QTcpSocket* socket, const HookRequestLimits& limits, int readTimeoutMs, HeadCheck headCheck,
                               RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_headCheck(std::move(headCheck))
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HookConnection::readAvailable);
    connect(m_socket, &QTcpSocket::readChannelFinished, this, &HookConnection::inputEnded);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);

    // A client that stalls mid-request must not hold a connection open for ever.
    m_readTimer.setSingleShot(true);
    connect(&m_readTimer, &QTimer::timeout, this, &HookConnection::inputEnded);
    m_readTimer.start(readTimeoutMs);

    if (m_socket->bytesAvailable() > 0)
        readAvailable();
}

QByteArray HookConnection::acknowledgement()
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
}

QByteArray HookConnection::jsonAnswer(int status, const QByteArray& body)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error");
    answer += "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

void HookConnection::respond(const QByteArray& bytes)
{
    if (m_answered)
        return;
    m_answered = true;
    m_readTimer.stop();
    m_socket->write(bytes);
    // Flushes what is queued, then closes; `disconnected` then deletes this connection.
    m_socket->disconnectFromHost();
}

void HookConnection::abort()
{
    if (m_answered)
        return;
    m_answered = true;
    m_readTimer.stop();
    m_socket->abort();
    deleteLater();
}

void HookConnection::readAvailable()
{
    if (m_requestDelivered || m_answered) {
        m_socket->readAll();   // one request per connection: anything after it is ignored
        return;
    }
    m_buffer += m_socket->readAll();
    process(false);
}

void HookConnection::inputEnded()
{
    if (m_requestDelivered || m_answered)
        return;
    m_buffer += m_socket->readAll();
    process(true);
}

void HookConnection::process(bool ended)
{
    const HookRequestParse parse = parseHookHttpRequest(m_buffer, m_limits, ended);
    using State = HookRequestParse::State;
    switch (parse.state) {
    case State::needMoreHead:
        return;
    case State::failed:
        if (parse.errorStatus == 400 && m_buffer.isEmpty()) {
            abort();   // nothing was sent: nobody to answer
            return;
        }
        qCDebug(lcHookServer) << "Rejected request:" << parse.errorStatus << parse.errorReason;
        respond(jsonAnswer(parse.errorStatus, "{\"error\":\"" + parse.errorReason + "\"}"));
        return;
    case State::needMoreBody:
    case State::complete:
        break;
    }

    if (!m_headChecked) {
        m_headChecked = true;
        if (auto rejection = m_headCheck ? m_headCheck(parse.request) : std::nullopt) {
            respond(jsonAnswer(rejection->status, rejection->body));
            return;
        }
        if (parse.state == State::needMoreBody) {
            m_buffer.reserve(m_buffer.size() + parse.contentLength);
            // curl asks before sending a large body; answering at once spares it a wait.
            if (parse.request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    if (parse.state != State::complete)
        return;

    m_requestDelivered = true;
    m_readTimer.stop();
    m_buffer.clear();
    m_buffer.squeeze();
    if (m_handler)
        m_handler(this, parse.request);
}
