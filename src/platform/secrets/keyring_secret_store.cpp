/*
 * Stores secrets in the desktop keyring and moves to private files when the keyring cannot be
 * used. Each request is a step in a queue on the store's thread; ask() runs its job on the shared
 * keyring thread, and the relay posts the answer back, which ends the step and starts the next.
 * Once a keyring failure sets the fallback flag, that step and those after it go to the files. The
 * flag is never cleared, so the change lasts as long as the store.
 */
#include "platform/secrets/keyring_secret_store.h"

#include "core/log_categories.h"

#include <QCoreApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <qt6keychain/keychain.h>

namespace zelvio {

// Carries answers from the keyring thread to the store's thread for as long as the store
// lives.
struct KeyringRelay {
    // Held while posting, so the store cannot be destroyed between the check of the target and the
    // queuing of the call.
    QMutex mutex;
    QObject* target = nullptr;

    void post(std::function<void()> call)
    {
        const QMutexLocker lock(&mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
    }
};

namespace {

// Errors that say the keyring itself is missing, not that this entry is.
bool keyringUnavailable(QKeychain::Error error)
{
    // Also covers a keyring that is present but refuses access, so a denied prompt moves the store
    // to files as well. EntryNotFound is left out: it is an ordinary answer.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::OtherError || error == QKeychain::AccessDenied
        || error == QKeychain::AccessDeniedByUser;
}

// The one thread every keyring job runs on, for every store: QtKeychain queues its jobs on
// an object made in the thread of the first job ever started, so all of them must start
// in that same thread. Stopped and joined when the application quits (or at exit); a
// backend stuck in a call is not waited for past a few seconds then.
class KeyringThread {
public:
    static QObject* context()
    {
        // Made on first use. After stop() this returns null, which ask() has to handle.
        static KeyringThread keyring;
        return keyring.m_context;
    }

    ~KeyringThread() { stop(); }

private:
    KeyringThread()
        : m_thread(new QThread)
        , m_context(new QObject)
    {
        m_thread->setObjectName(QStringLiteral("keyring"));
        m_context->moveToThread(m_thread);
        // The context lives on the keyring thread, so it is deleted as that thread finishes rather
        // than from the outside.
        QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread->start();
        if (auto* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [this] { stop(); });
    }

    void stop()
    {
        // stop() can run twice, at aboutToQuit and again from the destructor at exit; the second
        // call ends here.
        if (!m_thread)
            return;
        // quit() takes effect only once the thread is back in its event loop, so a job blocked in
        // a call can use up the whole wait of 3000 ms.
        m_thread->quit();
        if (m_thread->wait(QDeadlineTimer(3000))) {
            delete m_thread;
        } else {
            // Destroying a running QThread ends the process: leave it to the exit instead.
            qCWarning(lcCertificate) << "The keyring did not answer before quitting; its thread is left to end with the process";
        }
        m_thread = nullptr;
        m_context = nullptr;
    }

    QThread* m_thread;
    QObject* m_context;
};

// Must be called on the keyring thread, as the job belongs to the thread that creates it.
// QtKeychain jobs delete themselves after finishing by default, so nobody here frees them.
QKeychain::Job* makeJob(KeyringSecretStore::KeyringCall call, const QString& service, const QString& name,
                        const QByteArray& secret)
{
    switch (call) {
    case KeyringSecretStore::KeyringCall::Read: {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(name);
        return job;
    }
    case KeyringSecretStore::KeyringCall::Write: {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(name);
        job->setBinaryData(secret);
        return job;
    }
    case KeyringSecretStore::KeyringCall::Remove: {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(name);
        return job;
    }
    }
    return nullptr;
}

} // namespace

KeyringSecretStore::KeyringSecretStore(QString service, std::unique_ptr<FileSecretStore> fallback, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_fallback(std::move(fallback))
    , m_relay(std::make_shared<KeyringRelay>())
{
    m_relay->target = this;
    // An unset variable counts as empty, so such a store uses the files from the start and starts
    // no keyring thread.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        useFallback("no session bus");
}

KeyringSecretStore::~KeyringSecretStore()
{
    // Answers still on their way are dropped: they were posted to this object, whose
    // pending events go with it, and none is posted from now on.
    const QMutexLocker lock(&m_relay->mutex);
    m_relay->target = nullptr;
}

void KeyringSecretStore::useFallback(const char* reason)
{
    if (m_usesFallback)
        return;
    m_usesFallback = true;
    qCWarning(lcCertificate) << "No keyring service (" << reason << "); secrets are kept in private files under"
                             << m_fallback->folder();
}

void KeyringSecretStore::ask(KeyringCall call, const QString& name, const QByteArray& secret,
                             std::function<void(KeyringAnswer)> answered)
{
    QObject* context = KeyringThread::context();
    // Answering with NoBackendAvailable sends the waiting step down its ordinary fallback path.
    // The answer is posted, not called directly, so it arrives after ask() has returned, as a real
    // one would.
    if (!context) {
        // The application is quitting: the files take what the keyring can no longer.
        m_relay->post([answered = std::move(answered)] {
            answered(KeyringAnswer { int(QKeychain::NoBackendAvailable), {}, QStringLiteral("the keyring thread has stopped") });
        });
        return;
    }
    // This runs on the keyring thread and may outlive the store, so it captures copies and the
    // shared relay, never the store itself.
    QMetaObject::invokeMethod(context, [context, relay = m_relay, call, service = m_service, name, secret,
                                        answered = std::move(answered)]() mutable {
        QKeychain::Job* job = makeJob(call, service, name, secret);
        QObject::connect(job, &QKeychain::Job::finished, context, [relay, job, call, answered = std::move(answered)]() mutable {
            KeyringAnswer answer { int(job->error()), {}, job->errorString() };
            // The cast holds only for a Read job. Data and error are copied here because the job
            // does not outlive its finished signal for long.
            if (call == KeyringCall::Read && job->error() == QKeychain::NoError)
                answer.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
            relay->post([answered = std::move(answered), answer = std::move(answer)] { answered(answer); });
        });
        job->start();
    }, Qt::QueuedConnection);
}

// One step runs at a time in the order of the calls, so a read that follows a write of the same
// name sees that write.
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
        // Taken off the queue and marked running before it is called, since a step may add further
        // steps or call stepDone() itself.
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
    // Overtakes nothing: when an answer switches to the files, the steps still queued are handed
    // over before control returns to the event loop.
    if (m_usesFallback) {
        m_fallback->readWithStatus(name, std::move(done));
        return;
    }
    enqueue([this, name, done = std::move(done)]() mutable {
        // Checked again because an earlier step may have switched to the files since this one was
        // queued. With three reads waiting, a NoBackendAvailable for the first sends its own read
        // to the files, and the other two then pass through here.
        if (m_usesFallback) {
            m_fallback->readWithStatus(name, std::move(done));
            stepDone();
            return;
        }
        ask(KeyringCall::Read, name, {}, [this, name, done = std::move(done)](KeyringAnswer answer) mutable {
            // Starts the next step on every way out, after the code below has run. Without it one
            // early return would stall the queue for good.
            const auto next = qScopeGuard([this] { stepDone(); });
            const auto error = QKeychain::Error(answer.error);
            if (error == QKeychain::NoError) {
                if (done)
                    done(ReadResult { ReadStatus::Found, answer.data });
                return;
            }
            // The keyring works and simply has no such entry, so the store stays with it.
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
                    // With no file present, AccessDenied becomes Unreadable with the error code,
                    // while NoBackendAvailable stays NotStored. A caller can thus avoid replacing
                    // a secret that may only be locked away.
                    if (result.status == ReadStatus::NotStored && !noKeyring)
                        result = ReadResult { ReadStatus::Unreadable, {}, qint32(error) };
                    if (done)
                        done(result);
                });
                return;
            }
            // Errors outside keyringUnavailable() concern this request alone: the store keeps
            // using the keyring.
            qCWarning(lcCertificate) << "The keyring could not be read:" << answer.errorText;
            if (done)
                done(ReadResult { ReadStatus::Unreadable, {}, qint32(error) });
        });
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
        // The secret is captured again so that it can still be written to a file if the keyring
        // turns out to be unusable.
        ask(KeyringCall::Write, name, secret, [this, name, secret, done = std::move(done)](KeyringAnswer answer) mutable {
            const auto next = qScopeGuard([this] { stepDone(); });
            const auto error = QKeychain::Error(answer.error);
            if (error == QKeychain::NoError) {
                if (done)
                    done(true);
                return;
            }
            if (keyringUnavailable(error)) {
                useFallback("keyring unavailable");
                // The caller then hears the result of the file write, not the keyring's error.
                m_fallback->write(name, secret, std::move(done));
                return;
            }
            if (done)
                done(false);
        });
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
        ask(KeyringCall::Remove, name, {}, [this, name, done = std::move(done)](KeyringAnswer answer) mutable {
            const auto next = qScopeGuard([this] { stepDone(); });
            const auto error = QKeychain::Error(answer.error);
            // An entry that was not there counts as removed. The callback carries no result, so
            // the remaining errors end in the same plain call.
            if (error != QKeychain::NoError && keyringUnavailable(error)) {
                useFallback("keyring unavailable");
                m_fallback->remove(name, std::move(done));
                return;
            }
            if (done)
                done();
        });
    });
}

} // namespace zelvio
