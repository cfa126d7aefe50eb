#pragma once

#include <QString>

namespace zelvio {

// Failures of the agent's request/response interface.
struct OpenCodeHTTPError {
    enum class Kind {
        serverError,            // a reply outside 2xx: statusCode and the reply's text
        permissionReplyFailed,
        invalidResponse,        // a reply we could not read (not JSON, wrong shape)
        serverNotAvailable,     // waiting for the server ran out of time
        abortFailed,
        transport,              // no reply: refused, reset, timed out before sending
        invalidSessionId,       // an agent session id we will not put into a URL path
        deliveryUnknown,        // the request was sent but no reply came in time
    };

    Kind kind = Kind::transport;
    int statusCode = 0;
    QString message;

    QString description() const;
};

} // namespace zelvio
