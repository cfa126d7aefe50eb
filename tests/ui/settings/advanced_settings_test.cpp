/*
 * Drives the advanced settings page through its buttons and checks what reaches the services, the
 * stored settings and the disk. A fixture builds the services and temporary folders and hands them
 * to the page as reset targets; a test then sets its starting values, makes the page and clicks.
 * The reset runs from the button through a confirmation box to the targets, and reports back
 * through one callback for the shell and one for completion. The remaining tests cover the updater
 * callbacks, the licences sheet, the detail view that swaps pages, and readability in both themes.
 */
#include "ui/settings/advanced_settings_view.h"

#include "contrast_check.h"
#include "sessions/session_manager.h"
#include "settings_fixture.h"
#include "ui/settings/desktop_theme.h"
#include "ui/settings/licenses_view.h"
#include "ui/settings/general_settings_view.h"
#include "ui/settings/settings_detail_view.h"
#include "voice/output/shared_tts_service.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace zelvio {
namespace {

// The targets hold raw pointers to the session manager, the speech service and the fake link, so
// these have to stay alive as long as a page exists.
class AdvancedSettingsTest : public test::SettingsFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the speech service below is built on its cloud
        // settings.
        SettingsFixture::SetUp();
        home = test::makeTempDir();
        project = test::makeTempDir();
        icons = test::makeTempDir() + QStringLiteral("/Zelvio/ProjectIcons");
        QDir().mkpath(icons);
        // A file inside makes the folder non-empty, so the reset has to remove its contents and
        // not merely an empty directory.
        QFile icon(icons + QStringLiteral("/a.png"));
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.close();
        tts = std::make_unique<SharedTTSService>(cloud.get());
        sessions = std::make_unique<SessionManager>();

        targets.sessionManager = sessions.get();
        targets.devicesLink = &link;
        targets.ttsService = tts.get();
        // Points the hook installer at a temporary home, so a reset in these tests leaves the real
        // user's files out of it.
        targets.installerConfig.homeDir = home;
        targets.projectIconsFolder = icons;
        // As the shell does: re-applies the theme it reads from the settings.
        targets.onResetInMemoryState = [this] {
            ++shellResets;
            // Read at the moment of the call, to record the order of the reset: "dark" would mean
            // the callback ran before the settings were cleared, while the fallback "system" means
            // the stored theme was already gone.
            themeAtShellReset = QSettings().value(QStringLiteral("appTheme"), QStringLiteral("system")).toString();
        };
    }
    void TearDown() override
    {
        // Goes from user to used: the page first, then the services it points to, then the base
        // fixture with the cloud settings.
        page.reset();
        sessions.reset();
        tts.reset();
        SettingsFixture::TearDown();
    }
    // Called by the tests and not by SetUp, so that each can store settings first and choose
    // whether there is an updater.
    void makePage(std::optional<SettingsUpdater> updater = std::nullopt)
    {
        page = std::make_unique<AdvancedSettingsView>(targets, QStringLiteral("1.4.0"), QString(), updater);
        page->show();
    }
    // Opens the confirmation and presses one of its buttons.
    void answerReset(const char* buttonName)
    {
        page->resetButton()->click();
        QMessageBox* box = page->resetConfirmation();
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        box->findChild<QPushButton*>(QString::fromLatin1(buttonName))->click();
        // The box may go away only once the event loop has run, so this waits for the pointer to
        // clear. That also lets a test open the confirmation a second time.
        EXPECT_TRUE(test::waitFor([&] { return page->resetConfirmation() == nullptr; }));
    }

    QString home;
    QString project;
    QString icons;
    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<SessionManager> sessions;
    test::FakeDevicesLink link;
    SettingsResetTargets targets;
    int shellResets = 0;
    QString themeAtShellReset;
    std::unique_ptr<AdvancedSettingsView> page;
};

TEST_F(AdvancedSettingsTest, SectionHeadersShowTheirSymbolsAndTheLicencesSectionNone)
{
    makePage();
    test::expectSectionHeaders(*page, {
        { "updatesSection", "arrow.triangle.2.circlepath", "update_section_title" },
        { "generalSection", "gear", "general" },
    });
    auto* licences = page->findChild<QWidget*>(QStringLiteral("licensesSection"));
    ASSERT_NE(licences, nullptr);
    // The section exists but has no header label at all, which is more than a header without a
    // symbol.
    EXPECT_EQ(licences->findChild<QLabel*>(QStringLiteral("headerText")), nullptr);
}

TEST_F(AdvancedSettingsTest, VersionLinesShowAQuestionMarkForWhatIsMissing)
{
    makePage();
    EXPECT_TRUE(page->versionLabel()->text().contains(QStringLiteral("1.4.0")));
    EXPECT_TRUE(page->buildLabel()->text().contains(QStringLiteral("?")));
    EXPECT_EQ(page->autoUpdateToggle(), nullptr) << "no updater: no toggle";
    page->updateButton()->click(); // with no updater: nothing happens
}

TEST_F(AdvancedSettingsTest, TheUpdaterKeepsItsOwnFlag)
{
    bool automatic = true;
    int checks = 0;
    // The three callbacks are, in order: check for updates, read the flag, write the flag. The
    // page reads true through the second when it is made, and one click on the toggle writes false
    // through the third.
    makePage(SettingsUpdater { [&] { ++checks; }, [&] { return automatic; }, [&](bool on) { automatic = on; } });
    ASSERT_NE(page->autoUpdateToggle(), nullptr);
    EXPECT_TRUE(page->autoUpdateToggle()->isChecked());
    page->autoUpdateToggle()->click();
    EXPECT_FALSE(automatic);
    page->updateButton()->click();
    // Exactly one check, so neither making the page nor switching the toggle started one.
    EXPECT_EQ(checks, 1);
}

// The confirmation names everything the reset takes away, and Cancel is what Return presses.
TEST_F(AdvancedSettingsTest, TheResetConfirmationSaysWhatItRemovesAndDefaultsToCancel)
{
    makePage();
    page->resetButton()->click();
    QMessageBox* box = page->resetConfirmation();
    ASSERT_NE(box, nullptr);
    const QString message = box->text();
    // Matches single words in any case, so the sentence around them can change freely as long as
    // each removed thing is still named.
    for (const char* removed : { "sessions", "projects", "paired phones", "settings", "onboarding" })
        EXPECT_TRUE(message.contains(QLatin1String(removed), Qt::CaseInsensitive)) << removed << ": " << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("kept"))) << message.toStdString();
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>(QStringLiteral("cancelReset")));
    box->findChild<QPushButton*>(QStringLiteral("cancelReset"))->click();
}

TEST_F(AdvancedSettingsTest, CancellingTheResetChangesNothing)
{
    QSettings().setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    makePage();
    answerReset("cancelReset");
    EXPECT_EQ(storedValue(QStringLiteral("appTheme")).toString(), QStringLiteral("dark"));
    // An empty call list means that no phone was unpaired and the identity was not deleted.
    EXPECT_TRUE(link.calls.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(icons));
}

TEST_F(AdvancedSettingsTest, ResetRestoresDefaultsInMemoryAndOnDisk)
{
    // Every value set up here differs from its default, because a reset that skipped one would
    // otherwise go unnoticed. The theme and voice values are local to this machine, while the
    // silence duration is synced.
    QSettings().setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    QSettings().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    tts->setVoiceSpeed(1.7f);
    tts->setSelectedVoice(QStringLiteral("system-default-de"));
    cloud->setSilenceDuration(2.5);

    // A hook script an earlier version left in the project.
    QDir().mkpath(project + QStringLiteral("/.claude/hooks"));
    QFile script(project + QStringLiteral("/.claude/hooks/zelvio-notify.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    SessionConfig saved;
    saved.id = QUuid::createUuid();
    saved.name = QStringLiteral("work");
    // The page is never told the project folder directly. The saved session's working directory is
    // what leads the reset to the hook script, so the folders have to be gathered before the
    // sessions are cleared.
    saved.workingDirectory = SessionConfig::directoryUrl(project);
    sessions->setSavedSessions({ saved });

    makePage();
    int completed = 0;
    page->onResetCompleted = [&] { ++completed; };
    answerReset("confirmReset");

    EXPECT_EQ(completed, 1);
    EXPECT_EQ(shellResets, 1);
    EXPECT_EQ(themeAtShellReset, QStringLiteral("system")) << "the window keeps the theme the reset removed";
    // Comparing whole lists fixes the order as well: unpairing comes before the identity is
    // deleted.
    EXPECT_EQ(link.calls, (QStringList { QStringLiteral("unpairAll"), QStringLiteral("deleteIdentity") }));
    EXPECT_FALSE(QFileInfo::exists(icons));
    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/.claude/hooks/zelvio-notify.sh")));
    // No key at all may remain, which also catches a service or callback that writes a default
    // back after the settings were cleared.
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << QSettings().allKeys().join(u',').toStdString();
    EXPECT_FALSE(storedValue(QStringLiteral("hasCompletedOnboarding")).isValid());
    EXPECT_TRUE(sessions->savedSessions().isEmpty());
    EXPECT_FLOAT_EQ(tts->voiceSpeed(), 1.0f);
    // The language at the end of the default voice's id is not fixed here, so only the prefix is
    // compared.
    EXPECT_TRUE(tts->selectedVoice().startsWith(QStringLiteral("system-default-")));
    EXPECT_NE(tts->selectedVoice(), QStringLiteral("system-default-de"));
    EXPECT_DOUBLE_EQ(cloud->silenceDuration(), 2.5) << "synced settings are kept";

    // The next save of a speech setting cannot bring the old values back.
    tts->setVoiceSpeed(1.2f);
    EXPECT_NEAR(storedValue(QString::fromLatin1(SharedTTSService::voiceSpeedKey)).toFloat(), 1.2f, 1e-6);
    // Saving the speed must not write the old voice along with it from a value still held in
    // memory.
    EXPECT_NE(storedValue(QString::fromLatin1(SharedTTSService::selectedVoiceKey)).toString(), QStringLiteral("system-default-de"));

    // A second reset, with the icons already gone, completes as well.
    answerReset("confirmReset");
    EXPECT_EQ(completed, 2);
}

TEST_F(AdvancedSettingsTest, LicencesOpenInASheetOfFixedSize)
{
    makePage();
    page->licensesButton()->click();
    QDialog* sheet = page->licensesSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(450, 400));
    const QList<ThirdPartyLicense>& table = LicensesView::licenses();
    // One row per table entry, so the sheet leaves nothing out. The name check below asks only
    // that the listed names are present; further entries are allowed.
    EXPECT_EQ(sheet->findChildren<QWidget*>(QStringLiteral("licenseRow")).size(), table.size());
    QStringList names;
    for (const ThirdPartyLicense& licence : table)
        names << licence.name;
    for (const char* shipped : { "Qt", "libvterm", "PortAudio", "libsoxr", "libsndfile", "PocketSphinx", "eSpeak NG",
                                 "Silero VAD", "OpenSSL", "msgpack-c", "JSON for Modern C++", "Avahi", "QtKeychain",
                                 "Lucide", "Monaco Editor" })
        EXPECT_TRUE(names.contains(QString::fromLatin1(shipped))) << shipped;
    // Compares addresses, not contents: every call has to return the same list, so references to
    // it stay valid.
    EXPECT_EQ(&LicensesView::licenses(), &table) << "built once";
    sheet->close();
}

TEST_F(AdvancedSettingsTest, DetailViewMakesAFreshPagePerCategory)
{
    SettingsServices services;
    services.cloudSettings = cloud.get();
    services.ttsService = tts.get();
    services.sessionManager = sessions.get();
    // Keeps the autostart entry in a temporary folder, away from the user's own.
    services.autostart = AutostartEntry(test::makeTempDir() + QStringLiteral("/zelvio.desktop"), QStringLiteral("zelvio"));
    SettingsDetailView detail(services, SettingsCategory::General);
    EXPECT_NE(qobject_cast<GeneralSettingsView*>(detail.page()), nullptr);
    EXPECT_LE(detail.page()->maximumWidth(), 550);
    // Classes are compared by their meta-object name, which includes the namespace and spares
    // including each page's header. A page class without Q_OBJECT would report its base class
    // here. The last case returns to the starting category and still has to build a new page.
    const struct {
        SettingsCategory category;
        const char* className;
    } cases[] = {
        { SettingsCategory::Conversation, "zelvio::SharedConversationSettingsView" },
        { SettingsCategory::Devices, "zelvio::DevicesSettingsView" },
        { SettingsCategory::Agent, "zelvio::AgentSettingsView" },
        { SettingsCategory::Advanced, "zelvio::AdvancedSettingsView" },
        { SettingsCategory::General, "zelvio::GeneralSettingsView" },
    };
    for (const auto& c : cases) {
        // QPointer turns null when the widget is destroyed. The wait below allows for a deletion
        // that happens only in the event loop.
        QPointer<QWidget> before = detail.page();
        detail.setCategory(c.category);
        EXPECT_STREQ(detail.page()->metaObject()->className(), c.className);
        EXPECT_TRUE(test::waitFor([&] { return before.isNull(); })) << "the old page is discarded";
    }
}

TEST_F(AdvancedSettingsTest, EveryTextReadsInBothThemesTheResetButtonToo)
{
    makePage();
    page->resize(700, 700);
    for (const AppTheme chosen : { AppTheme::Dark, AppTheme::Light }) {
        ui::DesktopTheme::instance().setAppTheme(chosen);
        // Compared as text against an empty result, so a failure prints the widgets concerned
        // together with the theme.
        EXPECT_EQ(test::unreadableWidgets(page.get(), 3.0).toStdString(), "") << toString(chosen).toStdString();
    }
    // The theme object is shared by the whole process, so a theme left here would carry over into
    // later tests.
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}

} // namespace
} // namespace zelvio
