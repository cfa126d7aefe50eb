#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "core/result.h"

namespace zelvio {

// Reads and writes files inside a project folder that may be an untrusted checkout. A
// repository can ship ".claude", ".claude/hooks" or ".mcp.json" as symbolic links pointing
// anywhere the user can write; following one would make us rewrite that file. So every path
// is walked from the project's real root one component at a time with O_NOFOLLOW, and the
// write goes through the descriptor of the checked folder: a link anywhere below the root
// is refused, with the reason in the failure. The root itself may be reached through links.
class ProjectFile {
public:
    ProjectFile() = delete;

    // The file at `relativePath` ("a/b/c") below `projectDir`: nothing when it does not exist;
    // a failure when it or a folder on the way is a link, is not a regular file, is larger
    // than CappedFile::defaultCap, or cannot be read.
    static zelvio::Result<std::optional<QByteArray>, QString> read(const QString& projectDir, const QString& relativePath);

    // Replaces the file atomically (a temporary beside it, then a rename), creating missing
    // folders on the way (0755). `permissions` are Unix mode bits; a negative value keeps those
    // of the file it replaces (0644 for a new one).
    static zelvio::Result<zelvio::Ok, QString> write(const QString& projectDir, const QString& relativePath,
                                                     const QByteArray& bytes, int permissions = -1);

    // Deletes the file when it is there; a link in its place or on the way is left alone and
    // reported.
    static zelvio::Result<zelvio::Ok, QString> remove(const QString& projectDir, const QString& relativePath);

    // Deletes the folder when it exists and is empty; true when it was deleted.
    static bool removeEmptyFolder(const QString& projectDir, const QString& relativePath);
};

} // namespace zelvio
