/*
 * Reads, replaces and deletes files below a project folder without following symbolic links there.
 * Each operation first calls walkTo, which opens the folders on the way one by one and returns a
 * Place: the open parent folder and the last name. The work then goes through calls relative to
 * that descriptor, so renaming or swapping a folder afterwards cannot redirect it. Errors come
 * back as text that names the relative path.
 */
#include "agents/hooks/project_file.h"

#include "core/capped_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {

namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) { }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Ownership moves: the source is set to -1, so exactly one object closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // Without this test a self-assignment would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    // Lends the number only; the object still closes it.
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    void reset()
    {
        // An empty object makes no system call here, so assigning the result of a failed open to
        // it leaves errno intact for the checks that follow.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder that holds the file, open, and the file's own name within it.
struct Place {
    Descriptor folder;
    QByteArray name;
    QString shown;   // the relative path, for messages
};

// `isMissing` is set when a folder on the way does not exist (and is not to be created).
Result<Place, QString> walkTo(const QString& projectDir, const QString& relativePath, bool createFolders,
                              bool* isMissing = nullptr)
{
    // Empty parts vanish, so "/a//b" is read as "a/b" below the project. A ".." is refused even
    // where the path would stay inside, as in "a/../b".
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return Failure(QStringLiteral("%1 is not a path inside the project").arg(relativePath));

    // The project folder may itself be reached through links (a user's own layout): resolve
    // it once, then never follow a link below it.
    char* real = ::realpath(QFile::encodeName(projectDir).constData(), nullptr);
    if (!real)
        return Failure(QStringLiteral("the project folder %1 cannot be opened: %2").arg(projectDir, errorText(errno)));
    Descriptor folder(::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Kept because free may change errno before the message is built.
    const int openError = errno;
    std::free(real);
    if (!folder.isValid())
        return Failure(QStringLiteral("the project folder %1 cannot be opened: %2").arg(projectDir, errorText(openError)));

    QString shown;
    // Stops before the last part: for "a/b/c.json" it opens a, then b inside a, and leaves
    // "c.json" as the name, neither opened nor checked.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        shown += (shown.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        Descriptor next(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid() && errno == ENOENT && createFolders) {
            // EEXIST means someone else created the entry in the meantime. Opening it again
            // applies the same folder and link checks to whatever is there now.
            if (::mkdirat(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return Failure(QStringLiteral("cannot create %1: %2").arg(shown, errorText(errno)));
            next = Descriptor(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.isValid()) {
            // A link can be reported as either error when O_DIRECTORY and O_NOFOLLOW are combined,
            // so both are treated alike.
            if (errno == ELOOP || errno == ENOTDIR)
                return Failure(QStringLiteral("%1 is a symbolic link or not a folder; refusing to write through it").arg(shown));
            if (errno == ENOENT) {
                if (isMissing)
                    *isMissing = true;
                return Failure(QStringLiteral("%1 does not exist").arg(shown));
            }
            return Failure(QStringLiteral("cannot open %1: %2").arg(shown, errorText(errno)));
        }
        // The assignment closes the parent folder, so only one level stays open as the walk goes
        // down.
        folder = std::move(next);
    }
    return Place { std::move(folder), QFile::encodeName(parts.last()), relativePath };
}

// What is at the file's place: nothing, a regular file (with its mode), or something else.
enum class Entry { Missing, Regular, Other };

// Looks at the entry itself, so a link is Other even if it leads to a regular file. For Missing,
// mode is left as the caller set it.
Entry entryAt(const Place& place, mode_t* mode = nullptr)
{
    struct stat info {};
    if (::fstatat(place.folder.get(), place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry::Missing;
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    if (mode)
        *mode = info.st_mode & 07777;
    return S_ISREG(info.st_mode) ? Entry::Regular : Entry::Other;
}

QString refusal(const Place& place)
{
    return QStringLiteral("%1 is a symbolic link or not a regular file; refusing to use it").arg(place.shown);
}

// write may take only part of the data: if 4 of 10 bytes go out, the next round starts at offset 4
// with 6 left. Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace

// An empty optional means that the file or a folder on the way is missing; a Failure means that
// something is there but cannot be used.
Result<std::optional<QByteArray>, QString> ProjectFile::read(const QString& projectDir, const QString& relativePath)
{
    bool isMissing = false;
    auto walked = walkTo(projectDir, relativePath, false, &isMissing);
    if (!walked) {
        // A missing folder on the way means a missing file.
        if (isMissing)
            return std::optional<QByteArray>();
        return Failure(walked.error());
    }
    const Place& place = walked.value();
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the check after it
    // then rejects the pipe.
    Descriptor file(::openat(place.folder.get(), place.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        if (errno == ELOOP)
            return Failure(refusal(place));
        return Failure(QStringLiteral("%1 cannot be read: %2").arg(place.shown, errorText(errno)));
    }
    struct stat info {};
    // Examines the open descriptor and not the name, so the object checked is the very one that is
    // read.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Failure(refusal(place));
    auto content = zelvio::CappedFile::readDescriptor(file.get(), place.shown);
    if (!content)
        return Failure(content.error());
    return std::optional<QByteArray>(std::move(content).value());
}

// Missing folders are created. The old content stays in place until the rename, so a failure
// before it leaves the file as it was.
Result<Ok, QString> ProjectFile::write(const QString& projectDir, const QString& relativePath, const QByteArray& bytes,
                                       int permissions)
{
    auto walked = walkTo(projectDir, relativePath, true);
    if (!walked)
        return Failure(walked.error());
    const Place& place = walked.value();
    mode_t existingMode = 0644;
    if (entryAt(place, &existingMode) == Entry::Other)
        return Failure(refusal(place));
    // A negative value keeps the mode of the existing file, or 0644 for a new one; a file at 0600
    // stays at 0600.
    const mode_t mode = permissions >= 0 ? mode_t(permissions) : existingMode;

    // A temporary in the checked folder, created exclusively (never an existing file or link),
    // renamed over the file: the rename replaces a directory entry and follows nothing.
    QByteArray temporary;
    Descriptor file;
    // Only a name clash is worth another random suffix, for at most 16 tries; any other error
    // would just repeat.
    for (int attempt = 0; attempt < 16 && !file.isValid(); ++attempt) {
        temporary = "." + place.name + ".zelvio-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        file = Descriptor(::openat(place.folder.get(), temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isValid() && errno != EEXIST)
            break;
    }
    if (!file.isValid())
        return Failure(QStringLiteral("%1 cannot be written: %2").arg(place.shown, errorText(errno)));
    // The temporary starts at 0600 and gets its final mode only when the content is complete;
    // fchmod also ignores the umask. The fsync comes before the rename so that the name does not
    // point to data not yet on disk after a crash.
    const bool written = writeAll(file.get(), bytes) && ::fchmod(file.get(), mode) == 0 && ::fsync(file.get()) == 0;
    const int writeError = errno;
    file = Descriptor();
    if (!written || ::renameat(place.folder.get(), temporary.constData(), place.folder.get(), place.name.constData()) != 0) {
        // If the writing succeeded, the rename failed and errno is its own; otherwise the value
        // saved before the close counts. It is read before unlinkat can change it.
        const int error = written ? errno : writeError;
        ::unlinkat(place.folder.get(), temporary.constData(), 0);
        return Failure(QStringLiteral("%1 cannot be written: %2").arg(place.shown, errorText(error)));
    }
    return Ok {};
}

// The aim is that the file is absent, so a missing file or folder on the way counts as success.
// Links and other special entries are refused, not deleted.
Result<Ok, QString> ProjectFile::remove(const QString& projectDir, const QString& relativePath)
{
    bool isMissing = false;
    auto walked = walkTo(projectDir, relativePath, false, &isMissing);
    if (!walked) {
        if (isMissing)
            return Ok {};
        return Failure(walked.error());
    }
    const Place& place = walked.value();
    switch (entryAt(place)) {
    case Entry::Missing:
        return Ok {};
    case Entry::Other:
        return Failure(refusal(place));
    case Entry::Regular:
        break;
    }
    // ENOENT here means that the file disappeared after the check, which is also success.
    if (::unlinkat(place.folder.get(), place.name.constData(), 0) != 0 && errno != ENOENT)
        return Failure(QStringLiteral("cannot delete %1: %2").arg(place.shown, errorText(errno)));
    return Ok {};
}

// The last part of the path is the folder to remove. False covers every case in which nothing was
// removed, including a folder that does not exist.
bool ProjectFile::removeEmptyFolder(const QString& projectDir, const QString& relativePath)
{
    auto walked = walkTo(projectDir, relativePath, false);
    if (!walked)
        return false;
    const Place& place = walked.value();
    struct stat info {};
    // A link to a folder is not a folder here, because the link itself is examined.
    if (::fstatat(place.folder.get(), place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Fails with ENOTEMPTY when anything is left in it, which is what we want.
    return ::unlinkat(place.folder.get(), place.name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace zelvio
