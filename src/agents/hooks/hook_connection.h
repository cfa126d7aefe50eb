#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#include "agents/hooks/hook_request_parser.h"

class QSocketNotifier;

namespace zelvio {

// One accepted connection of the hook server: reads one request whole (head, then exactly
// Content-Length bytes) within a time limit, then waits for its single answer and closes.
// Lives on the server's worker thread.
//
// It works on the socket descriptor itself rather than a QTcpSocket, which closes the whole
// connection as soon as the peer half-closes: a client that shuts down its sending side after
// a complete request (as some HTTP clients do) must still get the answer that the main thread
// produces later. Here the end of the peer's input only stops the reading.
class HookConnection : public QObject {
    Q_OBJECT

public:
    struct Rejection {
        int status;
        QByteArray body;
    };
    // Decides on the head alone, before any body is buffered: an answer to send instead of
    // reading on, or nothing to go ahead.
    using HeadCheck = std::function<std::optional<Rejection>(const HookHttpRequest& head)>;
    using RequestHandler = std::function<void(HookConnection* connection, const HookHttpRequest& request)>;

    // Takes ownership of the connected socket `fd`.
    HookConnection(int fd, const HookRequestLimits& limits, int readTimeoutMs, HeadCheck headCheck,
                   RequestHandler handler, QObject* parent = nullptr);
    ~HookConnection() override;

    // Sends `bytes` as the whole answer and closes once they are written. Later calls do nothing.
    void respond(const QByteArray& bytes);
    // Closes without an answer.
    void abort();

    // Still reading its request: nothing is owed to it yet, so it may be dropped first.
    bool isReading() const { return !m_requestDelivered && !m_answered; }

    static QByteArray acknowledgement();
    static QByteArray jsonAnswer(int status, const QByteArray& body);

private:
    void readAvailable();
    void writePending();
    void readTimedOut();
    void process(bool ended);
    void closeNow();

    int m_fd;
    HookRequestLimits m_limits;
    HeadCheck m_headCheck;
    RequestHandler m_handler;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QTimer m_readTimer;
    QByteArray m_buffer;
    QByteArray m_output;
    qsizetype m_written = 0;
    bool m_headChecked = false;
    bool m_requestDelivered = false;
    bool m_answered = false;
    bool m_inputEnded = false;
};

} // namespace zelvio
