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

    enum class ReadStatus { Found, NotStored, Unreadable };
    struct ReadResult {
        ReadStatus status = ReadStatus::NotStored;
        QByteArray secret;   // Found
        qint32 error = 0;    // Unreadable: the store's own error number, when it has one
    };

    // The secret, or nothing when none is stored under the name or it cannot be read.
    virtual void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) = 0;
    // As read(), but tells a secret that is not stored from one that cannot be read now
    // (a locked or failing keyring), which must not be taken for absent and replaced.
    virtual void readWithStatus(const QString& name, std::function<void(ReadResult)> done)
    {
        read(name, [done = std::move(done)](std::optional<QByteArray> secret) {
            if (done)
                done(secret ? ReadResult { ReadStatus::Found, *secret } : ReadResult {});
        });
    }
    virtual void write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done) = 0;
    // Succeeds also when nothing was stored.
    virtual void remove(const QString& name, std::function<void()> done) = 0;
};

} // namespace zelvio
