/*
 * Keeps a table of which phones watch which terminal and carries the traffic between them. Phone
 * requests are parsed, handed to the CompanionRequests object and, where a reply is due, answered
 * through the connection registry. Output goes the other way: it is gathered per terminal while a
 * phone watches, until the timer or a direct flush queues it on each subscriber's frame socket and
 * wakes the pumps on the I/O thread. Both directions meet in the subscriber table, whose keys join
 * the session and the slot.
 */
#include "companion/terminal_mirror.h"

#include "companion/companion_requests.h"
#include "companion/connection_registry.h"
#include "companion/incoming_message.h"
#include "companion/masked_frame_socket.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"

#include <QTimer>
#include <QWebSocket>

#include <utility>

namespace zelvio {

namespace {

const QString kSessionId = QStringLiteral("session_id");
const QString kSlot = QStringLiteral("slot");

// The session is kept in two forms: the parsed id builds keys and calls, while the text lets a
// reply repeat the id in the spelling the phone used.
struct TerminalRequest {
    QUuid sessionId;
    QString sessionText;   // as the phone sent it
    QString slot;
};

// Gives nothing unless both the session id and the slot can be read, and the callers then drop the
// request without a reply. Reading the text again relies on readSessionId having found it under
// the same key.
std::optional<TerminalRequest> readTerminalRequest(const QVariantMap& message)
{
    const auto sessionId = readSessionId(message, kSessionId);
    const auto slot = readText(message, kSlot);
    if (!sessionId || !slot)
        return std::nullopt;
    return TerminalRequest { *sessionId, *readText(message, kSessionId), *slot };
}

} // namespace

TerminalMirror::TerminalMirror(ConnectionRegistry& registry, QObject* ioContext, std::chrono::milliseconds flushInterval,
                               QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_ioContext(ioContext)
{
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% off its interval, which would show as uneven terminal
    // output.
    m_flushTimer->setTimerType(Qt::PreciseTimer);
    m_flushTimer->setInterval(flushInterval);
    connect(m_flushTimer, &QTimer::timeout, this, &TerminalMirror::flushTerminalOutput);
}

// Upper case without braces gives one spelling per session, so equal ids meet in the same table
// entry. A UUID's text holds no colon, so the first colon in a key ends the session part.
QString TerminalMirror::terminalKey(const QUuid& sessionId, const QString& slot)
{
    return sessionId.toString(QUuid::WithoutBraces).toUpper() + u':' + slot;
}

void TerminalMirror::sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data)
{
    const QString key = terminalKey(sessionId, slot);
    const auto it = m_terminalSubscribers.constFind(key);
    // Output nobody watches is dropped here, so an unwatched terminal costs one lookup and no
    // memory.
    if (it == m_terminalSubscribers.constEnd() || it->isEmpty())
        return;
    // A list searched in order, not a hash, keeps terminals in the order they first wrote. Output
    // "x" from A, "y" from B and "z" from A becomes A with x and z, then B with y.
    for (auto& pending : m_pendingTerminalOutput) {
        if (pending.first == key) {
            pending.second.append(data);
            return;
        }
    }
    m_pendingTerminalOutput.append({ key, { data } });
    scheduleFlush();
}

void TerminalMirror::scheduleFlush()
{
    // A running timer is left alone. Restarting it on each write would let steady output push the
    // flush back again and again.
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

void TerminalMirror::flushTerminalOutput()
{
    // A flush can also be called directly while the timer runs; stopping it avoids a second flush
    // with nothing to send.
    m_flushTimer->stop();
    // Taking the whole list out first means output that arrives from here on starts a new batch
    // with its own flush.
    const auto pending = std::exchange(m_pendingTerminalOutput, {});
    QList<QPointer<TlsPump>> toWake;
    for (const auto& [key, pieces] : pending) {
        // Looked up again because the subscribers may have changed since the output was gathered.
        const auto it = m_terminalSubscribers.constFind(key);
        if (it == m_terminalSubscribers.constEnd() || it->isEmpty())
            continue;
        QVariantMap message {
            { QStringLiteral("type"), QStringLiteral("terminal_output") },
            { kSessionId, key.section(u':', 0, 0) },
            { kSlot, key.section(u':', 1) },
        };
        // Done once per terminal, before the loop over its phones. The output is not in the map;
        // it travels beside it as separate pieces.
        m_registry.messageBuffer().add(message, true);
        // The output goes as it came; joining, encoding, framing and encrypting it happen
        // on the I/O thread, so a flood of output costs the window little more than the
        // terminal's own drawing.
        const QSet<ConnectionId> subscribers = *it;
        for (ConnectionId id : subscribers) {
            QWebSocket* socket = m_registry.socket(id);
            MaskedFrameSocket* frames = m_registry.frames(id);
            // Each phone is judged on its own, so one that cannot take more does not hold up the
            // others.
            if (!socket || !frames || !m_registry.takesMore(id, socket))
                continue;
            // A WebSocket that is closing sends nothing more.
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            // The frame size is read here and handed over as a plain number, so the I/O thread
            // need not ask the socket for it. Only pumps whose queueing call returned true are
            // woken.
            if (frames->queueBinaryMessage({ message, QStringLiteral("data"), pieces, qint64(socket->outgoingFrameSize()) }))
                toWake.append(frames->pump());
        }
    }
    if (toWake.isEmpty())
        return;
    // One posted call wakes the pumps of the whole flush, however many terminals and phones it
    // covered.
    QMetaObject::invokeMethod(m_ioContext, [toWake] {
        // On the I/O thread, where the pumps are deleted: a pump gone by now stays null.
        for (const QPointer<TlsPump>& pump : toWake) {
            if (pump)
                pump->writeOutbox();
        }
    }, Qt::QueuedConnection);
}

void TerminalMirror::forceUnsubscribe(const QUuid& sessionId, const QString& slot)
{
    // What the terminal wrote before the phone loses it still reaches the phone.
    flushTerminalOutput();
    const QString key = terminalKey(sessionId, slot);
    const auto it = m_terminalSubscribers.constFind(key);
    if (it == m_terminalSubscribers.constEnd() || it->isEmpty()) {
        qCDebug(lcWebSocketServer) << "No subscriber to unsubscribe";
        return;
    }
    const QVariantMap message {
        { QStringLiteral("type"), QStringLiteral("terminal_force_unsubscribe") },
        { kSessionId, key.section(u':', 0, 0) },
        { kSlot, slot },
    };
    // The phones are told before the entry is removed, since the loop reads the set inside the
    // table.
    for (ConnectionId id : *it)
        m_registry.send(message, id);
    m_terminalSubscribers.remove(key);
    requests().terminalUnsubscribe(sessionId, slot);
    qCDebug(lcWebSocketServer) << "Unsubscribed the terminal's previous subscriber:" << slot;
}

// Gives the terminal to the asking phone alone: earlier subscribers are told they lost it, then
// their set is replaced by one holding just this id.
void TerminalMirror::subscribe(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    // The key uses the canonical form, as terminal output looks it up that way whatever
    // letter case the phone used.
    const QString key = terminalKey(request->sessionId, request->slot);
    const std::optional<qint64> cols = readWholeNumber(message, QStringLiteral("cols"));
    const std::optional<qint64> rows = readWholeNumber(message, QStringLiteral("rows"));
    // A missing size does not stop the subscription; it is logged and passed on as an empty
    // optional. The zeros further down appear only in the log.
    if (!cols)
        qCDebug(lcWebSocketServer) << "cols type:" << message.value(QStringLiteral("cols")).typeName();
    if (!rows)
        qCDebug(lcWebSocketServer) << "rows type:" << message.value(QStringLiteral("rows")).typeName();

    const QSet<ConnectionId> previous = m_terminalSubscribers.value(key);
    if (!previous.isEmpty()) {
        const QVariantMap forced {
            { QStringLiteral("type"), QStringLiteral("terminal_force_unsubscribe") },
            { kSessionId, request->sessionText },
            { kSlot, request->slot },
        };
        for (ConnectionId other : previous) {
            // A phone that subscribes again to its own terminal must not be told it lost it, and a
            // connection no longer registered cannot be told.
            if (other == id || !m_registry.contains(other))
                continue;
            m_registry.send(forced, other);
            qCDebug(lcWebSocketServer) << "Unsubscribing the previous client";
        }
    }
    // Entered before the request is passed on, so output the terminal writes during that call is
    // gathered for this phone and not dropped.
    m_terminalSubscribers.insert(key, QSet<ConnectionId> { id });

    const std::optional<QByteArray> contents = requests().terminalSubscribe(request->sessionId, request->slot, id, cols, rows);
    QVariantMap reply {
        { QStringLiteral("type"), QStringLiteral("terminal_subscribed") },
        { kSessionId, upperUuidText(request->sessionId) },
        { kSlot, request->slot },
    };
    // The reply carries a buffer only when there is something in it, so no contents and empty
    // contents look the same to the phone.
    if (contents && !contents->isEmpty())
        reply.insert(QStringLiteral("buffer"), *contents);
    m_registry.send(reply, id);
    qCDebug(lcWebSocketServer).noquote() << "Terminal subscribed:" << request->slot << "for session"
                                         << request->sessionText.left(8) << cols.value_or(0) << "x" << rows.value_or(0);
}

void TerminalMirror::unsubscribe(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    const QString key = terminalKey(request->sessionId, request->slot);
    auto it = m_terminalSubscribers.find(key);
    if (it != m_terminalSubscribers.end()) {
        // Removing an id that is not in the set changes nothing. If A has taken the terminal over
        // from B and B then unsubscribes, A stays subscribed, the request is not passed on, and B
        // still gets its confirmation.
        it->remove(id);
        if (it->isEmpty()) {
            m_terminalSubscribers.erase(it);
            requests().terminalUnsubscribe(request->sessionId, request->slot);
        }
    }
    m_registry.send(QVariantMap {
                        { QStringLiteral("type"), QStringLiteral("terminal_unsubscribed") },
                        { kSessionId, request->sessionText },
                        { kSlot, request->slot },
                    },
                    id);
    qCDebug(lcWebSocketServer).noquote() << "Terminal unsubscribed:" << request->slot << "for session" << request->sessionText.left(8);
}

void TerminalMirror::resize(const QVariantMap& message)
{
    const auto request = readTerminalRequest(message);
    const std::optional<qint64> cols = readWholeNumber(message, QStringLiteral("cols"));
    const std::optional<qint64> rows = readWholeNumber(message, QStringLiteral("rows"));
    // Unlike a subscription, a resize needs both numbers; without either one it is dropped.
    if (!request || !cols || !rows)
        return;
    requests().terminalResize(request->sessionId, request->slot, *cols, *rows);
    qCDebug(lcWebSocketServer).noquote() << "Terminal resize:" << request->slot << "for session"
                                         << request->sessionText.left(8) << *cols << "x" << *rows;
}

void TerminalMirror::input(const QVariantMap& message)
{
    const auto request = readTerminalRequest(message);
    const auto input = readText(message, QStringLiteral("input"));
    if (!request || !input)
        return;
    requests().terminalInput(request->sessionId, request->slot, *input);
}

// The close is passed on first, and the confirmation then goes to the asking phone alone.
void TerminalMirror::close(const QVariantMap& message, ConnectionId id)
{
    const auto request = readTerminalRequest(message);
    if (!request)
        return;
    qCDebug(lcWebSocketServer).noquote() << "Closing terminal:" << request->slot << "for session" << request->sessionText.left(8);
    requests().terminalClose(request->sessionId, request->slot);
    m_registry.send(QVariantMap {
                        { QStringLiteral("type"), QStringLiteral("terminal_closed") },
                        { kSessionId, request->sessionText },
                        { kSlot, request->slot },
                    },
                    id);
}

void TerminalMirror::removeSubscriptions(ConnectionId id)
{
    // The loop erases entries from the table, so it walks a separate list of keys and finds each
    // entry afresh.
    const QStringList keys = m_terminalSubscribers.keys();
    for (const QString& key : keys) {
        auto it = m_terminalSubscribers.find(key);
        if (!it->contains(id))
            continue;
        it->remove(id);
        // Other phones still watch this terminal, so it is not let go.
        if (!it->isEmpty())
            continue;
        // After the erase the iterator is no longer valid, but the key comes from the copied list
        // and can still be read.
        m_terminalSubscribers.erase(it);
        const QStringList pieces = key.split(u':', Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        if (const auto sessionId = uuidFromText(pieces.first()))
            requests().terminalUnsubscribe(*sessionId, pieces.last());
    }
}

} // namespace zelvio
