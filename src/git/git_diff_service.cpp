#include "git/git_diff_service.h"

#include "core/capped_file.h"
#include "core/log_categories.h"
#include "core/process_shutdown.h"
#include "git/unified_diff_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zelvio {

namespace {

QThreadPool& gitPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("zelvio-git")); // names its threads
        created->setMaxThreadCount(4);
        created->setExpiryTimeout(10000);
        // The quit lets the git commands under way end (each has its time limit) and drops
        // those not started, before the application object goes.
        registerProcessEngineShutdown([created] {
            created->clear();
            created->waitForDone();
        });
        return created;
    }();
    return *pool;
}

// What every diff command needs so that a user's settings cannot change the text we parse
// (runGit already keeps external diff and textconv programs from running).
QStringList diffCommand(QStringList arguments)
{
    QStringList command { QStringLiteral("diff"), QStringLiteral("--no-color"), QStringLiteral("--src-prefix=a/"),
                          QStringLiteral("--dst-prefix=b/") };
    return command + arguments;
}

QStringList nulSeparated(const QString& output)
{
    QStringList entries = output.split(QLatin1Char('\0'), Qt::SkipEmptyParts);
    return entries;
}

template<typename Work>
auto runInBackground(Work work)
{
    return QtConcurrent::run(&gitPool(), std::move(work));
}

bool isInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/')) || root == QLatin1String("/");
}

// A git folder elsewhere that belongs to this work tree: a linked work tree of the user's
// own repository, whose git folder in the main repository names this work tree back, or a
// submodule opened on its own, whose git folder in the superproject names it as its work
// tree. A project elsewhere cannot write either back-link.
bool namesThisWorkTree(GitRunner& git, const QString& root, const QString& gitDir, const QString& commonDir)
{
    if (gitDir.isEmpty() || commonDir.isEmpty())
        return false;
    if (QFileInfo(gitDir + QStringLiteral("/../..")).canonicalFilePath() == commonDir) {
        const auto backLink = CappedFile::read(gitDir + QStringLiteral("/gitdir"), 64 * 1024);
        if (!backLink || !backLink.value())
            return false;
        const QString named = QFile::decodeName(backLink.value()->trimmed());
        return QFileInfo(named).canonicalFilePath() == QFileInfo(root + QStringLiteral("/.git")).canonicalFilePath();
    }
    if (gitDir != commonDir)
        return false;
    const auto worktree = git.runText({ QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--get"),
                                        QStringLiteral("core.worktree") });
    if (!worktree)
        return false;
    return QFileInfo(QDir(gitDir).absoluteFilePath(worktree.value().trimmed())).canonicalFilePath() == root;
}

GitError refusal(const QString& why)
{
    qCWarning(lcGitDiff).noquote() << "refused a repository:" << why;
    return GitError { why, false, true };
}

// The top folder of the repository around the runner's folder, when git may work there; the
// runner then works in it. A repository whose work tree or git folder lies outside the
// opened folder is refused: git would read and change another project.
Result<QString, GitError> locateRoot(GitRunner& git)
{
    const QString folder = git.folder();
    if (!QFileInfo(folder).isDir())
        return Failure(GitError { QStringLiteral("not a folder: ") + folder, true });
    const auto located = git.runText({ QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"),
                                       QStringLiteral("--show-toplevel"), QStringLiteral("--git-dir"),
                                       QStringLiteral("--git-common-dir") });
    if (!located) {
        if (located.error().isTimedOut)
            return Failure(located.error());
        return Failure(GitError { located.error().output, true });
    }
    QStringList lines = located.value().split(QLatin1Char('\n'));
    if (lines.size() == 4 && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 3 || lines[0].isEmpty())
        return Failure(refusal(QStringLiteral("git named the repository of %1 in a way that cannot be read").arg(folder)));
    const QString root = lines[0];
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // A repository's configuration can name a work tree elsewhere (core.worktree): git would
    // then change files outside the folder the user opened.
    if (canonicalRoot.isEmpty() || !isInside(canonicalFolder, canonicalRoot))
        return Failure(refusal(QStringLiteral("The work tree of this repository is %1, outside %2: Zelvio does not run git there.")
                                   .arg(displayGitText(root), folder)));
    // A ".git" file (or a "commondir" inside the git folder) can name another project's git
    // folder: staging and committing would write into that project.
    const QString gitDir = QFileInfo(lines[1]).canonicalFilePath();
    const QString commonDir = QFileInfo(lines[2]).canonicalFilePath();
    const bool ownFolders = !gitDir.isEmpty() && !commonDir.isEmpty() && isInside(gitDir, canonicalRoot)
        && isInside(commonDir, canonicalRoot);
    if (!ownFolders && !namesThisWorkTree(git, canonicalRoot, gitDir, commonDir)) {
        const QString outside = !gitDir.isEmpty() && !isInside(gitDir, canonicalRoot) ? lines[1] : lines[2];
        return Failure(refusal(QStringLiteral("The git folder of this repository is %1, outside %2: Zelvio does not run git there.")
                                   .arg(displayGitText(outside), displayGitText(root))));
    }
    git.moveTo(root);
    return root;
}

// A command that changes the repository holds its index lock while it works, and one stopped
// midway leaves the lock behind (git then refuses every change until it is removed): such a
// command has longer than one that only reads, yet a deadline still.
std::chrono::milliseconds changeDeadline()
{
    return gitCommandDeadline() * 6;
}

bool runAction(const QStringList& arguments, const QString& folder, const char* what)
{
    GitRunner git(folder);
    if (!locateRoot(git))
        return false;
    const auto result = git.run(arguments, {}, changeDeadline());
    if (!result) {
        qCWarning(lcGitDiff) << what << "failed:" << result.error().output.trimmed();
        return false;
    }
    qCInfo(lcGitDiff) << what << "done";
    return true;
}

// A path as git's standard input takes it for --pathspec-from-file: the file's own bytes.
QByteArray pathspecInput(const QString& path)
{
    return encodeGitText(path) + '\0';
}

bool runPathAction(const QStringList& arguments, const QString& path, const QString& folder, const char* what)
{
    GitRunner git(folder);
    if (!locateRoot(git))
        return false;
    const auto result = git.run(arguments + QStringList { QStringLiteral("--pathspec-from-file=-"),
                                                          QStringLiteral("--pathspec-file-nul") },
                                pathspecInput(path), changeDeadline());
    if (!result) {
        qCWarning(lcGitDiff) << what << "failed:" << result.error().output.trimmed();
        return false;
    }
    qCInfo(lcGitDiff) << what << "done";
    return true;
}

// The files of the repository that are not tracked, as named by -z output, without the ones
// the application itself keeps in a project.
Result<QStringList, GitError> untrackedPaths(GitRunner& git)
{
    const auto listed = git.runText({ QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--others"),
                                      QStringLiteral("--exclude-standard") });
    if (!listed)
        return Failure(listed.error());
    QStringList paths;
    for (const QString& path : nulSeparated(listed.value())) {
        if (!GitDiffService::isApplicationFile(path))
            paths << path;
    }
    return paths;
}

// The blob `object` names ("HEAD:<path>", ":<path>"), through standard input so that any file
// name works.
std::optional<QByteArray> blobContent(GitRunner& git, const QString& object)
{
    const auto result = git.run({ QStringLiteral("cat-file"), QStringLiteral("--batch") }, encodeGitText(object) + '\n');
    if (!result)
        return std::nullopt;
    const QByteArray& output = result.value();
    const qsizetype lineEnd = output.indexOf('\n');
    const QList<QByteArray> header = output.left(lineEnd).split(' ');
    if (lineEnd < 0 || header.size() != 3 || header[1] != "blob")
        return std::nullopt;
    bool ok = false;
    const qsizetype size = header[2].toLongLong(&ok);
    if (!ok || size < 0 || output.size() < lineEnd + 1 + size)
        return std::nullopt;
    return output.mid(lineEnd + 1, size);
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The largest working file the editor is given.
constexpr qint64 kMaximumFileSize = 32 * 1024 * 1024;

// `path` below `root` read without following a link at its end nor leaving the repository on
// the way, only when it is a regular file of a sane size (never a FIFO or a device).
std::optional<QByteArray> readWorkingFile(const QString& root, const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return std::nullopt;
    }
    const QByteArray rootBytes = QFile::encodeName(root);
    const QByteArray relative = encodeGitText(path);
    char resolvedRoot[PATH_MAX];
    if (!::realpath(rootBytes.constData(), resolvedRoot))
        return std::nullopt;
    const QByteArray joined = QByteArray(resolvedRoot) + '/' + relative;
    const qsizetype slash = joined.lastIndexOf('/');
    char resolvedFolder[PATH_MAX];
    if (!::realpath(joined.left(slash).constData(), resolvedFolder))
        return std::nullopt;
    const QByteArray folder(resolvedFolder);
    if (folder != QByteArray(resolvedRoot) && !folder.startsWith(QByteArray(resolvedRoot) + '/'))
        return std::nullopt;
    const QByteArray file = folder + joined.mid(slash);
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto content = CappedFile::readDescriptor(fd, QStringLiteral("a working file"), kMaximumFileSize);
    ::close(fd);
    if (!content) {
        qCInfo(lcGitDiff).noquote() << content.error();
        return std::nullopt;
    }
    return std::move(content).value();
}

} // namespace

QString GitDiffService::UntrackedFile::fileName() const
{
    return path.section(QLatin1Char('/'), -1);
}

QString GitDiffService::UntrackedFile::directoryPath() const
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool GitDiffService::isApplicationFile(const QString& path)
{
    static const QStringList files {
        QStringLiteral(".claude/hooks/zelvio-notify.sh"),
        QStringLiteral(".claude/hooks/zelvio-voice-context.sh"),
        QStringLiteral(".claude/settings.local.json"),
        QStringLiteral(".mcp.json"),
    };
    return path.startsWith(QLatin1String(".zelvio/")) || files.contains(path);
}

bool GitDiffService::isGitRepository(const QString& folder)
{
    const auto result = executeGitSync({ QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree") }, folder);
    if (!result) {
        qCDebug(lcGitDiff) << "isGitRepository: not a repository:" << folder;
        return false;
    }
    return result.value().trimmed() == QLatin1String("true");
}

std::optional<QString> GitDiffService::findGitRoot(const QString& folder)
{
    GitRunner git(folder);
    const auto root = locateRoot(git);
    if (!root)
        return std::nullopt;
    return root.value();
}

QList<DiffFile> GitDiffService::parseDiffOutput(const QString& text)
{
    return UnifiedDiffParser::parseDiffOutput(text);
}

QFuture<QList<DiffFile>> GitDiffService::loadUnstagedChanges(const QString& folder)
{
    return runInBackground([folder]() -> QList<DiffFile> {
        GitRunner git(folder);
        if (!locateRoot(git)) {
            qCDebug(lcGitDiff) << "No git repository found at:" << folder;
            return {};
        }
        const auto diff = git.runText(diffCommand({ QStringLiteral("HEAD") }));
        if (!diff) {
            qCWarning(lcGitDiff) << "Error loading unstaged changes:" << diff.error().output.trimmed();
            return {};
        }
        return parseDiffOutput(diff.value());
    });
}

QFuture<int> GitDiffService::changedFilesCount(const QString& folder)
{
    // The files the changes panel lists, counted the same way.
    return runInBackground([folder]() -> int {
        GitRunner git(folder);
        if (!locateRoot(git))
            return 0;
        int count = 0;
        for (const QStringList& arguments :
             { QStringList { QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("-z"),
                             QStringLiteral("--cached") },
               QStringList { QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("-z") } }) {
            const auto result = git.runText(arguments);
            if (!result)
                return 0;
            count += int(nulSeparated(result.value()).size());
        }
        const auto untracked = untrackedPaths(git);
        return untracked ? count + int(untracked.value().size()) : 0;
    });
}

QFuture<Result<GitDiffService::GitChanges, GitError>> GitDiffService::loadAllChanges(const QString& folder)
{
    return runInBackground([folder]() -> Result<GitChanges, GitError> {
        GitRunner git(folder);
        if (const auto root = locateRoot(git); !root) {
            qCDebug(lcGitDiff) << "No git repository to load at:" << folder;
            return Failure(root.error());
        }
        GitChanges changes;
        const auto staged = git.runText(diffCommand({ QStringLiteral("--cached") }));
        if (!staged)
            return Failure(staged.error());
        changes.staged = parseDiffOutput(staged.value());
        const auto unstaged = git.runText(diffCommand({}));
        if (!unstaged)
            return Failure(unstaged.error());
        changes.unstaged = parseDiffOutput(unstaged.value());
        const auto untracked = untrackedPaths(git);
        if (!untracked)
            return Failure(untracked.error());
        for (const QString& path : untracked.value())
            changes.untracked.append(UntrackedFile { QUuid::createUuid(), path });
        qCDebug(lcGitDiff) << "Found" << changes.staged.size() << "staged," << changes.unstaged.size() << "unstaged,"
                           << changes.untracked.size() << "untracked files";
        return changes;
    });
}

QFuture<std::optional<QString>> GitDiffService::currentBranch(const QString& folder)
{
    return runInBackground([folder]() -> std::optional<QString> {
        GitRunner git(folder);
        if (!locateRoot(git))
            return std::nullopt;
        // symbolic-ref also names the branch of a repository without commits.
        auto result = git.runText({ QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("-q"),
                                    QStringLiteral("HEAD") });
        if (!result)
            result = git.runText({ QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD") });
        if (!result || result.value().trimmed().isEmpty())
            return std::nullopt;
        return result.value().trimmed();
    });
}

QFuture<bool> GitDiffService::stageFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        return runPathAction({ QStringLiteral("add") }, path, folder, "stage file");
    });
}

QFuture<bool> GitDiffService::unstageFile(const QString& path, const QString& folder)
{
    // Without HEAD, so a repository without commits can unstage too.
    return runInBackground([=] {
        return runPathAction({ QStringLiteral("reset"), QStringLiteral("-q") }, path, folder, "unstage file");
    });
}

QFuture<bool> GitDiffService::commit(const QString& message, const QString& folder)
{
    return runInBackground([=] {
        GitRunner git(folder);
        if (!locateRoot(git))
            return false;
        // With nothing staged, git commit describes the whole work tree, asking every
        // submodule for its state: nothing to commit is found out here instead.
        const auto staged = git.runText({ QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only"),
                                          QStringLiteral("-z") });
        if (!staged || staged.value().isEmpty()) {
            qCWarning(lcGitDiff) << "commit: nothing is staged";
            return false;
        }
        const auto result = git.run({ QStringLiteral("commit"), QStringLiteral("-m"), message }, {}, changeDeadline());
        if (!result) {
            qCWarning(lcGitDiff) << "commit failed:" << result.error().output.trimmed();
            return false;
        }
        qCInfo(lcGitDiff) << "commit done";
        return true;
    });
}

QFuture<bool> GitDiffService::stageAll(const QString& folder)
{
    return runInBackground([=] {
        GitRunner git(folder);
        if (!locateRoot(git))
            return false;
        // What the changes panel lists, staged by name: "git add -A" would ask every submodule
        // whose commit did not move for its dirty state, a git command inside it.
        const auto changed = git.runText({ QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("-z"),
                                           QStringLiteral("--no-renames") });
        const auto untracked = changed ? untrackedPaths(git) : Result<QStringList, GitError>(QStringList {});
        if (!changed || !untracked) {
            qCWarning(lcGitDiff) << "stage all failed:" << (changed ? untracked.error() : changed.error()).output.trimmed();
            return false;
        }
        QByteArray names;
        for (QString path : nulSeparated(changed.value()) + untracked.value()) {
            // A repository inside that git has not been told about is listed as "folder/".
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            names += pathspecInput(path);
        }
        if (names.isEmpty())
            return true;
        const auto result = git.run({ QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--remove"),
                                      QStringLiteral("-z"), QStringLiteral("--stdin") },
                                    names, changeDeadline());
        if (!result) {
            qCWarning(lcGitDiff) << "stage all failed:" << result.error().output.trimmed();
            return false;
        }
        qCInfo(lcGitDiff) << "stage all done";
        return true;
    });
}

QFuture<bool> GitDiffService::unstageAll(const QString& folder)
{
    return runInBackground([=] { return runAction({ QStringLiteral("reset"), QStringLiteral("-q") }, folder, "unstage all"); });
}

QFuture<bool> GitDiffService::discardFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        return runPathAction({ QStringLiteral("checkout") }, path, folder, "discard file");
    });
}

QFuture<bool> GitDiffService::removeUntrackedFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        // git clean takes no list on its standard input: a name that is not UTF-8 cannot be
        // handed over, so such a file is removed here once git has listed it as untracked.
        if (encodeGitText(path) == path.toUtf8()) {
            return runAction({ QStringLiteral("clean"), QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("--"),
                               path },
                             folder, "remove untracked file");
        }
        GitRunner git(folder);
        const auto root = locateRoot(git);
        if (!root)
            return false;
        const auto untracked = untrackedPaths(git);
        if (!untracked || !untracked.value().contains(path)
            || path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            qCWarning(lcGitDiff) << "remove untracked file: not an untracked file";
            return false;
        }
        const QByteArray file = QFile::encodeName(root.value()) + '/' + encodeGitText(path);
        const bool removed = ::unlink(file.constData()) == 0;
        qCInfo(lcGitDiff) << "remove untracked file" << (removed ? "done" : "failed");
        return removed;
    });
}

QFuture<bool> GitDiffService::discardAllChanges(const QString& folder)
{
    return runInBackground([=] {
        return runAction({ QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral(".") }, folder,
                         "discard all changes")
            && runAction({ QStringLiteral("clean"), QStringLiteral("-fd") }, folder, "remove untracked files");
    });
}

QFuture<std::optional<QString>> GitDiffService::getOriginalContent(const QString& path, const QString& folder)
{
    return runInBackground([=]() -> std::optional<QString> {
        GitRunner git(folder);
        const auto root = locateRoot(git);
        return root ? originalContentIn(root.value(), path) : std::nullopt;
    });
}

std::optional<QString> GitDiffService::originalContentIn(const QString& root, const QString& path)
{
    GitRunner git(root);
    const std::optional<QByteArray> content = blobContent(git, QStringLiteral("HEAD:") + path);
    if (!content) {
        qCDebug(lcGitDiff) << "no committed version (the file may be new)";
        return std::nullopt;
    }
    return decodeGitText(*content);
}

QFuture<std::optional<QString>> GitDiffService::getStagedContent(const QString& path, const QString& folder)
{
    return runInBackground([=]() -> std::optional<QString> {
        GitRunner git(folder);
        if (!locateRoot(git))
            return std::nullopt;
        const std::optional<QByteArray> content = blobContent(git, QStringLiteral(":") + path);
        if (!content)
            return std::nullopt;
        return decodeGitText(*content);
    });
}

QFuture<std::optional<QString>> GitDiffService::getCurrentContent(const QString& path, const QString& folder)
{
    return runInBackground([=]() -> std::optional<QString> {
        GitRunner git(folder);
        const auto root = locateRoot(git);
        return root ? currentContentIn(root.value(), path) : std::nullopt;
    });
}

std::optional<QString> GitDiffService::currentContentIn(const QString& root, const QString& path)
{
    const std::optional<QByteArray> content = readWorkingFile(root, path);
    if (!content) {
        qCDebug(lcGitDiff) << "the working file could not be read";
        return std::nullopt;
    }
    return strictUtf8(*content);
}

std::optional<QString> GitDiffService::pathInsideRepository(const QString& root, const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return std::nullopt;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return std::nullopt;
    }
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QString joined = canonicalRoot + QLatin1Char('/') + path;
    // A file that does not exist yet is judged by its folder.
    QFileInfo info(joined);
    const QString resolved = info.exists() ? info.canonicalFilePath()
                                           : QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/')
            + info.fileName();
    if (resolved.isEmpty() || !resolved.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    return resolved;
}

} // namespace zelvio
