#include "agents/hooks/hook_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include "core/log_categories.h"

using zelvio::Failure;
using zelvio::Ok;
using zelvio::Result;

QByteArray HookToken::generate()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

QString HookToken::defaultPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/zelvio/hook-token");
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/zelvio/hook-token");
}

Result<Ok, QString> HookToken::write(const QByteArray& token, const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure(QStringLiteral("cannot create %1").arg(folder));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFile::setPermissions(folder, ownerOnly))
        return Failure(QStringLiteral("cannot restrict %1 to its owner").arg(folder));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(token);
    if (!file.commit())
        return Failure(file.errorString());
    return Ok {};
}

QByteArray HookToken::read(const QString& path)
{
    const QByteArray fromEnvironment = qgetenv(environmentVariable).trimmed();
    if (isWellFormed(fromEnvironment))
        return fromEnvironment;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray fromFile = file.read(1024).trimmed();
    return isWellFormed(fromFile) ? fromFile : QByteArray();
}

QByteArray HookToken::establish()
{
    const QByteArray token = generate();
    const QString path = defaultPath();
    const auto written = write(token, path);
    if (!written)
        qCCritical(lcHookServer) << "Cannot write the hook token to" << path << ":" << written.error();
    qputenv(environmentVariable, token);
    return token;
}

bool HookToken::isWellFormed(const QByteArray& token)
{
    if (token.size() < 32 || token.size() > 512)
        return false;
    for (char c : token) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

bool HookToken::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // The length is not secret (every token has the same one); the content is.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}
