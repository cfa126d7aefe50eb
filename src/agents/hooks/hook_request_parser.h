#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace zelvio {

// One HTTP/1.1 request as the hook server reads it: the head, then exactly Content-Length
// bytes of body. Pure functions over bytes, so the framing is testable and fuzzable alone.
struct HookHttpRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;   // names as sent; values trimmed
    QByteArray body;

    // The value of the first header with that name (compared without letter case).
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HookRequestLimits {
    qsizetype maxHeadBytes = 64 * 1024;
    qsizetype maxBodyBytes = 4 * 1024 * 1024;
};

struct HookRequestParse {
    enum class State {
        needMoreHead,    // no blank line yet
        needMoreBody,    // head read and accepted: `request` holds it, the body is short
        complete,
        failed,          // answer `errorStatus` and close
    };
    State state = State::needMoreHead;
    HookHttpRequest request;
    qint64 contentLength = 0;
    int errorStatus = 0;
    QByteArray errorReason;
};

// Parses what has arrived so far. `inputEnded` says that no more bytes will come (the peer
// closed its side or the read timed out): a head without its blank line or a short body
// then fails with 400.
HookRequestParse parseHookHttpRequest(QByteArrayView bytes, const HookRequestLimits& limits, bool inputEnded);

} // namespace zelvio
