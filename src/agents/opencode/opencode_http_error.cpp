/*
 * Builds one line of English text for an HTTP error, choosing the wording by kind; some kinds,
 * such as serverNotAvailable, use a fixed sentence and leave the message out.
 */
#include "agents/opencode/opencode_http_error.h"

namespace zelvio {

QString OpenCodeHTTPError::description() const
{
    switch (kind) {
    case Kind::serverError:
        // Both values go into one arg() call, so a "%1" inside the server's own text stays as it
        // is: 500 with "bad %1" gives "Server error (500): bad %1".
        return QStringLiteral("Server error (%1): %2").arg(QString::number(statusCode), message);
    case Kind::permissionReplyFailed:
        return QStringLiteral("Failed to reply to permission: ") + message;
    case Kind::invalidResponse:
        if (message.isEmpty())
            return QStringLiteral("Invalid response from server");
        return QStringLiteral("Invalid response from server: ") + message;
    case Kind::serverNotAvailable:
        return QStringLiteral("Server not available");
    case Kind::abortFailed:
        return QStringLiteral("Failed to abort session");
    case Kind::transport:
        return QStringLiteral("Connection to server failed: ") + message;
    case Kind::invalidSessionId:
        return QStringLiteral("Invalid agent session id: ") + message;
    case Kind::deliveryUnknown:
        return QStringLiteral("No reply from server after sending: ") + message;
    }
    // Reached only when kind holds a value outside the enumerators, since each of them returns
    // above.
    return message;
}

} // namespace zelvio
