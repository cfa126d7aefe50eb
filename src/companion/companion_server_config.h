#pragma once

#include "companion/server_keep_alive.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUuid>
#include <chrono>

namespace zelvio {

// What one connection's own TLS handshake showed.
struct TLSAuthResult {
    enum class Kind { Authenticated, UnknownCertificate, NoCertificate };
    Kind kind = Kind::NoCertificate;
    QUuid deviceId;          // Authenticated
    QByteArray certificate;  // UnknownCertificate: DER

    bool operator==(const TLSAuthResult&) const = default;
};

struct WebSocketServerConfig {
    QHostAddress address = QHostAddress::Any;
    quint16 port = 8765;   // 0 picks a free port (tests)
    std::chrono::milliseconds retryInterval { 10000 };
    // For the TLS handshake and for the WebSocket upgrade, each: long enough for a phone
    // on power-saving Wi-Fi, short enough that a stalled client soon frees its slot.
    std::chrono::milliseconds handshakeTimeout { 5000 };
    // How long an upgraded connection may stay unauthenticated (pairing) before it is cut.
    std::chrono::milliseconds pairingTimeout { 30000 };
    std::chrono::milliseconds unpairCloseDelay { 500 };
    // How long a connection being closed may take over its closing handshake before it is
    // cut; it leaves the connected list at once.
    std::chrono::milliseconds closeGrace { 1000 };
    // Terminal output is gathered this long before it goes out (0: until the end of the
    // event-loop turn). Waiting longer makes fewer, larger messages but delays the phone
    // and sends in bursts, and costs no less processor time per MB.
    std::chrono::milliseconds terminalFlushInterval { 0 };
    qint64 unauthenticatedMessageLimit = 8 * 1024;
    qint64 authenticatedMessageLimit = 4 * 1024 * 1024;
    // Bytes a connection may leave unsent before it is taken for gone.
    qint64 maxSendBacklog = 32 * 1024 * 1024;
    // TLS handshakes in progress (no certificate seen yet).
    int maxPendingHandshakes = 32;
    int maxPendingHandshakesPerAddress = 8;
    // Connections past TLS without a trusted certificate; a trusted one never counts.
    int maxUnauthenticatedConnections = 8;
    int maxUnauthenticatedPerAddress = 2;
    // Wrong PINs in one pairing: an address past its share is no longer heard, and past the
    // total the pairing is cancelled (20 guesses find a six-digit PIN once in 50,000 pairings).
    int maxWrongPinsPerAddress = 3;
    int maxWrongPins = 20;
    KeepAliveConfig keepAlive {};
    ServerKeepAlive::Clock clock {};
};

} // namespace zelvio
