// The changes viewer on a large change: a repository with 2,000 changed files and one
// 20,000-line file changed throughout. Measures listing every change (git and parsing), parsing
// the diffs alone, and showing the big file in the web diff editor (from the pane's creation
// until the page has drawn the two sides with their differences marked), the first time with
// a cold web engine. Run with QT_QPA_PLATFORM=offscreen.

#include "git/git_diff_service.h"
#include "git/git_runner.h"
#include "git/views/git_diff_detail_view.h"
#include "git/views/monaco_diff_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zelvio;

namespace {

// Blocks until the command has exited, however long it takes (-1 sets no time limit), because each
// git step in main() builds on the one before it.
void git(const QString& root, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(root);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(-1);
}

// Creates the parent folders first, since opening a QFile does not. Truncating lets the second
// pass in main() replace the committed text, and the file is closed on return, before git next
// reads the folder.
void write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

QByteArray bigFile(bool changed)
{
    QByteArray text;
    for (int line = 0; line < 20000; ++line)
        text += (changed && line % 10 == 0 ? "changed line " : "line ") + QByteArray::number(line) + " of the big file\n";
    return text;
}

// Sorts its own copy, so the caller's order of runs survives. Needs at least one value; seven runs
// give index 3, three runs index 1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps the event loop turning while it waits, since the page's signals are delivered through it.
// The condition is asked once more at the end, so a change made in the last pass still counts.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    const QString root = folder.path();
    git(root, { "init", "-q", "-b", "main" });
    git(root, { "config", "user.name", "Bench" });
    git(root, { "config", "user.email", "bench@example.invalid" });
    // Spreads the files over 40 folders: file 85 goes to module5.
    for (int i = 0; i < 2000; ++i)
        write(QStringLiteral("%1/src/module%2/file%3.cpp").arg(root).arg(i % 40).arg(i), "int value = 0;\nint other = 1;\n");
    write(root + QStringLiteral("/big.txt"), bigFile(false));
    git(root, { "add", "-A" });
    git(root, { "commit", "-q", "-m", "base" });
    // Rewritten after the commit and never staged, so a plain `git diff` finds one changed line in
    // each small file.
    for (int i = 0; i < 2000; ++i)
        write(QStringLiteral("%1/src/module%2/file%3.cpp").arg(root).arg(i % 40).arg(i), "int value = 42;\nint other = 1;\n");
    write(root + QStringLiteral("/big.txt"), bigFile(true));

    std::vector<double> listing;
    qsizetype listed = 0;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto changes = GitDiffService::loadAllChanges(root).result();
        listing.push_back(double(timer.nsecsElapsed()) / 1e6);
        listed = changes ? changes.value().totalCount() : -1;
    }

    // Fetched once, outside the timed runs. The flags keep a user's git settings for external diff
    // tools, text conversion and colour out of the text to be parsed.
    const QString diffText = executeGitSync({ "diff", "--no-ext-diff", "--no-textconv", "--no-color" }, root).value();
    std::vector<double> parsing;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<DiffFile> files = GitDiffService::parseDiffOutput(diffText);
        parsing.push_back(double(timer.nsecsElapsed()) / 1e6);
        // 2,000 small files plus big.txt.
        if (files.size() != 2001)
            std::fprintf(stderr, "parsed %lld files, expected 2001\n", static_cast<long long>(files.size()));
    }

    std::vector<double> shown;
    for (int run = 0; run < 4; ++run) {
        DiffFile file;
        file.path = QStringLiteral("big.txt");
        QElapsedTimer timer;
        // Started before the pane exists, so building it is part of the figure.
        timer.start();
        GitDiffDetailView pane(file, root, {});
        bool drawn = false;
        // The editor is asked for only once the pane reports it has loaded; its own signal then
        // ends the wait.
        QObject::connect(&pane, &GitDiffDetailView::loaded, &pane, [&] {
            QObject::connect(pane.editor(), &MonacoDiffView::diffDrawn, &pane, [&] { drawn = true; });
        });
        pane.resize(1200, 800);
        pane.show();
        const bool ready = waitUntil([&] { return drawn; }, 60000);
        // -1 marks a run that had not drawn within 60 seconds.
        shown.push_back(ready ? double(timer.nsecsElapsed()) / 1e6 : -1);
    }

    std::printf("changes viewer, 2,000 changed files + one 20,000-line file (%lld entries listed)\n",
                static_cast<long long>(listed));
    std::printf("  list all changes (git + parse), median of 7:  %8.1f ms   (target < 500 ms)\n", median(listing));
    std::printf("  parse all diffs (%lld KB), median of 7:      %8.1f ms   (target < 200 ms)\n",
                static_cast<long long>(diffText.size() / 1024), median(parsing));
    std::printf("  big file's diff drawn in the editor, cold engine:  %8.1f ms   (target < 1500 ms)\n", shown[0]);
    // Leaves out the first, cold run and takes the median of the other three.
    std::printf("  big file's diff drawn in the editor, warm, median: %8.1f ms\n",
                median(std::vector<double>(shown.begin() + 1, shown.end())));
    return 0;
}
