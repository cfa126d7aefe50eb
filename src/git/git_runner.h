#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace zelvio {

// The failure of one git command: what git wrote to its standard error, or why it never ran.
struct GitError {
    QString output;
    // The folder is not inside a work tree: nothing failed, there is just nothing to show.
    bool isNotRepository = false;
    // The repository reaches outside the opened folder (its work tree or its git folder lies
    // elsewhere): git is not run there at all. `output` says why, for people.
    bool isRefused = false;
    // git did not finish within its deadline and was stopped.
    bool isTimedOut = false;

    // "Git command failed: <output>"
    QString description() const;
    bool operator==(const GitError&) const = default;
};

// How long one git command may take before it is stopped and reported as failed. A FIFO or
// a slow device where git reads its configuration or ignore files would otherwise hold a
// worker (and what waits for it) for good.
std::chrono::milliseconds gitCommandDeadline();
void setGitCommandDeadline(std::chrono::milliseconds deadline);

// The one place that starts git: "/usr/bin/git" (else git from PATH) with a prepared argument
// list, never a shell, in a folder, within a deadline (gitCommandDeadline unless given); a
// command that overruns is killed with every process it started. Blocks the calling thread:
// background work only.
//
// Every folder is untrusted, so every command runs such that nothing the repository (or any
// submodule of it) names can run: no hooks, no filter drivers (each one configured is
// emptied), no fsmonitor, no external diff or textconv, no pager, no signing program, no
// transport, no automatic gc, and no command inside a submodule (its dirty state is not asked,
// its diff not shown inline, nothing recurses into it). Read-only commands take no optional
// locks (the index is not rewritten), and every path argument is a literal path, never a
// pattern. Standard input is the given input (empty: nothing), no terminal prompts.
//
// One runner serves the commands of one repository for one piece of work (a load, an action):
// the filter drivers it must empty are read once, by the first command that can run one.
class GitRunner {
public:
    explicit GitRunner(QString folder);

    QString folder() const { return m_folder; }
    // Another folder of the same repository (its top folder, once found).
    void moveTo(const QString& folder) { m_folder = folder; }

    Result<QByteArray, GitError> run(const QStringList& arguments, const QByteArray& input = {},
                                     std::optional<std::chrono::milliseconds> deadline = std::nullopt);
    // run, with the output decoded by decodeGitText.
    Result<QString, GitError> runText(const QStringList& arguments,
                                      std::optional<std::chrono::milliseconds> deadline = std::nullopt);

private:
    QString m_folder;
    std::optional<QList<std::pair<QString, QString>>> m_filterOverrides;
};

// One command with a runner of its own.
Result<QByteArray, GitError> runGit(const QStringList& arguments, const QString& folder, const QByteArray& input = {},
                                    std::optional<std::chrono::milliseconds> deadline = std::nullopt);
Result<QString, GitError> executeGitSync(const QStringList& arguments, const QString& folder,
                                         std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// The git processes started so far, by command ("diff", "config", ...).
QHash<QString, int> gitProcessCounts();

// Git's bytes as text without losing any: valid UTF-8 is decoded, every byte that is not is
// kept as the lone surrogate U+DC80 + byte, so encodeGitText gives the same bytes back.
QString decodeGitText(const QByteArray& bytes);
QByteArray encodeGitText(const QString& text);
// A text from git for people: every byte kept from invalid UTF-8 shows as "\xHH".
QString displayGitText(const QString& text);

} // namespace zelvio
