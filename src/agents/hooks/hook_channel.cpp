#include "agents/hooks/hook_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using zelvio::Failure;
using zelvio::Result;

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
    // Only the parent chain (the user's runtime or cache folder) may be created loosely.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return Failure(QStringLiteral("cannot create %1: %2").arg(folder, errorText(errno)));
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Failure(QStringLiteral("%1 is a symbolic link or not a folder; refusing to use it").arg(folder));
        return Failure(QStringLiteral("cannot open %1: %2").arg(folder, errorText(errno)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Failure(QStringLiteral("%1 is not a folder of this user; refusing to use it").arg(folder));
    }
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure(QStringLiteral("cannot restrict %1 to its owner: %2").arg(folder, errorText(error)));
    }
    return fd;
}
