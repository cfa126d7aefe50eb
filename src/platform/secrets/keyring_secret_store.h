#pragma once

#include "platform/secrets/file_secret_store.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

namespace zelvio {

// Secrets in the desktop keyring (Secret Service through QtKeychain) under one service
// name. When the keyring cannot be reached, the store switches for the rest of the run to
// its fallback file store and logs that once (never the secret). Nothing is asked of the
// keyring before the first call, and calls go to it one after the other: a keyring that
// must ask the user first (to unlock or create a wallet) asks once, and once it is refused
// the calls still waiting go to the files. The keyring is asked on a thread of its own
// ("keyring"): its backends may wait on D-Bus (a wallet that answers slowly, or asks the
// user first), and the window must not wait with them. Answers come back on the store's
// thread.
class KeyringSecretStore : public QObject, public SecretStore {
    Q_OBJECT
public:
    KeyringSecretStore(QString service, std::unique_ptr<FileSecretStore> fallback, QObject* parent = nullptr);
    ~KeyringSecretStore() override;

    void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) override;
    void readWithStatus(const QString& name, std::function<void(ReadResult)> done) override;
    void write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done) override;
    void remove(const QString& name, std::function<void()> done) override;

    // True once the keyring failed and the file store took over.
    bool usesFallback() const { return m_usesFallback; }
    // Skips the keyring from the start (no session bus, or a test).
    void useFallback(const char* reason);

    // What one keyring job answered.
    struct KeyringAnswer {
        int error = 0;   // QKeychain::Error
        QByteArray data;
        QString errorText;
    };
    enum class KeyringCall { Read, Write, Remove };

private:
    // Runs one keyring job on the keyring thread; `answered` runs later on this store's
    // thread, never once the store is gone.
    void ask(KeyringCall call, const QString& name, const QByteArray& secret, std::function<void(KeyringAnswer)> answered);

    // Runs `step` once the calls before it have had their answer from the keyring; a step
    // calls stepDone() when its keyring job has answered.
    void enqueue(std::function<void()> step);
    void stepDone();

    QString m_service;
    std::deque<std::function<void()>> m_steps;
    bool m_stepRunning = false;
    std::unique_ptr<FileSecretStore> m_fallback;
    bool m_usesFallback = false;
    // Where the keyring thread posts its answers; emptied when the store goes.
    std::shared_ptr<struct KeyringRelay> m_relay;
};

} // namespace zelvio
