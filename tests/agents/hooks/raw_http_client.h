#pragma once

#include <QByteArray>

#include <future>

// A plain loopback HTTP exchange on its own thread, so the test's main thread can keep
// its event loop running (the hook server answers some requests from there).
namespace zelvio::test {

struct RawHttpAnswer {
    QByteArray bytes;
    int status = 0;       // 0 when nothing parseable came back
    QByteArray body;
};

struct RawHttpRequest {
    RawHttpRequest(QByteArray head, QByteArray body = {}, int pauseBeforeBodyMs = 0)
        : head(std::move(head)), body(std::move(body)), pauseBeforeBodyMs(pauseBeforeBodyMs) { }

    QByteArray head;            // everything up to and including the blank line, or a partial head
    QByteArray body;
    int pauseBeforeBodyMs = 0;  // sends the body as a separate segment after this pause
};

std::future<RawHttpAnswer> sendRawHttp(quint16 port, RawHttpRequest request);

// Sends and spins the event loop until the answer is in (or a few seconds passed).
RawHttpAnswer exchangeRawHttp(quint16 port, RawHttpRequest request);

RawHttpAnswer parseRawHttpAnswer(const QByteArray& bytes);

} // namespace zelvio::test
