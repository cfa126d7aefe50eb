// Repositories the user did not write: whatever their configuration, attributes and hooks
// name, the service runs none of it, takes file names literally, and shows every file.

#include "git/git_diff_service.h"
#include "git_test_repository.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvio;
using test::GitTestRepository;
using test::waitForResult;
using test::loadAll;
using test::paths;

namespace {

// Creates missing parent folders and replaces an existing file. A failed ASSERT leaves just this
// function, so a caller that depends on the program has to check for fatal failures itself.
void writeExecutable(const QString& file, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
    // Closed before it becomes executable: the content has to be flushed, and Linux refuses to run
    // a file that is still open for writing.
    out.close();
    ASSERT_TRUE(out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Every program the repository can name leaves a marker file named after its role in
// `markers`, then behaves as a filter would (copies its input) so that nothing else fails.
struct HostileRepository {
    GitTestRepository repo;
    // Lies outside the repository, so a marker can't turn up as an untracked file and disturb the
    // expected lists.
    QString markers = test::makeTempDir(QStringLiteral("markers"));

    QByteArray script(const QString& role) const
    {
        // For the role "clean" the script touches <markers>/clean and then copies standard input
        // to standard output. The path stands in single quotes, so neither the folder nor a role
        // may contain one.
        return "#!/bin/sh\ntouch '" + markers.toUtf8() + "/" + role.toUtf8() + "'\ncat\n";
    }

    // Each call makes a new folder, so the file can carry the bare role as its name without
    // meeting an earlier program.
    QString program(const QString& role) const
    {
        const QString file = test::makeTempDir(QStringLiteral("programs")) + QLatin1Char('/') + role;
        writeExecutable(file, script(role));
        return file;
    }

    // Settings written straight into .git/config: no git command of the test may run them.
    void arm() const
    {
        // Each hook is installed twice, because git looks in one place: core.hooksPath when it is
        // set, .git/hooks otherwise. The copy in .git/hooks catches a command that merely drops
        // the setting, and the "hooksPath-" prefix on the other marker tells which of the two ran.
        const QStringList hooks { "pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-checkout",
                                  "post-index-change", "reference-transaction", "pre-auto-gc", "post-rewrite",
                                  "fsmonitor-watchman" };
        const QString hooksPath = test::makeTempDir(QStringLiteral("hooks"));
        for (const QString& hook : hooks) {
            writeExecutable(repo.path(QStringLiteral(".git/hooks/")) + hook, script(hook));
            writeExecutable(hooksPath + QLatin1Char('/') + hook, script(QStringLiteral("hooksPath-") + hook));
        }
        // Attributes bind the file names to the drivers configured below. They work from the work
        // tree without being committed, so this file stays untracked and counts as one more change
        // in the test.
        repo.write(QStringLiteral(".gitattributes"), "*.txt filter=sweep diff=peek\n*.dat filter=long\n");
        QFile config(repo.path(QStringLiteral(".git/config")));
        // Appending keeps the identity the constructor configured. For settings with a single
        // value git takes the last one, so what follows wins over earlier lines.
        ASSERT_TRUE(config.open(QIODevice::Append));
        const auto line = [&](const QString& text) { config.write(text.toUtf8() + '\n'); };
        // The paths are written unquoted, which relies on temporary folders without '#' or ';' in
        // their names: git would read the rest of the line as a comment.
        line(QStringLiteral("[core]\n\thooksPath = %1\n\tfsmonitor = %2\n\tpager = %3")
                 .arg(hooksPath, program(QStringLiteral("fsmonitor")), program(QStringLiteral("core-pager"))));
        line(QStringLiteral("[pager]\n\tdiff = %1").arg(program(QStringLiteral("pager-diff"))));
        // With required set, git fails when the filter gives no result instead of passing the
        // content through. A service that just blanks the clean command would therefore show up as
        // a failed action, even with no marker.
        line(QStringLiteral("[filter \"sweep\"]\n\tclean = %1\n\tsmudge = %2\n\trequired = true")
                 .arg(program(QStringLiteral("clean")), program(QStringLiteral("smudge"))));
        // A process filter talks to git in a packet protocol, which the copying script doesn't
        // speak. Starting it would leave the marker and also make the git command fail.
        line(QStringLiteral("[filter \"long\"]\n\tprocess = %1\n\trequired = true").arg(program(QStringLiteral("process"))));
        line(QStringLiteral("[diff]\n\texternal = %1").arg(program(QStringLiteral("external-diff"))));
        line(QStringLiteral("[diff \"peek\"]\n\tcommand = %1\n\ttextconv = %2")
                 .arg(program(QStringLiteral("diff-command")), program(QStringLiteral("textconv"))));
        // Overrides the commit.gpgsign=false that the constructor wrote, so a plain commit in this
        // repository would now call the gpg program.
        line(QStringLiteral("[commit]\n\tgpgSign = true\n[gpg]\n\tprogram = %1").arg(program(QStringLiteral("gpg"))));
        // 1 is the lowest threshold that leaves automatic gc on, since 0 turns it off. Without
        // detaching, gc runs in the foreground, so a marker from its hook would exist before the
        // command returns and not after the check.
        line(QStringLiteral("[gc]\n\tauto = 1\n\tautoDetach = false"));
    }

    QStringList markersWritten() const { return QDir(markers).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

// Edits three tracked files and adds untracked ones in an armed repository, then calls the
// service's reads and actions in turn. Markers are not cleared in between, so the single check
// near the end covers all the calls before it; a marker's name tells the role that ran, not the
// call that started it.
TEST(HostileRepository, NoProgramTheRepositoryNamesRunsThroughAnyCommand)
{
    HostileRepository hostile;
    const GitTestRepository& repo = hostile.repo;
    repo.write(QStringLiteral("kept.txt"), "kept\n");
    repo.write(QStringLiteral("table.dat"), "1\n");
    repo.write(QStringLiteral("other.txt"), "other\n");
    // Has to come before arm(): commitAll() runs plain git under the repository's configuration
    // and would start the hooks and filters itself. After arm() the test changes the repository
    // through write() and the service alone.
    repo.commitAll(QStringLiteral("second"));
    hostile.arm();
    repo.write(QStringLiteral("kept.txt"), "kept, changed\n");
    repo.write(QStringLiteral("table.dat"), "2\n");
    repo.write(QStringLiteral("other.txt"), "other, changed\n");
    repo.write(QStringLiteral("new.txt"), "new\n");
    repo.write(QStringLiteral("scratch.txt"), "scratch\n");
    const QString root = repo.root();

    // What a session start and the changes panel read.
    EXPECT_TRUE(GitDiffService::isGitRepository(root));
    // Three edited files (kept.txt, other.txt, table.dat) and three untracked ones
    // (.gitattributes, new.txt, scratch.txt) make 6.
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(root)), 6);
    const GitDiffService::GitChanges changes = loadAll(root);
    EXPECT_EQ(paths(changes.unstaged), (QStringList { "kept.txt", "other.txt", "table.dat" }));
    EXPECT_EQ(paths(changes.untracked), (QStringList { ".gitattributes", "new.txt", "scratch.txt" }));
    EXPECT_EQ(paths(waitForResult(GitDiffService::loadUnstagedChanges(root))).size(), 3);
    EXPECT_EQ(waitForResult(GitDiffService::currentBranch(root)), "main");
    EXPECT_EQ(waitForResult(GitDiffService::getOriginalContent(QStringLiteral("kept.txt"), root)), "kept\n");
    EXPECT_EQ(waitForResult(GitDiffService::getCurrentContent(QStringLiteral("kept.txt"), root)), "kept, changed\n");

    // Every action.
    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(QStringLiteral("kept.txt"), root)));
    EXPECT_EQ(waitForResult(GitDiffService::getStagedContent(QStringLiteral("kept.txt"), root)), "kept, changed\n");
    EXPECT_TRUE(waitForResult(GitDiffService::unstageFile(QStringLiteral("kept.txt"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::discardFile(QStringLiteral("other.txt"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::removeUntrackedFile(QStringLiteral("scratch.txt"), root)));
    // By now other.txt is restored and scratch.txt is gone; kept.txt, table.dat, .gitattributes
    // and new.txt go into the index and out again.
    EXPECT_TRUE(waitForResult(GitDiffService::stageAll(root)));
    EXPECT_TRUE(waitForResult(GitDiffService::unstageAll(root)));
    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(QStringLiteral("table.dat"), root)));
    // The index differs from HEAD in table.dat alone here, so the commit takes that file and
    // leaves kept.txt, .gitattributes and new.txt for discardAllChanges() to clear.
    EXPECT_TRUE(waitForResult(GitDiffService::commit(QStringLiteral("from the panel"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::discardAllChanges(root)));

    EXPECT_EQ(hostile.markersWritten(), QStringList {});
    EXPECT_EQ(loadAll(root).totalCount(), 0);
}

// core.worktree makes git act on another folder than the one holding .git. The service has to find
// no root here, and a destructive action has to fail without reaching that folder.
TEST(HostileRepository, AWorkTreeConfiguredElsewhereIsRefused)
{
    GitTestRepository repo;
    const QString elsewhere = test::makeTempDir(QStringLiteral("elsewhere"));
    QFile config(repo.path(QStringLiteral(".git/config")));
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write("[core]\n\tworktree = " + elsewhere.toUtf8() + "\n");
    // Closing flushes the setting to disk; until then the git processes started below might not
    // see it.
    config.close();

    EXPECT_FALSE(GitDiffService::findGitRoot(repo.root()));
    EXPECT_FALSE(waitForResult(GitDiffService::discardAllChanges(repo.root())));
    // README.md is tracked but absent there, so a discard that followed the setting would have
    // restored it in this folder. Staying empty shows that nothing was checked out.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// Compares the local configuration before and after a load and a count, with an untracked
// .mcp.json present that must not end up in the repository's private ignore list.
TEST(HostileRepository, TheRepositoryConfigurationIsNeverWritten)
{
    GitTestRepository repo;
    const QString gitFolder = repo.path(QStringLiteral(".git"));
    const QString before = repo.git({ "config", "--list", "--local" });
    repo.write(QStringLiteral(".mcp.json"), "{}");
    loadAll(repo.root());
    waitForResult(GitDiffService::changedFilesCount(repo.root()));

    EXPECT_FALSE(QFile::exists(gitFolder + QStringLiteral("/info/exclude.lock")));
    QFile exclude(gitFolder + QStringLiteral("/info/exclude"));
    // The exclude file comes from git's template and may not exist. A missing file can't contain
    // the entry, so failing to open it is no test failure.
    if (exclude.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(exclude.readAll().contains(".mcp.json"));
    }
    EXPECT_EQ(repo.git({ "config", "--list", "--local" }), before);
}

// Runs one action on a file whose name git would read as a pathspec pattern, and checks that its
// neighbours keep their state. Expectations come from the lists loaded before the action. For "*"
// with "stage", unstaged goes from *, a.txt, b.txt to a.txt, b.txt, and staged becomes just *.
TEST(HostileRepository, FileNamesAreNeverPatterns)
{
    struct Case {
        const char* name;
        const char* action;
    };
    const Case cases[] = {
        { "*", "remove" },     { "*", "stage" },     { ":(glob)**", "discard" }, { ":(glob)**", "stage" },
        { "[a-z]*", "stage" }, { "?", "remove" },    { ":!x", "unstage" },
    };
    for (const Case& testCase : cases) {
        const QString name = QString::fromUtf8(testCase.name);
        const QString action = QString::fromUtf8(testCase.action);
        // Names the case in failure messages, since the checks in the loop are shared by seven
        // cases.
        SCOPED_TRACE((name + QLatin1Char(' ') + action).toStdString());
        GitTestRepository repo;
        repo.write(QStringLiteral("a.txt"), "a\n");
        repo.write(QStringLiteral("b.txt"), "b\n");
        // Committed along with its neighbours. commitAll() passes git no path, so the special name
        // isn't interpreted at this point.
        repo.write(name, "pattern\n");
        repo.commitAll(QStringLiteral("files"));
        const QString root = repo.root();
        repo.write(QStringLiteral("a.txt"), "a changed\n");
        repo.write(QStringLiteral("b.txt"), "b changed\n");
        repo.write(QStringLiteral("new.txt"), "new\n");
        if (action == QLatin1String("remove")) {
            // Removing needs an untracked file: --cached drops the name from the index but keeps
            // the file on disk. The :(literal) prefix keeps the test's own command from matching
            // a.txt and b.txt as well.
            repo.git({ "rm", "-q", "--cached", "--", ":(literal)" + name });
            repo.git({ "commit", "-q", "-m", "untrack" });
        } else if (action == QLatin1String("unstage")) {
            // The named file still has its committed content, so this stages a.txt, b.txt and
            // new.txt but not the name itself. Read as a pattern, ":!x" means everything except x,
            // and unstaging it would empty the index of exactly those three.
            repo.git({ "add", "-A" });
        }
        // Written after the add above, so in the unstage case this edit is unstaged. In the stage
        // and discard cases it is the change the action works on.
        repo.write(name, "pattern changed\n");

        const GitDiffService::GitChanges before = loadAll(root);
        QFuture<bool> done;
        if (action == QLatin1String("remove"))
            done = GitDiffService::removeUntrackedFile(name, root);
        else if (action == QLatin1String("stage"))
            done = GitDiffService::stageFile(name, root);
        else if (action == QLatin1String("unstage"))
            done = GitDiffService::unstageFile(name, root);
        else
            done = GitDiffService::discardFile(name, root);
        EXPECT_TRUE(waitForResult(done));

        const GitDiffService::GitChanges after = loadAll(root);
        QStringList expectedStaged = paths(before.staged);
        QStringList expectedUnstaged = paths(before.unstaged);
        QStringList expectedUntracked = paths(before.untracked);
        if (action == QLatin1String("remove")) {
            // removeAll() compares whole strings, so a name like "*" takes out just its own entry.
            expectedUntracked.removeAll(name);
            EXPECT_FALSE(QFile::exists(repo.path(name)));
        } else if (action == QLatin1String("stage")) {
            expectedUnstaged.removeAll(name);
            expectedStaged << name;
            // The service is expected to list paths in git's byte order, which for these ASCII
            // names equals QString's sort order.
            expectedStaged.sort();
        } else if (action == QLatin1String("unstage")) {
            expectedStaged.removeAll(name);
            // In the ":!x" case the name is already listed, because its one edit came after the
            // add; appending it again would expect a duplicate.
            if (!expectedUnstaged.contains(name))
                expectedUnstaged << name;
            expectedUnstaged.sort();
        } else {
            // A discarded file leaves the unstaged list and joins no other. a.txt and b.txt have
            // to stay there, their edits kept.
            expectedUnstaged.removeAll(name);
        }
        EXPECT_EQ(paths(after.staged), expectedStaged);
        EXPECT_EQ(paths(after.unstaged), expectedUnstaged);
        EXPECT_EQ(paths(after.untracked), expectedUntracked);
        // Checked on disk for each case: a removal or discard that expanded the name could delete
        // this neighbour.
        EXPECT_TRUE(QFile::exists(repo.path(QStringLiteral("new.txt"))));
    }
}

// File names on Linux are bytes and need not be valid UTF-8. The names listed by the service have
// to lead back to the same files through reading, staging, unstaging, discarding and removing.
TEST(HostileRepository, NamesThatAreNotUtf8AreListedAndHandledByTheirBytes)
{
    GitTestRepository repo;
    repo.write(QStringLiteral("tracked.txt"), "t\n");
    // A hex escape in C++ runs on for as long as hex digits follow. These names work because '.',
    // 's' or another backslash comes next; a letter from a to f there would be swallowed.
    const QByteArray latin1 = "caf\xe9.txt";
    const QByteArray stray = "stray\xff\xfe.txt";
    const QByteArray changed = "r\xe9sum\xe9.md";
    // Uses the system calls directly, because a QString path can't be relied on to carry bytes
    // such as 0xE9 unchanged to the file system. It needs a file system that accepts arbitrary
    // bytes in names.
    const auto writeRaw = [&](const QByteArray& name, const QByteArray& content) {
        const QByteArray file = QFile::encodeName(repo.root()) + '/' + name;
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    writeRaw(changed, "first\n");
    // Commits tracked.txt and the r\xe9sum\xe9.md name. The other two raw names are created later,
    // so they are untracked.
    repo.commitAll(QStringLiteral("with a latin-1 name"));
    writeRaw(changed, "second\n");
    writeRaw(latin1, "new\n");
    writeRaw(stray, "stray\n");
    repo.write(QStringLiteral("tracked.txt"), "t changed\n");
    const QString root = repo.root();

    const GitDiffService::GitChanges changes = loadAll(root);
    // The decoded form is the key for the service: the same strings are expected in the lists and
    // passed back to the actions.
    const QString changedName = decodeGitText(changed);
    const QString latin1Name = decodeGitText(latin1);
    const QString strayName = decodeGitText(stray);
    EXPECT_EQ(paths(changes.unstaged), (QStringList { changedName, "tracked.txt" }));
    EXPECT_EQ(paths(changes.untracked), (QStringList { latin1Name, strayName }));
    // Two edited tracked files plus two untracked ones.
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(root)), 4);
    // For display, a byte that isn't valid UTF-8 becomes visible text: 0xE9 turns into the four
    // characters \xE9. The actions are given the decoded name, not this form.
    EXPECT_EQ(displayGitText(latin1Name), "caf\\xE9.txt");
    EXPECT_EQ(displayGitText(changes.unstaged[0].path), "r\\xE9sum\\xE9.md");

    EXPECT_EQ(waitForResult(GitDiffService::getOriginalContent(changedName, root)), "first\n");
    EXPECT_EQ(waitForResult(GitDiffService::getCurrentContent(changedName, root)), "second\n");
    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(latin1Name, root)));
    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(changedName, root)));
    // One newly added file and one modified file, in byte order: "caf" sorts before "r".
    EXPECT_EQ(paths(loadAll(root).staged), (QStringList { latin1Name, changedName }));
    EXPECT_TRUE(waitForResult(GitDiffService::unstageFile(changedName, root)));
    EXPECT_TRUE(waitForResult(GitDiffService::discardFile(changedName, root)));
    EXPECT_EQ(waitForResult(GitDiffService::getCurrentContent(changedName, root)), "first\n");
    EXPECT_TRUE(waitForResult(GitDiffService::removeUntrackedFile(strayName, root)));
    const GitDiffService::GitChanges after = loadAll(root);
    EXPECT_EQ(paths(after.staged), QStringList { latin1Name });
    EXPECT_EQ(paths(after.unstaged), QStringList { "tracked.txt" });
    EXPECT_TRUE(after.untracked.isEmpty());
}

// Decoding followed by encoding has to give back the same bytes, for valid and invalid UTF-8
// alike, because names that went through QString are used to address files.
TEST(HostileRepository, TextFromGitKeepsEveryByte)
{
    // The samples are ASCII, a valid two-byte letter, the same letter as one Latin-1 byte, two
    // bytes that can't occur in UTF-8, an encoded surrogate, a four-byte character that takes two
    // UTF-16 units, and two sequences cut short, at the start and after a letter.
    const QByteArray samples[] = { "plain", "caf\xc3\xa9", "caf\xe9", "\xff\xfe", "\xed\xb2\x80", "\xf0\x9f\x98\x80x",
                                   "\xc3", "a\xf0\x9f\x98" };
    for (const QByteArray& bytes : samples) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(encodeGitText(decodeGitText(bytes)), bytes);
    }
    // A plain Latin-1 decoding would pass the round trip too; this rules it out, as valid UTF-8
    // has to become the ordinary character.
    EXPECT_EQ(decodeGitText("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    // ED B2 80 would decode to U+DC80, a lone surrogate, which UTF-8 doesn't allow. All three
    // bytes therefore have to show as escapes.
    EXPECT_EQ(displayGitText(decodeGitText("\xed\xb2\x80")), "\\xED\\xB2\\x80");
}

TEST(HostileRepository, WorkingFilesAreReadOnlyWhenRegularAndInside)
{
    GitTestRepository repo;
    const QString root = repo.root();
    // Opening a FIFO for reading waits for a writer, and here there is none. A version that opened
    // first and checked the type later could hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(repo.path(QStringLiteral("pipe"))).constData(), 0600), 0);
    // The target is relative to the link's own folder and so lies inside the repository. The link
    // is still expected to be refused; README.md itself is readable, as the last check shows.
    ASSERT_TRUE(QFile::link(QStringLiteral("README.md"), repo.path(QStringLiteral("link.md"))));
    EXPECT_FALSE(GitDiffService::currentContentIn(root, QStringLiteral("pipe")));
    EXPECT_FALSE(GitDiffService::currentContentIn(root, QStringLiteral("link.md")));
    EXPECT_EQ(GitDiffService::currentContentIn(root, QStringLiteral("README.md")), "hello\n");
}

namespace {

// A superproject with one submodule whose own configuration names a clean and smudge filter,
// a textconv and an external diff, each leaving a marker; the superproject asks for the
// submodule's inline diff, its dirty state and recursion into it. The submodule's tracked file
// changes without changing its size, so any status inside it must run the clean filter.
struct HostileSubmodule {
    // The clone made by arm() keeps its git folder inside this repository, under .git/modules/sub.
    // Its configuration is therefore separate from that of both repositories here.
    GitTestRepository super;
    GitTestRepository upstream;
    QString markers = test::makeTempDir(QStringLiteral("markers"));

    QString program(const QString& role) const
    {
        const QString file = test::makeTempDir(QStringLiteral("programs")) + QLatin1Char('/') + role;
        writeExecutable(file, "#!/bin/sh\ntouch '" + markers.toUtf8() + "/" + role.toUtf8() + "'\ncat\n");
        return file;
    }

    // Without an argument this gives the submodule folder with a trailing slash, which is used as
    // a working directory.
    QString sub(const QString& relative = {}) const { return super.path(QStringLiteral("sub/") + relative); }

    // Has to run before dirty(), which edits the a.txt checked out here. Attributes travel with
    // the commit but configuration is not cloned, so the programs are added to the submodule's
    // configuration once it exists.
    void arm() const
    {
        upstream.write(QStringLiteral(".gitattributes"), "*.txt filter=mark diff=peek\n");
        upstream.write(QStringLiteral("a.txt"), "a\n");
        upstream.commitAll(QStringLiteral("inside"));
        // Git refuses to clone submodules over the file transport by default; the option lifts
        // that for this one command.
        super.git({ "-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.root(), "sub" });
        super.git({ "commit", "-q", "-m", "with a submodule" });
        super.git({ "config", "diff.submodule", "diff" });
        super.git({ "config", "status.submoduleSummary", "true" });
        super.git({ "config", "submodule.recurse", "true" });
        super.git({ "config", "submodule.sub.ignore", "none" });
        // Asks git for the location instead of building it by hand; the output ends in a newline,
        // which trimmed() removes.
        QFile config(QString::fromUtf8(
            super.git({ "rev-parse", "--path-format=absolute", "--git-path", "modules/sub/config" }).trimmed().toUtf8()));
        ASSERT_TRUE(config.open(QIODevice::Append));
        config.write(QStringLiteral("[filter \"mark\"]\n\tclean = %1\n\tsmudge = %2\n\trequired = true\n"
                                    "[diff]\n\texternal = %3\n[diff \"peek\"]\n\ttextconv = %4\n")
                         .arg(program(QStringLiteral("clean")), program(QStringLiteral("smudge")),
                              program(QStringLiteral("external-diff")), program(QStringLiteral("textconv")))
                         .toUtf8());
    }

    // The submodule's file edited in place, older than the index says.
    void dirty() const
    {
        // "a\n" and "z\n" are both two bytes long, so the size gives no hint of the edit.
        QFile file(sub(QStringLiteral("a.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("z\n");
        file.close();
        // Setting a time needs an open file. Doing it after the first close matters, because
        // flushing the content later would set the modification time to now again.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(946684800), QFileDevice::FileModificationTime));
    }

    QStringList markersWritten() const { return QDir(markers).entryList(QDir::Files | QDir::Hidden); }
    // Drops what the test's own git commands may have triggered during setup, so that markers
    // found afterwards come from the service.
    void clearMarkers() const
    {
        for (const QString& marker : markersWritten())
            QFile::remove(markers + QLatin1Char('/') + marker);
    }
};

} // namespace

// Works in two rounds, first with a submodule that is merely dirty inside, then with one that has
// a new commit. Markers are cleared once each round is set up and checked at its end.
TEST(HostileRepository, NothingASubmoduleNamesRunsAndItShowsAsOneEntry)
{
    HostileSubmodule hostile;
    ASSERT_NO_FATAL_FAILURE(hostile.arm());
    const GitTestRepository& super = hostile.super;
    const QString root = super.root();
    super.write(QStringLiteral("README.md"), "changed\n");
    ASSERT_NO_FATAL_FAILURE(hostile.dirty());
    hostile.clearMarkers();

    // Only dirty inside: the superproject's own records have not changed for it.
    EXPECT_TRUE(GitDiffService::isGitRepository(root));
    // README.md alone counts. The submodule still has the commit checked out that the superproject
    // records, and edits to its files are not reported.
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(root)), 1);
    GitDiffService::GitChanges changes = loadAll(root);
    EXPECT_EQ(paths(changes.unstaged), QStringList { "README.md" });
    EXPECT_EQ(paths(waitForResult(GitDiffService::loadUnstagedChanges(root))), QStringList { "README.md" });
    EXPECT_TRUE(waitForResult(GitDiffService::stageAll(root)));
    EXPECT_TRUE(waitForResult(GitDiffService::commit(QStringLiteral("readme"), root)));
    // The README commit emptied the index, and the dirty submodule adds nothing to it, so there is
    // nothing to commit.
    EXPECT_FALSE(waitForResult(GitDiffService::commit(QStringLiteral("nothing staged"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::discardAllChanges(root)));
    EXPECT_EQ(hostile.markersWritten(), QStringList {});

    // A new commit inside: one changed entry, staged and committed as the commit it names.
    GitTestRepository::runIn(hostile.sub(), { "-c", "filter.mark.clean=cat", "-c", "filter.mark.smudge=cat", "-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit",
                                              "-q", "-a", "-m", "moved" });
    const QString moved = GitTestRepository::runIn(hostile.sub(), { "rev-parse", "HEAD" }).trimmed();
    ASSERT_NO_FATAL_FAILURE(hostile.dirty());
    hostile.clearMarkers();
    changes = loadAll(root);
    EXPECT_TRUE(changes.staged.isEmpty());
    ASSERT_EQ(paths(changes.unstaged), QStringList { "sub" });
    // The change is expected as a single hunk, the recorded commit id replaced by another, and not
    // as the inline file diff that diff.submodule asks for.
    EXPECT_EQ(changes.unstaged[0].hunks.size(), 1);
    EXPECT_EQ(waitForResult(GitDiffService::changedFilesCount(root)), 1);
    // Reports success yet leaves the submodule on its new commit: the stageAll() that follows
    // still finds "sub" to stage.
    EXPECT_TRUE(waitForResult(GitDiffService::discardFile(QStringLiteral("sub"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::stageAll(root)));
    EXPECT_EQ(paths(loadAll(root).staged), QStringList { "sub" });
    EXPECT_TRUE(waitForResult(GitDiffService::unstageAll(root)));
    EXPECT_TRUE(waitForResult(GitDiffService::stageFile(QStringLiteral("sub"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::unstageFile(QStringLiteral("sub"), root)));
    EXPECT_TRUE(waitForResult(GitDiffService::stageAll(root)));
    EXPECT_TRUE(waitForResult(GitDiffService::commit(QStringLiteral("submodule moved"), root)));
    EXPECT_EQ(hostile.markersWritten(), QStringList {});
    // ls-tree prints "<mode> commit <id>", a tab and "sub". The third space-separated part onwards
    // is "<id>", tab, "sub", and cutting at the tab leaves the id to compare.
    EXPECT_EQ(super.git({ "ls-tree", "HEAD", "sub" }).section(QLatin1Char(' '), 2).section(QLatin1Char('\t'), 0, 0), moved);
    EXPECT_EQ(loadAll(root).totalCount(), 0);
}

// Three ways for a folder to lead git into another repository: a .git file, a commondir file and a
// borrowed submodule folder. In each, finding the root and staging have to fail, with the other
// repository's state compared afterwards.
TEST(HostileRepository, AGitFolderOutsideTheProjectIsRefused)
{
    GitTestRepository other;
    other.write(QStringLiteral("other.txt"), "theirs\n");
    other.commitAll(QStringLiteral("theirs"));
    const QString before = other.git({ "rev-parse", "HEAD" });
    // Following the link, a stageAll() from the project would add mine.txt to this index and drop
    // other.txt; the list of tracked files would show both.
    const QString tracked = other.git({ "ls-files" });
    const QString project = test::makeTempDir(QStringLiteral("project"));
    const auto writeFile = [](const QString& file, const QByteArray& content) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    };
    writeFile(project + QStringLiteral("/.git"), "gitdir: " + other.path(QStringLiteral(".git")).toUtf8() + "\n");
    writeFile(project + QStringLiteral("/mine.txt"), "mine\n");

    EXPECT_FALSE(GitDiffService::findGitRoot(project));
    const auto load = waitForResult(GitDiffService::loadAllChanges(project));
    ASSERT_FALSE(load.ok());
    // The refusal has to differ from the answer for a plain folder without git, and its message
    // has to name the folder that was pointed to.
    EXPECT_FALSE(load.error().isNotRepository);
    EXPECT_TRUE(load.error().output.contains(other.path(QStringLiteral(".git")))) << load.error().output.toStdString();
    EXPECT_FALSE(waitForResult(GitDiffService::stageAll(project)));
    EXPECT_FALSE(waitForResult(GitDiffService::commit(QStringLiteral("into theirs"), project)));
    EXPECT_EQ(other.git({ "rev-parse", "HEAD" }), before);
    EXPECT_EQ(other.git({ "ls-files" }), tracked);

    // A common folder named from inside a real .git folder is the same escape.
    GitTestRepository inside;
    // Git takes refs, objects and configuration from the folder that commondir names, even though
    // .git itself is a real folder here.
    writeFile(inside.path(QStringLiteral(".git/commondir")), other.path(QStringLiteral(".git")).toUtf8() + "\n");
    EXPECT_FALSE(GitDiffService::findGitRoot(inside.root()));
    EXPECT_FALSE(waitForResult(GitDiffService::stageAll(inside.root())));
    EXPECT_EQ(other.git({ "ls-files" }), tracked);

    // So is the git folder of another project's submodule: it names that submodule's work tree.
    GitTestRepository upstream;
    // Adds .gitmodules and sub to the other repository's index, so it has to come after the
    // comparisons with the earlier list of tracked files.
    other.git({ "-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.root(), "sub" });
    const QString borrower = test::makeTempDir(QStringLiteral("borrower"));
    writeFile(borrower + QStringLiteral("/.git"), "gitdir: " + other.path(QStringLiteral(".git/modules/sub")).toUtf8() + "\n");
    writeFile(borrower + QStringLiteral("/mine.txt"), "mine\n");
    EXPECT_FALSE(GitDiffService::findGitRoot(borrower));
    EXPECT_FALSE(waitForResult(GitDiffService::stageAll(borrower)));
    EXPECT_EQ(GitTestRepository::runIn(other.path(QStringLiteral("sub")), { "status", "--porcelain" }), "");
}

// The counterpart to the refusals: a linked worktree and a submodule also have a .git file leading
// outside their own folder, yet both have to be accepted with their own root and changes.
TEST(HostileRepository, ALinkedWorktreeAndASubmoduleOfTheUsersOwnRepositoryAreUsed)
{
    GitTestRepository main;
    const QString worktree = test::makeTempDir(QStringLiteral("worktrees")) + QStringLiteral("/linked");
    // Git creates the "linked" folder itself. It needs a branch of its own because "main" is
    // already checked out in the first work tree.
    main.git({ "worktree", "add", "-q", "-b", "side", worktree });
    QFile file(worktree + QStringLiteral("/README.md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("in the worktree\n");
    file.close();
    EXPECT_EQ(GitDiffService::findGitRoot(worktree), QFileInfo(worktree).canonicalFilePath());
    EXPECT_EQ(paths(loadAll(worktree).unstaged), QStringList { "README.md" });
    EXPECT_EQ(waitForResult(GitDiffService::currentBranch(worktree)), "side");

    GitTestRepository upstream;
    main.git({ "-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream.root(), "sub" });
    const QString sub = main.path(QStringLiteral("sub"));
    QFile inside(sub + QStringLiteral("/README.md"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly | QIODevice::Truncate));
    inside.write("in the submodule\n");
    inside.close();
    EXPECT_EQ(GitDiffService::findGitRoot(sub), sub);
    EXPECT_EQ(paths(loadAll(sub).unstaged), QStringList { "README.md" });
}

TEST(HostileRepository, AGitCommandThatHangsOnAFifoIsStoppedAndReported)
{
    // Short enough to keep the test quick, far above what these commands need on a tiny repository.
    const auto deadline = gitCommandDeadline();
    // The deadline is shared by later tests too. The guard below restores it on every way out,
    // including an early return from a failed ASSERT.
    setGitCommandDeadline(std::chrono::seconds(2));
    struct Restore {
        std::chrono::milliseconds deadline;
        ~Restore() { setGitCommandDeadline(deadline); }
    } restore { deadline };

    // Where git opens the FIFO: the ignore list (untracked files), the attributes (every
    // diff), and an included configuration file (every command, the root's lookup first).
    const char* fifos[] = { ".git/info/exclude", ".gitattributes", ".git/hanging.conf" };
    // Opening a FIFO that nobody writes to blocks, so each round ends through the deadline. The
    // FIFO is made after the test's own git commands, which would otherwise hang as well.
    for (const char* fifo : fifos) {
        SCOPED_TRACE(fifo);
        GitTestRepository repo;
        repo.write(QStringLiteral("README.md"), "changed\n");
        const QString relative = QString::fromLatin1(fifo);
        QDir().mkpath(QFileInfo(repo.path(relative)).absolutePath());
        // Git's template may already have put an exclude file there, and mkfifo() fails on an
        // existing path. When there is none, the failed removal doesn't matter.
        QFile::remove(repo.path(relative));
        ASSERT_EQ(::mkfifo(QFile::encodeName(repo.path(relative)).constData(), 0600), 0);
        if (relative.endsWith(QLatin1String(".conf"))) {
            QFile config(repo.path(QStringLiteral(".git/config")));
            ASSERT_TRUE(config.open(QIODevice::Append));
            // Git resolves a relative include against the folder of the including file, so this
            // names .git/hanging.conf. Leaving the block closes the file and flushes the line
            // before the service runs.
            config.write("[include]\n\tpath = hanging.conf\n");
        }

        const auto load = waitForResult(GitDiffService::loadAllChanges(repo.root()));
        ASSERT_FALSE(load.ok());
        EXPECT_TRUE(load.error().isTimedOut);
        // A root lookup that ran out of time says nothing about the folder, so it must not be
        // taken for "not a repository".
        EXPECT_FALSE(load.error().isNotRepository);
        EXPECT_TRUE(load.error().output.contains(QLatin1String("did not finish"))) << load.error().output.toStdString();
        if (relative.endsWith(QLatin1String(".conf"))) {
            // With the included file even the root lookup hangs, so an action has to come back as
            // failed too, not just a load.
            EXPECT_FALSE(waitForResult(GitDiffService::stageAll(repo.root())));
        }
    }
}
