#include "git/monaco_config.h"
#include "git/views/git_diff_detail_view.h"
#include "git/views/monaco_diff_view.h"
#include "git/views/monaco_web_view.h"
#include "git_test_repository.h"
#include "test_printers.h"
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>

#include <gtest/gtest.h>

using namespace zelvio;
using test::GitTestRepository;

namespace {

QJsonObject pageTexts(MonacoWebView* view)
{
    std::optional<QVariant> answer;
    view->run(QStringLiteral("currentTexts()"), [&](const QVariant& result) { answer = result; });
    EXPECT_TRUE(test::waitFor([&] { return answer.has_value(); }, 20000));
    return QJsonDocument::fromJson(answer.value_or(QVariant()).toString().toUtf8()).object();
}

} // namespace

TEST(MonacoConfig, LanguagesOptionsAndEscaping)
{
    const std::pair<const char*, const char*> languages[] = {
        { "Sources/Main.SWIFT", "swift" }, { "index.tsx", "typescript" }, { "styles.sass", "scss" },
        { "Info.plist", "xml" }, { "a.h", "c" }, { "a.hpp", "cpp" }, { "build.kts", "kotlin" },
        { "Dockerfile", "plaintext" }, { "app.dockerfile", "dockerfile" }, { "Makefile", "plaintext" },
        { "notes.txt", "plaintext" },
    };
    for (const auto& [path, language] : languages)
        EXPECT_EQ(MonacoConfig::languageForFile(path), language) << path;

    MonacoConfig config { "swift", "vs-dark", true, false, false, 13 };
    EXPECT_EQ(config.jsonString(), "{\n    \"language\": \"swift\",\n    \"theme\": \"vs-dark\",\n    \"lineNumbers\": true,\n"
                                   "    \"minimap\": false,\n    \"readOnly\": false,\n    \"fontSize\": 13\n}");
    EXPECT_EQ(escapeForTemplateLiteral("a\\b`c$d${e}'\"\n"), "a\\\\b\\`c\\$d\\${e}'\"\n");
}

TEST(DiffNavigator, AnswersMinusOneWithoutAPageOrAUsefulAnswer)
{
    DiffNavigator navigator;
    std::optional<DiffNavigator::Position> position;
    navigator.next([&](DiffNavigator::Position p) { position = p; });
    EXPECT_EQ(position, (DiffNavigator::Position { -1, 0 }));
    EXPECT_EQ(DiffNavigator::decode(QStringLiteral("{\"index\": 2, \"total\": 5}")), (DiffNavigator::Position { 2, 5 }));
    for (const QVariant& bad : { QVariant(QStringLiteral("{\"index\": 2}")), QVariant(7), QVariant(QStringLiteral("nope")) })
        EXPECT_EQ(DiffNavigator::decode(bad), (DiffNavigator::Position { -1, 0 }));
}

TEST(MonacoDiffView, TheBundledEditorShowsBothTextsExactlyAndSavesThroughTheDetailPane)
{
    ASSERT_FALSE(MonacoWebView::editorFolder().isEmpty()) << "the editor pages were not built";
    GitTestRepository repo;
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
    EXPECT_EQ(shown.value("original").toString(), "echo `date` $HOME \\n\nline two\n");
    EXPECT_EQ(shown.value("modified").toString(), "echo `date` ${USER} \\t\nline two\nline three\n");

    pane.showNextChange();
    ASSERT_TRUE(test::waitFor([&] { return !pane.positionText().isEmpty(); }, 20000));
    EXPECT_TRUE(pane.positionText().startsWith("1/"));

    // The page's save message goes through the pane into the file.
    pane.editor()->webView()->run(QStringLiteral("zelvioPost('monacoSave', 'saved from the editor\\n')"));
    ASSERT_TRUE(test::waitFor([&] { return changed; }, 20000));
    QFile saved(repo.path("script.sh"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "saved from the editor\n");
}

TEST(MonacoWebView, OnlyTheBundledEditorAndQtsChannelMayBeLoaded)
{
    const QString folder = QStringLiteral("/opt/zelvio/share/zelvio/editor");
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
