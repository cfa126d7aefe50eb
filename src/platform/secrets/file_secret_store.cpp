/*
 * Keeps each secret in a file of its own inside one folder. The asynchronous methods do their disk
 * work at once on the calling thread through the synchronous forms, then hand the finished result
 * to the callback from the application's event loop. A callback therefore never runs inside the
 * call that was given it, and it sees the result as it was at the time of the call.
 */
#include "platform/secrets/file_secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

namespace zelvio {

namespace {

// Needs a running application object: the function runs on that object's thread, whichever thread
// asked.
template<typename Function>
void later(Function function)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(function));
}

} // namespace

FileSecretStore::FileSecretStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString FileSecretStore::pathFor(const QString& name) const
{
    // Names are our own constants; anything outside a plain file name is kept inside the
    // folder all the same.
    QString safe = name;
    // "a/b c" becomes "a_b_c", so no separator is left to lead out of the folder.
    for (QChar& c : safe) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_'))
            c = u'_';
    }
    // An empty name becomes "_" and ".." becomes "_..", which also keeps the files from being
    // hidden.
    if (safe.isEmpty() || safe.startsWith(u'.'))
        safe.prepend(u'_');
    return m_folder + u'/' + safe;
}

bool FileSecretStore::ensureFolder() const
{
    if (!QDir().mkpath(m_folder))
        return false;
    // Set on every write, so a folder that already existed with wider permissions is narrowed too.
    return QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::optional<QByteArray> FileSecretStore::readNow(const QString& name) const
{
    ReadResult result = readNowWithStatus(name);
    // A missing file and an unreadable one look the same here; callers that must tell them apart
    // use readNowWithStatus().
    if (result.status != ReadStatus::Found)
        return std::nullopt;
    return result.secret;
}

SecretStore::ReadResult FileSecretStore::readNowWithStatus(const QString& name) const
{
    QFile file(pathFor(name));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult { ReadStatus::Unreadable, {} };
    return ReadResult { ReadStatus::Found, file.readAll() };
}

bool FileSecretStore::writeNow(const QString& name, const QByteArray& secret) const
{
    if (!ensureFolder())
        return false;
    // The bytes go to a temporary file that replaces the old one only in commit(); each earlier
    // return leaves the stored secret as it was.
    QSaveFile file(pathFor(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restrict before any byte is written, so the secret never sits in a readable file.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(secret) != secret.size())
        return false;
    return file.commit();
}

void FileSecretStore::removeNow(const QString& name) const
{
    QFile::remove(pathFor(name));
}

void FileSecretStore::read(const QString& name, std::function<void(std::optional<QByteArray>)> done)
{
    auto value = readNow(name);
    later([done = std::move(done), value] { if (done) done(value); });
}

void FileSecretStore::readWithStatus(const QString& name, std::function<void(ReadResult)> done)
{
    auto result = readNowWithStatus(name);
    later([done = std::move(done), result] { if (done) done(result); });
}

void FileSecretStore::write(const QString& name, const QByteArray& secret, std::function<void(bool ok)> done)
{
    const bool ok = writeNow(name, secret);
    later([done = std::move(done), ok] { if (done) done(ok); });
}

void FileSecretStore::remove(const QString& name, std::function<void()> done)
{
    removeNow(name);
    later([done = std::move(done)] { if (done) done(); });
}

} // namespace zelvio
