#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/result.h"

namespace zelvio {

// Files that come with a project the user opened (".mcp.json", agent settings, task lists)
// are outside input: any of them may be a huge or sparse file, a FIFO that never ends, or a
// device. They are read whole only when they are regular files no larger than a cap.
class CappedFile {
public:
    CappedFile() = delete;

    // Far above any settings or task file a person keeps, far below what hurts to hold.
    static constexpr qint64 defaultCap = 4 * 1024 * 1024;

    // Reads the regular file open at `fd` from its start, refusing one over `cap` bytes (also
    // one that grows past the cap while it is read). `shownName` names it in the failure.
    static Result<QByteArray, QString> readDescriptor(int fd, const QString& shownName, qint64 cap = defaultCap);

    // Opens `path` without following a link in its place and without blocking (a FIFO stays
    // unread), then reads it as above. Nothing when no file is there.
    static Result<std::optional<QByteArray>, QString> read(const QString& path, qint64 cap = defaultCap);
};

} // namespace zelvio
