#include "git/git_diff_service.h"

#include "core/log_categories.h"
#include "git/unified_diff_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace zelvio {

namespace {

QThreadPool& gitPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        created->setExpiryTimeout(10000);
        return created;
    }();
    return *pool;
}

// What every diff command needs so that a user's settings cannot change the text we parse
// or make git run a program of the repository.
QStringList diffCommand(QStringList arguments)
{
    QStringList command { QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"),
                          QStringLiteral("--no-color"), QStringLiteral("--src-prefix=a/"),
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

bool runAction(const QStringList& arguments, const QString& folder, const char* what)
{
    const std::optional<QString> root = GitDiffService::findGitRoot(folder);
    if (!root)
        return false;
    const auto result = executeGitSync(arguments, *root);
    if (!result) {
        qCWarning(lcGitDiff) << what << "failed:" << result.error().output.trimmed();
        return false;
    }
    qCInfo(lcGitDiff) << what << "done";
    return true;
}

void excludeApplicationFiles(const QString& root)
{
    const auto gitPath = executeGitSync({ QStringLiteral("rev-parse"), QStringLiteral("--git-path"),
                                          QStringLiteral("info/exclude") },
                                        root);
    if (!gitPath)
        return;
    QString path = gitPath.value().trimmed();
    if (QFileInfo(path).isRelative())
        path = root + QLatin1Char('/') + path;
    QByteArray content;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return;
        content = existing.readAll();
        existing.close();
    }
    const QList<QByteArray> lines = content.split('\n');
    QByteArray missing;
    for (const QString& pattern : GitDiffService::applicationFilePatterns()) {
        if (!lines.contains(pattern.toUtf8()))
            missing += pattern.toUtf8() + '\n';
    }
    if (missing.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    file.write(content + missing);
    if (!file.commit())
        qCWarning(lcGitDiff) << "could not update the repository's exclude file";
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

const QStringList& GitDiffService::applicationFilePatterns()
{
    static const QStringList patterns {
        QStringLiteral("/.zelvio/"),
        QStringLiteral("/.claude/hooks/zelvio-notify.sh"),
        QStringLiteral("/.claude/hooks/zelvio-voice-context.sh"),
        QStringLiteral("/.claude/settings.local.json"),
        QStringLiteral("/.mcp.json"),
    };
    return patterns;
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
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    const auto result = executeGitSync({ QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") }, folder);
    if (!result)
        return std::nullopt;
    const QString root = result.value().trimmed();
    if (root.isEmpty())
        return std::nullopt;
    return root;
}

QList<DiffFile> GitDiffService::parseDiffOutput(const QString& text)
{
    return UnifiedDiffParser::parseDiffOutput(text);
}

QFuture<QList<DiffFile>> GitDiffService::loadUnstagedChanges(const QString& folder)
{
    return runInBackground([folder]() -> QList<DiffFile> {
        const std::optional<QString> root = findGitRoot(folder);
        if (!root) {
            qCDebug(lcGitDiff) << "No git repository found at:" << folder;
            return {};
        }
        const auto diff = executeGitSync(diffCommand({ QStringLiteral("HEAD") }), *root);
        if (!diff) {
            qCWarning(lcGitDiff) << "Error loading unstaged changes:" << diff.error().output.trimmed();
            return {};
        }
        return parseDiffOutput(diff.value());
    });
}

QFuture<int> GitDiffService::changedFilesCount(const QString& folder)
{
    return runInBackground([folder]() -> int {
        const std::optional<QString> root = findGitRoot(folder);
        if (!root)
            return 0;
        int count = 0;
        for (const QStringList& arguments :
             { QStringList { QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("-z"),
                             QStringLiteral("--cached") },
               QStringList { QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("-z") },
               QStringList { QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--others"),
                             QStringLiteral("--exclude-standard") } }) {
            const auto result = executeGitSync(arguments, *root);
            if (!result)
                return 0;
            count += int(nulSeparated(result.value()).size());
        }
        return count;
    });
}

QFuture<Result<GitDiffService::GitChanges, GitError>> GitDiffService::loadAllChanges(const QString& folder)
{
    return runInBackground([folder]() -> Result<GitChanges, GitError> {
        const std::optional<QString> root = findGitRoot(folder);
        if (!root) {
            qCDebug(lcGitDiff) << "No git repository found at:" << folder;
            return Failure(GitError { QStringLiteral("not a git repository: ") + folder });
        }
        excludeApplicationFiles(*root);
        GitChanges changes;
        const auto staged = executeGitSync(diffCommand({ QStringLiteral("--cached") }), *root);
        if (!staged)
            return Failure(staged.error());
        changes.staged = parseDiffOutput(staged.value());
        const auto unstaged = executeGitSync(diffCommand({}), *root);
        if (!unstaged)
            return Failure(unstaged.error());
        changes.unstaged = parseDiffOutput(unstaged.value());
        const auto untracked = executeGitSync({ QStringLiteral("ls-files"), QStringLiteral("-z"),
                                                QStringLiteral("--others"), QStringLiteral("--exclude-standard") },
                                              *root);
        if (!untracked)
            return Failure(untracked.error());
        for (const QString& path : nulSeparated(untracked.value()))
            changes.untracked.append(UntrackedFile { QUuid::createUuid(), path });
        qCDebug(lcGitDiff) << "Found" << changes.staged.size() << "staged," << changes.unstaged.size() << "unstaged,"
                           << changes.untracked.size() << "untracked files";
        return changes;
    });
}

QFuture<std::optional<QString>> GitDiffService::currentBranch(const QString& folder)
{
    return runInBackground([folder]() -> std::optional<QString> {
        const std::optional<QString> root = findGitRoot(folder);
        if (!root)
            return std::nullopt;
        // symbolic-ref also names the branch of a repository without commits.
        auto result = executeGitSync({ QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("-q"),
                                       QStringLiteral("HEAD") },
                                     *root);
        if (!result)
            result = executeGitSync({ QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD") },
                                    *root);
        if (!result || result.value().trimmed().isEmpty())
            return std::nullopt;
        return result.value().trimmed();
    });
}

QFuture<bool> GitDiffService::stageFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        return runAction({ QStringLiteral("add"), QStringLiteral("--"), path }, folder, "stage file");
    });
}

QFuture<bool> GitDiffService::unstageFile(const QString& path, const QString& folder)
{
    // Without HEAD, so a repository without commits can unstage too.
    return runInBackground([=] {
        return runAction({ QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--"), path }, folder,
                         "unstage file");
    });
}

QFuture<bool> GitDiffService::commit(const QString& message, const QString& folder)
{
    return runInBackground([=] {
        return runAction({ QStringLiteral("commit"), QStringLiteral("-m"), message }, folder, "commit");
    });
}

QFuture<bool> GitDiffService::stageAll(const QString& folder)
{
    return runInBackground([=] { return runAction({ QStringLiteral("add"), QStringLiteral("-A") }, folder, "stage all"); });
}

QFuture<bool> GitDiffService::unstageAll(const QString& folder)
{
    return runInBackground([=] { return runAction({ QStringLiteral("reset"), QStringLiteral("-q") }, folder, "unstage all"); });
}

QFuture<bool> GitDiffService::discardFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        return runAction({ QStringLiteral("checkout"), QStringLiteral("--"), path }, folder, "discard file");
    });
}

QFuture<bool> GitDiffService::removeUntrackedFile(const QString& path, const QString& folder)
{
    return runInBackground([=] {
        return runAction({ QStringLiteral("clean"), QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("--"), path },
                         folder, "remove untracked file");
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
        const std::optional<QString> root = findGitRoot(folder);
        return root ? originalContentIn(*root, path) : std::nullopt;
    });
}

std::optional<QString> GitDiffService::originalContentIn(const QString& root, const QString& path)
{
    const auto result = executeGitSync({ QStringLiteral("show"), QStringLiteral("HEAD:") + path }, root);
    if (!result) {
        qCDebug(lcGitDiff) << "no committed version (the file may be new)";
        return std::nullopt;
    }
    return result.value();
}

QFuture<std::optional<QString>> GitDiffService::getStagedContent(const QString& path, const QString& folder)
{
    return runInBackground([=]() -> std::optional<QString> {
        const std::optional<QString> root = findGitRoot(folder);
        if (!root)
            return std::nullopt;
        const auto result = executeGitSync({ QStringLiteral("show"), QStringLiteral(":") + path }, *root);
        if (!result)
            return std::nullopt;
        return result.value();
    });
}

QFuture<std::optional<QString>> GitDiffService::getCurrentContent(const QString& path, const QString& folder)
{
    return runInBackground([=]() -> std::optional<QString> {
        const std::optional<QString> root = findGitRoot(folder);
        return root ? currentContentIn(*root, path) : std::nullopt;
    });
}

std::optional<QString> GitDiffService::currentContentIn(const QString& root, const QString& path)
{
    const std::optional<QString> file = pathInsideRepository(root, path);
    if (!file) {
        qCWarning(lcGitDiff) << "refused a path outside the repository";
        return std::nullopt;
    }
    QFile reader(*file);
    if (!reader.open(QIODevice::ReadOnly)) {
        qCDebug(lcGitDiff) << "getCurrentContent error:" << reader.errorString();
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(reader.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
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
