#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace zelvio {

// The failure of one git command: what git wrote to its standard error, or why it never ran.
struct GitError {
    QString output;
    // The folder is not inside a work tree: nothing failed, there is just nothing to show.
    bool isNotRepository = false;

    // "Git command failed: <output>"
    QString description() const;
    bool operator==(const GitError&) const = default;
};

// The one place that starts git: "/usr/bin/git" (else git from PATH) with a prepared argument
// list, never a shell, in `folder`, within `timeout`. Blocks the calling thread: background
// work only.
//
// Every folder is untrusted, so every command runs such that nothing the repository names can
// run: no hooks, no filter drivers (each one configured is emptied), no fsmonitor, no external
// diff, no pager, no signing program, no transport, no automatic gc. Read-only commands take no
// optional locks (the index is not rewritten), and every path argument is a literal path,
// never a pattern. Standard input is `input` (empty: nothing), no terminal prompts.
Result<QByteArray, GitError> runGit(const QStringList& arguments, const QString& folder, const QByteArray& input = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// runGit with the output decoded by decodeGitText.
Result<QString, GitError> executeGitSync(const QStringList& arguments, const QString& folder,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Git's bytes as text without losing any: valid UTF-8 is decoded, every byte that is not is
// kept as the lone surrogate U+DC80 + byte, so encodeGitText gives the same bytes back.
QString decodeGitText(const QByteArray& bytes);
QByteArray encodeGitText(const QString& text);
// A text from git for people: every byte kept from invalid UTF-8 shows as "\xHH".
QString displayGitText(const QString& text);

} // namespace zelvio
