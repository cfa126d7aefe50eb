#include "agents/hooks/hook_connection.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log_categories.h"

namespace zelvio {

namespace {

constexpr qsizetype readPieceBytes = 64 * 1024;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
    }
}

} // namespace

HookConnection::HookConnection(int fd, const HookRequestLimits& limits, int readTimeoutMs, HeadCheck headCheck,
                               RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_limits(limits)
    , m_headCheck(std::move(headCheck))
    , m_handler(std::move(handler))
    , m_readNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(fd, QSocketNotifier::Write, this))
{
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HookConnection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HookConnection::writePending);

    // A client that stalls mid-request must not hold a connection open for ever.
    m_readTimer.setSingleShot(true);
    connect(&m_readTimer, &QTimer::timeout, this, &HookConnection::readTimedOut);
    m_readTimer.start(readTimeoutMs);
}

HookConnection::~HookConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray HookConnection::acknowledgement()
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
}

QByteArray HookConnection::jsonAnswer(int status, const QByteArray& body)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status);
    answer += "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

void HookConnection::respond(const QByteArray& bytes)
{
    if (m_answered || m_fd < 0)
        return;
    m_answered = true;
    m_readTimer.stop();
    m_output = bytes;
    m_written = 0;
    writePending();
}

void HookConnection::abort()
{
    if (m_fd < 0)
        return;
    m_answered = true;
    m_readTimer.stop();
    closeNow();
}

void HookConnection::closeNow()
{
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    deleteLater();
}

void HookConnection::writePending()
{
    while (m_written < m_output.size()) {
        const ssize_t count = ::send(m_fd, m_output.constData() + m_written, size_t(m_output.size() - m_written),
                                     MSG_NOSIGNAL);
        if (count > 0) {
            m_written += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        closeNow();   // the peer is gone: nobody left to answer
        return;
    }
    m_writeNotifier->setEnabled(false);
    // Everything is out: a FIN after it tells the client the answer is whole.
    ::shutdown(m_fd, SHUT_WR);
    closeNow();
}

void HookConnection::readAvailable()
{
    char piece[readPieceBytes];
    for (;;) {
        const ssize_t count = ::recv(m_fd, piece, sizeof piece, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (count < 0) {
            if (!m_answered)
                abort();   // reset by the peer: nobody to answer
            return;
        }
        if (count == 0) {
            // The peer will send nothing more; it may still wait for the answer.
            m_inputEnded = true;
            m_readNotifier->setEnabled(false);
            break;
        }
        // One request per connection: anything after it is read and ignored, so that the
        // close after the answer never turns into a reset that would destroy the answer.
        if (m_requestDelivered || m_answered)
            continue;
        m_buffer.append(piece, count);
        process(false);
        if (m_answered && m_fd < 0)
            return;
    }
    if (m_inputEnded && !m_requestDelivered && !m_answered)
        process(true);
}

void HookConnection::readTimedOut()
{
    if (m_requestDelivered || m_answered)
        return;
    if (m_buffer.isEmpty()) {
        abort();   // nothing was sent: nobody to answer
        return;
    }
    // What arrived is cut short: acting on it (a truncated "GET /voice-mode" clears the
    // voice flag) would be acting on a request nobody finished.
    qCDebug(lcHookServer) << "Request not complete within the read time limit";
    respond(jsonAnswer(408, "{\"error\":\"request timeout\"}"));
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
            if (parse.request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                static const QByteArray proceed = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] ssize_t ignored = ::send(m_fd, proceed.constData(), size_t(proceed.size()), MSG_NOSIGNAL);
            }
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

} // namespace zelvio
