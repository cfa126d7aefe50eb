// Terminal mirroring requests of WebSocketServer: subscribe, unsubscribe, resize, input,
// close, and the clean-up of a closed connection's subscriptions.
#include "companion/websocket_server.h"

#include "companion/incoming_message.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"

#include <QWebSocket>

namespace zelvio {

namespace {

const QString kSessionId = QStringLiteral("session_id");
const QString kSlot = QStringLiteral("slot");

// The parsed id goes into the subscription key and the callbacks, while sessionText is echoed in
// replies in the phone's own spelling. The confirmation of a subscribe is the exception: it
// carries the upper-case form.
struct TerminalRequest {
    QUuid sessionId;
    QString sessionText;   // as the phone sent it
    QString slot;
};

// Gives nothing unless both the session id and the slot can be read, and the handlers then return
// without a reply. The dereference of the second readText() relies on readSessionId() succeeding
// only for a field that readText() can read too.
std::optional<TerminalRequest> readTerminalRequest(const QVariantMap& message)
{
    const auto sessionId = readSessionId(message, kSessionId);
    const auto slot = readText(message, kSlot);
    if (!sessionId || !slot)
        return std::nullopt;
    return TerminalRequest { *sessionId, *readText(message, kSessionId), *slot };
}

} // namespace

// A terminal has one subscriber at a time, so a new one displaces the old. Unlike in a resize,
// cols and rows may be missing here: that is logged and the empty optionals are handed to the
// callback, which has to cope with them.
void WebSocketServer::handleTerminalSubscribe(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    // The key uses the canonical form, as terminal output looks it up that way whatever
    // letter case the phone used.
    const QString key = terminalKey(request->sessionId, request->slot);
    const std::optional<qint64> cols = readWholeNumber(message, QStringLiteral("cols"));
    const std::optional<qint64> rows = readWholeNumber(message, QStringLiteral("rows"));
    if (!cols)
        qCDebug(lcWebSocketServer) << "cols type:" << message.value(QStringLiteral("cols")).typeName();
    if (!rows)
        qCDebug(lcWebSocketServer) << "rows type:" << message.value(QStringLiteral("rows")).typeName();

    // value() gives a copy, empty for an unknown key, so the loop below does not iterate over the
    // table itself while messages go out.
    const QSet<ConnectionId> previous = m_terminalSubscribers.value(key);
    if (!previous.isEmpty()) {
        const QVariantMap forced {
            { QStringLiteral("type"), QStringLiteral("terminal_force_unsubscribe") },
            { kSessionId, request->sessionText },
            { kSlot, request->slot },
        };
        for (ConnectionId other : previous) {
            // A phone that subscribes again to a terminal it already holds must not be told to let
            // go of it, and a connection without a socket cannot be told.
            if (other == id || !m_sockets.value(other))
                continue;
            send(forced, other);
            qCDebug(lcWebSocketServer) << "Unsubscribing the previous client";
        }
    }
    // Replaces the whole set: if A was subscribed and B asks, A gets the forced message and the
    // set becomes { B }. onTerminalUnsubscribe is not called, as the terminal still has a
    // subscriber. The entry is in place before onTerminalSubscribe runs, so that callback already
    // finds the new subscriber registered.
    m_terminalSubscribers.insert(key, QSet<ConnectionId> { id });

    std::optional<QByteArray> contents;
    if (onTerminalSubscribe)
        contents = onTerminalSubscribe(request->sessionId, request->slot, id, cols, rows);
    QVariantMap reply {
        { QStringLiteral("type"), QStringLiteral("terminal_subscribed") },
        { kSessionId, upperUuidText(request->sessionId) },
        { kSlot, request->slot },
    };
    // The reply has no "buffer" key when no callback is set, when it returned nothing, or when the
    // contents are empty.
    if (contents && !contents->isEmpty())
        reply.insert(QStringLiteral("buffer"), *contents);
    send(reply, id);
    qCDebug(lcWebSocketServer).noquote() << "Terminal subscribed:" << request->slot << "for session"
                                         << request->sessionText.left(8) << cols.value_or(0) << "x" << rows.value_or(0);
}

// The confirmation is sent whether or not the connection was subscribed. A request from a
// connection that was displaced earlier leaves the present subscriber in place and gets the same
// reply.
void WebSocketServer::handleTerminalUnsubscribe(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    const QString key = terminalKey(request->sessionId, request->slot);
    auto it = m_terminalSubscribers.find(key);
    if (it != m_terminalSubscribers.end()) {
        it->remove(id);
        // An entry is erased with its last subscriber, so this method leaves no empty set behind,
        // and onTerminalUnsubscribe runs just at that point. The iterator is invalid after the
        // erase, so the callback takes its arguments from the request.
        if (it->isEmpty()) {
            m_terminalSubscribers.erase(it);
            if (onTerminalUnsubscribe)
                onTerminalUnsubscribe(request->sessionId, request->slot);
        }
    }
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("terminal_unsubscribed") },
             { kSessionId, request->sessionText },
             { kSlot, request->slot },
         },
         id);
    qCDebug(lcWebSocketServer).noquote() << "Terminal unsubscribed:" << request->slot << "for session" << request->sessionText.left(8);
}

// Both sizes are required and go to the callback as read, with no range check here. The phone gets
// no reply, neither on success nor for an incomplete request.
void WebSocketServer::handleTerminalResize(const QVariantMap& message)
{
    const auto request = readTerminalRequest(message);
    const std::optional<qint64> cols = readWholeNumber(message, QStringLiteral("cols"));
    const std::optional<qint64> rows = readWholeNumber(message, QStringLiteral("rows"));
    if (!request || !cols || !rows)
        return;
    if (onTerminalResize)
        onTerminalResize(request->sessionId, request->slot, *cols, *rows);
    qCDebug(lcWebSocketServer).noquote() << "Terminal resize:" << request->slot << "for session"
                                         << request->sessionText.left(8) << *cols << "x" << *rows;
}

void WebSocketServer::handleTerminalInput(const QVariantMap& message)
{
    const auto request = readTerminalRequest(message);
    const auto input = readText(message, QStringLiteral("input"));
    if (!request || !input)
        return;
    if (onTerminalInput)
        onTerminalInput(request->sessionId, request->slot, *input);
}

void WebSocketServer::handleTerminalClose(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    // The subscription table is not touched here; its entry goes with an unsubscribe or with the
    // connection's clean-up.
    qCDebug(lcWebSocketServer).noquote() << "Closing terminal:" << request->slot << "for session" << request->sessionText.left(8);
    if (onTerminalClose)
        onTerminalClose(request->sessionId, request->slot);
    send(QVariantMap {
             { QStringLiteral("type"), QStringLiteral("terminal_closed") },
             { kSessionId, request->sessionText },
             { kSlot, request->slot },
         },
         id);
}

void WebSocketServer::removeTerminalSubscriptions(ConnectionId id)
{
    // Erasing entries while iterating over the table would invalidate the iteration, so the loop
    // walks a snapshot of the keys and looks each one up again.
    const QStringList keys = m_terminalSubscribers.keys();
    for (const QString& key : keys) {
        auto it = m_terminalSubscribers.find(key);
        if (!it->contains(id))
            continue;
        it->remove(id);
        if (!it->isEmpty())
            continue;
        m_terminalSubscribers.erase(it);
        // The key is all that is left to tell which terminal lost its last subscriber, so the id
        // and slot are recovered from it: "<id>:main" gives the id and "main". This ties the loop
        // to the format of terminalKey(). A key that does not give two non-empty pieces is still
        // erased, but without a callback.
        const QStringList pieces = key.split(u':', Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        if (const auto sessionId = uuidFromText(pieces.first()); sessionId && onTerminalUnsubscribe)
            onTerminalUnsubscribe(*sessionId, pieces.last());
    }
}

} // namespace zelvio
