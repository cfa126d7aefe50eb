#include "companion/masked_frame_socket.h"

#include <QSslSocket>
#include <QtEndian>

#include <cstring>

namespace zelvio {

namespace {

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

MaskedFrameSocket::MaskedFrameSocket(QSslSocket* tls)
    : m_tls(tls)
{
    setSocketState(QAbstractSocket::ConnectedState);
    setPeerAddress(tls->peerAddress());
    setPeerPort(tls->peerPort());
    setLocalAddress(tls->localAddress());
    setLocalPort(tls->localPort());
    setOpenMode(QIODevice::ReadWrite);
    connect(tls, &QIODevice::readyRead, this, &MaskedFrameSocket::takeIncoming);
    connect(tls, &QSslSocket::encryptedBytesWritten, this, &QIODevice::bytesWritten);
    connect(tls, &QAbstractSocket::disconnected, this, &MaskedFrameSocket::tlsDisconnected);
    connect(tls, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        setSocketError(error);
        setErrorString(m_tls ? m_tls->errorString() : QString());
        emit errorOccurred(error);
    });
    connect(tls, &QObject::destroyed, this, [this] {
        tlsDisconnected();
        deleteLater();
    });
    if (m_tls->bytesAvailable() > 0)
        takeIncoming();
}

MaskedFrameSocket::~MaskedFrameSocket()
{
    // The base class would close a connected socket on the way out; the TLS socket goes
    // with this one instead.
    setSocketState(QAbstractSocket::UnconnectedState);
    if (m_tls) {
        m_tls->disconnect(this);
        m_tls->abort();
        m_tls->deleteLater();
    }
}

QSslSocket* MaskedFrameSocket::tls() const
{
    return m_tls;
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
    return m_tls ? m_tls->bytesToWrite() : 0;
}

bool MaskedFrameSocket::canReadLine() const
{
    return isReadable() && (QIODevice::canReadLine() || m_incoming.contains('\n'));
}

void MaskedFrameSocket::disconnectFromHost()
{
    if (m_tls)
        m_tls->disconnectFromHost();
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
    return m_tls ? m_tls->write(data, size) : -1;
}

void MaskedFrameSocket::takeIncoming()
{
    if (!m_tls)
        return;
    const QByteArray bytes = m_tls->readAll();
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

} // namespace zelvio
