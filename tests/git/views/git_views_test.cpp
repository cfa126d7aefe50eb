/*
 * Drives the git changes panel against real temporary repositories and checks both what the panel
 * shows and what is left on disk. A typical test writes files, loads the panel, reads the rows
 * from its model, runs an action by row number and waits for the load that follows. Loads are
 * asynchronous, so rows, selection and files may be read only after loadFinished. The questions to
 * the user are replaced by callbacks, which record what was asked and give a fixed answer. The
 * first test calls saveEditedFile directly, without a panel.
 */
#include "git/views/changes_list.h"
#include "git/views/git_diff_detail_view.h"
#include "git/views/git_diff_split_view.h"
#include "git_test_repository.h"
#include "test_printers.h"
#include "test_support.h"

#include <QFile>

#include <cstdio>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelvio;
using test::GitTestRepository;
using Kind = ChangesListModel::EntryKind;

namespace {

// Reduces the model to the kinds of its visible rows, in order. Headers are rows too, so the row
// numbers given to runAction count them: the first file below the first header is row 1.
QList<Kind> kinds(const ChangesListModel& model)
{
    QList<Kind> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.entry(row).kind;
    return result;
}

// Starts one load and waits up to 30 seconds for its end. The connection is made before the reload
// so that no signal can be missed, and it is cut before returning because the lambda refers to the
// local done.
bool loadOnce(GitDiffSplitView& panel)
{
    bool done = false;
    auto connection = QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { done = true; });
    panel.reloadChanges();
    const bool finished = test::waitFor([&] { return done; }, 30000);
    QObject::disconnect(connection);
    return finished;
}

} // namespace

TEST(SaveEditedFile, WritesOnlyInsideTheRepositoryAndNeverOverAnOutsideChangeUnasked)
{
    GitTestRepository repo;
    const QString root = repo.root();
    bool asked = false;
    // Refuses each overwrite and notes that it was called, which lets the test tell a save that
    // needed no question from one that was turned down.
    const ConfirmOverwrite refuse = [&](const QString&) { asked = true; return false; };

    // The fourth argument is the text the editor believes is on disk. It matches here, so the save
    // goes through unasked; an empty optional means success, a text is the error.
    EXPECT_EQ(saveEditedFile(root, "README.md", "mine\n", QString("hello\n"), refuse), std::nullopt);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(saveEditedFile(root, "../escape.txt", "x", std::nullopt, refuse).has_value());

    repo.write("README.md", "the agent wrote this\n");
    // The disk now holds the other writer's text instead of "mine\n", so the callback is asked,
    // and its refusal turns the save into an error that leaves the file as it was.
    EXPECT_TRUE(saveEditedFile(root, "README.md", "mine again\n", QString("mine\n"), refuse).has_value());
    EXPECT_TRUE(asked);
    QFile file(repo.path("README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the agent wrote this\n");
    file.close();
    EXPECT_EQ(saveEditedFile(root, "README.md", "mine again\n", QString("mine\n"), [](const QString&) { return true; }),
              std::nullopt);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "mine again\n");

    // A parent folder that does not exist makes the save fail.
    EXPECT_TRUE(saveEditedFile(root, "missing/folder/x.txt", "x", std::nullopt, refuse).has_value());
}

TEST(GitDiffSplitView, ListsSectionsSelectsFirstAndActsOnRows)
{
    GitTestRepository repo;
    repo.write("README.md", "changed\n");
    repo.write("src/new file.txt", "n\n");
    int reported = -1;
    GitDiffSplitView panel(repo.root(), {}, [&](int count) { reported = count; });
    panel.resize(1000, 600);
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_EQ(panel.currentBranch(), "main");
    EXPECT_EQ(panel.sidebarState(), "list");
    // Changed and untracked files share one header. The reported count of 2 below covers the files
    // only, not the header row.
    EXPECT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::changesHeader, Kind::changed, Kind::untracked }));
    EXPECT_EQ(reported, 2);
    ASSERT_TRUE(panel.selectedItem());
    EXPECT_EQ(std::get<DiffFile>(*panel.selectedItem()).path, "README.md");
    ASSERT_NE(panel.diffDetail(), nullptr);

    // This connection lasts for the rest of the test, so the later loadOnce sets done as well. The
    // flag must therefore be cleared before each action, or the wait would end at once.
    bool done = false;
    QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { done = true; });
    panel.runAction(1, ChangesListModel::Action::stage);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    EXPECT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::stagedHeader, Kind::staged, Kind::changesHeader, Kind::untracked }));
    // The selection stays the record it was, even though the row moved.
    EXPECT_EQ(std::get<DiffFile>(*panel.selectedItem()).path, "README.md");

    // Folding the section hides its file rows but keeps its header, and the reload that follows
    // must not unfold it.
    panel.model()->toggleSection(Kind::changesHeader);
    EXPECT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::stagedHeader, Kind::staged, Kind::changesHeader }));
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_FALSE(panel.model()->isChangesExpanded());

    done = false;
    // Row 0 is the staged header at this point. Once everything is unstaged that section is gone
    // and row 0 is the changes header, which is why discardAll below uses the same number.
    panel.runAction(0, ChangesListModel::Action::unstageAll);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    done = false;
    panel.setConfirmDiscardAll([](const QString&) { return true; });
    panel.runAction(0, ChangesListModel::Action::discardAll);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    EXPECT_EQ(panel.sidebarState(), "clean");
    EXPECT_EQ(reported, 0);
    // Discarding everything also deletes untracked files, not just edits to tracked ones.
    EXPECT_FALSE(QFile::exists(repo.path("src/new file.txt")));
}

TEST(GitDiffSplitView, UntrackedOnlyRepositorySelectsTheUntrackedFile)
{
    GitTestRepository repo;
    repo.write("fresh.txt", "f\n");
    GitDiffSplitView panel(repo.root(), {});
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::changesHeader, Kind::untracked }));
    ASSERT_NE(panel.untrackedDetail(), nullptr);
    // The text of an untracked file is read separately from the list, so the end of the panel's
    // load does not mean that the content is there.
    ASSERT_TRUE(test::waitFor([&] { return !panel.untrackedDetail()->isLoading(); }, 30000));
    EXPECT_EQ(panel.untrackedDetail()->content(), "f\n");
}

TEST(GitDiffSplitView, AFolderOutsideARepositoryShowsNoChangesAndABrokenOneAnError)
{
    // Starts at -1 so that the 0 expected below proves the callback ran.
    int reported = -1;
    GitDiffSplitView panel(test::makeTempDir("plain"), {}, [&](int count) { reported = count; });
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_EQ(panel.sidebarState(), "clean");
    EXPECT_FALSE(panel.currentBranch());
    EXPECT_FALSE(panel.selectedItem());
    EXPECT_EQ(reported, 0);

    GitTestRepository repo;
    repo.write("README.md", "changed\n");
    // A ruined index leaves the folder a repository that git cannot read. This has to show as an
    // error, since "clean" would tell the user that there are no changes.
    QFile index(repo.path(".git/index"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write("not an index");
    index.close();
    GitDiffSplitView broken(repo.root(), {});
    // loadFinished also comes after a failed load, otherwise this would time out.
    ASSERT_TRUE(loadOnce(broken));
    EXPECT_EQ(broken.sidebarState(), "error");
    EXPECT_FALSE(broken.errorText().isEmpty());
}

TEST(GitDiffSplitView, DeletingAnUntrackedFileAsksFirstAndCancelKeepsIt)
{
    GitTestRepository repo;
    repo.write("draft.txt", "only copy\n");
    GitDiffSplitView panel(repo.root(), {});
    QStringList asked;
    // The callback reads this variable by reference, so changing it later changes the answer
    // without setting the callback again.
    bool agree = false;
    panel.setConfirmRemoval([&](const QString& path) { asked << path; return agree; });
    ASSERT_TRUE(loadOnce(panel));
    ASSERT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::changesHeader, Kind::untracked }));

    panel.runAction(1, ChangesListModel::Action::discard);
    EXPECT_EQ(asked, QStringList { "draft.txt" });
    // Loads again before looking at the file, so the check does not depend on the state right
    // after the refused action.
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_TRUE(QFile::exists(repo.path("draft.txt")));

    agree = true;
    bool done = false;
    QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { done = true; });
    panel.runAction(1, ChangesListModel::Action::discard);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(QFile::exists(repo.path("draft.txt")));
    EXPECT_EQ(panel.sidebarState(), "clean");
}

TEST(GitDiffSplitView, DiscardingTrackedChangesAsksFirstAndCancelKeepsThem)
{
    GitTestRepository repo;
    // The length is given because the data holds a zero byte, at which a plain C string would end
    // after 4 of the 6 bytes. The edited version differs only in its last byte.
    repo.write("image.bin", QByteArray("\x89PNG\0\x01", 6));
    repo.commitAll("binary");
    repo.write("README.md", "my edit\n");
    repo.write("image.bin", QByteArray("\x89PNG\0\x02", 6));
    GitDiffSplitView panel(repo.root(), {});
    QStringList asked;
    bool agree = false;
    // The three questions write into one list under different labels, so a question sent to the
    // wrong callback shows up there as well as one out of order.
    panel.setConfirmDiscard([&](const QString& path) { asked << path; return agree; });
    panel.setConfirmDiscardAll([&](const QString&) { asked << "all"; return agree; });
    panel.setConfirmRemoval([&](const QString& path) { asked << "remove " + path; return agree; });
    ASSERT_TRUE(loadOnce(panel));
    ASSERT_EQ(kinds(*panel.model()), (QList<Kind> { Kind::changesHeader, Kind::changed, Kind::changed }));
    const auto read = [&](const char* name) {
        QFile file(repo.path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Cancel: nothing is run, every change stays.
    panel.runAction(1, ChangesListModel::Action::discard);
    panel.runAction(2, ChangesListModel::Action::discard);
    panel.runAction(0, ChangesListModel::Action::discardAll);
    EXPECT_EQ(asked, (QStringList { "README.md", "image.bin", "all" }));
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_EQ(read("README.md"), "my edit\n");
    EXPECT_EQ(read("image.bin"), QByteArray("\x89PNG\0\x02", 6));

    agree = true;
    bool done = false;
    QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { done = true; });
    panel.runAction(2, ChangesListModel::Action::discard);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    // Only the file in row 2 goes back to its committed bytes; the edit in README.md must survive
    // the discard of its neighbour.
    EXPECT_EQ(read("image.bin"), QByteArray("\x89PNG\0\x01", 6));
    EXPECT_EQ(read("README.md"), "my edit\n");
    done = false;
    panel.runAction(0, ChangesListModel::Action::discardAll);
    ASSERT_TRUE(test::waitFor([&] { return done; }, 30000));
    EXPECT_EQ(read("README.md"), "hello\n");
    // Three refused questions and two accepted ones: an earlier answer is not remembered.
    EXPECT_EQ(asked.size(), 5);
}

TEST(GitDiffSplitView, ARepositoryWhoseGitFolderIsElsewhereIsRefusedWithWhy)
{
    GitTestRepository other;
    const QString project = test::makeTempDir("project");
    QFile link(project + "/.git");
    ASSERT_TRUE(link.open(QIODevice::WriteOnly));
    // A .git file with a "gitdir:" line is git's way to point to a repository folder elsewhere.
    // The target is a working repository, so the error comes from its place and not from damage.
    link.write("gitdir: " + other.path(".git").toUtf8() + "\n");
    link.close();
    int reported = -1;
    GitDiffSplitView panel(project, {}, [&](int count) { reported = count; });
    ASSERT_TRUE(loadOnce(panel));
    EXPECT_EQ(panel.sidebarState(), "error");
    EXPECT_EQ(panel.errorTitle(), "Zelvio does not use this repository");
    EXPECT_TRUE(panel.errorText().contains(other.path(".git"))) << panel.errorText().toStdString();
    EXPECT_EQ(reported, 0);
}

TEST(GitDiffSplitView, NamesThatAreNotUtf8AreListedWithTheirBytesShown)
{
    GitTestRepository repo;
    repo.write("plain.txt", "p\n");
    // The byte E9 on its own is not valid UTF-8. The name is therefore put together as bytes and
    // opened with fopen, without passing through a QString that could change it.
    const QByteArray raw = QFile::encodeName(repo.root()) + "/caf\xe9.txt";
    FILE* file = std::fopen(raw.constData(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("x\n", file);
    std::fclose(file);
    GitDiffSplitView panel(repo.root(), {});
    ASSERT_TRUE(loadOnce(panel));
    QStringList shown;
    for (int row = 1; row < panel.model()->rowCount(); ++row)
        shown << panel.model()->index(row).data().toString();
    // The loop starts at row 1 to leave out the header. The odd byte is shown as a backslash, x
    // and two capital hex digits.
    EXPECT_EQ(shown, (QStringList { "caf\\xE9.txt", "plain.txt" }));
}
