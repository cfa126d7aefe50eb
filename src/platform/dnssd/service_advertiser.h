#pragma once

#include <QString>
#include <functional>

namespace zelvio {

// Advertises one service on the local network. Reports come on the main thread.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    // Starts advertising (replacing an earlier advertisement); `type` like "_zelvio._tcp".
    virtual void publish(const QString& name, const QString& type, const QString& domain, quint16 port) = 0;
    virtual void withdraw() = 0;

    // true once the advertisement is registered, false when it is withdrawn or failed.
    std::function<void(bool published, const QString& description)> onPublishedChanged;
    // The advertisement cannot be made at all (no daemon): pairing must go by address.
    std::function<void(const QString& reason)> onUnavailable;
};

} // namespace zelvio
