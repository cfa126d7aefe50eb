/*
 * Finds or creates the private folder for bug reports and writes a report into it. The folder path
 * is handed out once both of its own levels have passed the check; the writer takes its folder as
 * given and does not check it again. The text goes into a temporary file in that same folder, is
 * flushed to disk and then renamed, so the dated name never shows a half-written report.
 */
#include "diagnostics/bug_report_file.h"

#include "diagnostics/bug_report.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {

namespace {

// mkdir 0700 if missing, then insist on a real folder of ours that nobody else can enter.
bool ensurePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat does not follow links, so a link standing in the folder's place fails the S_ISDIR
    // test. EEXIST alone would not tell, as mkdir gives it for files and links too.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked: of 10000 it may take 4096, and the next round
        // offers the remaining 5904.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

std::optional<QString> privateBugReportFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return std::nullopt;
    const QString zelvio = base + QStringLiteral("/zelvio");
    const QString reports = zelvio + QStringLiteral("/bug-reports");
    QDir().mkpath(base);
    // The outer level comes first because mkdir does not create missing parents.
    if (!ensurePrivateFolder(QFile::encodeName(zelvio)) || !ensurePrivateFolder(QFile::encodeName(reports)))
        return std::nullopt;
    return reports;
}

std::optional<QString> writeBugReportFile(const QString& text, const QString& folder, const QDateTime& now)
{
    const QString target = folder + QLatin1Char('/') + bugReportFileName(now);
    const QString temporary = folder + QStringLiteral("/.report-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryPath = QFile::encodeName(temporary);

    const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    // A failed write skips fsync, but the descriptor is closed in either case.
    const bool written = writeAll(fd, text.toUtf8()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporaryPath.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporaryPath.constData());
        return std::nullopt;
    }
    return target;
}

} // namespace zelvio
