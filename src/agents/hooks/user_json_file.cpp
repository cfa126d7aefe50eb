/*
 * Loads a user's JSON file into an object and puts an edited object back in one atomic step. read
 * passes the bytes to parse, which turns syntax errors and non-object roots into failures naming
 * the file. write goes through serialize to writeBytes, where QSaveFile fills a temporary file and
 * commit renames it over the target.
 */
#include "agents/hooks/user_json_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace zelvio {

Result<QJsonObject, QString> UserJsonFile::read(const QString& path)
{
    // exists() follows links, so a dangling link looks missing. The isSymLink test sends it on to
    // open, which fails, rather than reporting an empty object that could then be written back.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QJsonObject();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    return parse(file.readAll(), path);
}

Result<QJsonObject, QString> UserJsonFile::parse(const QByteArray& bytes, const QString& shownPath)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Failure(QStringLiteral("%1 is not valid JSON: %2").arg(shownPath, error.errorString()));
    if (!document.isObject())
        return Failure(QStringLiteral("%1 does not hold a JSON object").arg(shownPath));
    return document.object();
}

QByteArray UserJsonFile::serialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

Result<Ok, QString> UserJsonFile::write(const QString& path, const QJsonObject& object)
{
    return writeBytes(path, serialize(object));
}

Result<Ok, QString> UserJsonFile::writeBytes(const QString& path, const QByteArray& bytes, int permissions)
{
    // Dotfile managers keep settings as links into their repository: replace the target.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral("%1 cannot be written: %2").arg(target, file.errorString()));
    // The mode is set before commit, so the file appears under its final name with it already in
    // place. Zero counts as a given mode; only a negative value keeps the old one.
    if (permissions >= 0)
        file.setPermissions(QFileDevice::Permissions(permissions));
    else if (QFileInfo::exists(target))
        file.setPermissions(QFile::permissions(target));   // a 0600 settings file stays 0600
    // A short write skips commit, and QSaveFile then discards the temporary, leaving the old
    // content in place.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Failure(QStringLiteral("%1 cannot be written: %2").arg(target, file.errorString()));
    return Ok {};
}

} // namespace zelvio
