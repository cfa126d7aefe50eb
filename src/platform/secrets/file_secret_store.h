#pragma once

#include "platform/secrets/secret_store.h"

namespace zelvio {

// Secrets as files in a private folder (0700), one file per name (0600), written
// atomically. The stand-in for a keyring where none runs.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(QString folder);

    void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) override;
    void readWithStatus(const QString& name, std::function<void(ReadResult)> done) override;
    void write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done) override;
    void remove(const QString& name, std::function<void()> done) override;

    // Synchronous forms, for callers already off the main thread and for tests.
    std::optional<QByteArray> readNow(const QString& name) const;
    ReadResult readNowWithStatus(const QString& name) const;
    bool writeNow(const QString& name, const QByteArray& secret) const;
    void removeNow(const QString& name) const;

    QString pathFor(const QString& name) const;
    const QString& folder() const { return m_folder; }

private:
    bool ensureFolder() const;

    QString m_folder;
};

} // namespace zelvio
