/*
 * Exercises the git service against real repositories in temporary folders: a test writes files,
 * moves some into the index with git itself, then compares what the service reports or changes
 * with what is on disk. Listing, content, branch and staging calls give their answer later and go
 * through waitForResult, while isGitRepository, findGitRoot and pathInsideRepository answer
 * directly. Each GitTestRepository is local to its test, so file state does not carry over. The
 * count of started git processes does outlive a test, so the last test measures differences and
 * not absolute values.
 */
#include "git/git_diff_service.h"
#include "git_test_repository.h"
#include "test_printers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zelvio;
using test::GitTestRepository;
using test::waitForResult;
using test::loadAll;
using test::paths;

// Only the full load tells the caller why it failed, through isNotRepository. The narrower calls
// fall back to an empty list, zero, no value or false, so an empty list or a zero count alone does
// not tell a plain folder from a repository without changes.
TEST(GitDiffService, OutsideARepositoryEverythingIsNeutralAndTheLoadFails)
{
    const QString folder = test::makeTempDir(QStringLiteral("plain"));
    EXPECT_FALSE(GitDiffService::isGitRepository(folder));
    EXPECT_FALSE(GitDiffService::findGitRoot(folder));
    const auto load = waitForResult(GitDiffService::loadAllChanges(folder));
    ASSERT_FALSE(load.ok());
    EXPECT_TRUE(load.error().isNotRepository);
    EXPECT_TRUE(waitForResult(GitDiffService::loadUnstagedChanges(folder)).isEmpty());
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(folder)), 0);
    EXPECT_FALSE(waitForResult(GitDiffService::currentBranch(folder)));
    EXPECT_FALSE(waitForResult(GitDiffService::stageAll(folder)));
    EXPECT_FALSE(waitForResult(GitDiffService::getCurrentContent(QStringLiteral("x"), folder)));
}

// git runs on the service's own named pool, which the quit drains.
TEST(GitDiffService, CommandsRunOnTheNamedGitPool)
{
    // A plain folder is enough, because only the thread that did the work matters and the count is
    // ignored. The names are read right after the wait, so the check relies on the pool's thread
    // outliving its task.
    const QString folder = test::makeTempDir(QStringLiteral("plain"));
    waitForResult(GitDiffService::changedFilesCount(folder));
    const QStringList names = test::threadNames();
    EXPECT_TRUE(names.contains(QStringLiteral("zelvio-git"))) << names.join(QLatin1Char(',')).toStdString();
}

// The folder asked about is two levels below the root, yet the paths in the lists stay relative to
// the root, as src/deep/a.txt shows.
TEST(GitDiffService, ListsStagedUnstagedAndUntrackedFromAnyFolderInside)
{
    GitTestRepository repo;
    repo.write(QStringLiteral("src/deep/a.txt"), "one\n");
    // Three versions of one file: 1 is committed, 2 is in the index and 3 is on disk. HEAD differs
    // from the index and the index from the disk, so both.txt belongs in the staged and the
    // unstaged list.
    repo.write(QStringLiteral("both.txt"), "1\n");
    repo.commitAll();
    repo.write(QStringLiteral("both.txt"), "2\n");
    repo.git({ "add", "both.txt" });
    repo.write(QStringLiteral("both.txt"), "3\n");
    repo.write(QStringLiteral("src/deep/a.txt"), "two\n");
    // By default git quotes and escapes a path with double quotes or non-ASCII letters in its
    // output. The list has to carry the plain name, or later calls with that path would not find
    // the file.
    const QString odd = QString::fromUtf8("new \"odd\" n\u00e4me.txt");
    repo.write(odd, "x\n");

    const QString inside = repo.path(QStringLiteral("src/deep"));
    EXPECT_TRUE(GitDiffService::isGitRepository(inside));
    EXPECT_EQ(GitDiffService::findGitRoot(inside), repo.root());
    const GitDiffService::GitChanges changes = loadAll(inside);
    EXPECT_EQ(paths(changes.staged), QStringList { "both.txt" });
    EXPECT_EQ(paths(changes.unstaged), (QStringList { "both.txt", "src/deep/a.txt" }));
    EXPECT_EQ(paths(changes.untracked), QStringList { odd });
    EXPECT_EQ(changes.untracked[0].fileName(), odd);
    EXPECT_EQ(changes.untracked[0].directoryPath(), "/");
    // Entries are counted, not distinct files: one staged, two unstaged and one untracked make 4,
    // with both.txt counted twice. The separate count has to agree with the list.
    EXPECT_EQ(changes.totalCount(), 4);
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(inside)), 4);
    EXPECT_EQ(paths(waitForResult(GitDiffService::loadUnstagedChanges(inside))), (QStringList { "both.txt", "src/deep/a.txt" }));
    EXPECT_EQ(waitForResult(GitDiffService::currentBranch(inside)), "main");

    // A second load makes new records of the same files.
    EXPECT_NE(loadAll(inside).untracked[0], changes.untracked[0]);
}

// The steps build on each other, so their order matters: each one starts from the index and
// working copy the previous one left.
TEST(GitDiffService, StageUnstageAndDiscardChangeTheRepository)
{
    GitTestRepository repo;
    repo.write(QStringLiteral("README.md"), "changed\n");
    repo.write(QStringLiteral("new.txt"), "new\n");
    const QString root = repo.root();

    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(QStringLiteral("README.md"), root)));
    EXPECT_EQ(paths(loadAll(root).staged), QStringList { "README.md" });
    // Discarding restores the working copy from the index: staged changes stay.
    EXPECT_TRUE(waitForResult(GitDiffService::discardFile(QStringLiteral("README.md"), root)));
    EXPECT_EQ(paths(loadAll(root).staged), QStringList { "README.md" });
    EXPECT_TRUE(waitForResult(GitDiffService::unstageFile(QStringLiteral("README.md"), root)));
    EXPECT_TRUE(loadAll(root).staged.isEmpty());

    EXPECT_TRUE(waitForResult(GitDiffService::stageAll(root)));
    // Unstaging README.md kept its edit on disk, so there are two files to stage: the modified
    // README.md and the new new.txt.
    EXPECT_EQ(loadAll(root).staged.size(), 2);
    EXPECT_TRUE(waitForResult(GitDiffService::unstageAll(root)));
    EXPECT_TRUE(loadAll(root).staged.isEmpty());

    // new.txt can be removed as untracked only because unstageAll has just taken it out of the
    // index again.
    EXPECT_TRUE(waitForResult(GitDiffService::removeUntrackedFile(QStringLiteral("new.txt"), root)));
    EXPECT_FALSE(QFile::exists(repo.path(QStringLiteral("new.txt"))));
    repo.write(QStringLiteral("other.txt"), "o\n");
    // Two kinds of change are left here, the edited README.md and the untracked other.txt. A total
    // of 0 needs the first restored and the second deleted from disk.
    EXPECT_TRUE(waitForResult(GitDiffService::discardAllChanges(root)));
    const GitDiffService::GitChanges clean = loadAll(root);
    EXPECT_EQ(clean.totalCount(), 0);
    EXPECT_FALSE(QFile::exists(repo.path(QStringLiteral("other.txt"))));
}

TEST(GitDiffService, RepositoryWithoutCommitsCanBeListedAndUnstaged)
{
    // Passing false gives a repository without a first commit, so HEAD names a branch but resolves
    // to no commit. Listing and unstaging therefore cannot depend on comparing with HEAD, while
    // the branch name is still known and the original content has no value.
    GitTestRepository repo(false);
    repo.write(QStringLiteral("first.txt"), "1\n");
    repo.git({ "add", "first.txt" });
    const GitDiffService::GitChanges changes = loadAll(repo.root());
    ASSERT_EQ(paths(changes.staged), QStringList { "first.txt" });
    EXPECT_EQ(changes.staged[0].status, DiffFile::FileStatus::added);
    EXPECT_EQ(waitForResult(GitDiffService::currentBranch(repo.root())), "main");
    EXPECT_FALSE(waitForResult(GitDiffService::getOriginalContent(QStringLiteral("first.txt"), repo.root())));
    EXPECT_TRUE(waitForResult(GitDiffService::unstageFile(QStringLiteral("first.txt"), repo.root())));
    // Unstaging a file that was never committed keeps it on disk, so it comes back as untracked.
    EXPECT_EQ(paths(loadAll(repo.root()).untracked), QStringList { "first.txt" });
}

// HEAD, index and disk hold hello, now and later, so a call that read the wrong side would return
// a different text. The last one has no final newline, which shows that none is added.
TEST(GitDiffService, ContentsOfBothSides)
{
    GitTestRepository repo;
    repo.write(QStringLiteral("README.md"), "now\n");
    repo.git({ "add", "README.md" });
    repo.write(QStringLiteral("README.md"), "later");
    EXPECT_EQ(waitForResult(GitDiffService::getOriginalContent(QStringLiteral("README.md"), repo.root())), "hello\n");
    EXPECT_EQ(waitForResult(GitDiffService::getStagedContent(QStringLiteral("README.md"), repo.root())), "now\n");
    EXPECT_EQ(waitForResult(GitDiffService::getCurrentContent(QStringLiteral("README.md"), repo.root())), "later");
    // The byte E9 is Latin-1 for an accented e, but in UTF-8 it opens a three-byte sequence that
    // never follows here. Such content gives no value instead of a text with replaced characters.
    repo.write(QStringLiteral("latin1.txt"), "caf\xe9");
    EXPECT_FALSE(waitForResult(GitDiffService::getCurrentContent(QStringLiteral("latin1.txt"), repo.root())));
}

TEST(GitDiffService, PathsMustStayInsideTheRepository)
{
    GitTestRepository repo;
    const QString outside = test::makeTempDir(QStringLiteral("outside"));
    QFile secret(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret\n");
    secret.close();
    // The link makes escape/secret.txt look like a path below the root while it resolves to a file
    // outside. That file exists and is readable, so a refusal comes from the path check and not
    // from a missing file.
    ASSERT_TRUE(QFile::link(outside, repo.path(QStringLiteral("escape"))));

    for (const char* path : { "../outside/secret.txt", "escape/secret.txt", "/etc/passwd", "" }) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(GitDiffService::pathInsideRepository(repo.root(), QString::fromUtf8(path)));
        EXPECT_FALSE(waitForResult(GitDiffService::getCurrentContent(QString::fromUtf8(path), repo.root())));
    }
    EXPECT_EQ(GitDiffService::pathInsideRepository(repo.root(), QStringLiteral("README.md")), repo.path("README.md"));
    // The file itself may be missing, but its folder must exist: new.txt sits directly in the root
    // and is accepted, while the folder of not/yet.txt is not there.
    EXPECT_EQ(GitDiffService::pathInsideRepository(repo.root(), QStringLiteral("not/yet.txt")), std::nullopt);
    EXPECT_EQ(GitDiffService::pathInsideRepository(repo.root(), QStringLiteral("new.txt")), repo.path("new.txt"));
}

TEST(GitDiffService, FilesTheApplicationWritesStayOutOfTheListAndTheCount)
{
    GitTestRepository repo;
    repo.write(QStringLiteral(".zelvio/tasks/x.json"), "[]");
    repo.write(QStringLiteral(".mcp.json"), "{}");
    repo.write(QStringLiteral(".claude/settings.local.json"), "{}");
    repo.write(QStringLiteral(".claude/hooks/zelvio-notify.sh"), "#!/bin/sh\n");
    repo.write(QStringLiteral(".claude/hooks/zelvio-voice-context.sh"), "#!/bin/sh\n");
    repo.write(QStringLiteral(".claude/commands/mine.md"), "mine\n");
    repo.write(QStringLiteral("sub/.mcp.json"), "{}");
    // Seven files were written and five are left out. The match goes by the path from the root,
    // not by the file name, so .mcp.json is hidden at the root but listed under sub, and a user's
    // own command under .claude stays visible.
    EXPECT_EQ(paths(loadAll(repo.root()).untracked), (QStringList { ".claude/commands/mine.md", "sub/.mcp.json" }));
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(repo.root())), 2);
    // Left out by the application alone: git itself still sees them.
    EXPECT_TRUE(repo.git({ "status", "--porcelain", "--untracked-files=all" }).contains(".mcp.json"));
    QFile::remove(repo.path(QStringLiteral(".claude/commands/mine.md")));
    QFile::remove(repo.path(QStringLiteral("sub/.mcp.json")));
    EXPECT_EQ(loadAll(repo.root()).totalCount(), 0);
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(repo.root())), 0);
}

TEST(GitDiffService, ARefreshListsTheFilterDriversOnce)
{
    GitTestRepository repo;
    repo.write(QStringLiteral("README.md"), "changed\n");
    repo.write(QStringLiteral("staged.txt"), "s\n");
    repo.git({ "add", "staged.txt" });
    repo.write(QStringLiteral("new.txt"), "n\n");
    const auto started = [](const QHash<QString, int>& before) {
        QHash<QString, int> counts = gitProcessCounts();
        // The counters only grow, so the earlier snapshot is subtracted: a command at 4 before and
        // 5 after counts as 1.
        for (auto it = before.begin(); it != before.end(); ++it)
            counts[it.key()] -= it.value();
        int total = 0;
        for (int count : counts)
            total += count;
        // Stored only after the sum, so that the total is not added to itself.
        counts[QStringLiteral("total")] = total;
        return counts;
    };

    // What the changes panel asks for at each refresh, both at once.
    QHash<QString, int> before = gitProcessCounts();
    // The branch request is started first and awaited only after the load, so the two can overlap.
    // Both must have finished before the counters are read, or a late process would be missed.
    auto branch = GitDiffService::currentBranch(repo.root());
    const GitDiffService::GitChanges changes = loadAll(repo.root());
    EXPECT_EQ(waitForResult(branch), "main");
    EXPECT_EQ(changes.totalCount(), 3);
    QHash<QString, int> counts = started(before);
    EXPECT_EQ(counts.value(QStringLiteral("config")), 1);
    // The numbers are exact and cover both requests together, so one more git process per refresh
    // fails the test even when the results stay right.
    EXPECT_EQ(counts.value(QStringLiteral("total")), 7);

    // What a session asks for its change count.
    before = gitProcessCounts();
    // The repository check lies inside the measured span, so a git process started by it would
    // count towards the six.
    EXPECT_TRUE(GitDiffService::isGitRepository(repo.root()));
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(repo.root())), 3);
    counts = started(before);
    EXPECT_EQ(counts.value(QStringLiteral("config")), 1);
    EXPECT_EQ(counts.value(QStringLiteral("total")), 6);
}
