#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace zelvio {

// The failure of one git command: what git wrote to its standard error, or why it never ran.
struct GitError {
    QString output;

    // "Git command failed: <output>"
    QString description() const;
    bool operator==(const GitError&) const = default;
};

// The one place that starts git: "/usr/bin/git" (else git from PATH) with a prepared argument
// list, never a shell, in `folder`, standard input closed, no terminal prompts, no fsmonitor
// hook, paths unquoted, within `timeout`. Blocks the calling thread: background work only.
// Git's standard output decoded as UTF-8 (empty when it is not valid UTF-8).
Result<QString, GitError> executeGitSync(const QStringList& arguments, const QString& folder,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace zelvio
