/*
 * Drives a real SessionListView, its footer and the new-session sheet on top of a SessionManager
 * and an AgentDetector that work in temporary folders. Input arrives as menu actions, key and
 * mouse events or direct manager calls; the tests then compare what the widgets show with what the
 * manager and its store hold. Launches, detection, dialogs and animations finish later, so those
 * results are awaited with waitFor, while results read without a wait must be there at once. The
 * theme is shared by the whole process, so tests that switch it set it to System again as their
 * last step.
 */
#include "agents/agent_detector.h"
#include "core/app_event.h"
#include "core/uuid_text.h"
#include "sessions/session_manager.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "state/app_state.h"
#include "test_support.h"
#include "l10n/l10n.h"
#include "contrast_check.h"
#include "ui/settings/desktop_theme.h"
#include "ui/sheets/folder_field.h"
#include "ui/sheets/new_session_view.h"
#include "ui/sheets/provider_row_button.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/session_list_view.h"
#include "ui/sidebar/settings_category_row.h"
#include "ui/sidebar/sidebar_button.h"
#include "ui/sidebar/sidebar_bottom_view.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui_base/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>
#include <tuple>

using namespace zelvio;
using namespace zelvio::sidebar;

namespace {

// A stand-in "claude" program: answers --version and otherwise waits like an agent would.
QString writeStandInAgent(const QString& folder)
{
    const QString path = folder + QStringLiteral("/claude");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The exec replaces the shell with sleep, so the process that was launched is the one that
    // waits, and ending it leaves no child behind. The 30 seconds bound its life even if nobody
    // stops it.
    file.write("#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo '9.9.9 (Claude Code)'; exit 0; fi\nexec sleep 30\n");
    file.close();
    // Without the owner's execute bit the file could not be started as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A stand-in "claude" whose version query answers only once `gate` exists, so a test sees
// the detection under way for as long as it needs.
void writeGatedAgent(const QString& folder, const QString& gate)
{
    QFile file(folder + QStringLiteral("/claude"));
    // Truncate matters because SetUp has already written the plain script under this name. A
    // failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script looks for the gate every 0.02 seconds and tests only that it exists, so an empty
    // file is enough. The path stands in single quotes and therefore must not contain one itself.
    file.write("#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then\n  while [ ! -e '" + gate.toUtf8()
               + "' ]; do sleep 0.02; done\n  echo '9.9.9 (Claude Code)'; exit 0\nfi\nexec sleep 30\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Builds a complete sidebar for each test: a manager with its own settings file, a detector that
// looks in one folder, and a visible view wired to counters. Tests use the helpers to save
// records, find rows and answer dialogs, and read the counters to learn what was announced.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString dir = test::makeTempDir(QStringLiteral("sidebar"));
        agentFolder = test::makeTempDir(QStringLiteral("bin"));
        writeStandInAgent(agentFolder);
        workFolder = test::makeTempDir(QStringLiteral("work"));
        SessionManagerConfig config;
        // The manager, its settings file and the detector share this new folder as their home, so
        // nothing is read from or saved to the user's own settings.
        config.homeDir = dir;
        manager = std::make_unique<SessionManager>(SessionStore(dir + QStringLiteral("/settings.conf")), config);
        manager->setAppState(&state);
        manager->terminalFactory = [] { return std::make_unique<EmbeddedTerminalProvider>(); };
        manager->onProcessEvent = [this](const AppEvent&) { ++events; };
        AgentDetectorConfig detectorConfig;
        detectorConfig.homeDir = dir;
        // With no system folders and a single path folder, the test decides which agents are found
        // by adding files to agentFolder or removing them; agents installed elsewhere on the
        // machine would make the results differ from one machine to the next.
        detectorConfig.systemFolders = {};
        detectorConfig.pathFolders = QStringList { agentFolder };
        detector = std::make_unique<AgentDetector>(detectorConfig);
        // The view is given plain pointers to the manager and the detector, so both must exist
        // before it and outlive it.
        view = std::make_unique<SessionListView>(manager.get(), detector.get());
        view->setProjectIconsFolder(dir + QStringLiteral("/icons"));
        view->onSessionTapped = [this] { ++taps; };
        view->onDispatch = [this](const AppAction& action) { actions.append(action); };
        view->resize(260, 600);
        // The view has to be shown: visibility checks, row positions, focus and the dialogs opened
        // over it depend on it.
        view->show();
    }

    void TearDown() override
    {
        // A test that ended early on a failed assertion may have left a dialog or menu open;
        // closing those keeps them out of the next test. The view itself is skipped because it is
        // destroyed just below.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != view.get())
                widget->close();
        }
        // The view goes first, so it no longer reacts while the sessions under it stop.
        view.reset();
        manager->stopAllSessions();
        // Stopping is not immediate. The wait gives the sessions up to three seconds to leave the
        // running list before the manager is destroyed.
        test::waitFor([&] { return manager->runningSessions().isEmpty(); }, 3000);
    }

    // Puts a shell session straight into the store and then reloads the manager's list from it.
    // This goes round createSession, so the session is listed but not started, which most tests
    // need as their starting point.
    SessionConfig savedSession(const QString& name, std::optional<QUuid> projectId = std::nullopt)
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = SessionType::Shell;
        config.workingDirectory = SessionConfig::directoryUrl(workFolder);
        config.projectId = projectId;
        // The number of sessions saved so far places the new one last: the first gets 0, the
        // second 1, whatever project they belong to.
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

    // Finds the first row with this name, or null. The pointer leads into the model's own list, so
    // it holds only until the rows are next rebuilt; look the row up again after a change instead
    // of keeping it.
    const SidebarRow* row(const QString& name) const
    {
        for (const SidebarRow& row : view->model()->rows()) {
            if (row.name == name)
                return &row;
        }
        return nullptr;
    }

    // Waits for a dialog that is a child of the view and has this object name. On a timeout the
    // last lookup is still returned: null when there is no such child, otherwise a dialog that was
    // never seen visible. Callers check for null before using it.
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

    // Runs a menu entry by its object name without showing the menu. The search goes through
    // submenus as well, which is how entries such as the colours are reached.
    void triggerMenu(QMenu* menu, const QString& actionName)
    {
        auto* action = menu->findChild<QAction*>(actionName);
        ASSERT_NE(action, nullptr) << actionName.toStdString();
        action->trigger();
        // The deletion waits for the event loop, so a handler that is still using the menu or its
        // action can finish first.
        menu->deleteLater();
    }

    // Accepts the result of waitForDialog directly: a dialog that never came is null and fails
    // here rather than crashing.
    void clickButton(QMessageBox* box, const QString& buttonName)
    {
        ASSERT_NE(box, nullptr);
        auto* button = box->findChild<QPushButton*>(buttonName);
        ASSERT_NE(button, nullptr);
        button->click();
    }

    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the state outlives the manager.
    AppState state;
    std::unique_ptr<SessionManager> manager;
    std::unique_ptr<AgentDetector> detector;
    std::unique_ptr<SessionListView> view;
    QString agentFolder;
    QString workFolder;
    // Counts the events the manager announces. Setting up records may announce some too, so tests
    // set it to zero just before the step they measure.
    int events = 0;
    int taps = 0;
    QList<AppAction> actions;
};

TEST_F(SidebarTest, SheetDetectsTheAgentAndCreatesASessionInTheOpenProject)
{
    const Project project = manager->createProject(QStringLiteral("Web"));
    // Selecting a project's row opens the project, and the manager, not the view, holds which one
    // is open.
    view->selectRow(project.id);
    ASSERT_EQ(manager->selectedProjectId(), project.id);
    EXPECT_EQ(view->title(), QStringLiteral("Web"));
    int newSessionRequests = 0;
    view->onNewSession = [&] { ++newSessionRequests; };
    view->findChild<QToolButton*>(QStringLiteral("plusButton"))->click();
    // With a project open and the callback set, the click on plus is passed on as a request; the
    // sheet is then created by the test itself, as the owner of the view would do.
    EXPECT_EQ(newSessionRequests, 1);

    NewSessionView sheet(detector.get(), manager->selectedProjectId(),
                         [this](const SessionConfig& config) { manager->createSession(config); });
    sheet.open();
    // Two conditions, because the sheet is ready only when detection has ended and has also led to
    // a chosen provider.
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
    EXPECT_EQ(*sheet.selectedProvider(), AgentProviderType::ClaudeCode);
    auto* providerRow = sheet.findChild<ProviderRowButton*>(QStringLiteral("provider_claude_code"));
    ASSERT_NE(providerRow, nullptr);
    EXPECT_TRUE(providerRow->isChosen());
    EXPECT_EQ(providerRow->detailText(), QStringLiteral("9.9.9 (Claude Code)"));
    // A provider alone is not enough; the sheet also needs a folder.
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
    // It is the first session saved, so its place is 0.
    EXPECT_EQ(created.sortOrder, 0);
    // The launch makes it active and running: the row follows without a second launch.
    ASSERT_TRUE(test::waitFor([&] { return row(created.name) && row(created.name)->isRunning; }));
    EXPECT_TRUE(row(created.name)->isSelected);
    EXPECT_EQ(view->selection(), created.id);
    // Creating a session selects its row, but that must not count as the user tapping it.
    EXPECT_EQ(taps, 0);

    view->goBack();
    EXPECT_FALSE(manager->selectedProjectId());
    EXPECT_EQ(view->title(), L10n::lookup(QStringLiteral("sessions")));
    ASSERT_NE(row(QStringLiteral("Web")), nullptr);
    // The project row takes on the running state of the session inside it.
    EXPECT_TRUE(row(QStringLiteral("Web"))->isRunning);
}

TEST_F(SidebarTest, SheetFolderCanBeTypedAndThePickerOpensInTheHomeFolder)
{
    NewSessionView sheet(detector.get(), std::nullopt, [](const SessionConfig&) {});
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
    auto* field = sheet.findChild<QLineEdit*>(QStringLiteral("folderField"));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isReadOnly());

    // Real key presses are used because the sheet follows what is typed, not only what is set by
    // code.
    QTest::keyClicks(field, workFolder);
    EXPECT_EQ(sheet.selectedDirectory(), QDir::cleanPath(workFolder));
    EXPECT_TRUE(sheet.canCreate());
    // These keys are added to the text already there, so the field now names a folder "absent"
    // inside workFolder. It does not exist, and the folder accepted a moment ago has to be
    // withdrawn.
    QTest::keyClicks(field, QStringLiteral("/absent"));
    EXPECT_FALSE(sheet.selectedDirectory());
    EXPECT_FALSE(sheet.canCreate());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("~"));
    // A lone tilde is read as the home folder.
    EXPECT_EQ(sheet.selectedDirectory(), QDir::homePath());

    // The picker opens in the home folder while the field names none.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("no/such/folder"));
    sheet.findChild<QPushButton*>(QStringLiteral("chooseFolderButton"))->click();
    auto* chooser = sheet.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    // The chooser is a child of the sheet, which lives on the stack; it is closed before the sheet
    // goes out of scope.
    chooser->reject();
}

TEST_F(SidebarTest, TheListFollowsASessionMadeActiveElsewhereIntoItsProject)
{
    const Project first = manager->createProject(QStringLiteral("First"));
    const Project second = manager->createProject(QStringLiteral("Second"));
    const SessionConfig inFirst = savedSession(QStringLiteral("one"), first.id);
    const SessionConfig inSecond = savedSession(QStringLiteral("two"), second.id);
    const SessionConfig loose = savedSession(QStringLiteral("loose"));
    // The launch order differs from the order of creation, and inFirst is opened last.
    for (const SessionConfig& config : { inSecond, loose, inFirst })
        manager->openSession(config, false);
    // Launches complete later; switching between sessions is only tried once all three run.
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSessions().size() == 3; }));
    view->selectRow(first.id);
    ASSERT_EQ(manager->selectedProjectId(), first.id);

    // What Ctrl+Tab does: the manager's active session changes, not the list's selection.
    struct Step {
        SessionConfig session;
        std::optional<QUuid> project;
    };
    // The steps cover each kind of move: from one project into another, out to the top level for a
    // session without a project, and back into a project. Each starts where the previous one
    // ended.
    for (const Step& step : { Step { inSecond, second.id }, Step { loose, std::nullopt }, Step { inFirst, first.id } }) {
        manager->setActiveSessionId(step.session.id);
        // Read without a wait: the open project and the selected row must have changed by the time
        // setActiveSessionId returns.
        EXPECT_EQ(manager->selectedProjectId(), step.project) << step.session.name.toStdString();
        ASSERT_NE(row(step.session.name), nullptr) << step.session.name.toStdString();
        EXPECT_TRUE(row(step.session.name)->isSelected) << step.session.name.toStdString();
    }
}

// What the user needs to know about an agent that is not installed is on its own row: the
// "not installed" line and the install tooltip; the sheet adds no line of its own.
TEST_F(SidebarTest, SheetRefusesAProviderThatIsNotInstalledAndSaysWhyOnItsRow)
{
    // What is installed, which provider the sheet is asked to start with, and which provider row
    // must then explain itself. Without a preset and without agents the sheet must choose nothing.
    struct Case {
        const char* name;
        bool claudeInstalled;
        std::optional<AgentProviderType> presetProvider;
        AgentProviderType missing;
    };
    const Case cases[] = {
        { "nothing installed", false, std::nullopt, AgentProviderType::ClaudeCode },
        { "copied session of a missing agent", true, AgentProviderType::OpenCode, AgentProviderType::OpenCode },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.claudeInstalled)
            writeStandInAgent(agentFolder);
        else
            QFile::remove(agentFolder + QStringLiteral("/claude"));
        // The agent's file has just been added or removed, and the detector only learns of it by
        // looking again.
        detector->detectAgents();
        ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting(); }));
        ASSERT_EQ(detector->installedAgents().isEmpty(), !c.claudeInstalled);

        int created = 0;
        NewSessionPreset preset;
        preset.directory = workFolder;
        preset.provider = c.presetProvider;
        NewSessionView sheet(detector.get(), std::nullopt, [&](const SessionConfig&) { ++created; }, preset);
        sheet.open();
        ASSERT_TRUE(test::waitFor([&] { return !sheet.isShowingProgress(); }));
        // With a preset the missing agent stays chosen instead of being swapped for the installed
        // one, so a copied session is not moved to another agent unnoticed.
        EXPECT_EQ(sheet.selectedProvider(), c.presetProvider);
        EXPECT_FALSE(sheet.canCreate());
        EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("createButton"))->isEnabled());

        auto* row = sheet.findChild<ProviderRowButton*>(QStringLiteral("provider_") + toString(c.missing));
        ASSERT_NE(row, nullptr);
        const QString install = L10n::installToUse(NewSessionView::displayName(c.missing));
        EXPECT_FALSE(row->isEnabled());
        EXPECT_EQ(row->detailText(), L10n::lookup(QStringLiteral("not_installed")));
        EXPECT_EQ(row->toolTip(), install);
        // Only visible labels count: the install text may exist in a hidden one, but must not be
        // shown beside the row's own explanation.
        for (const QLabel* label : sheet.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text() == install) << label->objectName().toStdString();

        // Called directly, past the disabled button, to show that the refusal lies in the sheet's
        // own logic too.
        sheet.create();
        EXPECT_EQ(created, 0);
    }
}

TEST_F(SidebarTest, SheetFolderFieldShowsTheFolderNameBesideAFilledFolderAndTheWholePathOnHover)
{
    // 34 + 120 + 12 = 166 characters: far wider than the field, yet below the 255 bytes that
    // common Linux file systems allow for one name, so the folder can really be created.
    const QString longName = QStringLiteral("start-of-a-rather-long-folder-name") + QString(120, QLatin1Char('x'))
        + QStringLiteral("-and-its-end");
    const QString longFolder = workFolder + QLatin1Char('/') + longName;
    ASSERT_TRUE(QDir().mkpath(longFolder));
    const QString home = QDir::homePath();
    // The expected tooltips replace the home folder with a tilde, which only works for folders
    // below it. With home /home/u and the folder /home/u/t/work, cutting off home's length leaves
    // "/t/work" and the tooltip is "~/t/work".
    ASSERT_TRUE(workFolder.startsWith(home + QLatin1Char('/')));

    NewSessionView sheet(detector.get(), std::nullopt, [](const SessionConfig&) {});
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
    auto* field = sheet.findChild<FolderField*>(QStringLiteral("folderField"));
    ASSERT_NE(field, nullptr);
    const QString ellipsis = QStringLiteral("\u2026");

    // An empty `shown` stands for "do not compare exactly": the long name is cut according to the
    // font, so its text is checked by its properties instead.
    struct Case {
        const char* name;
        std::function<void()> choose;
        QString shown;
        QString tooltip;
        bool symbol;
    };
    // The cases run on one sheet, each replacing the folder left by the one before. In the last,
    // setText does not count as typing for a line edit, so the typed text is passed to
    // applyTypedFolder by hand; since it names no folder it stays as written, without symbol or
    // tooltip.
    const Case cases[] = {
        { "nothing chosen", [] {}, L10n::lookup(QStringLiteral("select_folder")), QString(), false },
        { "a folder under home", [&] { sheet.setSelectedDirectory(workFolder); }, QDir(workFolder).dirName(),
          QStringLiteral("~") + workFolder.mid(home.size()), true },
        { "a long folder name", [&] { sheet.setSelectedDirectory(longFolder); }, QString(),
          QStringLiteral("~") + longFolder.mid(home.size()), true },
        { "a folder outside home", [&] { sheet.setSelectedDirectory(QStringLiteral("/usr")); }, QStringLiteral("usr"),
          QStringLiteral("/usr"), true },
        { "typed text that names no folder", [&] { field->setText(QStringLiteral("~/no/such")); sheet.applyTypedFolder(field->text()); },
          QStringLiteral("~/no/such"), QString(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.choose();
        // The short form is shown only while the field is not being edited, so focus here would
        // make the checks below meaningless.
        ASSERT_FALSE(field->hasFocus());
        EXPECT_EQ(field->isShowingSymbol(), c.symbol);
        EXPECT_EQ(field->toolTip(), c.tooltip);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(field->shownText(), c.shown);
            continue;
        }
        // Shortened in the middle: both ends of the name stay readable, the text stays whole.
        const QString shown = field->shownText();
        EXPECT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("start-of"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("its-end"))) << shown.toStdString();
        EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->width());
        // Only the drawing is shortened; the field's text still holds the full path below home.
        EXPECT_EQ(field->text(), QStringLiteral("~") + longFolder.mid(home.size()));
    }

    // The symbol is the filled folder: its middle takes the tint (an outline leaves it empty).
    sheet.setSelectedDirectory(workFolder);
    const QImage picture = field->grab().toImage();
    // The symbol's rectangle is in widget units while the picture is in device pixels, so on a
    // screen with a ratio of 2 the point (10, 12) is pixel (20, 24).
    const QPoint middle = field->symbolRect().center() * picture.devicePixelRatio();
    const QColor base = sheet.palette().color(QPalette::Base);
    const QColor ink = field->palette().color(QPalette::WindowText);
    const QColor shown = picture.pixelColor(middle);
    // The tint is 55 percent text colour over the field's background. With black text on white
    // each channel is 0.45 * 255, about 115, and 12 either way allows for smoothing. The middle of
    // an outline would stay at 255 and fail.
    for (const auto& [got, fore, back] : { std::tuple { shown.red(), ink.red(), base.red() },
                                           std::tuple { shown.green(), ink.green(), base.green() },
                                           std::tuple { shown.blue(), ink.blue(), base.blue() } })
        EXPECT_NEAR(got, 0.55 * fore + 0.45 * back, 12) << shown.name().toStdString();

    // Editing shows the whole path to change; leaving the field shows the name again.
    sheet.activateWindow();
    // Keyboard focus is only given inside the active window, so the sheet must be active before
    // the focus steps can work.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    field->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return field->hasFocus(); }));
    // Its rounded frame stays: the line edit's own square background is not drawn.
    EXPECT_NE(field->grab().toImage().pixelColor(0, 0), base);
    EXPECT_FALSE(field->isShowingSymbol());
    EXPECT_EQ(field->shownText(), QStringLiteral("~") + workFolder.mid(home.size()));
    // With everything selected the typed path replaces the old one instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, longFolder);
    EXPECT_EQ(sheet.selectedDirectory(), longFolder);
    // Focus has to move to another field, as that is what ends the editing.
    sheet.findChild<QLineEdit*>(QStringLiteral("sessionNameField"))->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return !field->hasFocus(); }));
    EXPECT_TRUE(field->isShowingSymbol());
    EXPECT_TRUE(field->shownText().contains(ellipsis));
    // The text stays as it was typed, with the home folder written out; a folder set through the
    // sheet is written with a tilde instead.
    EXPECT_EQ(field->text(), longFolder);
}

// A folder names the session when the name is empty: a typed one once it is typed (not the
// folders its path passes through), and a name the user cleared stays empty until the folder
// changes.
TEST_F(SidebarTest, SheetNamesTheSessionAfterItsFolderOnce)
{
    const QString other = test::makeTempDir(QStringLiteral("other"));
    NewSessionView sheet(detector.get(), std::nullopt, [](const SessionConfig&) {});
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* field = sheet.findChild<FolderField*>(QStringLiteral("folderField"));
    auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("sessionNameField"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(name, nullptr);
    // Enters the folder field and leaves it without touching the text. The assertions inside leave
    // only this lambda, so after a failure the test itself goes on.
    const auto leaveFolderField = [&] {
        field->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return field->hasFocus(); }));
        name->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return !field->hasFocus(); }));
    };

    field->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, workFolder);
    EXPECT_EQ(sheet.selectedDirectory(), workFolder);
    // The folder is accepted while typing, but the name waits until the field is left. Otherwise
    // it would be taken from the first existing folder on the way, such as "home" for a path that
    // starts with /home.
    EXPECT_EQ(name->text().toStdString(), "") << "named while typing";
    leaveFolderField();
    EXPECT_EQ(name->text().toStdString(), QDir(workFolder).dirName().toStdString());

    struct Step {
        const char* what;
        std::function<void()> act;
        QString name;
    };
    // The order matters, since each step starts from the state the previous one left. The cleared
    // name survives leaving the field and choosing the same folder again; another folder fills it;
    // and a name that is not empty is kept even when the folder changes.
    const Step steps[] = {
        { "clearing the name", [&] { name->clear(); }, QString() },
        { "leaving the folder field unchanged", leaveFolderField, QString() },
        { "choosing the same folder", [&] { sheet.setSelectedDirectory(workFolder); }, QString() },
        { "choosing another folder", [&] { sheet.setSelectedDirectory(other); }, QDir(other).dirName() },
        { "typing a name, then a folder", [&] {
              name->setText(QStringLiteral("typed"));
              sheet.setSelectedDirectory(workFolder);
          }, QStringLiteral("typed") },
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(name->text().toStdString(), step.name.toStdString()) << step.what;
    }
}

TEST_F(SidebarTest, SheetKeepsEscapeFromClosingItWhileDetectingAndClosesOnItAfterwards)
{
    const QString gate = test::makeTempDir(QStringLiteral("gate")) + QStringLiteral("/open");
    // Replaces the agent written by SetUp before the sheet opens, so the detection started by
    // opening it hangs on the gate.
    writeGatedAgent(agentFolder, gate);
    int created = 0;
    NewSessionPreset preset;
    preset.directory = workFolder;
    NewSessionView sheet(detector.get(), std::nullopt, [&](const SessionConfig&) { ++created; }, preset);
    sheet.open();
    // Read without a wait: the progress must show from the moment the sheet opens.
    ASSERT_TRUE(sheet.isShowingProgress());
    EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("cancelButton"))->isVisible());

    for (const Qt::Key key : { Qt::Key_Escape, Qt::Key_Return }) {
        QTest::keyClick(&sheet, key);
        EXPECT_TRUE(sheet.isVisible()) << QKeySequence(key).toString().toStdString();
    }
    // Rejected is also the result a dialog starts with, so this shows only that Return did not
    // accept the sheet; the visibility check above is what shows that Escape did not close it.
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    ASSERT_TRUE(sheet.isShowingProgress());
    // As tall as the progress block: the hidden form takes no room below it.
    auto* detecting = sheet.findChild<QWidget*>(QStringLiteral("detectingPage"));
    ASSERT_NE(detecting, nullptr);
    EXPECT_EQ(detecting->height(), detecting->sizeHint().height());
    // The lower edge of the progress block, expressed in the sheet's coordinates, falls on the
    // sheet's lower edge, so there is no gap below it.
    EXPECT_EQ(detecting->mapTo(&sheet, QPoint(0, detecting->height())).y(), sheet.height());
    const int progressHeight = sheet.height();

    // Creating the empty file is all it takes: the script sees it at its next look, prints its
    // version and ends the detection.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::waitFor([&] { return !sheet.isShowingProgress(); }));
    // The form has taken the place of the progress block, and the sheet grew to make room for it.
    EXPECT_GT(sheet.height(), progressHeight);
    EXPECT_EQ(sheet.selectedProvider(), AgentProviderType::ClaudeCode);
    EXPECT_TRUE(sheet.canCreate());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(created, 0);
}

// The real OpenCode binary is found like any other agent: the sheet picks it when it is the
// only one, and it can be picked beside Claude Code.
TEST_F(SidebarTest, SheetSelectsOpenCodeWhenItIsTheOnlyAgentAndOffersItBesideClaude)
{
    const QString openCode = QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules/opencode-linux-x64/bin/opencode");
    ASSERT_TRUE(QFileInfo(openCode).isExecutable()) << "run scripts/bootstrap to install the npm assets";
    // The link gives the binary the name and the folder in which the detector looks for it,
    // without copying it.
    ASSERT_TRUE(QFile::link(openCode, agentFolder + QStringLiteral("/opencode")));
    QFile::remove(agentFolder + QStringLiteral("/claude"));

    QList<SessionConfig> created;
    NewSessionPreset preset;
    preset.directory = workFolder;
    {
        // The inner block ends this sheet before the agents change, so it takes no part in the
        // second detection.
        NewSessionView sheet(detector.get(), std::nullopt, [&](const SessionConfig& config) { created << config; }, preset);
        sheet.open();
        ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value() && !sheet.isShowingProgress(); }));
        EXPECT_EQ(*sheet.selectedProvider(), AgentProviderType::OpenCode);
        auto* openCodeRow = sheet.findChild<ProviderRowButton*>(QStringLiteral("provider_open_code"));
        ASSERT_NE(openCodeRow, nullptr);
        EXPECT_TRUE(openCodeRow->isChosen());
        ASSERT_TRUE(sheet.canCreate());
        sheet.create();
        ASSERT_EQ(created.size(), 1);
        EXPECT_EQ(created[0].agentProvider, AgentProviderType::OpenCode);
        EXPECT_EQ(created[0].type, SessionType::Agent);
    }

    writeStandInAgent(agentFolder);
    detector->detectAgents([] { });
    // The count is part of the condition because a finished detection could still be one with only
    // OpenCode in it.
    ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting() && detector->installedAgents().size() == 2; }));
    NewSessionView sheet(detector.get(), std::nullopt, [&](const SessionConfig& config) { created << config; }, preset);
    sheet.open();
    ASSERT_TRUE(test::waitFor([&] { return sheet.selectedProvider().has_value(); }));
    auto* openCodeRow = sheet.findChild<ProviderRowButton*>(QStringLiteral("provider_open_code"));
    ASSERT_NE(openCodeRow, nullptr);
    // Which of the two agents the sheet picks first is left open here; the click has to lead to
    // OpenCode in either case.
    openCodeRow->click();
    EXPECT_EQ(sheet.selectedProvider(), AgentProviderType::OpenCode);
    sheet.create();
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(created[1].agentProvider, AgentProviderType::OpenCode);
}

TEST_F(SidebarTest, PlusButtonOpensItsMenuWithoutAMenuArrow)
{
    auto* plus = view->findChild<QToolButton*>(QStringLiteral("plusButton"));
    ASSERT_NE(plus, nullptr);
    // A menu attached to a tool button makes the style draw an arrow beside the symbol.
    EXPECT_EQ(plus->menu(), nullptr);
    EXPECT_TRUE(plus->actions().isEmpty());
    plus->click();
    // The menu has no name to search for, so it is reached as the parent of one of its entries.
    auto* menu = qobject_cast<QWidget*>(view->findChild<QAction*>(QStringLiteral("menuNewProject"))->parent());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
}

TEST_F(SidebarTest, SessionsOfAMissingProjectAreListedNowhere)
{
    savedSession(QStringLiteral("orphan"), QUuid::createUuid());
    // Neither the session nor its missing project is shown, so the list counts as empty and holds
    // its single placeholder row.
    EXPECT_EQ(rowNames(), (QStringList { L10n::lookup(QStringLiteral("no_sessions")) }));
    savedSession(QStringLiteral("loose"));
    // The first session that can be listed removes the placeholder, while the orphan stays hidden.
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("loose") }));
}

TEST_F(SidebarTest, DraggingReordersProjectsAndSessionsAndSavesTheOrder)
{
    QList<Project> projects;
    for (const QString& name : QStringList { "A", "B", "C", "D" })
        projects << manager->createProject(name);
    // Qt's moveRow puts the source row before the destination row: moving row 2 to 0 turns A, B,
    // C, D into C, A, B, D.
    ASSERT_TRUE(view->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(rowNames(), (QStringList { "C", "A", "B", "D" }));
    QStringList stored;
    for (const Project& project : manager->store().loadProjects())
        stored << project.name + QString::number(*project.sortOrder);
    // The whole list is numbered anew from 0, so the stored order has neither gaps nor duplicates;
    // the view alone could look right with the old numbers still saved.
    EXPECT_EQ(stored, (QStringList { "C0", "A1", "B2", "D3" }));

    // The copies were taken before the move, so position 0 is still project A although its row is
    // now the second; only its id is used from here on.
    const QUuid a = projects.at(0).id;
    savedSession(QStringLiteral("one"), a);
    savedSession(QStringLiteral("two"), a);
    savedSession(QStringLiteral("three"), a);
    view->selectRow(a);
    // The same move inside an open project, where the rows are that project's sessions.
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
    // Creating the project came before this, and whatever it announced must not be counted for the
    // rename.
    events = 0;
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("renameSession"));
    auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("renameSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->setTextValue(QStringLiteral("  "));
    dialog->accept();
    // A rename keeps the text as typed, even two spaces; it is only the name of a new project that
    // is trimmed.
    EXPECT_EQ(manager->store().loadSessions().constFirst().name, QStringLiteral("  "));
    EXPECT_EQ(events, 1);

    // The menu is built from the record as it is now. With the earlier copy, the move would work
    // from a session that still has its old name.
    triggerMenu(view->buildSessionMenu(manager->savedSessions().constFirst(), view.get()),
                QStringLiteral("moveTo_") + project.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(manager->store().loadSessions().constFirst().projectId, project.id);
    // The session has left the top level and is now counted on the project's row.
    EXPECT_EQ(row(QStringLiteral("Home"))->subtitle, L10n::sessionCount(1));
}

TEST_F(SidebarTest, CloseAsksWhileProcessingAndDeleteAlwaysAsks)
{
    const SessionConfig config = savedSession(QStringLiteral("busy"));
    // Selecting a stopped session's row starts it and counts as one tap.
    view->selectRow(config.id);
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSession(config.id) != nullptr; }));
    EXPECT_EQ(taps, 1);
    // Starts from the snapshot the launch produced and changes one flag, so the rest of the
    // session's state stays true to the running process.
    SessionSnapshot snapshot = state.sessions().value(config.id);
    snapshot.isProcessing = true;
    state.setSessions({ { config.id, snapshot } });

    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("closeSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("closeSessionDialog")), QStringLiteral("cancel"));
    // After cancelling, the process must still be there; checking the row alone would not show
    // that.
    EXPECT_NE(manager->runningSession(config.id), nullptr);
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("closeSession"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("closeSessionDialog")), QStringLiteral("confirm"));
    ASSERT_TRUE(test::waitFor([&] { return manager->runningSession(config.id) == nullptr; }));
    // The row follows the manager with a delay. It can be read without a null check because
    // closing a session stops it but keeps its record, and with that its row.
    ASSERT_TRUE(test::waitFor([&] { return !row(QStringLiteral("busy"))->isRunning; }));

    // The session no longer runs or processes anything, and the question still has to appear
    // before it is deleted.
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
    // Nothing runs and the state holds no snapshot for this session: restart is there but
    // disabled, while closing is not offered at all.
    QMenu* menu = view->buildSessionMenu(config, view.get());
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("restartSession"))->isEnabled());
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("closeSession")), nullptr);
    // No entry was triggered, so no handler can still need the menu and it is deleted at once.
    delete menu;

    // No process is started for this; a snapshot that says the session is ready is enough to
    // enable the restart.
    SessionSnapshot snapshot(config.id);
    snapshot.isSessionReady = true;
    state.setSessions({ { config.id, snapshot } });
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("restartSession"));
    ASSERT_EQ(actions.size(), 1);
    // Restarting launches nothing new. It sends the agent a prompt through onDispatch, here
    // "/clear", marked as not spoken.
    const auto* prompt = std::get_if<action::SendPrompt>(&actions.constFirst());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text, QStringLiteral("/clear"));
    EXPECT_FALSE(prompt->isVoice);
}

TEST_F(SidebarTest, DuplicatePresetsTheCopiedNameFolderAndProvider)
{
    // The duplicate sheet is expected to have a provider chosen, so detection is run to its end
    // before it opens.
    detector->detectAgents();
    ASSERT_TRUE(test::waitFor([&] { return !detector->isDetecting(); }));
    ASSERT_FALSE(detector->installedAgents().isEmpty());
    const SessionConfig config = savedSession(QStringLiteral("api (copy)"));
    triggerMenu(view->buildSessionMenu(config, view.get()), QStringLiteral("duplicateSession"));
    auto* sheet = waitForDialog<NewSessionView>(QStringLiteral("duplicateSessionSheet"));
    ASSERT_NE(sheet, nullptr);
    // The suffix is added each time and not merged with one already there, so the copy of a copy
    // has it twice.
    EXPECT_EQ(sheet->sessionName(), QStringLiteral("api (copy) (copy)"));
    // The copied record is a shell session without a provider, so the sheet falls back to the
    // installed agent.
    EXPECT_EQ(sheet->selectedProvider(), AgentProviderType::ClaudeCode);
    ASSERT_TRUE(sheet->canCreate());
    sheet->create();
    // One copied record and one created from the sheet.
    EXPECT_EQ(manager->savedSessions().size(), 2);
}

TEST_F(SidebarTest, ProjectMenuRenamesRecoloursImportsAnIconAndDeletes)
{
    const Project project = manager->createProject(QStringLiteral("Blog"));
    events = 0;
    triggerMenu(view->buildProjectMenu(project, view.get()), QStringLiteral("color_") + toString(project.color));
    // Choosing the colour the project already has must save and announce nothing.
    EXPECT_EQ(events, 0);
    triggerMenu(view->buildProjectMenu(project, view.get()), QStringLiteral("color_teal"));
    EXPECT_EQ(manager->store().loadProjects().constFirst().color, ProjectColor::Teal);
    {
        // The colour palette shows swatches, never the stored colour names.
        std::unique_ptr<QMenu> menu(view->buildProjectMenu(project, view.get()));
        // The swatches have no text, so tests and other code have to find them by object name.
        auto* colors = menu->findChild<QMenu*>(QStringLiteral("projectColorMenu"));
        ASSERT_NE(colors, nullptr);
        ASSERT_EQ(colors->actions().size(), int(allProjectColors.size()));
        for (const QAction* swatch : colors->actions()) {
            EXPECT_TRUE(swatch->text().isEmpty()) << swatch->text().toStdString();
            EXPECT_FALSE(swatch->icon().isNull());
        }
    }

    const QString image = workFolder + QStringLiteral("/wide.png");
    QImage(400, 100, QImage::Format_ARGB32).save(image);
    view->importCustomIcon(project.id, image);
    ASSERT_TRUE(test::waitFor([&] { return manager->savedProjects().constFirst().customIconPath.has_value(); }));
    const QString written = *manager->savedProjects().constFirst().customIconPath;
    // Whatever its shape, the picture is stored as a 256 by 256 square, so a 400 by 100 image does
    // not make a flat icon.
    EXPECT_EQ(QImage(written).size(), QSize(256, 256));
    // The entry for removing the image must be there once the project has one. The menu is built
    // from the manager's current record because the copy from the start of the test knows nothing
    // of the icon.
    QMenu* menu = view->buildProjectMenu(manager->savedProjects().constFirst(), view.get());
    EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("removeCustomImage")), nullptr);
    delete menu;

    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("deleteProject"));
    clickButton(waitForDialog<QMessageBox>(QStringLiteral("deleteProjectDialog")), QStringLiteral("deleteKeepSessions"));
    EXPECT_TRUE(manager->savedProjects().isEmpty());
    // Deleting a project takes its icon file with it, unlike picking another icon, which leaves
    // the file in place.
    EXPECT_FALSE(QFile::exists(written));
}

TEST_F(SidebarTest, RightClickOpensTheRowMenuAndNothingElse)
{
    const Project project = manager->createProject(QStringLiteral("Blog"));
    savedSession(QStringLiteral("Notes"));
    struct Case {
        const char* row;
        const char* menu;
    };
    // One row of each kind, because a plain click would act differently on them: it would open the
    // project, but start the session.
    for (const Case& c : { Case { "Blog", "projectMenu" }, Case { "Notes", "sessionMenu" } }) {
        auto* list = view->findChild<QListView*>(QStringLiteral("sidebarList"));
        ASSERT_NE(list, nullptr);
        QModelIndex index;
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            // The display text may be shortened, so the row's full name is accepted as well.
            if (list->model()->index(i, 0).data(Qt::DisplayRole).toString() == QLatin1String(c.row)
                || view->model()->rows().value(i).name == QLatin1String(c.row))
                index = list->model()->index(i, 0);
        }
        ASSERT_TRUE(index.isValid()) << c.row;
        const QPoint point = list->visualRect(index).center();
        // What the window system sends for a right click: the press, then the menu request.
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, point);
        // The press from QTest brings no menu request of its own, so the request is made by hand,
        // with the point both in the viewport's and in the screen's coordinates.
        QContextMenuEvent request(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list->viewport(), &request);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, point);

        // These are the three things a left click could have caused: an open project, a running
        // session or a tap.
        EXPECT_FALSE(manager->selectedProjectId().has_value()) << c.row;
        EXPECT_TRUE(manager->runningSessions().isEmpty()) << c.row;
        EXPECT_EQ(taps, 0) << c.row;
        // The menu is looked up as the popup that is open now, which also shows that it really
        // appeared and was not merely built.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << c.row;
        EXPECT_EQ(menu->objectName(), QLatin1String(c.menu));
        // An open popup would catch the mouse events of the next round.
        menu->close();
    }
    EXPECT_EQ(manager->savedProjects().constFirst().id, project.id);
}

// The arrow keys move the current row only, and the press that starts a drag opens nothing:
// a stopped session starts on a click released on its row, Return or Space.
TEST_F(SidebarTest, OnlyAClickReturnOrSpaceOpensARowAndTheArrowsJustMove)
{
    for (const QString& name : { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") })
        savedSession(name);
    QListView* list = view->listView();
    list->setFocus();
    // Looks a row up by name each time, since indexes and positions can change when the rows are
    // rebuilt. An unknown name gives an invalid index.
    auto indexOf = [&](const QString& name) {
        for (int i = 0; i < view->model()->rowCount(); ++i) {
            if (view->model()->rows().value(i).name == name)
                return view->model()->index(i);
        }
        return QModelIndex();
    };
    ASSERT_TRUE(indexOf(QStringLiteral("three")).isValid());
    list->setCurrentIndex(indexOf(QStringLiteral("one")));
    // There are three rows: from "one" the cursor goes to "two" and "three", the last Down has no
    // further row to go to, and the Up below leads back to "two". Each of them was current at some
    // time, and none may have started.
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    const QPoint onTwo = list->visualRect(indexOf(QStringLiteral("two"))).center();
    // Press and movement without a release: the beginning of a drag, which must not open the row
    // it starts on.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onTwo);
    QTest::mouseMove(list->viewport(), onTwo + QPoint(0, 40));
    QApplication::processEvents();
    EXPECT_TRUE(manager->runningSessions().isEmpty());
    EXPECT_EQ(taps, 0);
    // The button comes up 40 pixels below the point where it was pressed, which is no click on
    // "two".
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onTwo + QPoint(0, 40));

    struct Opening {
        const char* row;
        std::function<void(const QModelIndex&)> open;
    };
    // One way of opening for each session. Return and Space act on the current row, so it is set
    // first; the mouse needs no such preparation.
    const std::vector<Opening> openings {
        { "one", [&](const QModelIndex& index) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center()); } },
        { "two", [&](const QModelIndex& index) { list->setCurrentIndex(index); QTest::keyClick(list, Qt::Key_Return); } },
        { "three", [&](const QModelIndex& index) { list->setCurrentIndex(index); QTest::keyClick(list, Qt::Key_Space); } },
    };
    int opened = 0;
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.row);
        opening.open(indexOf(QString::fromLatin1(opening.row)));
        ++opened;
        // Each opening must add exactly one session to those already running.
        EXPECT_TRUE(test::waitFor([&] { return manager->runningSessions().size() == opened; }));
        // The session started last stands at the end of the running list and must be the active
        // one.
        EXPECT_EQ(state.activeSessionId(), manager->runningSessions().constLast()->id());
    }
}

TEST_F(SidebarTest, HeaderRowsAndFooterReadInBothThemes)
{
    // One project and one session, so that both kinds of row are drawn and examined along with the
    // header and the footer.
    manager->createProject(QStringLiteral("Blog"));
    savedSession(QStringLiteral("Notes"));
    for (const AppTheme chosen : { AppTheme::Dark, AppTheme::Light }) {
        ui::DesktopTheme::instance().setAppTheme(chosen);
        EXPECT_EQ(test::unreadableWidgets(view.get(), 3.0).toStdString(), "") << toString(chosen).toStdString();
    }
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}

TEST_F(SidebarTest, ProjectColoursTakeTheLightOrDarkValueOfTheTheme)
{
    const Project project = manager->createProject(QStringLiteral("Blog"));
    triggerMenu(view->buildProjectMenu(project, view.get()), QStringLiteral("color_teal"));
    for (const AppTheme chosen : { AppTheme::Dark, AppTheme::Light }) {
        ui::DesktopTheme::instance().setAppTheme(chosen);
        // The application's palette reaches the widgets by event.
        const bool dark = chosen == AppTheme::Dark;
        // Reading the row before the palette has arrived would give the colour of the previous
        // theme.
        ASSERT_TRUE(test::waitFor([&] { return ui_base::Theme::isDark(view->palette()) == dark; }));
        const SidebarRow* blog = row(QStringLiteral("Blog"));
        ASSERT_NE(blog, nullptr);
        const QColor teal = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::teal, dark);
        // The names compare red, green and blue as text, so a failure prints two readable colours
        // and the alpha value plays no part.
        EXPECT_EQ(blog->color.name(), teal.name()) << toString(chosen).toStdString();
    }
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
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
    // The first case shows that tabs are removed as well as spaces, the second that a name made of
    // nothing else creates no project.
    for (const auto& c : cases) {
        for (const Project& project : manager->savedProjects())
            manager->deleteProject(project, false);
        // The entry can be triggered without opening the plus menu first.
        view->findChild<QAction*>(QStringLiteral("menuNewProject"))->trigger();
        auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("newProjectDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->textValue().isEmpty());
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // The hint is a placeholder and not a preset text, so confirming the untouched dialog
        // means confirming an empty name.
        EXPECT_EQ(field->placeholderText(), L10n::projectName());
        dialog->setTextValue(c.typed);
        dialog->accept();
        // The names are read from the store, so they are those that would be loaded at the next
        // start.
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
    // The order matters: the empty text must leave "Old" in place, and only then do the two spaces
    // replace it. Spaces are a name here, an empty text is not.
    for (const auto& c : cases) {
        triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("renameProject"));
        auto* dialog = waitForDialog<QInputDialog>(QStringLiteral("renameProjectDialog"));
        ASSERT_NE(dialog, nullptr);
        // The dialog opens with the present name, so it has to be cleared on purpose to reach the
        // empty case.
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
    // The import works in the background; the path appears on the record only when the file is
    // ready.
    ASSERT_TRUE(test::waitFor([&] { return manager->savedProjects().constFirst().customIconPath.has_value(); }));
    const QString written = *manager->savedProjects().constFirst().customIconPath;
    // The file is named after the project's id in capitals, so two projects never share one and
    // renaming a project does not affect its icon.
    EXPECT_TRUE(written.endsWith(upperUuidText(project.id) + QStringLiteral(".png")));

    // The project's own icon again: with a custom image set this is a change.
    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("icon_folder.fill"));
    EXPECT_FALSE(manager->store().loadProjects().constFirst().customIconPath);
    EXPECT_TRUE(QFile::exists(written));
    events = 0;
    triggerMenu(view->buildProjectMenu(manager->savedProjects().constFirst(), view.get()), QStringLiteral("icon_folder.fill"));
    // Now the image is gone and the icon is the one already set, so the same choice changes
    // nothing and must not be announced.
    EXPECT_EQ(events, 0);

    // A file that is no image stores nothing.
    const QString broken = workFolder + QStringLiteral("/broken.png");
    QFile file(broken);
    file.open(QIODevice::WriteOnly);
    file.write("not an image");
    file.close();
    // The starting values are the opposite of what is expected, so only the signal with a failed
    // result can make both checks pass.
    bool finished = false;
    bool stored = true;
    // The lambda refers to local variables; the wait below keeps them alive until the import has
    // reported.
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
    // This is the object name Qt itself gives to the label with the informative text, as the
    // message box offers no access to it.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    // A label left to judge for itself would take this name for rich text and show a bold "R&D"
    // without the tags, so the user would not see the name that is really stored.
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
    // Rows count from 0, so 4 is the last of the five categories.
    view->listView()->setCurrentIndex(view->model()->index(4));
    EXPECT_EQ(view->selectedSettingsCategory(), SettingsCategory::Advanced);
    view->setMode(SidebarMode::Sessions);
    // The open project is remembered while the settings show, and the title proves that it is open
    // again.
    EXPECT_EQ(view->title(), QStringLiteral("Keep"));
}

// The settings rows as the window shows them: each list cell holds the category's row view.
QList<SettingsCategoryRow*> settingsRows(SessionListView& view)
{
    // A cell without a row view gives a null entry rather than being left out, so positions in the
    // result match the rows of the model and callers can look for nulls.
    QList<SettingsCategoryRow*> rows;
    for (int row = 0; row < view.model()->rowCount(); ++row)
        rows << qobject_cast<SettingsCategoryRow*>(view.listView()->indexWidget(view.model()->index(row)));
    // The list places its row views with its next layout pass, as it does before the user sees them.
    test::waitFor([&] {
        // Until the layout pass, a row view may sit somewhere else than its cell, and clicks and
        // pictures would miss it. Null entries have no position and are skipped.
        for (int row = 0; row < rows.size(); ++row) {
            if (rows[row] && rows[row]->geometry() != view.listView()->visualRect(view.model()->index(row)))
                return false;
        }
        return true;
    });
    return rows;
}

// What the user sees of one row: the list's cell with the row view drawn over it.
QImage cellPicture(SessionListView& view, SettingsCategoryRow* row)
{
    // Lets pending repaints happen first, so the picture shows the present state.
    QApplication::processEvents();
    // Taken from the viewport and not from the row view, because what the list paints beneath it,
    // such as a selection, belongs to the picture.
    return view.listView()->viewport()->grab(row->geometry()).toImage();
}

TEST_F(SidebarTest, SettingsRowsShowEachCategoryAndFollowTheSelection)
{
    view->setMode(SidebarMode::Settings);
    const QList<SettingsCategoryRow*> rows = settingsRows(*view);
    // Listed in the order of the rows, so a changed order fails as well as a wrong title or
    // symbol.
    const struct {
        SettingsCategory category;
        const char* key;
        const char* symbol;
    } cases[] = {
        { SettingsCategory::General, "settings_general", "gearshape" },
        { SettingsCategory::Conversation, "settings_conversation", "bubble.left.and.bubble.right" },
        { SettingsCategory::Devices, "settings_devices", "iphone" },
        { SettingsCategory::Agent, "settings_agent", "sparkles" },
        { SettingsCategory::Advanced, "settings_advanced", "gearshape.2" },
    };
    ASSERT_EQ(rows.size(), int(std::size(cases)));
    for (int i = 0; i < rows.size(); ++i) {
        ASSERT_NE(rows[i], nullptr) << "row " << i << " has no row view";
        EXPECT_EQ(rows[i]->category(), cases[i].category);
        EXPECT_EQ(rows[i]->title(), L10n::lookup(QLatin1String(cases[i].key)));
        EXPECT_EQ(rows[i]->symbol(), QLatin1String(cases[i].symbol));
        EXPECT_TRUE(rows[i]->isVisible());
        // Entering the settings selects the first category without any click.
        EXPECT_EQ(rows[i]->isSelected(), i == 0);
    }

    // A click on a row's label reaches the list, which selects the page; the row views stay.
    QTest::mouseClick(rows[3]->findChild<QLabel*>(), Qt::LeftButton);
    EXPECT_EQ(view->selectedSettingsCategory(), SettingsCategory::Agent);
    // Compares the widgets' addresses: changing the selection must reuse the row views and not
    // build new ones, or pointers such as those in `rows` would go stale.
    EXPECT_EQ(settingsRows(*view), rows);
    EXPECT_TRUE(rows[3]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());

    view->setMode(SidebarMode::Sessions);
    // Back among the sessions no cell may keep a settings view. Nothing is saved in this test, so
    // the model holds just the placeholder row.
    EXPECT_EQ(settingsRows(*view).count(nullptr), view->model()->rowCount());
}

TEST_F(SidebarTest, AHoveredSettingsRowShowsItsFillAroundTheLabelUnlessSelected)
{
    view->setMode(SidebarMode::Settings);
    QList<SettingsCategoryRow*> rows = settingsRows(*view);
    ASSERT_EQ(rows.size(), 5);
    SettingsCategoryRow* row = rows[2];
    QWidget* viewport = view->listView()->viewport();
    const QRect label = row->labelRect();
    // The fill reaches 6 beyond the label on the left and right and 3 above and below: a label 100
    // wide and 20 high gets a fill of 112 by 26.
    EXPECT_EQ(row->fillRect(), label.adjusted(-6, -3, 6, 3));
    ASSERT_TRUE(row->rect().contains(row->fillRect())) << "the row leaves room for the fill";
    // Points in row coordinates: inside the fill's overhang, and beyond the fill.
    const QPoint overhang(label.left() - 3, label.center().y());
    // 12 to the right of the label is well past the 6 that the fill covers, while the other point,
    // 3 to the left, lies inside it.
    const QPoint beyond(label.right() + 12, label.center().y());
    // The picture to compare with, taken before the pointer reaches the row.
    const QImage plain = cellPicture(*view, row);

    // The pointer moves over the viewport, so the label's centre is translated from the row's
    // coordinates into those of the list.
    QTest::mouseMove(viewport, row->mapTo(viewport, label.center()));
    ASSERT_TRUE(test::waitFor([&] { return row->isHovered(); }));
    EXPECT_TRUE(row->showsHoverFill());
    const QImage hovered = cellPicture(*view, row);
    EXPECT_NE(hovered.pixel(overhang), plain.pixel(overhang)) << "the fill reaches 6 points beyond the label";
    EXPECT_EQ(hovered.pixel(beyond), plain.pixel(beyond)) << "and no further";

    // The pointer over the overhang is not on the label: no hover, no fill, at once.
    QTest::mouseMove(viewport, row->mapTo(viewport, overhang));
    ASSERT_TRUE(test::waitFor([&] { return !row->isHovered(); }));
    // The whole cell must equal the first picture, so not even a trace of a fading fill may remain
    // once the hover ends.
    EXPECT_EQ(cellPicture(*view, row), plain);

    // The selected row shows no fill of its own under the pointer.
    view->setSelectedSettingsCategory(row->category());
    // Calling the helper again also waits for the layout after the selection, which the next
    // picture depends on.
    ASSERT_EQ(settingsRows(*view), rows);
    const QImage selected = cellPicture(*view, row);
    QTest::mouseMove(viewport, row->mapTo(viewport, label.center()));
    ASSERT_TRUE(test::waitFor([&] { return row->isHovered(); }));
    EXPECT_FALSE(row->showsHoverFill());
    // The hover itself is still noticed; it just must not change anything in the picture of a
    // selected row.
    EXPECT_EQ(cellPicture(*view, row), selected);
}

TEST_F(SidebarTest, FooterSettingsButtonFadesInItsFillDimsWhileHeldAndMarksTheSettings)
{
    // Counts taps on the settings button and hides the fixture's counter of the same name, which
    // is for session rows.
    int taps = 0;
    view->onSettingsTapped = [&] { ++taps; };
    SidebarButton* button = view->footer()->settingsButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), L10n::lookup(QStringLiteral("settings")));
    EXPECT_FALSE(button->icon().isNull());
    QApplication::processEvents();
    // The label spans the footer's width (it ends in a flexible space), padded 12 and 8.
    EXPECT_GE(button->width(), view->footer()->width() - 16 - 1);
    // The 16 is the 8 of padding above the text plus the 8 below it.
    EXPECT_GE(button->height(), QFontMetrics(button->font()).height() + 16);
    const QImage plain = button->grab().toImage();
    // A point 3 from the left edge lies within the padding of 12, so it shows background only and
    // no part of the symbol or the text.
    const QPoint corner(3, button->height() / 2);

    QTest::mouseMove(button, button->rect().center());
    // The fill fades in, so the test waits for the end of the animation; the tiny margin allows
    // for rounding in the steps.
    ASSERT_TRUE(test::waitFor([&] { return button->hoverAmount() >= 1.0 - 1e-9; }));
    EXPECT_TRUE(button->isHovered());
    EXPECT_NE(button->grab().toImage().pixel(corner), plain.pixel(corner)) << "the hover fill shows behind the label";

    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // Holding the button dims it to 0.7, and it stays there until the release, which brings it
    // back to 1.
    EXPECT_TRUE(test::waitFor([&] { return button->pressedOpacity() <= 0.7 + 1e-9; }));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(test::waitFor([&] { return button->pressedOpacity() >= 1.0 - 1e-9; }));
    // One press with its release counts once, and only the release completes it.
    EXPECT_EQ(taps, 1);

    QTest::mouseMove(view->listView()->viewport(), QPoint(5, 5));
    ASSERT_TRUE(test::waitFor([&] { return button->hoverAmount() <= 1e-9; }));
    EXPECT_FALSE(button->isHovered());
    // After the fade out the button has to look exactly as it did before the pointer came.
    EXPECT_EQ(button->grab().toImage(), plain);

    // While the settings show, the label sits on the accent colour at 0.2.
    view->setMode(SidebarMode::Settings);
    QColor accent = button->palette().color(QPalette::Highlight);
    accent.setAlphaF(0.2f);
    EXPECT_EQ(button->labelBackground(), accent);
    // The pointer is elsewhere by now, so the difference at this point comes from the mark of the
    // settings mode and not from a hover.
    EXPECT_NE(button->grab().toImage().pixel(corner), plain.pixel(corner));
    view->setMode(SidebarMode::Sessions);
    // An alpha of 0 means there is no background left behind the label.
    EXPECT_EQ(button->labelBackground().alpha(), 0);
}

TEST_F(SidebarTest, FooterOpensPairingOrDeviceSettings)
{
    int sheets = 0;
    int settings = 0;
    // Read by the callback at each tap, so changing the variable is enough to change the answer
    // between the two taps.
    bool paired = false;
    view->footer()->hasTrustedDevices = [&] { return paired; };
    view->footer()->onShowPairingSheet = [&] { ++sheets; };
    view->onSettingsTapped = [&] { ++settings; };
    view->footer()->indicatorTapped();
    EXPECT_EQ(sheets, 1);
    paired = true;
    view->footer()->indicatorTapped();
    // The count is 1 after two taps: the first, without a paired device, went to the pairing sheet
    // only.
    EXPECT_EQ(settings, 1);
    // The tap also chooses the page, so the settings open on the devices and not on the first
    // category.
    EXPECT_EQ(view->selectedSettingsCategory(), SettingsCategory::Devices);
}

TEST(ProjectIconColours, HexTextsAndNames)
{
    struct Case {
        QString text;
        QColor expected;
    };
    // The text is trimmed, an optional # is dropped and the leading hex digits are read as one
    // number, of which the lowest three bytes count. "FFF" is therefore 0x000FFF, giving 0, 15,
    // 255, and not white; "blue" yields only its "b", 11; and in "80FF9500" the leading 80 has no
    // effect.
    const Case cases[] = {
        { "#FF9500", QColor(255, 149, 0) },
        { "  ff9500\n", QColor(255, 149, 0) },
        { "FFF", QColor(0, 15, 255) },
        { "blue", QColor(0, 0, 11) },
        { "80FF9500", QColor(255, 149, 0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectColorFromHex(c.text), c.expected) << c.text.toStdString();
    // The "g" is no hex digit, so there is no number to read and the result is the palette's blue,
    // not the 0, 0, 11 that the text "blue" gives.
    EXPECT_EQ(projectColorFromHex(QStringLiteral("green")), projectColorForName(QStringLiteral("blue")));
    EXPECT_EQ(projectColorForName(QStringLiteral("Blue")), projectColorForName(QStringLiteral("blue")));
    EXPECT_NE(projectColorForName(QStringLiteral("teal")), projectColorForName(QStringLiteral("blue")));
}

} // namespace

// Renaming or giving an icon to one record of many saves the whole list, which replaces the
// list being searched. Freed memory is filled here (and the lists are long enough to be
// freed through the allocator's filled path) so that reading the old list after the save
// shows as garbage or a crash rather than passing by luck.
TEST_F(SidebarTest, RenamesAndIconsAmongManyRecordsChangeOnlyTheirOwn)
{
    ::mallopt(M_PERTURB, 0xa5);
    // Switches the filling off again however the test ends, including a failed assertion that
    // returns early; otherwise it would stay on for the rest of the process.
    struct PerturbOff {
        ~PerturbOff() { ::mallopt(M_PERTURB, 0); }
    } perturbOff;
    // Ids are kept in the order of creation, so position i always refers to the records first
    // named "p" and "s" plus i.
    QList<QUuid> projects;
    QList<QUuid> sessions;
    for (int i = 0; i < 24; ++i) {
        projects << manager->createProject(QStringLiteral("p%1").arg(i)).id;
        sessions << savedSession(QStringLiteral("s%1").arg(i)).id;
    }
    // Reads the store anew on each call and returns a copy, so the result does not depend on a
    // list that a save might replace. An unknown id gives a default project, whose name matches
    // none of the expected ones.
    const auto projectNamed = [&](const QUuid& id) {
        for (const Project& project : manager->store().loadProjects()) {
            if (project.id == id)
                return project;
        }
        return Project {};
    };

    // The very first record and one from the middle, so the search is tried both when it stops at
    // once and when it passes others.
    for (int index : { 0, 11 }) {
        SCOPED_TRACE(index);
        triggerMenu(view->buildProjectMenu(projectNamed(projects[index]), view.get()), QStringLiteral("renameProject"));
        auto* projectDialog = waitForDialog<QInputDialog>(QStringLiteral("renameProjectDialog"));
        ASSERT_NE(projectDialog, nullptr);
        projectDialog->setTextValue(QStringLiteral("renamed project"));
        projectDialog->accept();

        // Copied out of the manager's list, so the record stays valid when the rename replaces
        // that list.
        SessionConfig session;
        for (const SessionConfig& config : manager->savedSessions()) {
            if (config.id == sessions[index])
                session = config;
        }
        triggerMenu(view->buildSessionMenu(session, view.get()), QStringLiteral("renameSession"));
        auto* sessionDialog = waitForDialog<QInputDialog>(QStringLiteral("renameSessionDialog"));
        ASSERT_NE(sessionDialog, nullptr);
        sessionDialog->setTextValue(QStringLiteral("renamed session"));
        sessionDialog->accept();
    }
    const QString image = workFolder + QStringLiteral("/many.png");
    QImage(32, 32, QImage::Format_RGB32).save(image);
    bool imported = false;
    // A failed import leaves the flag false, so it ends in the timeout below and fails the test.
    QObject::connect(view.get(), &SessionListView::customIconImported, view.get(), [&](const QUuid&, bool ok) { imported = ok; });
    // Record 5 is neither of the renamed ones, which keeps the two kinds of change apart in the
    // final check.
    view->importCustomIcon(projects[5], image);
    ASSERT_TRUE(test::waitFor([&] { return imported; }));

    const QList<Project> storedProjects = manager->store().loadProjects();
    const QList<SessionConfig> storedSessions = manager->store().loadSessions();
    // Saving the whole list must neither lose a record nor store one twice.
    ASSERT_EQ(storedProjects.size(), 24);
    ASSERT_EQ(storedSessions.size(), 24);
    for (int i = 0; i < 24; ++i) {
        const bool renamed = i == 0 || i == 11;
        EXPECT_EQ(projectNamed(projects[i]).name, renamed ? QStringLiteral("renamed project") : QStringLiteral("p%1").arg(i));
        // Exactly one of the 24 projects may have an icon, and the renamed ones must not have
        // gained one.
        EXPECT_EQ(projectNamed(projects[i]).customIconPath.has_value(), i == 5) << i;
        for (const SessionConfig& config : storedSessions) {
            // Sessions are matched by id and not by position, so the check does not rely on the
            // order in which the store returns them.
            if (config.id == sessions[i]) {
                EXPECT_EQ(config.name, renamed ? QStringLiteral("renamed session") : QStringLiteral("s%1").arg(i));
            }
        }
    }
}
