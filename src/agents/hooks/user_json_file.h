#pragma once

#include <QJsonObject>
#include <QString>

#include "core/result.h"

namespace zelvio {

// A JSON file that belongs to the user (agent settings, ".mcp.json"), read and written so
// that nothing of theirs is lost.
class UserJsonFile {
public:
    UserJsonFile() = delete;

    // A missing file reads as an empty object. A file that exists but cannot be read, does
    // not parse, or does not hold an object is a failure: the caller must not write it.
    static zelvio::Result<QJsonObject, QString> read(const QString& path);

    // `bytes` as the JSON object a user file must hold; `shownPath` names it in the failure.
    static zelvio::Result<QJsonObject, QString> parse(const QByteArray& bytes, const QString& shownPath);
    // The object as written to a user file: pretty-printed with sorted keys.
    static QByteArray serialize(const QJsonObject& object);

    // Pretty-printed with sorted keys, replacing the file atomically (a symbolic link is
    // followed, so the linked file is the one replaced).
    static zelvio::Result<zelvio::Ok, QString> write(const QString& path, const QJsonObject& object);

    // Atomically replaces `path` with `bytes` and gives it `permissions` (QFileDevice flags).
    static zelvio::Result<zelvio::Ok, QString> writeBytes(const QString& path, const QByteArray& bytes, int permissions = -1);
};

} // namespace zelvio
