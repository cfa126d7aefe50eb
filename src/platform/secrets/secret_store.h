#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace zelvio {

// Small secrets (keys, pairing data) kept under a name. Every answer comes later on the
// main thread, never inside the call.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret, or nothing when none is stored under the name or it cannot be read.
    virtual void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) = 0;
    virtual void write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done) = 0;
    // Succeeds also when nothing was stored.
    virtual void remove(const QString& name, std::function<void()> done) = 0;
};

} // namespace zelvio
