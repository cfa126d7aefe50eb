#pragma once

#include "git/git_diff_service.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zelvio::test {

// A real git repository in a temporary folder, with an identity of its own so commits work
// without any user configuration.
class GitTestRepository {
public:
    explicit GitTestRepository(bool withInitialCommit = true);

    QString root() const { return m_root; }
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // Runs git in the repository; fails the test when git fails.
    QString git(const QStringList& arguments) const;
    // The same in any folder.
    static QString runIn(const QString& folder, const QStringList& arguments);
    void write(const QString& relative, const QByteArray& content) const;
    void commitAll(const QString& message = QStringLiteral("change")) const;

private:
    QString m_root;
};

// The paths of listed files, in their order.
QStringList paths(const QList<DiffFile>& files);
QStringList paths(const QList<GitDiffService::UntrackedFile>& files);

// Every change of the repository at `folder`; fails the test (and answers none) when the load fails.
GitDiffService::GitChanges loadAll(const QString& folder);

} // namespace zelvio::test
