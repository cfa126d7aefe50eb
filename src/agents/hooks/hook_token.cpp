/*
 * Creates, stores, reads and compares the token that authorises hook requests. establish generates
 * one and writes it to the default path through HookChannel; read looks for it in the environment
 * value first and then in the file, accepting only what isWellFormed passes.
 */
#include "agents/hooks/hook_token.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include "agents/hooks/hook_channel.h"
#include "core/log_categories.h"

namespace zelvio {

QByteArray HookToken::generate()
{
    // Eight words of 32 bits make 32 bytes, hence 64 hex digits, well inside the range
    // isWellFormed accepts.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

QString HookToken::defaultPath()
{
    return defaultPath(QProcessEnvironment::systemEnvironment());
}

QString HookToken::defaultPath(const QProcessEnvironment& environment)
{
    return HookChannel::privateFolder(environment) + QStringLiteral("/hook-token");
}

Result<Ok, QString> HookToken::write(const QByteArray& token, const QString& path)
{
    const QFileInfo info(path);
    auto written = HookChannel::writePrivateFile(info.absolutePath(), info.fileName(), token, 0600);
    if (!written)
        return Failure(written.error());
    return Ok {};
}

QByteArray HookToken::read(const QString& path)
{
    return read(path, qgetenv(environmentVariable));
}

QByteArray HookToken::read(const QString& path, const QByteArray& environmentValue)
{
    const QByteArray fromEnvironment = environmentValue.trimmed();
    // A malformed environment value does not end the search; the file is still tried.
    if (isWellFormed(fromEnvironment))
        return fromEnvironment;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimming lets a file with a final newline pass. The cap exceeds the 512 characters allowed,
    // so an overlong run of digits still fails the length test instead of passing once cut.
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
    // Gathers every differing bit with no early exit: 0x61 against 0x62 leaves 0x03, which later
    // equal bytes cannot clear. Two empty arrays compare equal, so callers must rule out an empty
    // token themselves.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

} // namespace zelvio
