#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class QThread;

namespace zelvio {

class TlsPump;

// A message the pump encodes and frames itself: `message` with `dataKey` set to the
// pieces joined, as one binary WebSocket message in frames of at most `frameSize` bytes.
struct OutgoingMessage {
    QVariantMap message;
    QString dataKey;
    QList<QByteArray> pieces;
    qint64 frameSize = 0;
};

// What the main thread and a connection's TLS pump share: what the WebSocket wrote and the
// messages handed over, in order, that the pump has not taken yet; and how much of it is
// still unsent.
struct TlsOutbox {
    struct Entry {
        QByteArray bytes;   // ready to send, when `message` is empty
        std::optional<OutgoingMessage> message;
        qint64 size = 0;    // what it adds to `queued`: the bytes, or the message's pieces
    };
    QMutex lock;
    QList<Entry> entries;   // guarded by `lock`
    std::atomic<qint64> queued { 0 };        // in `entries`
    std::atomic<qint64> inTlsSocket { 0 };   // taken by the pump, not yet on the wire
};

// Stands between a phone's TLS socket and its WebSocket. What the phone sends reaches the
// WebSocket only after a check that every frame carries a mask, as every client frame
// must (the WebSocket library takes unmasked ones too); what the WebSocket writes goes
// to the TLS socket. The request head before the first frame passes unchecked.
//
// The TLS socket itself lives on the I/O thread, so encrypting and sending a flood of
// terminal output does not hold up the window: this object stays on the main thread and
// hands bytes across, in order, and learns of the socket's state by queued signals.
// Nothing on the main thread touches the TLS socket once this object has it; the socket
// goes when this object goes.
class MaskedFrameSocket : public QTcpSocket {
    Q_OBJECT
public:
    // Takes `tls` (connected and encrypted, without a parent, on the calling thread and not
    // inside one of its own signals) over to `ioThread`.
    MaskedFrameSocket(QSslSocket* tls, QThread* ioThread);
    ~MaskedFrameSocket() override;

    // Called once, at the first frame without a mask; from that frame on nothing more
    // reaches the WebSocket.
    std::function<void()> onUnmaskedFrame;

    // Drops the TLS connection at once, unsent bytes and all.
    void cut();
    // Queues `message` after everything written so far; encoding and framing happen on the
    // I/O thread, with the bytes the WebSocket itself would have sent for it. True when the
    // pump must be woken for it (its writeOutbox() queued on the I/O thread): a caller that
    // sends to several connections wakes them all with one call.
    bool queueBinaryMessage(OutgoingMessage message);
    QPointer<TlsPump> pump() const { return m_pump; }

    qint64 bytesAvailable() const override;
    // Bytes written and not yet handed to the network.
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void disconnectFromHost() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // True when the outbox was empty, so nothing has woken the pump for it yet.
    bool enqueue(TlsOutbox::Entry entry);
    void takeIncoming(const QByteArray& bytes);
    void tlsDisconnected();
    void tlsError(QAbstractSocket::SocketError error, const QString& text);
    // How many of `bytes` belong to well-formed frames or the request head; less than all
    // when a frame has no mask.
    qsizetype check(const QByteArray& bytes);

    // Deleted only by this object (or, when the I/O thread ends first, with that thread).
    QPointer<TlsPump> m_pump;
    std::shared_ptr<TlsOutbox> m_outbox;
    QByteArray m_incoming;   // checked, not yet read by the WebSocket
    bool m_inFrames = false;    // past the request head
    QByteArray m_headTail;      // the last bytes of the request head seen, for its end
    QByteArray m_header;        // the current frame's header so far
    quint64 m_payloadLeft = 0;  // payload bytes of the current frame still to come
    bool m_refused = false;
};

// Runs one TLS socket on the I/O thread: writes what the outbox holds, reads what arrives,
// and reports both. Owns the socket.
class TlsPump : public QObject {
    Q_OBJECT
public:
    TlsPump(QSslSocket* tls, std::shared_ptr<TlsOutbox> outbox);
    ~TlsPump() override;

    // I/O thread only.
    void begin();
    void writeOutbox();
    void disconnectFromHost();
    void abort();

signals:
    void received(const QByteArray& bytes);
    void written(qint64 bytes);
    void disconnected();
    void failed(QAbstractSocket::SocketError error, const QString& text);

private:
    // Hands waiting bytes to the TLS socket while it has little in flight.
    void feed();
    void readIncoming();
    void noteBacklog();
    // Encodes the message and adds its frames to the batch.
    void appendMessage(OutgoingMessage& outgoing);

    QSslSocket* m_tls;
    std::shared_ptr<TlsOutbox> m_outbox;
    // Taken from the outbox, not yet handed to the TLS socket (from `m_next` on).
    QList<TlsOutbox::Entry> m_waiting;
    qsizetype m_next = 0;
    QByteArray m_batch;   // what one write hands over, reused so it is not faulted in anew
    bool m_isDisconnecting = false;   // the connection closes once everything is handed over
};

} // namespace zelvio
