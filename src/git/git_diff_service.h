#pragma once

#include "core/result.h"
#include "git/diff_model.h"
#include "git/git_runner.h"

#include <QFuture>

namespace zelvio {

// Every question the application asks about a project's git state, and every change it makes
// to it. Stateless: each call finds the repository's top folder anew from the folder it is
// given and runs git there, so every path in and out is relative to that top folder. The
// asynchronous calls run on a small pool of background threads; their futures finish there.
class GitDiffService {
public:
    struct UntrackedFile {
        QUuid id = QUuid::createUuid();
        QString path;

        QString fileName() const;
        // "a/b" for "a/b/c.txt", "/" for a file in the top folder.
        QString directoryPath() const;
        bool operator==(const UntrackedFile&) const = default;
    };

    struct GitChanges {
        QList<DiffFile> staged;
        QList<DiffFile> unstaged;
        QList<UntrackedFile> untracked;

        qsizetype totalCount() const { return staged.size() + unstaged.size() + untracked.size(); }
    };

    // A file the application writes into projects (its task folder, the agent's hook scripts
    // and settings, the MCP configuration): left out of the untracked files and their count.
    // The repository's own configuration is never changed for it.
    static bool isApplicationFile(const QString& path);

    // Synchronous: block for one git process; background work only.
    static bool isGitRepository(const QString& folder);
    static std::optional<QString> findGitRoot(const QString& folder);

    static QFuture<QList<DiffFile>> loadUnstagedChanges(const QString& folder);
    static QFuture<int> changedFilesCount(const QString& folder);
    // A failing git command is a failure, never "no changes"; a folder outside any repository
    // fails with isNotRepository set, a repository that reaches outside the folder (work tree
    // or git folder elsewhere) with isRefused. File names keep bytes that are not UTF-8 (see
    // decodeGitText).
    static QFuture<Result<GitChanges, GitError>> loadAllChanges(const QString& folder);
    static QFuture<std::optional<QString>> currentBranch(const QString& folder);

    // Actions: true when git did it.
    static QFuture<bool> stageFile(const QString& path, const QString& folder);
    static QFuture<bool> unstageFile(const QString& path, const QString& folder);
    static QFuture<bool> commit(const QString& message, const QString& folder);
    static QFuture<bool> stageAll(const QString& folder);
    static QFuture<bool> unstageAll(const QString& folder);
    static QFuture<bool> discardFile(const QString& path, const QString& folder);
    static QFuture<bool> removeUntrackedFile(const QString& path, const QString& folder);
    static QFuture<bool> discardAllChanges(const QString& folder);

    static QFuture<std::optional<QString>> getOriginalContent(const QString& path, const QString& folder);
    static QFuture<std::optional<QString>> getStagedContent(const QString& path, const QString& folder);
    static QFuture<std::optional<QString>> getCurrentContent(const QString& path, const QString& folder);

    // The same reads, synchronous, in a known top folder (background work only).
    static std::optional<QString> originalContentIn(const QString& root, const QString& path);
    static std::optional<QString> currentContentIn(const QString& root, const QString& path);

    // `root` joined with `path` when that stays inside the repository: no "..", no absolute
    // path, and no link on the way that leads out. Nothing otherwise.
    static std::optional<QString> pathInsideRepository(const QString& root, const QString& path);

    // The diff commands' output into files (the parser's entry).
    static QList<DiffFile> parseDiffOutput(const QString& text);
};

} // namespace zelvio
