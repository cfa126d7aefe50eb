#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>
#include <functional>

class QSslSocket;

namespace zelvio {

// Stands between a phone's TLS socket and its WebSocket. What the phone sends reaches the
// WebSocket only after a check that every frame carries a mask, as every client frame
// must (the WebSocket library takes unmasked ones too); what the WebSocket writes goes
// straight to the TLS socket. The request head before the first frame passes unchecked.
// Main thread only. The TLS socket and this one go together: either one destroyed takes
// the other.
class MaskedFrameSocket : public QTcpSocket {
    Q_OBJECT
public:
    explicit MaskedFrameSocket(QSslSocket* tls);
    ~MaskedFrameSocket() override;

    QSslSocket* tls() const;
    // Called once, at the first frame without a mask; from that frame on nothing more
    // reaches the WebSocket.
    std::function<void()> onUnmaskedFrame;

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    void disconnectFromHost() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void takeIncoming();
    void tlsDisconnected();
    // How many of `bytes` belong to well-formed frames or the request head; less than all
    // when a frame has no mask.
    qsizetype check(const QByteArray& bytes);

    QPointer<QSslSocket> m_tls;
    QByteArray m_incoming;   // checked, not yet read by the WebSocket
    bool m_inFrames = false;    // past the request head
    QByteArray m_headTail;      // the last bytes of the request head seen, for its end
    QByteArray m_header;        // the current frame's header so far
    quint64 m_payloadLeft = 0;  // payload bytes of the current frame still to come
    bool m_refused = false;
};

} // namespace zelvio
