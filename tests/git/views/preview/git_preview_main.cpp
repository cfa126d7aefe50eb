// Draws the changes panel in the dark theme over a small real repository with staged, changed
// and untracked files, the first staged file open in the diff editor, and saves it as
// git-dark.png into the folder given as the only argument (scripts/screenshots).

#include "git/views/git_diff_detail_view.h"
#include "git/views/git_diff_split_view.h"
#include "git/views/monaco_diff_view.h"
#include "ui/settings/desktop_theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

using namespace zelvio;

namespace {

// False covers a git that does not start, one that runs longer than 30 seconds and one that ends
// with an error code. The exit code is looked at only after the process has finished.
bool git(const QString& root, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(root);
    process.start(QStringLiteral("git"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// Creates missing parent folders and replaces existing content, so the same call serves for the
// first version of a file and for its later edit.
void write(const QString& root, const QString& relative, const QByteArray& content)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Keeps the event loop running while it waits, since loads, page messages and painting all
    // arrive through it.
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition that came true during the last round of events counts even if
    // the time is up.
    return done();
}

// The page's frame reaches the widget a little after the page drew it: the editor's half of
// the panel then holds text, not one flat colour.
bool editorShowsText(QWidget& panel)
{
    // At 1100 by 700 this is the area from x = 550 and y = 60, 550 wide and 640 high.
    const QImage image = panel.grab(QRect(panel.width() / 2, 60, panel.width() / 2, panel.height() - 60)).toImage();
    QSet<QRgb> colours;
    // Looks at every third pixel in both directions and stops after the row in which the 41st
    // colour turns up.
    for (int y = 0; y < image.height() && colours.size() <= 40; y += 3) {
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    }
    return colours.size() > 40;
}

// Tokens are coloured a little after the text appears: the picture is taken once the panel
// looked the same for half a second.
bool settles(QWidget& panel, int timeoutMs)
{
    QElapsedTimer total;
    total.start();
    QImage last = panel.grab().toImage();
    // Two clocks run side by side: total limits the whole wait, while unchanged starts again with
    // each picture that differs from the one before.
    QElapsedTimer unchanged;
    unchanged.start();
    while (total.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QImage now = panel.grab().toImage();
        if (now != last) {
            last = now;
            unchanged.restart();
        } else if (unchanged.elapsed() > 500) {
            return true;
        }
    }
    return false;
}

bool makeRepository(const QString& root)
{
    // Name, mail and signing are set in this repository only, so the commit works on a machine
    // without a git identity or with signing switched on. After a failed step the remaining git
    // commands are skipped.
    bool ok = git(root, { "init", "-q", "-b", "main" }) && git(root, { "config", "user.name", "Preview" })
        && git(root, { "config", "user.email", "preview@example.invalid" })
        && git(root, { "config", "commit.gpgsign", "false" });
    write(root, "src/server.cpp",
          "#include \"server.h\"\n\nint Server::start(int port)\n{\n    m_port = port;\n    return listen();\n}\n");
    write(root, "src/server.h", "class Server {\npublic:\n    int start(int port);\n\nprivate:\n    int m_port = 0;\n};\n");
    write(root, "README.md", "# Preview\n\nA small project.\n");
    ok = ok && git(root, { "add", "-A" }) && git(root, { "commit", "-q", "-m", "first" });
    write(root, "src/server.cpp",
          "#include \"server.h\"\n\n#include <stdexcept>\n\nint Server::start(int port)\n{\n    if (port <= 0)\n"
          "        throw std::invalid_argument(\"port\");\n    m_port = port;\n    return listen();\n}\n");
    write(root, "src/server.h",
          "class Server {\npublic:\n    int start(int port);\n    int port() const { return m_port; }\n\nprivate:\n"
          "    int m_port = 0;\n};\n");
    // Only server.cpp is staged. The edit to server.h stays outside the index, as does the README
    // edit that follows, and the last two files are never added: one staged, two changed and two
    // untracked files in all.
    ok = ok && git(root, { "add", "src/server.cpp" });
    write(root, "README.md", "# Preview\n\nA small project that listens on a port.\n");
    write(root, "docs/notes.md", "Notes\n");
    write(root, "src/client.cpp", "int main() { return 0; }\n");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // QApplication has already taken out the options it knows, so only the program name and the
    // folder should be left. Wrong usage ends with 2, a later failure with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvio_git_preview <folder>\n");
        return 2;
    }
    // Declared before the panel and so destroyed after it: the repository is removed from disk
    // only once the panel is gone.
    QTemporaryDir folder;
    const QString root = folder.path();
    if (!makeRepository(root)) {
        std::fprintf(stderr, "zelvio_git_preview: the repository could not be made\n");
        return 1;
    }
    // Set before the panel is built, so that nothing is first drawn in another scheme.
    ui::DesktopTheme::instance().applyScheme(ui::DesktopTheme::Scheme::Dark);

    GitDiffSplitView panel(root, {});
    panel.resize(1100, 700);
    panel.show();
    bool drawn = false;
    // The editor exists only after the first load has selected a file, so its signal cannot be
    // connected before this wait is over.
    const bool opened = waitUntil([&] { return panel.diffDetail() && panel.diffDetail()->editor(); }, 60000);
    if (opened)
        QObject::connect(panel.diffDetail()->editor(), &MonacoDiffView::diffDrawn, &panel, [&] { drawn = true; });
    // The stages build on one another: the page says it drew the diff, its frame reaches the
    // widget, then the colours come to rest. Each has its own time limit, and the first one that
    // fails skips the rest.
    if (!opened || !waitUntil([&] { return drawn; }, 60000) || !waitUntil([&] { return editorShowsText(panel); }, 20000)
        || !settles(panel, 20000)) {
        std::fprintf(stderr, "zelvio_git_preview: the diff was not drawn\n");
        return 1;
    }
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("git-dark.png"));
    if (!panel.grab().save(path)) {
        std::fprintf(stderr, "zelvio_git_preview: %s could not be saved\n", qPrintable(path));
        return 1;
    }
    return 0;
}
