/*
 * Checks the agent settings page against a temporary home and a temporary program folder, so
 * results do not depend on what is installed. Showing the page starts a search by the detector,
 * whose results become rows. The permission mode is kept in the local settings, while the
 * co-authorship switch goes through the cloud settings into the user's settings.json. Files and
 * stored values a test needs must be in place before the page is made.
 */
#include "ui/settings/agent_settings_view.h"

#include "agents/agent_detector.h"
#include "settings_fixture.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace zelvio {
namespace {

// The page holds raw pointers to the detector and the cloud settings, so TearDown destroys it
// before either.
class AgentSettingsTest : public test::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        home = test::makeTempDir();
        QDir().mkpath(home + QStringLiteral("/.claude"));
        binDir = test::makeTempDir();
        AgentDetectorConfig config;
        config.homeDir = home;
        // With no system folders and a single path folder, the detector finds only what a test
        // puts into binDir.
        config.systemFolders = {};
        config.pathFolders = QStringList { binDir };
        detector = std::make_unique<AgentDetector>(config);
    }
    void TearDown() override
    {
        page.reset();
        detector.reset();
        SettingsFixture::TearDown();
    }
    void makePage()
    {
        ClaudeHooksInstallerConfig installer;
        // The installer gets the same home as the detector, so the page edits the very file that
        // settingsPath names.
        installer.homeDir = home;
        page = std::make_unique<AgentSettingsView>(detector.get(), cloud.get(), installer);
        page->show();
    }
    void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Adds the execute bit for the owner and keeps the other permissions. The detector test
        // needs it for its script.
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // A file that cannot be opened gives empty bytes, the same as an empty file.
    QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString settingsPath() const { return home + QStringLiteral("/.claude/settings.json"); }

    QString home;
    QString binDir;
    std::unique_ptr<AgentDetector> detector;
    std::unique_ptr<AgentSettingsView> page;
};

TEST_F(AgentSettingsTest, SectionHeadersShowTheirSymbols)
{
    makePage();
    test::expectSectionHeaders(*page, {
        { "agentsSection", "sparkles", "installed_agents" },
        { "permissionSection", "lock.shield", "permission_mode" },
        { "optionsSection", "slider.horizontal.3", "options" },
    });
}

TEST_F(AgentSettingsTest, PermissionModeIsStoredAndAnUnknownTextShowsDefault)
{
    QSettings().setValue(agentPermissionModeKey, QStringLiteral("yolo"));
    makePage();
    // Button ids are the enum values, so an unknown text shows up as the Default button being
    // checked. Showing it must not write anything: the stored text changes only with a click.
    EXPECT_EQ(page->permissionModes()->checkedId(), int(AgentPermissionMode::Default));
    EXPECT_EQ(page->permissionDescription()->text(), AgentSettingsView::permissionModeDescription(AgentPermissionMode::Default));
    EXPECT_EQ(storedValue(agentPermissionModeKey).toString(), QStringLiteral("yolo")) << "kept until the user picks";

    page->permissionModes()->button(int(AgentPermissionMode::BypassPermissions))->click();
    EXPECT_EQ(storedValue(agentPermissionModeKey).toString(), QStringLiteral("bypassPermissions"));
    EXPECT_EQ(page->permissionDescription()->text(),
              AgentSettingsView::permissionModeDescription(AgentPermissionMode::BypassPermissions));
    page->permissionModes()->button(int(AgentPermissionMode::AcceptEdits))->click();
    EXPECT_EQ(storedAgentPermissionMode(), AgentPermissionMode::AcceptEdits);
}

TEST_F(AgentSettingsTest, CoAuthorshipEditsTheUserSettingsKeepingOtherEntries)
{
    // Two entries unrelated to co-authorship, one of them nested, to show that the edit changes
    // its own key and does not rewrite the file from scratch.
    writeFile(settingsPath(), R"({"model": "opus", "env": {"A": "1"}})");
    makePage();
    page->coAuthorshipToggle()->click();
    EXPECT_TRUE(cloud->disableCoAuthorship());
    QJsonObject settings = QJsonDocument::fromJson(readFile(settingsPath())).object();
    EXPECT_EQ(settings.value(QStringLiteral("model")).toString(), QStringLiteral("opus"));
    EXPECT_EQ(settings.value(QStringLiteral("env")).toObject().value(QStringLiteral("A")).toString(), QStringLiteral("1"));
    EXPECT_TRUE(settings.contains(QStringLiteral("attribution")));
    // Asks whether the note would show within the page, whatever the state of the window itself.
    EXPECT_FALSE(page->settingsFileProblem()->isVisibleTo(page.get()));

    // A change that arrives from another machine edits the file as well.
    store->setValue(QStringLiteral("cloud_disable_co_authorship"), false);
    cloud->handleExternalChange(0, { QStringLiteral("cloud_disable_co_authorship") });
    settings = QJsonDocument::fromJson(readFile(settingsPath())).object();
    // Allowing co-authorship again takes the key out entirely instead of leaving it with another
    // value.
    EXPECT_FALSE(settings.contains(QStringLiteral("attribution")));
    EXPECT_EQ(settings.value(QStringLiteral("model")).toString(), QStringLiteral("opus"));
    EXPECT_FALSE(page->coAuthorshipToggle()->isChecked());
}

TEST_F(AgentSettingsTest, AnUnreadableSettingsFileIsLeftAloneAndThePageSaysSo)
{
    // The JSON breaks off in the middle. Rewriting such a file would lose what the user had in it,
    // so the bytes must stay exactly as they were.
    const QByteArray broken = "{ \"model\": \"opus\", ";
    writeFile(settingsPath(), broken);
    makePage();
    page->coAuthorshipToggle()->click();
    EXPECT_EQ(readFile(settingsPath()), broken);
    EXPECT_TRUE(page->settingsFileProblem()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->settingsFileProblem()->text().contains(settingsPath()));
}

TEST_F(AgentSettingsTest, OpeningThePageSearchesOnceAndListsTheAgentsFound)
{
    // A stand-alone script plays the agent and prints one version line, which the badge shows
    // without its line break. It has to exist before the page is made, because showing the page
    // starts the search.
    writeFile(binDir + QStringLiteral("/claude"), "#!/bin/sh\necho '2.1.4 (Claude Code)'\n", true);
    makePage();
    // The search runs in the background and is still going right after the page is shown. Until it
    // ends, the button is disabled so that no second one can be started.
    EXPECT_TRUE(detector->isDetecting());
    EXPECT_FALSE(page->searchButton()->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting(); }, 15000));
    EXPECT_TRUE(page->searchButton()->isEnabled());
    QWidget* row = page->agentRows()->findChild<QWidget*>(QStringLiteral("agent_claude_code"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Claude Code"));
    QLabel* badge = row->findChild<QLabel*>(QStringLiteral("versionBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("2.1.4 (Claude Code)"));
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("path"))->toolTip(), binDir + QStringLiteral("/claude"));

    // Shown again with an agent known: no new search.
    page->hide();
    page->show();
    EXPECT_FALSE(detector->isDetecting());
}

TEST_F(AgentSettingsTest, NoAgentAndNoSearchLeavesOnlyTheSearchButton)
{
    makePage();
    ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting(); }, 15000));
    // The empty name matches any child, and the direct-children option limits the check to the
    // rows themselves.
    EXPECT_TRUE(page->agentRows()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_TRUE(page->searchButton()->isEnabled());
}

} // namespace
} // namespace zelvio
