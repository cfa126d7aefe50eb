#include "agents/agent_detector.h"
#include "core/app_event.h"
#include "core/uuid_text.h"
#include "sessions/session_manager.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "state/app_state.h"
#include "test_support.h"
#include "l10n/l10n.h"
#include "ui/sheets/new_session_view.h"
#include "ui/sheets/provider_row_button.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/session_list_view.h"
#include "ui/sidebar/sidebar_bottom_view.h"
#include "ui/sidebar/sidebar_list_model.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::sidebar;

namespace {

// A stand-in "claude" program: answers --version and otherwise waits like an agent would.
QString writeStandInAgent(const QString& folder)
{
    const QString path = folder + QStringLiteral("/claude");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo '9.9.9 (Claude Code)'; exit 0; fi\nexec sleep 30\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString dir = test::makeTempDir(QStringLiteral("sidebar"));
        agentFolder = test::makeTempDir(QStringLiteral("bin"));
        writeStandInAgent(agentFolder);
        workFolder = test::makeTempDir(QStringLiteral("work"));
        SessionManagerConfig config;
        config.homeDir = dir;
        manager = std::make_unique<SessionManager>(SessionStore(dir + QStringLiteral("/settings.conf")), config);
        manager->setAppState(&state);
        manager->terminalFactory = [] { return std::make_unique<EmbeddedTerminalProvider>(); };
        manager->onProcessEvent = [this](const AppEvent&) { ++events; };
        AgentDetectorConfig detectorConfig;
        detectorConfig.homeDir = dir;
        detectorConfig.systemFolders = {};
        detectorConfig.pathFolders = QStringList { agentFolder };
        detector = std::make_unique<AgentDetector>(detectorConfig);
        view = std::make_unique<SessionListView>(manager.get(), detector.get());
        view->setProjectIconsFolder(dir + QStringLiteral("/icons"));
        view->onSessionTapped = [this] { ++taps; };
        view->onDispatch = [this](const AppAction& action) { actions.append(action); };
        view->resize(260, 600);
        view->show();
    }

    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != view.get())
                widget->close();
        }
        view.reset();
        manager->stopAllSessions();
        test::waitFor([&] { return manager->runningSessions().isEmpty(); }, 3000);
    }

    SessionConfig savedSession(const QString& name, std::optional<QUuid> projectId = std::nullopt)
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = SessionType::Shell;
        config.workingDirectory = SessionConfig::directoryUrl(workFolder);
        config.projectId = projectId;
        config.sortOrder = manager->savedSessions().size();
        manager->store().saveSession(config);
        manager->setSavedSessions(manager->store().loadSessions());
        return config;
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (const SidebarRow& row : view->model()->rows())
            names << row.name;
        return names;
    }

    const SidebarRow* row(const QString& name) const
    {
        for (const SidebarRow& row : view->model()->rows()) {
            if (row.name == name)
                return &row;
        }
        return nullptr;
    }

    template<typename Dialog>
    Dialog* waitForDialog(const QString& name)
    {
        Dialog* found = nullptr;
        test::waitFor([&] {
            found = view->findChild<Dialog*>(name);
            return found && found->isVisible();
        });
        return found;
    }

    void triggerMenu(QMenu* menu, const QString& actionName)
    {
        auto* action = menu->findChild<QAction*>(actionName);
        ASSERT_NE(action, nullptr) << actionName.toStdString();
        action->trigger();
        menu->deleteLater();
    }

    void clickButton(QMessageBox* box, const QString& buttonName)
    {
        ASSERT_NE(box, nullptr);
        auto* button = box->findChild<QPushButton*>(buttonName);
        ASSERT_NE(button, nullptr);
        button->click();
    }

    AppState state;
    std::unique_ptr<SessionManager> manager;
    std::unique_ptr<AgentDetector> detector;
    std::unique_ptr<SessionListView> view;
    QString agentFolder;
    QString workFolder;
    int events = 0;
    int taps = 0;
    QList<AppAction> actions;
};

TEST_F(SidebarTest, SheetDetectsTheAgentAndCreatesASessionInTheOpenProject)
{
    const Project project = manager->createProject(QStringLiteral("Web"));
    view->selectRow(project.id);
    ASSERT_EQ(manager->selectedProjectId(), project.id);
    EXPECT_EQ(view->title(), QStringLiteral("Web"));
    int newSessionRequests = 0;
    view->onNewSession = [&] { ++newSessionRequests; };
    view->findChild<QToolButton*>(QStringLiteral("plusButton"))->click();
    EXPECT_EQ(newSessionRequests, 1);

    NewSessionView sheet(detector.get(), manager->selectedProjectId(),
                         [this](const SessionConfig& config) { manager->createSession(config); });
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
    EXPECT_EQ(*sheet.selectedProvider(), AgentProviderType::ClaudeCode);
    auto* providerRow = sheet.findChild<ProviderRowButton*>(QStringLiteral("provider_claude_code"));
    ASSERT_NE(providerRow, nullptr);
    EXPECT_TRUE(providerRow->isChosen());
    EXPECT_EQ(providerRow->detailText(), QStringLiteral("9.9.9 (Claude Code)"));
    EXPECT_FALSE(sheet.canCreate());

    sheet.setSelectedDirectory(workFolder);
    EXPECT_EQ(sheet.sessionName(), QDir(workFolder).dirName());
    ASSERT_TRUE(sheet.canCreate());
    sheet.findChild<QPushButton*>(QStringLiteral("createButton"))->click();

    ASSERT_EQ(manager->savedSessions().size(), 1);
    const SessionConfig created = manager->savedSessions().constFirst();
    EXPECT_EQ(created.projectId, project.id);
    EXPECT_EQ(created.type, SessionType::Agent);
    EXPECT_EQ(created.agentProvider, AgentProviderType::ClaudeCode);
    EXPECT_EQ(created.sortOrder, 0);
    // The launch makes it active and running: the row follows without a second launch.
    ASSERT_TRUE(test::waitFor([&] { return row(created.name) && row(created.name)->isRunning; }));
    EXPECT_TRUE(row(created.name)->isSelected);
    EXPECT_EQ(view->selection(), created.id);
    EXPECT_EQ(taps, 0);

    view->goBack();
    EXPECT_FALSE(manager->selectedProjectId());
    EXPECT_EQ(view->title(), L10n::lookup(QStringLiteral("sessions")));
    ASSERT_NE(row(QStringLiteral("Web")), nullptr);
    EXPECT_TRUE(row(QStringLiteral("Web"))->isRunning);
}

TEST_F(SidebarTest, SheetRefusesAProviderThatIsNotInstalledAndSaysWhy)
{
    QFile::remove(agentFolder + QStringLiteral("/claude"));
    int created = 0;
    NewSessionPreset preset;
    preset.directory = workFolder;
    NewSessionView sheet(detector.get(), std::nullopt, [&](const SessionConfig&) { ++created; }, preset);
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return !sheet.isShowingProgress() && detector->installedAgents().isEmpty(); }));
    EXPECT_FALSE(sheet.selectedProvider());
    EXPECT_FALSE(sheet.canCreate());
    EXPECT_FALSE(sheet.providerHint().isEmpty());
    sheet.create();
    EXPECT_EQ(created, 0);
}

TEST_F(SidebarTest, OrphanedSessionsAreListedWithTheUnassignedOnes)
{
    savedSession(QStringLiteral("loose"));
    savedSession(QStringLiteral("orphan"), QUuid::createUuid());
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("loose"), QStringLiteral("orphan") }));
}

TEST_F(SidebarTest, DraggingReordersProjectsAndSessionsAndSavesTheOrder)
{
    QList<Project> projects;
    for (const QString& name : QStringList { "A", "B", "C", "D" })
        projects << manager->createProject(name);
    ASSERT_TRUE(view->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(rowNames(), (QStringList { "C", "A", "B", "D" }));
    QStringList stored;
    for (const Project& project : manager->store().loadProjects())
        stored << project.name + QString::number(*project.sortOrder);
    EXPECT_EQ(stored, (QStringList { "C0", "A1", "B2", "D3" }));

    const QUuid a = projects.at(0).id;
    savedSession(QStringLiteral("one"), a);
    savedSession(QStringLiteral("two"), a);
    savedSession(QStringLiteral("three"), a);
    view->selectRow(a);
    ASSERT_TRUE(view->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(rowNames(), (QStringList { "three", "one", "two" }));
    QStringList storedSessions;
    for (const SessionConfig& config : recordsOfProject(manager->store().loadSessions(), std::optional<QUuid>(a)))
        storedSessions << config.name;
    EXPECT_EQ(storedSessions, (QStringList { "three", "one", "two" }));
}

TEST_F(SidebarTest, RenameAndMoveSaveTheRecordAndAnnounceIt)
{
    const Project project = manager->createProject(QStringLiteral("Home"));
    const SessionConfig config = savedSession(QStringLiteral("shell"));
    events = 0;
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("renameSession"));
    auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("renameSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->setTextValue(QStringLiteral("  "));
    dialog->accept();
    EXPECT_EQ(manager->store().loadSessions().constFirst().name, QStringLiteral("  "));
    EXPECT_EQ(events, 1);

    triggerMenu(view->buildSessionMenu(manager->savedSessions().constFirst(), view.get()),
                QStringLiteral("moveTo_") + project.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(manager->store().loadSessions().constFirst().projectId, project.id);
    EXPECT_EQ(row(QStringLiteral("Home"))->subtitle, L10n::sessionCount(1));
}

TEST_F(SidebarTest, CloseAsksWhileProcessingAndDeleteAlwaysAsks)
{
    const SessionConfig config = savedSession(QStringLiteral("busy"));
    view->selectRow(config.id);
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSession(config.id) != nullptr; }));
    EXPECT_EQ(taps, 1);
    SessionSnapshot snapshot = state.sessions().value(config.id);
    snapshot.isProcessing = true;
    state.setSessions({ { config.id, snapshot } });

    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("closeSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("closeSessionDialog")), QStringLiteral("cancel"));
    EXPECT_NE(manager->runningSession(config.id), nullptr);
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("closeSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("closeSessionDialog")), QStringLiteral("confirm"));
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSession(config.id) == nullptr; }));
    ASSERT_TRUE(test::waitFor([&] { return !row(QStringLiteral("busy"))->isRunning; }));

    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("deleteSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("deleteSessionDialog")), QStringLiteral("cancel"));
    EXPECT_EQ(manager->savedSessions().size(), 1);
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("deleteSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("deleteSessionDialog")), QStringLiteral("confirm"));
    ASSERT_TRUE(test::waitFor([&] { return manager->savedSessions().isEmpty(); }));
    EXPECT_EQ(manager->store().loadSessions().size(), 0);
}

TEST_F(SidebarTest, RestartSendsClearOnlyWhenTheSessionIsIdle)
{
    const SessionConfig config = savedSession(QStringLiteral("agent"));
    QMenu* menu = view->buildSessionMenu(config, view.get());
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("restartSession"))->isEnabled());
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("closeSession")), nullptr);
    delete menu;

    SessionSnapshot snapshot(config.id);
    snapshot.isSessionReady = true;
    state.setSessions({ { config.id, snapshot } });
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("restartSession"));
    ASSERT_EQ(actions.size(), 1);
    const auto* prompt = std::get_if<action::SendPrompt>(&actions.constFirst());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text, QStringLiteral("/clear"));
    EXPECT_FALSE(prompt->isVoice);
}

TEST_F(SidebarTest, DuplicatePresetsTheCopiedNameFolderAndProvider)
{
    detector->detectAgents();
    ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting(); }));
    ASSERT_FALSE(detector->installedAgents().isEmpty());
    const SessionConfig config = savedSession(QStringLiteral("api (copy)"));
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("duplicateSession"));
    auto* sheet = waitForDialog<NewSessionView>(QStringLiteral("duplicateSessionSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->sessionName(), QStringLiteral("api (copy) (copy)"));
    EXPECT_EQ(sheet->selectedProvider(), AgentProviderType::ClaudeCode);
    ASSERT_TRUE(sheet->canCreate());
    sheet->create();
    EXPECT_EQ(manager->savedSessions().size(), 2);
}

TEST_F(SidebarTest, ProjectMenuRenamesRecoloursImportsAnIconAndDeletes)
{
    const Project project = manager->createProject(QStringLiteral("Blog"));
    events = 0;
    triggerMenu(view->buildProjectMenu(project, view.get()), QStringLiteral("color_") + toString(project.color));
    EXPECT_EQ(events, 0);
    triggerMenu(view->buildProjectMenu(project, view.get()), QStringLiteral("color_teal"));
    EXPECT_EQ(manager->store().loadProjects().constFirst().color, ProjectColor::Teal);

    const QString image = workFolder + QStringLiteral("/wide.png");
    QImage(400, 100, QImage::Format_ARGB32).save(image);
    view->importCustomIcon(project.id, image);
    ASSERT_TRUE(test::waitFor([&] { return manager->savedProjects().constFirst().customIconPath.has_value(); }));
    const QString written = *manager->savedProjects().constFirst().customIconPath;
    EXPECT_EQ(QImage(written).size(), QSize(256, 256));
    QMenu* menu = view->buildProjectMenu(manager->savedProjects().constFirst(), view.get());
    EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("removeCustomImage")), nullptr);
    delete menu;

    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("deleteProject"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("deleteProjectDialog")), QStringLiteral("deleteKeepSessions"));
    EXPECT_TRUE(manager->savedProjects().isEmpty());
    EXPECT_FALSE(QFile::exists(written));
}

TEST_F(SidebarTest, NewProjectNamesAreTrimmedOfSpacesAndBlankOnesCreateNothing)
{
    const struct {
        QString typed;
        QStringList expected;
    } cases[] = {
        { QStringLiteral("  Docs\t "), { QStringLiteral("Docs") } },
        { QStringLiteral(" \t "), {} },
    };
    for (const auto& c : cases) {
        for (const Project& project : manager->savedProjects())
            manager->deleteProject(project, false);
        view->findChild<QAction*>(QStringLiteral("menuNewProject"))->trigger();
        auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("newProjectDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->textValue().isEmpty());
        dialog->setTextValue(c.typed);
        dialog->accept();
        QStringList names;
        for (const Project& project : manager->store().loadProjects())
            names << project.name;
        EXPECT_EQ(names, c.expected) << c.typed.toStdString();
    }
}

TEST_F(SidebarTest, ProjectRenameKeepsTheTypedTextAndAnEmptyOneChangesNothing)
{
    const Project project = manager->createProject(QStringLiteral("Old"));
    const struct {
        QString typed;
        QString stored;
    } cases[] = { { QString(), QStringLiteral("Old") }, { QStringLiteral("  "), QStringLiteral("  ") } };
    for (const auto& c : cases) {
        triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("renameProject"));
        auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("renameProjectDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->textValue(), manager->savedProjects().constFirst().name);
        dialog->setTextValue(c.typed);
        dialog->accept();
        EXPECT_EQ(manager->store().loadProjects().constFirst().name, c.stored);
    }
    EXPECT_EQ(manager->savedProjects().constFirst().id, project.id);
}

TEST_F(SidebarTest, PickingAnIconClearsTheCustomImageButKeepsItsFile)
{
    Project project = manager->createProject(QStringLiteral("Art"));
    const QString image = workFolder + QStringLiteral("/photo.png");
    QImage(64, 64, QImage::Format_RGB32).save(image);
    view->importCustomIcon(project.id, image);
    ASSERT_TRUE(test::waitFor([&] { return manager->savedProjects().constFirst().customIconPath.has_value(); }));
    const QString written = *manager->savedProjects().constFirst().customIconPath;
    EXPECT_TRUE(written.endsWith(upperUuidText(project.id) + QStringLiteral(".png")));

    // The project's own icon again: with a custom image set this is a change.
    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("icon_folder.fill"));
    EXPECT_FALSE(manager->store().loadProjects().constFirst().customIconPath);
    EXPECT_TRUE(QFile::exists(written));
    events = 0;
    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("icon_folder.fill"));
    EXPECT_EQ(events, 0);

    // A file that is no image stores nothing.
    const QString broken = workFolder + QStringLiteral("/broken.png");
    QFile file(broken);
    file.open(QIODevice::WriteOnly);
    file.write("not an image");
    file.close();
    bool finished = false;
    bool stored = true;
    QObject::connect(view.get(), &SessionListView::customIconImported, view.get(), [&](const QUuid&, bool ok) {
        finished = true;
        stored = ok;
    });
    view->importCustomIcon(project.id, broken);
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(manager->store().loadProjects().constFirst().customIconPath);
}

TEST_F(SidebarTest, DeleteConfirmationShowsTheNameAsPlainText)
{
    const SessionConfig config = savedSession(QStringLiteral("<b>R&D</b>"));
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("deleteSession"));
    auto* box = waitForDialog<QMessageBox>(QStringLiteral("deleteSessionDialog"));
    ASSERT_NE(box, nullptr);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().contains(QStringLiteral("<b>R&D</b>")));
    clickButton(box, QStringLiteral("cancel"));
}

TEST_F(SidebarTest, SettingsModeListsTheCategoriesAndKeepsTheOpenProject)
{
    const Project project = manager->createProject(QStringLiteral("Keep"));
    view->selectRow(project.id);
    view->setMode(SidebarMode::Settings);
    EXPECT_EQ(view->title(), L10n::lookup(QStringLiteral("options")));
    EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("plusButton"))->isVisible());
    ASSERT_EQ(view->model()->rowCount(), 5);
    view->listView()->setCurrentIndex(view->model()->index(4));
    EXPECT_EQ(view->selectedSettingsCategory(), SettingsCategory::Advanced);
    view->setMode(SidebarMode::Sessions);
    EXPECT_EQ(view->title(), QStringLiteral("Keep"));
}

TEST_F(SidebarTest, FooterOpensPairingOrDeviceSettings)
{
    int sheets = 0;
    int settings = 0;
    bool paired = false;
    view->footer()->hasTrustedDevices = [&] { return paired; };
    view->footer()->onShowPairingSheet = [&] { ++sheets; };
    view->onSettingsTapped = [&] { ++settings; };
    view->footer()->indicatorTapped();
    EXPECT_EQ(sheets, 1);
    paired = true;
    view->footer()->indicatorTapped();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(view->selectedSettingsCategory(), SettingsCategory::Devices);
}

TEST(ProjectIconColours, HexTextsAndNames)
{
    struct Case {
        QString text;
        QColor expected;
    };
    const Case cases[] = {
        { "#FF9500", QColor(255, 149, 0) },
        { "  ff9500\n", QColor(255, 149, 0) },
        { "FFF", QColor(0, 15, 255) },
        { "blue", QColor(0, 0, 11) },
        { "80FF9500", QColor(255, 149, 0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectColorFromHex(c.text), c.expected) << c.text.toStdString();
    EXPECT_EQ(projectColorFromHex(QStringLiteral("green")), projectColorForName(QStringLiteral("blue")));
    EXPECT_EQ(projectColorForName(QStringLiteral("Blue")), projectColorForName(QStringLiteral("blue")));
    EXPECT_NE(projectColorForName(QStringLiteral("teal")), projectColorForName(QStringLiteral("blue")));
}

} // namespace
