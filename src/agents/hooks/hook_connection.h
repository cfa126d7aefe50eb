#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#include "agents/hooks/hook_request_parser.h"

class QTcpSocket;

// One accepted connection of the hook server: reads one request whole (head, then exactly
// Content-Length bytes) within a time limit, then waits for its single answer and closes.
// Lives on the server's worker thread.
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

    HookConnection(QTcpSocket* socket, const HookRequestLimits& limits, int readTimeoutMs, HeadCheck headCheck,
                   RequestHandler handler, QObject* parent = nullptr);

    // Sends `bytes` as the whole answer and closes once they are written. Later calls do nothing.
    void respond(const QByteArray& bytes);
    // Closes without an answer.
    void abort();

    static QByteArray acknowledgement();
    static QByteArray jsonAnswer(int status, const QByteArray& body);

private:
    void readAvailable();
    void inputEnded();
    void process(bool ended);

    QTcpSocket* m_socket;
    HookRequestLimits m_limits;
    HeadCheck m_headCheck;
    RequestHandler m_handler;
    QTimer m_readTimer;
    QByteArray m_buffer;
    bool m_headChecked = false;
    bool m_requestDelivered = false;
    bool m_answered = false;
};
