#include "companion/masked_frame_socket.h"

#include "core/codable_value.h"
#include "core/log_categories.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QThread>
#include <QtEndian>

#include <cstring>

namespace zelvio {

namespace {

// Server frames of one binary message as the WebSocket library writes them: unmasked, the
// first with the binary opcode and the rest continuations, at most `frameSize` payload
// bytes each, the last one final; an empty message is one empty frame.
void appendBinaryFrames(QByteArray& out, const QByteArray& payload, qint64 frameSize)
{
    const qint64 size = payload.size();
    qint64 frames = frameSize > 0 ? size / frameSize + (size % frameSize ? 1 : 0) : 1;
    if (frames == 0)
        frames = 1;
    const qint64 step = frameSize > 0 ? frameSize : size;
    qint64 at = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 length = std::min(step, size - at);
        const quint8 opcode = i == 0 ? 0x2 : 0x0;
        out.append(char((i == frames - 1 ? 0x80 : 0x00) | opcode));
        if (length <= 125) {
            out.append(char(length));
        } else if (length <= 0xffff) {
            out.append(char(126));
            out.append(char(length >> 8));
            out.append(char(length & 0xff));
        } else {
            out.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.append(char((quint64(length) >> shift) & 0xff));
        }
        out.append(payload.constData() + at, length);
        at += length;
    }
}

// Bytes of a client frame's header once its first two are known: the length's extension
// and the four mask bytes (counted even when the mask bit is missing).
qsizetype headerSize(const QByteArray& header)
{
    const int length = quint8(header.at(1)) & 0x7f;
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
}

quint64 payloadLength(const QByteArray& header)
{
    const int length = quint8(header.at(1)) & 0x7f;
    const auto* extension = reinterpret_cast<const uchar*>(header.constData() + 2);
    if (length == 126)
        return qFromBigEndian<quint16>(extension);
    if (length == 127)
        return qFromBigEndian<quint64>(extension);
    return quint64(length);
}

} // namespace

MaskedFrameSocket::MaskedFrameSocket(QSslSocket* tls, QThread* ioThread)
    : m_outbox(std::make_shared<TlsOutbox>())
{
    setSocketState(QAbstractSocket::ConnectedState);
    setPeerAddress(tls->peerAddress());
    setPeerPort(tls->peerPort());
    setLocalAddress(tls->localAddress());
    setLocalPort(tls->localPort());
    setOpenMode(QIODevice::ReadWrite);
    auto* pump = new TlsPump(tls, m_outbox);
    m_pump = pump;
    // Queued both ways: what the pump reports arrives here in the order it happened, and
    // not after this object is gone.
    connect(pump, &TlsPump::received, this, &MaskedFrameSocket::takeIncoming, Qt::QueuedConnection);
    connect(pump, &TlsPump::written, this, &QIODevice::bytesWritten, Qt::QueuedConnection);
    connect(pump, &TlsPump::disconnected, this, &MaskedFrameSocket::tlsDisconnected, Qt::QueuedConnection);
    connect(pump, &TlsPump::failed, this, &MaskedFrameSocket::tlsError, Qt::QueuedConnection);
    // A pump whose thread ends first (the server going away) goes with the thread.
    connect(ioThread, &QThread::finished, pump, &QObject::deleteLater);
    tls->moveToThread(ioThread);
    pump->moveToThread(ioThread);
    QMetaObject::invokeMethod(pump, &TlsPump::begin, Qt::QueuedConnection);
}

MaskedFrameSocket::~MaskedFrameSocket()
{
    // The base class would close a connected socket on the way out; the TLS socket goes
    // with the pump instead.
    setSocketState(QAbstractSocket::UnconnectedState);
    if (m_pump)
        m_pump->deleteLater();
}

void MaskedFrameSocket::cut()
{
    if (m_pump)
        QMetaObject::invokeMethod(m_pump.data(), &TlsPump::abort, Qt::QueuedConnection);
    tlsDisconnected();
}

qint64 MaskedFrameSocket::bytesAvailable() const
{
    // Closed, nothing is readable any more (a reader looping while bytes are available
    // would never end).
    if (!isReadable())
        return 0;
    return QIODevice::bytesAvailable() + m_incoming.size();
}

qint64 MaskedFrameSocket::bytesToWrite() const
{
    return m_outbox->queued + m_outbox->inTlsSocket;
}

bool MaskedFrameSocket::canReadLine() const
{
    return isReadable() && (QIODevice::canReadLine() || m_incoming.contains('\n'));
}

void MaskedFrameSocket::disconnectFromHost()
{
    // After what was written so far: the pump writes its outbox first.
    if (m_pump && state() == QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(m_pump.data(), &TlsPump::disconnectFromHost, Qt::QueuedConnection);
    else
        tlsDisconnected();
}

qint64 MaskedFrameSocket::readData(char* data, qint64 maxSize)
{
    const qint64 size = std::min<qint64>(maxSize, m_incoming.size());
    if (size == 0)
        return state() == QAbstractSocket::ConnectedState ? 0 : -1;
    std::memcpy(data, m_incoming.constData(), size_t(size));
    m_incoming.remove(0, size);
    return size;
}

qint64 MaskedFrameSocket::writeData(const char* data, qint64 size)
{
    if (!m_pump || state() != QAbstractSocket::ConnectedState)
        return -1;
    // One wake-up per batch: everything handed over until the pump takes the outbox goes
    // to the TLS socket together.
    if (enqueue({ QByteArray(data, size), std::nullopt, size }))
        QMetaObject::invokeMethod(m_pump.data(), &TlsPump::writeOutbox, Qt::QueuedConnection);
    return size;
}

bool MaskedFrameSocket::queueBinaryMessage(OutgoingMessage message)
{
    if (!m_pump || state() != QAbstractSocket::ConnectedState)
        return false;
    qint64 size = 0;
    for (const QByteArray& piece : std::as_const(message.pieces))
        size += piece.size();
    return enqueue({ {}, std::move(message), size });
}

bool MaskedFrameSocket::enqueue(TlsOutbox::Entry entry)
{
    QMutexLocker locker(&m_outbox->lock);
    const bool wasEmpty = m_outbox->entries.isEmpty();
    m_outbox->queued += entry.size;
    m_outbox->entries.append(std::move(entry));
    return wasEmpty;
}

void MaskedFrameSocket::takeIncoming(const QByteArray& bytes)
{
    if (m_refused || bytes.isEmpty())
        return;
    const qsizetype accepted = check(bytes);
    m_incoming.append(bytes.constData(), accepted);
    if (accepted < bytes.size()) {
        m_refused = true;
        if (onUnmaskedFrame)
            onUnmaskedFrame();
    }
    if (accepted > 0)
        emit readyRead();
}

void MaskedFrameSocket::tlsError(QAbstractSocket::SocketError error, const QString& text)
{
    setSocketError(error);
    setErrorString(text);
    emit errorOccurred(error);
}

void MaskedFrameSocket::tlsDisconnected()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    setSocketState(QAbstractSocket::UnconnectedState);
    emit stateChanged(QAbstractSocket::UnconnectedState);
    emit disconnected();
}

qsizetype MaskedFrameSocket::check(const QByteArray& bytes)
{
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    if (!m_inFrames) {
        // The request head ends at its first empty line; it may arrive in pieces.
        const QByteArray seen = m_headTail + bytes;
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) {
            m_headTail = seen.right(3);
            return size;
        }
        at = end + 4 - m_headTail.size();
        m_headTail.clear();
        m_inFrames = true;
    }
    while (at < size) {
        if (m_payloadLeft > 0) {
            const quint64 skip = std::min<quint64>(m_payloadLeft, quint64(size - at));
            m_payloadLeft -= skip;
            at += qsizetype(skip);
            continue;
        }
        const qsizetype frameStart = at - m_header.size();
        m_header.append(bytes.at(at++));
        if (m_header.size() == 2 && !(quint8(m_header.at(1)) & 0x80)) {
            m_header.clear();
            return std::max<qsizetype>(frameStart, 0);
        }
        if (m_header.size() >= 2 && m_header.size() == headerSize(m_header)) {
            m_payloadLeft = payloadLength(m_header);
            m_header.clear();
        }
    }
    return size;
}

TlsPump::TlsPump(QSslSocket* tls, std::shared_ptr<TlsOutbox> outbox)
    : m_tls(tls)
    , m_outbox(std::move(outbox))
{
}

TlsPump::~TlsPump()
{
    m_tls->disconnect(this);
    m_tls->abort();
    delete m_tls;
}

void TlsPump::begin()
{
    connect(m_tls, &QIODevice::readyRead, this, &TlsPump::readIncoming);
    connect(m_tls, &QSslSocket::encryptedBytesWritten, this, [this](qint64 bytes) {
        feed();
        emit written(bytes);
    });
    connect(m_tls, &QAbstractSocket::disconnected, this, &TlsPump::disconnected);
    connect(m_tls, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { emit failed(error, m_tls->errorString()); });
    // What arrived, or ended, between the handshake and the move to this thread.
    readIncoming();
    if (m_tls->state() != QAbstractSocket::ConnectedState) {
        emit disconnected();
        return;
    }
    writeOutbox();
}

void TlsPump::writeOutbox()
{
    {
        QMutexLocker locker(&m_outbox->lock);
        if (m_waiting.isEmpty())
            m_waiting.swap(m_outbox->entries);
        else
            m_waiting.append(std::exchange(m_outbox->entries, {}));
    }
    feed();
}

void TlsPump::feed()
{
    // The TLS socket gets more only as the network takes what it has: its encryption
    // buffers stay small (growing them costs more the larger they are) and what waits here
    // stays counted against the connection's backlog.
    constexpr qint64 inFlightLimit = 512 * 1024;
    constexpr qsizetype batchSize = 64 * 1024;
    while (m_next < m_waiting.size() && m_tls->state() == QAbstractSocket::ConnectedState
           && m_tls->bytesToWrite() + m_tls->encryptedBytesToWrite() < inFlightLimit) {
        qint64 fed = 0;
        while (m_next < m_waiting.size() && m_batch.size() < batchSize) {
            TlsOutbox::Entry& entry = m_waiting[m_next++];
            fed += entry.size;
            if (entry.message)
                appendMessage(*entry.message);
            else
                m_batch += entry.bytes;
            entry = {};
        }
        m_tls->write(m_batch);
        // A message far larger than the usual batch gives its memory back.
        if (m_batch.capacity() > 4 * batchSize)
            m_batch = QByteArray();
        else
            m_batch.resize(0);
        m_outbox->queued -= fed;
    }
    if (m_next == m_waiting.size()) {
        m_waiting.clear();
        m_next = 0;
        if (m_isDisconnecting && m_tls->state() == QAbstractSocket::ConnectedState)
            m_tls->disconnectFromHost();
    }
    noteBacklog();
}

void TlsPump::appendMessage(OutgoingMessage& outgoing)
{
    QByteArray data;
    if (outgoing.pieces.size() == 1) {
        data = outgoing.pieces.first();
    } else {
        qsizetype size = 0;
        for (const QByteArray& piece : std::as_const(outgoing.pieces))
            size += piece.size();
        data.reserve(size);
        for (const QByteArray& piece : std::as_const(outgoing.pieces))
            data += piece;
    }
    outgoing.message.insert(outgoing.dataKey, data);
    auto encoded = CodableValue::dictionaryFromAny(outgoing.message);
    if (!encoded) {
        qCCritical(lcWebSocketServer).noquote() << "Send failed:" << encoded.error().description;
        return;
    }
    appendBinaryFrames(m_batch, encoded.value(), outgoing.frameSize);
}

void TlsPump::disconnectFromHost()
{
    // After everything written before, the close frame included.
    m_isDisconnecting = true;
    writeOutbox();
}

void TlsPump::abort()
{
    {
        TlsOutbox& outbox = *m_outbox;
        QMutexLocker locker(&outbox.lock);
        outbox.entries.clear();
        outbox.queued.store(0);
    }
    m_waiting.clear();
    m_next = 0;
    m_tls->abort();
    noteBacklog();
}

void TlsPump::readIncoming()
{
    if (m_tls->bytesAvailable() > 0)
        emit received(m_tls->readAll());
}

void TlsPump::noteBacklog()
{
    // Plain bytes waiting for encryption and encrypted ones waiting for the network.
    m_outbox->inTlsSocket = m_tls->bytesToWrite() + m_tls->encryptedBytesToWrite();
}

} // namespace zelvio
