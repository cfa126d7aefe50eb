/*
 * Decides where the application's private files live and writes them there so that other users can
 * neither read nor swap them. The folder path comes from the environment; openPrivateFolder then
 * creates and checks that folder and hands back a descriptor. writePrivateFile does all its work
 * relative to that descriptor, so the folder it checked is the one it writes to, even if the path
 * changes meanwhile. Nothing is cached: each write repeats the checks.
 */
#include "agents/hooks/hook_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>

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

QString HookChannel::privateFolder()
{
    return privateFolder(QProcessEnvironment::systemEnvironment());
}

// A variable that is set but empty counts as unset. With only HOME=/home/u the result is
// /home/u/.cache/zelvio. The path is only computed here; openPrivateFolder creates it.
QString HookChannel::privateFolder(const QProcessEnvironment& environment)
{
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/zelvio");
    QString cache = environment.value(QStringLiteral("XDG_CACHE_HOME"));
    if (cache.isEmpty()) {
        const QString home = environment.value(QStringLiteral("HOME"));
        cache = (home.isEmpty() ? QDir::homePath() : home) + QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/zelvio");
}

QString HookChannel::defaultSocketPath()
{
    return privateFolder() + QLatin1Char('/') + QLatin1String(socketName);
}

Result<int, QString> HookChannel::openPrivateFolder(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const QString parent = QFileInfo(folder).absolutePath();
    // Only the parent chain (the user's runtime or cache folder) may be created loosely.
    QDir().mkpath(parent);
    struct stat parentInfo {};
    // stat follows links, so the parent itself may be one; only the last folder must be real.
    if (::stat(QFile::encodeName(parent).constData(), &parentInfo) != 0)
        return Failure(QStringLiteral("cannot open %1: %2").arg(parent, errorText(errno)));
    // Whoever may write a non-sticky parent can rename our folder away and put theirs in its
    // place between our check and an agent's use of a path in it.
    if ((parentInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parentInfo.st_mode & S_ISVTX) == 0)
        return Failure(QStringLiteral("%1 can be changed by other users; refusing to keep private files in it").arg(parent));
    // A folder that already exists is accepted at this point and judged by the checks below.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return Failure(QStringLiteral("cannot create %1: %2").arg(folder, errorText(errno)));
    // O_NOFOLLOW refuses a link in the last position, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Failure(QStringLiteral("%1 is a symbolic link or not a folder; refusing to use it").arg(folder));
        return Failure(QStringLiteral("cannot open %1: %2").arg(folder, errorText(errno)));
    }
    struct stat info {};
    // Asks the open descriptor and not the path, so the answer is about the folder that will be
    // used.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Failure(QStringLiteral("%1 is not a folder of this user; refusing to use it").arg(folder));
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 just as 0755
    // is.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Failure(QStringLiteral("cannot restrict %1 to its owner: %2").arg(folder, errorText(error)));
    }
    return fd;
}

Result<QString, QString> HookChannel::writePrivateFile(const QString& folder, const QString& name, const QByteArray& bytes,
                                                       int mode)
{
    // The name is used relative to the folder's descriptor, so a slash could lead out of it.
    // Refusing a leading dot also rules out "." and ".." and keeps names apart from the temporary
    // files below.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return Failure(QStringLiteral("%1 is not a plain file name").arg(name));
    auto opened = openPrivateFolder(folder);
    if (!opened)
        return Failure(opened.error());
    const int folderFd = opened.value();
    const QByteArray encoded = QFile::encodeName(name);
    const QString path = folder + QLatin1Char('/') + name;

    QByteArray temporary;
    int fd = -1;
    // Only a name already taken is worth another try with a new random suffix; any other error
    // ends the loop at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = "." + encoded + "." + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        fd = ::openat(folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(folderFd);
        return Failure(QStringLiteral("cannot write %1: %2").arg(path, errorText(error)));
    }
    // The mask strips every right of group and others, whatever the caller asks for: 0644 becomes
    // 0600. Using fchmod makes the result independent of the umask.
    bool written = ::fchmod(fd, mode_t(mode) & 0700) == 0;
    // write may take only part of the bytes, so the loop continues from where it stopped; an
    // interrupted call is repeated. Empty input skips the loop and gives an empty file.
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? count : 0;
    }
    // Flushed before the rename, so that the final name does not come to stand for contents that
    // never reached the disk.
    written = written && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    const bool renamed = written && ::renameat(folderFd, temporary.constData(), folderFd, encoded.constData()) == 0;
    if (written && !renamed)
        error = errno;
    // On failure only the temporary file is removed; a previous file under the final name stays as
    // it was.
    if (!renamed)
        ::unlinkat(folderFd, temporary.constData(), 0);
    ::close(folderFd);
    if (!renamed)
        return Failure(QStringLiteral("cannot write %1: %2").arg(path, errorText(error)));
    return path;
}

Result<Ok, QString> HookChannel::checkOwnSocket(const QString& path)
{
    struct stat info {};
    // lstat looks at the entry itself, so a link is judged by its own owner and not by its
    // target's.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return Ok {};
        return Failure(QStringLiteral("cannot look at %1: %2").arg(path, errorText(errno)));
    }
    if (info.st_uid != ::geteuid())
        return Failure(QStringLiteral("%1 belongs to another user; refusing to use it").arg(path));
    return Ok {};
}

} // namespace zelvio
