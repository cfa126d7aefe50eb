/*
 * Builds throwaway repositories by running the real git program, and turns the service's answers
 * into plain values that tests compare. The constructor, git() and commitAll() all end in runIn(),
 * which reports a failed command as a test failure but still returns its output, so the test goes
 * on. write() changes just the work tree; commitAll() then records whatever is there, deletions
 * and new files included.
 */
#include "git_test_repository.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace zelvio::test {

// The root is made canonical because git reports a work tree by its resolved path; under a
// symlinked temporary folder, comparisons with root() would otherwise fail.
GitTestRepository::GitTestRepository(bool withInitialCommit)
    : m_root(QFileInfo(makeTempDir(QStringLiteral("repo"))).canonicalFilePath())
{
    git({ QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main") });
    git({ QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Test") });
    git({ QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("test@example.invalid") });
    git({ QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false") });
    if (withInitialCommit) {
        write(QStringLiteral("README.md"), "hello\n");
        commitAll(QStringLiteral("first"));
    }
}

QString GitTestRepository::git(const QStringList& arguments) const
{
    return runIn(m_root, arguments);
}

QString GitTestRepository::runIn(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    // With standard input closed, a command that tries to read it sees end of input instead of
    // waiting out the 30 seconds.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << "git " << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void GitTestRepository::write(const QString& relative, const QByteArray& content) const
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // A failed ASSERT returns from write() alone; the calling test carries on without the file.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
}

void GitTestRepository::commitAll(const QString& message) const
{
    git({ QStringLiteral("add"), QStringLiteral("-A") });
    git({ QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message });
}

QStringList paths(const QList<DiffFile>& files)
{
    QStringList result;
    for (const DiffFile& file : files)
        result << file.path;
    return result;
}

QStringList paths(const QList<GitDiffService::UntrackedFile>& files)
{
    QStringList result;
    for (const auto& file : files)
        result << file.path;
    return result;
}

GitDiffService::GitChanges loadAll(const QString& folder)
{
    auto result = waitForResult(GitDiffService::loadAllChanges(folder), 30000);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().output.toStdString());
    return result.ok() ? result.value() : GitDiffService::GitChanges {};
}

} // namespace zelvio::test
