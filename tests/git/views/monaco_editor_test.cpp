/*
 * Tests the embedded code editor from its plain helpers up to the whole changes panel with a live
 * web page. Settings, escaping, request filtering and answer decoding are checked without a page.
 * The other tests wait until the page reports itself ready, then run scripts in it and read its
 * texts back as JSON. In the other direction the page posts messages such as monacoSave, which
 * travel through the detail pane into the file on disk. Both directions are asynchronous, so each
 * step waits for its visible effect before the next one.
 */
#include "git/monaco_config.h"
#include "git/views/git_diff_detail_view.h"
#include "git/views/git_diff_split_view.h"
#include "git/views/monaco_diff_view.h"
#include "git/views/monaco_web_view.h"
#include "git_test_repository.h"
#include "test_printers.h"
#include "test_support.h"

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace zelvio;
using test::GitTestRepository;

namespace {

// Turns the asynchronous script call into a blocking one. The optional tells "no answer yet" from
// an answer that is itself an empty QVariant; after 20 seconds the test is marked as failed and an
// empty value is returned.
QVariant evaluate(MonacoWebView* view, const QString& script)
{
    std::optional<QVariant> answer;
    view->run(script, [&](const QVariant& result) { answer = result; });
    EXPECT_TRUE(test::waitFor([&] { return answer.has_value(); }, 20000)) << script.toStdString();
    return answer.value_or(QVariant());
}

// The page's currentTexts() answers with JSON in a string. The diff page fills "original" and
// "modified", the single editor fills "content".
QJsonObject pageTexts(MonacoWebView* view)
{
    return QJsonDocument::fromJson(evaluate(view, QStringLiteral("currentTexts()")).toString().toUtf8()).object();
}

// Listens before it asks for the load, and stops listening before done goes out of scope, since
// the panel goes on sending this signal for later loads.
bool loadOnce(GitDiffSplitView& panel)
{
    bool done = false;
    auto connection = QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { done = true; });
    panel.reloadChanges();
    const bool finished = test::waitFor([&] { return done; }, 30000);
    QObject::disconnect(connection);
    return finished;
}

// The diff pane's editor once its page shows the file.
MonacoDiffView* readyEditor(GitDiffDetailView* pane)
{
    // The order of the conditions matters: the pane may have no editor yet, so the pointer is
    // tested before isReady is called. After a timeout the result can still be null, which callers
    // have to check.
    EXPECT_TRUE(test::waitFor([&] { return !pane->isLoading() && pane->editor() && pane->editor()->isReady(); }, 60000));
    return pane->editor();
}

// A hidden label gives the same empty text as a missing one, so comparing with "" checks that
// nothing is shown. Visibility is asked relative to root, which works even if root itself is not
// on screen.
QString labelText(const QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

} // namespace

TEST(MonacoConfig, LanguagesOptionsAndEscaping)
{
    // Extensions match regardless of case, as Main.SWIFT shows. A name without an extension is
    // plain text, so "Dockerfile" and "app.dockerfile" give different answers.
    const std::pair<const char*, const char*> languages[] = {
        { "Sources/Main.SWIFT", "swift" }, { "index.tsx", "typescript" }, { "styles.sass", "scss" },
        { "Info.plist", "xml" }, { "a.h", "c" }, { "a.hpp", "cpp" }, { "build.kts", "kotlin" },
        { "Dockerfile", "plaintext" }, { "app.dockerfile", "dockerfile" }, { "Makefile", "plaintext" },
        { "notes.txt", "plaintext" },
    };
    for (const auto& [path, language] : languages)
        EXPECT_EQ(MonacoConfig::languageForFile(path), language) << path;

    MonacoConfig config { "swift", "vs-dark", true, false, false, 13 };
    // Compared as text, so the order of the keys and the indent of four spaces are part of what is
    // checked.
    EXPECT_EQ(config.jsonString(), "{\n    \"language\": \"swift\",\n    \"theme\": \"vs-dark\",\n    \"lineNumbers\": true,\n"
                                   "    \"minimap\": false,\n    \"readOnly\": false,\n    \"fontSize\": 13\n}");
    // Backslash, backtick and each dollar sign get a backslash, even a dollar without a brace as
    // in c$d. Quotes and line breaks have no special meaning in a template literal and stay.
    EXPECT_EQ(escapeForTemplateLiteral("a\\b`c$d${e}'\"\n"), "a\\\\b\\`c\\$d\\${e}'\"\n");
}

TEST(DiffNavigator, AnswersMinusOneWithoutAPageOrAUsefulAnswer)
{
    DiffNavigator navigator;
    std::optional<DiffNavigator::Position> position;
    // With no page attached the callback runs inside the call itself, which is why the result is
    // compared without a wait.
    navigator.next([&](DiffNavigator::Position p) { position = p; });
    EXPECT_EQ(position, (DiffNavigator::Position { -1, 0 }));
    EXPECT_EQ(DiffNavigator::decode(QStringLiteral("{\"index\": 2, \"total\": 5}")), (DiffNavigator::Position { 2, 5 }));
    // One answer lacks its total, one is a number instead of text and one is not JSON; each
    // decodes to the same "no position" value.
    for (const QVariant& bad : { QVariant(QStringLiteral("{\"index\": 2}")), QVariant(7), QVariant(QStringLiteral("nope")) })
        EXPECT_EQ(DiffNavigator::decode(bad), (DiffNavigator::Position { -1, 0 }));
}

TEST(MonacoDiffView, TheBundledEditorShowsBothTextsExactlyAndSavesThroughTheDetailPane)
{
    ASSERT_FALSE(MonacoWebView::editorFolder().isEmpty()) << "the editor pages were not built";
    GitTestRepository repo;
    // The backticks, dollar signs and backslashes are chosen because a JavaScript template literal
    // would interpret them. If one were left unescaped, the page would show a text other than the
    // file's.
    repo.write("script.sh", "echo `date` $HOME \\n\nline two\n");
    repo.commitAll();
    repo.write("script.sh", "echo `date` ${USER} \\t\nline two\nline three\n");

    DiffFile file;
    file.path = "script.sh";
    bool changed = false;
    GitDiffDetailView pane(file, repo.root(), [&] { changed = true; });
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(test::waitFor([&] { return !pane.isLoading(); }, 30000));
    ASSERT_NE(pane.editor(), nullptr);
    ASSERT_TRUE(test::waitFor([&] { return pane.editor()->isReady(); }, 60000)) << "the editor page never became ready";

    const QJsonObject shown = pageTexts(pane.editor()->webView());
    // The left side is the committed text, the right side the file in the working folder.
    EXPECT_EQ(shown.value("original").toString(), "echo `date` $HOME \\n\nline two\n");
    EXPECT_EQ(shown.value("modified").toString(), "echo `date` ${USER} \\t\nline two\nline three\n");

    pane.showNextChange();
    ASSERT_TRUE(test::waitFor([&] { return !pane.positionText().isEmpty(); }, 20000));
    EXPECT_TRUE(pane.positionText().startsWith("1/"));

    // The page's save message goes through the pane into the file.
    pane.editor()->webView()->run(QStringLiteral("zelvioPost('monacoSave', 'saved from the editor\\n')"));
    // The callback given to the pane reports the change, so waiting for it keeps the test from
    // reading the file too early.
    ASSERT_TRUE(test::waitFor([&] { return changed; }, 20000));
    QFile saved(repo.path("script.sh"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "saved from the editor\n");
}

TEST(MonacoWebView, OnlyTheBundledEditorAndQtsChannelMayBeLoaded)
{
    const QString folder = QStringLiteral("/opt/zelvio/share/zelvio/editor");
    // Two cases show why a plain prefix test is not enough: the path with ".." starts with the
    // folder but leads out of it, and "editor-evil" merely begins with the same letters. Addresses
    // on the network are refused, the local machine included.
    const std::pair<const char*, bool> cases[] = {
        { "file:///opt/zelvio/share/zelvio/editor/monaco-diff.html", true },
        { "file:///opt/zelvio/share/zelvio/editor/vs/loader.js", true },
        { "qrc:///qtwebchannel/qwebchannel.js", true },
        { "data:text/plain,x", true },
        { "file:///opt/zelvio/share/zelvio/editor/../../../../etc/passwd", false },
        { "file:///opt/zelvio/share/zelvio/editor-evil/x.js", false },
        { "file:///home/user/.ssh/id_rsa", false },
        { "https://cdn.example.invalid/monaco.js", false },
        { "http://127.0.0.1:9847/mcp-action", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(MonacoWebView::isRequestAllowed(QUrl(QString::fromUtf8(url)), folder), allowed) << url;
}

TEST(MonacoWebView, TheEditorStartsWhereNoSandboxCanRunWithoutAnythingSetBeforehand)
{
    // As root Chromium cannot start its sandbox and used to end the whole process here.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Built only after the variable is removed, so a value inherited from the environment is not
    // in effect when the view is made.
    MonacoEditorView view(QStringLiteral("text\n"), MonacoConfig {}, {});
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return view.isReady(); }, 60000));
    EXPECT_EQ(pageTexts(view.webView()).value("content").toString(), "text\n");
    EXPECT_TRUE(view.webView()->failureText().isEmpty());
}

TEST(MonacoWebView, AnEditorProcessThatDiesLeavesTheWindowWithAMessage)
{
    MonacoEditorView view(QStringLiteral("text\n"), MonacoConfig {}, {});
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return view.isReady(); }, 60000));
    const qint64 renderer = view.webView()->page()->renderProcessPid();
    // This guard matters for the kill below: kill with 0 signals the caller's whole process group,
    // which would end the test program, and -1 reaches every process it may signal.
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    // The loss of the process is noticed through the event loop some time later, so the message
    // cannot be expected straight away.
    ASSERT_TRUE(test::waitFor([&] { return !view.webView()->failureText().isEmpty(); }, 30000));
    EXPECT_EQ(view.webView()->failureText(), "The code editor stopped. Select the file again to reopen it.");
}

TEST(GitDiffSplitView, UnsavedEditsAreKeptUntilTheUserLetsThemGo)
{
    GitTestRepository repo;
    repo.write("a.txt", "a1\na2\n");
    repo.write("b.txt", "b1\n");
    repo.commitAll();
    repo.write("a.txt", "a1\na2 changed\n");
    repo.write("b.txt", "b1 changed\n");
    repo.write("c.txt", "new\n");

    GitDiffSplitView panel(repo.root(), {});
    QStringList askedToLeave;
    bool leave = false;
    panel.setConfirmLeavingEdits([&](const QString& path) { askedToLeave << path; return leave; });
    panel.resize(1100, 700);
    panel.show();
    // No load is requested here: the panel starts its first one by itself. The first file, a.txt,
    // is then selected and gets the diff pane.
    ASSERT_TRUE(test::waitFor([&] { return panel.diffDetail() != nullptr; }, 30000));
    GitDiffDetailView* pane = panel.diffDetail();
    pane->setConfirmOverwrite([](const QString&) { return false; });
    MonacoDiffView* editor = readyEditor(pane);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(pane->file().path, "a.txt");
    EXPECT_EQ(labelText(pane, "unsavedMarker"), "");
    EXPECT_EQ(labelText(pane, "additionsLabel"), "+1");

    // The sides sit next to each other, without an empty column between them.
    const QVariant gap = evaluate(editor->webView(),
                                  "diffEditor.getModifiedEditor().getDomNode().getBoundingClientRect().left"
                                  " - diffEditor.getOriginalEditor().getDomNode().getBoundingClientRect().right");
    EXPECT_LE(gap.toDouble(), 2.0) << gap.toString().toStdString();

    // Typed as a user types.
    evaluate(editor->webView(), "diffEditor.getModifiedEditor().setPosition({lineNumber: 1, column: 1});"
                                "diffEditor.getModifiedEditor().trigger('keyboard', 'type', { text: 'typed ' }); true");
    // The page reports the edit back by message, so the pane learns of it a moment after the
    // script has returned.
    ASSERT_TRUE(test::waitFor([&] { return pane->hasUnsavedEdits(); }, 20000));
    EXPECT_FALSE(labelText(pane, "unsavedMarker").isEmpty());

    // Down to the next file: asked, and Cancel stays with the edit.
    panel.list()->setFocus();
    QTest::keyClick(panel.list(), Qt::Key_Down);
    // One key press gives one question, naming the file being left. After the refusal the list's
    // current row must also be a.txt again, or list and pane would show different files.
    EXPECT_EQ(askedToLeave, QStringList { "a.txt" });
    EXPECT_EQ(pane->file().path, "a.txt");
    EXPECT_EQ(panel.list()->currentIndex().data().toString(), "a.txt");

    // The agent writes the file meanwhile; the save is refused, and loads keep the edit.
    repo.write("a.txt", "a1\nwritten by the agent\n");
    evaluate(editor->webView(), "zelvioPost('monacoSave', diffEditor.getModifiedEditor().getValue()); true");
    // The file no longer holds the text the editor loaded, so the save asks, the callback set
    // above refuses, and the pane shows an error.
    ASSERT_TRUE(test::waitFor([&] { return !pane->errorText().isEmpty(); }, 20000));
    bool staged = false;
    QObject::connect(&panel, &GitDiffSplitView::loadFinished, [&] { staged = true; });
    // Untracked files come last, so the last row is c.txt. Staging it triggers a load while a.txt
    // has unsaved text, and the loadOnce below adds a plain one.
    panel.runAction(panel.model()->rowCount() - 1, ChangesListModel::Action::stage);   // c.txt
    ASSERT_TRUE(test::waitFor([&] { return staged; }, 30000));
    ASSERT_TRUE(loadOnce(panel));
    // Compares the pointers: the editor must be the same object, because a newly built one would
    // have lost the typed text.
    EXPECT_EQ(pane->editor(), editor);
    EXPECT_EQ(pageTexts(editor->webView()).value("modified").toString(), "typed a1\na2 changed\n");
    EXPECT_TRUE(pane->hasUnsavedEdits());

    // Saved when the user agrees: the marker goes and the counts follow the file.
    pane->setConfirmOverwrite([](const QString&) { return true; });
    evaluate(editor->webView(), "diffEditor.getModifiedEditor().setValue('one\\ntwo\\nthree\\n'); true");
    evaluate(editor->webView(), "zelvioPost('monacoSave', diffEditor.getModifiedEditor().getValue()); true");
    ASSERT_TRUE(test::waitFor([&] { return !pane->hasUnsavedEdits(); }, 20000));
    // The committed text has the lines a1 and a2, the saved one has one, two and three, so 3 lines
    // are added and 2 removed. The counts are worked out again after the save, hence the second
    // wait.
    ASSERT_TRUE(test::waitFor([&] { return labelText(pane, "additionsLabel") == "+3"; }, 30000))
        << labelText(pane, "additionsLabel").toStdString();
    EXPECT_EQ(labelText(pane, "deletionsLabel"), "-2");
    EXPECT_EQ(labelText(pane, "unsavedMarker"), "");

    // Without edits, the next file follows the keys at once.
    askedToLeave.clear();
    // Row order is now c.txt under the staged header, then a.txt and b.txt under the changes
    // header, so one step down from a.txt reaches b.txt.
    QTest::keyClick(panel.list(), Qt::Key_Down);
    EXPECT_TRUE(askedToLeave.isEmpty());
    ASSERT_TRUE(panel.selectedItem());
    EXPECT_EQ(std::get<DiffFile>(*panel.selectedItem()).path, "b.txt");
}
