/*
 * Reads a whole file into memory under a size limit, by path or from an open descriptor. The path
 * version opens the file and hands the descriptor on, so the type and size checks apply to the
 * very file being read. A missing file is a successful empty result, while other problems come
 * back as text.
 */
#include "core/capped_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Result<QByteArray, QString> CappedFile::readDescriptor(int fd, const QString& shownName, qint64 cap)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Failure(QStringLiteral("%1 cannot be read: %2").arg(shownName, errorText(errno)));
    if (!S_ISREG(info.st_mode))
        return Failure(QStringLiteral("%1 is not a regular file; refusing to read it").arg(shownName));
    if (info.st_size > cap)
        return Failure(QStringLiteral("%1 is %2 bytes, over the limit of %3; refusing to read it")
                           .arg(shownName)
                           .arg(qint64(info.st_size))
                           .arg(cap));
    QByteArray content;
    content.reserve(qsizetype(info.st_size));
    char buffer[16 * 1024];
    qint64 offset = 0;
    for (;;) {
        // One byte past the cap tells a file that grew meanwhile from one that is exactly full.
        const qint64 wanted = std::min<qint64>(qint64(sizeof buffer), cap + 1 - content.size());
        // The explicit offset reads from the start of the file and leaves the descriptor's own
        // position alone. With a cap of 100 and a full file, the first call asks for 101 bytes and
        // gets 100, and the next asks for 1 and gets 0, which ends the loop.
        const ssize_t count = ::pread(fd, buffer, size_t(wanted), offset);
        // A signal interrupted the call before any data arrived, so the same offset is tried
        // again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Failure(QStringLiteral("%1 cannot be read: %2").arg(shownName, errorText(errno)));
        if (count == 0)
            break;
        content.append(buffer, count);
        offset += count;
        if (content.size() > cap)
            return Failure(QStringLiteral("%1 grew over the limit of %2 bytes while being read; refusing it")
                               .arg(shownName)
                               .arg(cap));
    }
    return content;
}

Result<std::optional<QByteArray>, QString> CappedFile::read(const QString& path, qint64 cap)
{
    // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open from waiting on a FIFO without a writer, which the regular-file check then refuses.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        if (errno == ELOOP)
            return Failure(QStringLiteral("%1 is a symbolic link; refusing to read through it").arg(path));
        return Failure(QStringLiteral("%1 cannot be read: %2").arg(path, errorText(errno)));
    }
    // The descriptor is closed before the result is examined, so success and failure both release
    // it.
    auto content = readDescriptor(fd, path, cap);
    ::close(fd);
    if (!content)
        return Failure(content.error());
    return std::optional<QByteArray>(std::move(content).value());
}

} // namespace zelvio
