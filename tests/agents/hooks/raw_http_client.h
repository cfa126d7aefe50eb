#pragma once

#include <QByteArray>
#include <QString>

#include <future>

// A plain HTTP exchange over a Unix domain socket on its own thread, so the test's main thread can keep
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
    bool endInput = false;      // shuts the sending side after everything is sent
};

// Connects to the Unix socket at `socketPath`; -1 when nothing accepts there.
int connectToSocket(const QString& socketPath);

std::future<RawHttpAnswer> sendRawHttp(const QString& socketPath, RawHttpRequest request);

// Sends and spins the event loop until the answer is in (or a few seconds passed).
RawHttpAnswer exchangeRawHttp(const QString& socketPath, RawHttpRequest request);

RawHttpAnswer parseRawHttpAnswer(const QByteArray& bytes);

} // namespace zelvio::test
