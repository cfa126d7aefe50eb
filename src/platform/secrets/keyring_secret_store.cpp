#include "platform/secrets/keyring_secret_store.h"

#include "core/log_categories.h"

#include <QScopeGuard>

#include <qt6keychain/keychain.h>

namespace zelvio {

namespace {

// Errors that say the keyring itself is missing, not that this entry is.
bool keyringUnavailable(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::OtherError || error == QKeychain::AccessDenied
        || error == QKeychain::AccessDeniedByUser;
}

} // namespace

KeyringSecretStore::KeyringSecretStore(QString service, std::unique_ptr<FileSecretStore> fallback, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_fallback(std::move(fallback))
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        useFallback("no session bus");
}

KeyringSecretStore::~KeyringSecretStore() = default;

void KeyringSecretStore::useFallback(const char* reason)
{
    if (m_usesFallback)
        return;
    m_usesFallback = true;
    qCWarning(lcCertificate) << "No keyring service (" << reason << "); secrets are kept in private files under"
                             << m_fallback->folder();
}

void KeyringSecretStore::enqueue(std::function<void()> step)
{
    m_steps.push_back(std::move(step));
    if (!m_stepRunning)
        stepDone();
}

void KeyringSecretStore::stepDone()
{
    m_stepRunning = false;
    while (!m_stepRunning && !m_steps.empty()) {
        std::function<void()> step = std::move(m_steps.front());
        m_steps.pop_front();
        m_stepRunning = true;
        step();
    }
}

void KeyringSecretStore::read(const QString& name, std::function<void(std::optional<QByteArray>)> done)
{
    readWithStatus(name, [done = std::move(done)](ReadResult result) {
        if (!done)
            return;
        if (result.status == ReadStatus::Found)
            done(result.secret);
        else
            done(std::nullopt);
    });
}

void KeyringSecretStore::readWithStatus(const QString& name, std::function<void(ReadResult)> done)
{
    if (m_usesFallback) {
        m_fallback->readWithStatus(name, std::move(done));
        return;
    }
    enqueue([this, name, done = std::move(done)]() mutable {
        if (m_usesFallback) {
            m_fallback->readWithStatus(name, std::move(done));
            stepDone();
            return;
        }
        auto* job = new QKeychain::ReadPasswordJob(m_service, this);
        job->setKey(name);
        connect(job, &QKeychain::Job::finished, this, [this, job, name, done = std::move(done)]() mutable {
            const auto next = qScopeGuard([this] { stepDone(); });
            const QKeychain::Error error = job->error();
            if (error == QKeychain::NoError) {
                if (done)
                    done(ReadResult { ReadStatus::Found, job->binaryData() });
                return;
            }
            if (error == QKeychain::EntryNotFound) {
                if (done)
                    done({});
                return;
            }
            // With no keyring at all the files are the store; a keyring that is there but
            // failed (locked, refused) may still hold the secret, so its absence from the files
            // says nothing.
            const bool noKeyring = error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
            if (keyringUnavailable(error)) {
                useFallback("keyring unavailable");
                m_fallback->readWithStatus(name, [noKeyring, error, done = std::move(done)](ReadResult result) {
                    if (result.status == ReadStatus::NotStored && !noKeyring)
                        result = ReadResult { ReadStatus::Unreadable, {}, qint32(error) };
                    if (done)
                        done(result);
                });
                return;
            }
            qCWarning(lcCertificate) << "The keyring could not be read:" << job->errorString();
            if (done)
                done(ReadResult { ReadStatus::Unreadable, {}, qint32(error) });
        });
        job->start();
    });
}

void KeyringSecretStore::write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done)
{
    if (m_usesFallback) {
        m_fallback->write(name, secret, std::move(done));
        return;
    }
    enqueue([this, name, secret, done = std::move(done)]() mutable {
        if (m_usesFallback) {
            m_fallback->write(name, secret, std::move(done));
            stepDone();
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(m_service, this);
        job->setKey(name);
        job->setBinaryData(secret);
        connect(job, &QKeychain::Job::finished, this, [this, job, name, secret, done = std::move(done)]() mutable {
            const auto next = qScopeGuard([this] { stepDone(); });
            if (job->error() == QKeychain::NoError) {
                if (done)
                    done(true);
                return;
            }
            if (keyringUnavailable(job->error())) {
                useFallback("keyring unavailable");
                m_fallback->write(name, secret, std::move(done));
                return;
            }
            if (done)
                done(false);
        });
        job->start();
    });
}

void KeyringSecretStore::remove(const QString& name, std::function<void()> done)
{
    if (m_usesFallback) {
        m_fallback->remove(name, std::move(done));
        return;
    }
    enqueue([this, name, done = std::move(done)]() mutable {
        if (m_usesFallback) {
            m_fallback->remove(name, std::move(done));
            stepDone();
            return;
        }
        auto* job = new QKeychain::DeletePasswordJob(m_service, this);
        job->setKey(name);
        connect(job, &QKeychain::Job::finished, this, [this, job, name, done = std::move(done)]() mutable {
            const auto next = qScopeGuard([this] { stepDone(); });
            if (job->error() != QKeychain::NoError && keyringUnavailable(job->error())) {
                useFallback("keyring unavailable");
                m_fallback->remove(name, std::move(done));
                return;
            }
            if (done)
                done();
        });
        job->start();
    });
}

} // namespace zelvio
