// The main window over a small real application: the empty state, running sessions with
// their live terminals, switching and closing sessions, the settings page, the tab bar, the
// toolbar's buttons, and the agent pane's chat face, cards and terminal hand-back.

#include "ui/window/content_view.h"

#include "diagnostics/debug_capture.h"
#include "diagnostics/views/debug_panel_view.h"
#include "git/views/git_diff_detail_view.h"
#include "git/views/git_diff_split_view.h"
#include "git/views/monaco_diff_view.h"
#include "git/views/monaco_web_view.h"
#include "l10n/l10n.h"
#include "sessions/tasks/task_store.h"
#include "sessions/terminal_provider.h"
#include "sessions/views/task_list_view.h"
#include "sessions/zelvio_session.h"
#include "redraw_wait.h"
#include "test_support.h"
#include "ui/session/session_tab_bar.h"
#include "ui/session/voice_control_view.h"
#include "ui/sheets/tips_view.h"
#include "ui/settings/desktop_theme.h"
#include "ui/style/symbol_button.h"
#include "ui/style/theme.h"
#include "ui/window/agent_pane.h"
#include "ui/window/empty_state_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/terminal_container_view.h"
#include "ui/window/window_navigation_state.h"
#include "contrast_check.h"
#include "window_world.h"

#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Builds the window over an empty world, so a test starts at the empty state and launches the
// sessions it needs. Actions go in through the widgets, the navigation state or the session
// manager. Results are read from the widgets and from world.log, where the world records events,
// prompts and answers as strings. Call settle() after an action whose effect is queued, and
// test::waitFor() for animations and processes.
class ContentViewTest : public ::testing::Test {
protected:
    ContentViewTest()
    {
        view = std::make_unique<ContentView>(world.services());
        view->resize(1100, 720);
        view->show();
    }

    // The window goes first, while the world whose services it uses still exists.
    ~ContentViewTest() override { view.reset(); }

    WindowNavigationState& nav() { return *view->navigation(); }
    SessionDetailPane& pane() { return *view->detailPane(); }
    AgentPane& agent() { return *pane().agentPane(); }

    // Keeps the saved configuration under its name, because openSession() takes a configuration
    // and not a session. Names must differ within a test, as a repeated one replaces the earlier
    // entry. The launched session becomes the active one, so the last launch decides what the
    // window shows. The pointer dies with the session, and tests that stop one watch it through a
    // QPointer.
    ZelvioSession* launchNamed(const QString& name, std::optional<QUuid> project = std::nullopt)
    {
        const SessionConfig config = world.saveSession(name, project);
        configs.insert(name, config);
        ZelvioSession* session = world.launch(config);
        settle();
        return session;
    }

    // Runs what was queued for the next turns of the loop (deferred clicks, reports).
    static void settle()
    {
        // Handling one posted event may post another, which needs a further pass. Three passes
        // follow such a short chain to its end, but they don't wait for timers or animations to
        // run out.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Searches the buttons offered right now, so the result is null when the current page does not
    // have that button.
    QWidget* toolbarButton(const QString& name) const
    {
        for (QWidget* button : view->toolbarButtons()) {
            if (button->objectName() == name)
                return button;
        }
        return nullptr;
    }

    // Keeps the toolbar's order, so comparing the list checks which buttons there are and how they
    // are arranged.
    QStringList toolbarNames() const
    {
        QStringList names;
        for (QWidget* button : view->toolbarButtons())
            names << button->objectName();
        return names;
    }

    void clickToolbar(const QString& name)
    {
        // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
        // carries on.
        QWidget* button = toolbarButton(name);
        ASSERT_NE(button, nullptr) << qPrintable(name);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Leaves out the other entries of the log, such as prompts and answers, so that a test can
    // compare the complete list of reported events.
    QStringList eventsOnly() const
    {
        QStringList events;
        for (const QString& entry : world.log) {
            if (entry.startsWith(QLatin1String("event:")))
                events << entry;
        }
        return events;
    }

    test::WindowWorld world;
    QHash<QString, SessionConfig> configs;
    std::unique_ptr<ContentView> view;
};

} // namespace

TEST_F(ContentViewTest, WithoutSessionsTheEmptyStateAsksForANewSession)
{
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_FALSE(pane().isVisible());
    EXPECT_EQ(view->plainTitle(), QString());
    EXPECT_TRUE(view->toolbarButtons().isEmpty());
    EXPECT_GE(view->minimumWidth(), 900);
    EXPECT_GE(view->minimumHeight(), 600);

    QTest::mouseClick(view->emptyState()->newSessionButton(), Qt::LeftButton);
    ASSERT_TRUE(view->isShowingNewSession());
    // Rejecting the sheet is the same as cancelling it. The window must then forget it, or
    // isShowingNewSession() would stay true.
    view->newSessionSheet()->reject();
    settle();
    EXPECT_FALSE(view->isShowingNewSession());
}

TEST_F(ContentViewTest, ARunningSessionShowsItsLiveTerminal)
{
    ZelvioSession* session = launchNamed(QStringLiteral("Shell"));
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(pane().isVisible());
    EXPECT_FALSE(view->emptyState()->isVisible());
    TerminalContainerView* host = agent().terminalHost(session->id());
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isVisible());
    // The host shows the provider's own widget and not a second view of it, so what is visible is
    // the live terminal.
    EXPECT_EQ(host->terminalView(), session->terminalProvider()->terminalView());
    EXPECT_TRUE(session->terminalProvider()->terminalView()->isVisible());
    // Input is sent once the process runs, so that there is a shell to read it.
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isRunning(); }));
    // The shell has to work out the sum: the typed line echoes as ui-$((6*7)), so finding ui-42 in
    // the buffer proves that the command ran.
    session->terminalProvider()->sendInput(QStringLiteral("echo ui-$((6*7))\r"));
    EXPECT_TRUE(test::waitFor([&] { return session->terminalProvider()->serializeBuffer().value_or(QByteArray()).contains("ui-42"); }));
    EXPECT_EQ(view->titleView()->currentSession().name, QStringLiteral("Shell"));
    EXPECT_EQ(toolbarNames(), (QStringList { "chatToggleButton", "restartButton", "closeSessionButton" }));
}

TEST_F(ContentViewTest, SwitchingSessionsReportsEachChangeOnceAndKeepsEveryTerminal)
{
    ZelvioSession* first = launchNamed(QStringLiteral("First"));
    ZelvioSession* second = launchNamed(QStringLiteral("Second"));
    QPointer<QWidget> firstView = first->terminalProvider()->terminalView();
    QPointer<QWidget> secondView = second->terminalProvider()->terminalView();
    // Drops what the two launches logged, leaving the switches alone to be counted.
    world.log.clear();

    // Second is left on Tasks with the tips open. The switch must close the tips, show First on
    // its own tab and remember Tasks for Second.
    nav().setSelectedSessionTab(SessionTab::Tasks);
    nav().setShowingTips(true);
    ASSERT_TRUE(view->titleView()->isSwitchable());
    view->titleView()->clickEntry(first->id());
    settle();
    // The event names the session left and then the one entered.
    EXPECT_EQ(eventsOnly(), (QStringList { "event:sessionChanged:Second>First" }));
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Agent);
    EXPECT_FALSE(nav().showingTips());
    EXPECT_TRUE(agent().terminalHost(first->id())->isVisible());
    EXPECT_FALSE(agent().terminalHost(second->id())->isVisible());

    // The session manager reports this change itself; the window adds nothing.
    world.log.clear();
    // This road goes through the manager instead of the title's switcher. The test counts one
    // particular event here, so other events on this road don't matter.
    world.manager->openSession(configs.value(QStringLiteral("Second")), false);
    settle();
    EXPECT_EQ(eventsOnly().count(QStringLiteral("event:sessionChanged:First>Second")), 1) << qPrintable(eventsOnly().join(", "));
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Tasks) << "each session keeps the tab it was left on";
    nav().setSelectedSessionTab(SessionTab::Agent);
    ASSERT_TRUE(firstView);
    ASSERT_TRUE(secondView);
    // The hidden terminal stays in its own host, so coming back needs no new one.
    EXPECT_EQ(firstView->parentWidget(), agent().terminalHost(first->id()));
    EXPECT_TRUE(secondView->isVisible());
    EXPECT_FALSE(firstView->isVisible());
    EXPECT_TRUE(first->isRunning());

    // Leaves Second on a different tab than before, to show that the remembered tab is updated on
    // each departure and not fixed by the first.
    nav().setSelectedSessionTab(SessionTab::Shell);
    view->titleView()->clickEntry(first->id());
    settle();
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Agent);
    world.manager->openSession(configs.value(QStringLiteral("Second")), false);
    settle();
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Shell);
}

TEST_F(ContentViewTest, LosingTheActiveSessionReportsAnUpdateAndUnsavedIdsReportNothing)
{
    launchNamed(QStringLiteral("Only"));
    world.log.clear();
    // Having no active session is reported as an update, because there is no second session to
    // name in a change event.
    world.state.setActiveSessionId(std::nullopt);
    settle();
    EXPECT_EQ(eventsOnly(), (QStringList { "event:sessionsUpdated" }));
    EXPECT_TRUE(view->emptyState()->isVisible());

    world.log.clear();
    // Moves away from Agent first. Otherwise the check that the tab falls back to Agent would pass
    // without anything happening.
    nav().setSelectedSessionTab(SessionTab::Shell);
    // A fresh id matches no saved session, so there is no name to report and the log has to stay
    // free of events.
    world.state.setActiveSessionId(QUuid::createUuid());
    settle();
    EXPECT_TRUE(eventsOnly().isEmpty());
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Agent);
}

TEST_F(ContentViewTest, ClosingABusySessionAsksFirstAndAnIdleOneStopsAtOnce)
{
    ZelvioSession* busy = launchNamed(QStringLiteral("Busy"));
    QPointer<ZelvioSession> idle = launchNamed(QStringLiteral("Idle"));
    // The toolbar's close button acts on the active session, and that was Idle, the last one
    // launched.
    world.manager->setActiveSessionId(busy->id());
    world.setSnapshot(busy->id(), [](SessionSnapshot& s) { s.isProcessing = true; });
    settle();

    clickToolbar(QStringLiteral("closeSessionButton"));
    ASSERT_NE(view->closeConfirmation(), nullptr);
    // The id is held while the question is open, so that the answer applies to the session it was
    // asked about.
    EXPECT_EQ(view->sessionIdToClose(), busy->id());
    view->closeConfirmation()->findChild<QPushButton*>(QStringLiteral("cancelCloseButton"))->click();
    settle();
    EXPECT_TRUE(busy->isRunning());

    // An idle session closes from the switcher without a question, and a second request
    // while it goes changes nothing.
    view->requestCloseSession(idle);
    // The first request may already have deleted the session, so the QPointer is checked before it
    // is used again.
    if (idle)
        view->requestCloseSession(idle);
    EXPECT_EQ(view->closeConfirmation(), nullptr);
    // Stopping takes a few turns of the loop, and the session counts as gone when the object
    // itself is deleted.
    EXPECT_TRUE(test::waitFor([&] { return !idle; }));

    // Taken before the close, since busy is a plain pointer that would dangle once the session is
    // deleted.
    QPointer<ZelvioSession> weakBusy = busy;
    clickToolbar(QStringLiteral("closeSessionButton"));
    ASSERT_NE(view->closeConfirmation(), nullptr);
    view->closeConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmCloseButton"))->click();
    EXPECT_TRUE(test::waitFor([&] { return !weakBusy; }));
    // The remembered id must be cleared as well, or a later confirmation could refer to a session
    // that is gone.
    EXPECT_FALSE(view->sessionIdToClose());
    EXPECT_TRUE(view->emptyState()->isVisible());
}

TEST_F(ContentViewTest, RenamingOrMovingARunningSessionRetitlesItAtOnce)
{
    const Project project = world.saveProject(QStringLiteral("Payments"), ProjectColor::Green, ProjectIcon::Server);
    launchNamed(QStringLiteral("Before"));
    // A copy of the saved configuration with the same identity, so saving it changes the running
    // session's entry and does not add a new one.
    SessionConfig renamed = configs.value(QStringLiteral("Before"));
    // The angle brackets show that the name is carried as plain text and not read as markup.
    renamed.name = QStringLiteral("After <b>");
    renamed.projectId = project.id;
    world.manager->store().saveSession(renamed);
    // The list is read back from the store before the manager gets it, so the title reflects what
    // was saved. The checks follow without settle(), so the title has to change within this call.
    world.manager->setSavedSessions(world.manager->store().loadSessions());
    const SessionTitleData title = view->titleView()->currentSession();
    EXPECT_EQ(title.name, QStringLiteral("After <b>"));
    EXPECT_EQ(title.projectName, QStringLiteral("Payments"));
    EXPECT_EQ(title.projectIconName, QStringLiteral("server.rack"));
    EXPECT_EQ(title.projectColorHex, QStringLiteral("#34C759"));
}

TEST_F(ContentViewTest, SettingsCoverTheSessionWhichStaysAlive)
{
    ZelvioSession* session = launchNamed(QStringLiteral("Kept"));
    view->settingsTapped();
    settle();
    EXPECT_TRUE(view->settingsPage()->isVisible());
    EXPECT_FALSE(pane().isVisible());
    EXPECT_EQ(view->plainTitle(), L10n::settings());
    EXPECT_EQ(toolbarNames(), (QStringList { "closeSettingsButton" }));
    // While the settings cover it, the terminal stays in its host. Nothing has to be attached
    // again on return.
    EXPECT_EQ(agent().terminalHost(session->id())->terminalView(), session->terminalProvider()->terminalView());

    // The trigger is a flag whose change carries the meaning, not its value. The test therefore
    // keeps the old value and expects a different one.
    const bool trigger = nav().terminalFocusTrigger();
    view->sessionTapped();
    settle();
    EXPECT_TRUE(pane().isVisible());
    EXPECT_NE(nav().terminalFocusTrigger(), trigger);
    view->settingsTapped();
    clickToolbar(QStringLiteral("closeSettingsButton"));
    EXPECT_EQ(nav().currentDetailView(), DetailView::Terminal);

    // Escape closes them too; with them closed, Escape
    // is left to the session's terminal.
    view->settingsTapped();
    settle();
    QTest::keyClick(view->settingsPage(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(nav().currentDetailView(), DetailView::Terminal);
    // The key goes straight to the terminal widget, where it must not open or close anything in
    // the window.
    QTest::keyClick(session->terminalProvider()->terminalView(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(nav().currentDetailView(), DetailView::Terminal);
}

TEST_F(ContentViewTest, TheTabBarSwitchesTabsAndShowsTheOpenTaskCount)
{
    ZelvioSession* session = launchNamed(QStringLiteral("Tabs"));
    session->taskStore()->addTask(QStringLiteral("Write the changelog"));
    session->taskStore()->addTask(QStringLiteral("Tag the release"));
    SharedSessionTabBar* bar = pane().tabBar();
    // Both tasks are open, so the badge reads 2. It is checked without settle(), so it has to
    // follow the store directly.
    EXPECT_EQ(bar->badgeText(SessionTab::Tasks), QStringLiteral("2"));
    EXPECT_FALSE(bar->tabButton(SessionTab::Git)->isVisible()) << "not a git repository";

    QTest::mouseClick(bar->tabButton(SessionTab::Tasks), Qt::LeftButton);
    settle();
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Tasks);
    auto* list = qobject_cast<TaskListView*>(pane().tabContent());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(pane().voiceBar()->isVisible());
    EXPECT_EQ(toolbarNames(), (QStringList { "closeTabButton" }));

    // Running a task does two things: it returns to the Agent tab and sends the task as a prompt.
    // The log's last entry is therefore the prompt, with the task's text between the fixed
    // beginning and the closing :0.
    pane().runTask(session->taskStore()->tasks().first());
    settle();
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Agent);
    EXPECT_TRUE(world.log.last().startsWith(QStringLiteral("sendPrompt:Execute the following task:\n\nTask: ")));
    EXPECT_TRUE(world.log.last().endsWith(QStringLiteral(":0"))) << "sent as typed, not spoken";
    EXPECT_TRUE(pane().voiceBar()->isVisible());

    // The agent's terminal had the keys until now.
    session->terminalProvider()->terminalView()->setFocus();
    QTest::mouseClick(bar->tabButton(SessionTab::Shell), Qt::LeftButton);
    settle();
    ASSERT_NE(qobject_cast<ShellTerminalView*>(pane().tabContent()), nullptr);
    ASSERT_NE(session->shellSession(), nullptr);
    // What is typed next goes to the shell.
    QWidget* shellTerminal = session->shellSession()->terminalProvider()->terminalView();
    // focusWidget() names the widget that has the keys within its window, even when the desktop
    // has not made that window active. This keeps the check independent of other windows.
    EXPECT_TRUE(test::waitFor([&] { return view->window()->focusWidget() == shellTerminal; }));
    // Closing the shell ends its session as well as leaving the tab, unlike a mere change of tab.
    clickToolbar(QStringLiteral("closeShellButton"));
    EXPECT_EQ(session->shellSession(), nullptr);
    EXPECT_EQ(nav().selectedSessionTab(), SessionTab::Agent);
}

namespace {

// Runs git to its end in the given folder, so that the next step finds its result on disk. A
// timeout or a non-zero exit code fails the test, the latter with git's own error text.
void runGit(const QString& folder, const QStringList& arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    ASSERT_TRUE(git.waitForFinished(30000));
    ASSERT_EQ(git.exitCode(), 0) << git.readAllStandardError().toStdString();
}

// Replaces the whole content. The file is closed when the function returns, so a git command that
// follows reads the new text.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

TEST_F(ContentViewTest, UnsavedEditsInTheGitPanelSurviveOtherTabsAndAreAskedAboutBeforeTheSessionIsLeft)
{
    // The sessions' folder is a repository with one changed file.
    const QString folder = world.folder();
    runGit(folder, { "init", "-q", "-b", "main" });
    // A commit needs a name and an address. Setting them in the repository makes the test
    // independent of the machine's git configuration.
    runGit(folder, { "config", "user.name", "Test" });
    runGit(folder, { "config", "user.email", "test@example.invalid" });
    writeFile(folder + "/a.txt", "a1\na2\n");
    runGit(folder, { "add", "a.txt" });
    runGit(folder, { "commit", "-q", "-m", "first" });
    writeFile(folder + "/a.txt", "a1\na2 changed\n");

    ZelvioSession* other = launchNamed(QStringLiteral("Other"));
    ZelvioSession* edited = launchNamed(QStringLiteral("Edited"));
    ASSERT_EQ(world.state.activeSessionId(), edited->id());
    nav().setSelectedSessionTab(SessionTab::Git);
    settle();
    // The QPointer tells a panel that was merely hidden from one that was deleted and made again.
    QPointer<GitDiffSplitView> panel = qobject_cast<GitDiffSplitView*>(pane().tabContent());
    ASSERT_TRUE(panel);
    QStringList asked;
    bool leave = false;
    // Stands in for the question to the user: it records the file asked about and answers with
    // leave. That variable is captured by reference, so setting it to true later changes the
    // answer of this same callback.
    panel->setConfirmLeavingEdits([&](const QString& path) {
        asked << path;
        return leave;
    });
    ASSERT_TRUE(test::waitFor([&] { return panel->diffDetail() != nullptr; }, 30000));
    GitDiffDetailView* detail = panel->diffDetail();
    // The editor is a web page that loads in its own time, hence the long limit. The conditions
    // are ordered so that editor() is not used before it exists.
    ASSERT_TRUE(test::waitFor([&] { return !detail->isLoading() && detail->editor() && detail->editor()->isReady(); }, 60000));
    std::optional<QVariant> typed;
    // Types through the editor's own input command, as a keyboard would, which turns the first
    // line into "typed a1". The closing true gives the script a value to answer with.
    detail->editor()->webView()->run(QStringLiteral("diffEditor.getModifiedEditor().setPosition({lineNumber: 1, column: 1});"
                                                    "diffEditor.getModifiedEditor().trigger('keyboard', 'type', { text: 'typed ' }); true"),
                                     [&](const QVariant& answer) { typed = answer; });
    // Two things arrive separately: the script's answer, and the panel's knowledge of the edit.
    // The steps below rely on the second.
    ASSERT_TRUE(test::waitFor([&] { return typed && panel->hasUnsavedEdits(); }, 20000));

    // The session's other tabs and back: the same panel, edit and all, without a question.
    nav().setSelectedSessionTab(SessionTab::Agent);
    settle();
    nav().setSelectedSessionTab(SessionTab::Tasks);
    settle();
    nav().setSelectedSessionTab(SessionTab::Git);
    settle();
    ASSERT_TRUE(panel);
    // Comparing the pointers shows that the panel itself was kept, not rebuilt with the same
    // content.
    EXPECT_EQ(pane().tabContent(), panel.data());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->hasUnsavedEdits());
    EXPECT_TRUE(asked.isEmpty());

    // Another session, from the switcher and from the sidebar's road: asked, and Cancel stays.
    view->titleView()->clickEntry(other->id());
    settle();
    // The second attempt takes the manager's road, which has to ask just as the switcher does.
    world.manager->openSession(configs.value(QStringLiteral("Other")), false);
    settle();
    // One question for each refused attempt, both naming the edited file.
    EXPECT_EQ(asked, (QStringList { "a.txt", "a.txt" }));
    EXPECT_EQ(world.state.activeSessionId(), edited->id());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->hasUnsavedEdits());

    // Closing the session: asked, and Cancel keeps it running with the edit.
    view->requestCloseSession(edited);
    settle();
    // Closing adds the third question. The refusal must leave the session running and the panel
    // untouched.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_TRUE(edited->isRunning());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->hasUnsavedEdits());

    // Discarding lets the switch through, once, and the edit goes with the panel.
    leave = true;
    view->titleView()->clickEntry(other->id());
    settle();
    // Exactly one more question than before: the switch must not ask again on its way through.
    EXPECT_EQ(asked.size(), 4);
    EXPECT_EQ(world.state.activeSessionId(), other->id());
    // The panel is deleted once its edits are given up, while the session it belonged to runs on.
    EXPECT_TRUE(test::waitFor([&] { return !panel; }));
    EXPECT_TRUE(edited->isRunning());
}

TEST_F(ContentViewTest, RestartIsAllowedOnlyForAReadyIdleSession)
{
    ZelvioSession* session = launchNamed(QStringLiteral("Restart"));
    // A shell is ready as soon as it runs; an agent waits for its first hook.
    world.setSnapshot(session->id(), [](SessionSnapshot& s) {
        s.isSessionStarting = true;
        s.isSessionReady = false;
    });
    // The button takes its new state with a redraw, so the test waits for the redraws before it
    // looks.
    ASSERT_TRUE(test::waitForRedraws(*view));
    EXPECT_FALSE(toolbarButton(QStringLiteral("restartButton"))->isEnabled()) << "starting, not ready";
    // isSessionStarting stays true here, so the button must come back on readiness alone.
    world.setSnapshot(session->id(), [](SessionSnapshot& s) { s.isSessionReady = true; });
    ASSERT_TRUE(test::waitForRedraws(*view));
    EXPECT_TRUE(toolbarButton(QStringLiteral("restartButton"))->isEnabled());
    // Pointers to members let one loop body set and clear the three flags. Clearing each before
    // the next makes sure that a single flag is enough to disable the button.
    for (auto busy : { &SessionSnapshot::isProcessing, &SessionSnapshot::isCompacting, &SessionSnapshot::isWaitingPermission }) {
        world.setSnapshot(session->id(), [busy](SessionSnapshot& s) { s.*busy = true; });
        ASSERT_TRUE(test::waitForRedraws(*view));
        EXPECT_FALSE(toolbarButton(QStringLiteral("restartButton"))->isEnabled());
        world.setSnapshot(session->id(), [busy](SessionSnapshot& s) { s.*busy = false; });
        ASSERT_TRUE(test::waitForRedraws(*view));
    }
    world.log.clear();
    clickToolbar(QStringLiteral("restartButton"));
    // The whole log is compared: restarting sends /clear as a typed prompt and nothing else.
    EXPECT_EQ(world.log, (QStringList { "sendPrompt:/clear:0" }));
}

TEST_F(ContentViewTest, TheChatFaceShowsTheCardThatAnswersTheAgent)
{
    ZelvioSession* session = launchNamed(QStringLiteral("Agent"));
    clickToolbar(QStringLiteral("chatToggleButton"));
    EXPECT_TRUE(agent().isShowingChat());
    EXPECT_EQ(agent().cardKind(), QString());
    EXPECT_EQ(toolbarNames().first(), QStringLiteral("chatToggleButton"));

    world.setSnapshot(session->id(), [](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionAllowAlways = true;
    });
    // The session waits for permission, yet an empty kind means that no card is shown.
    EXPECT_EQ(agent().cardKind(), QString()) << "no tool name, no card";
    AskUserQuestionData question;
    question.questions = { AskUserQuestionItem { QStringLiteral("Which database?"), std::nullopt,
                                                 { { QStringLiteral("Postgres"), std::nullopt }, { QStringLiteral("SQLite"), std::nullopt } } } };
    // Each answer ends the request, so every case asks again first.
    struct Case {
        bool isQuestion;
        const char* button;
        const char* logged;
    };
    // The digits after respond: are first whether the request was allowed and then whether it was
    // allowed for good. Always gives 1:1, allow 1:0 and deny 0:0. Cancelling a question is logged
    // like a denial, and option1 is the second option, counted from 0.
    const Case cases[] = {
        { false, "always", "respond:1:1" }, { false, "deny", "respond:0:0" },
        { false, "allow", "respond:1:0" }, { true, "option1", "answer:1" }, { true, "cancel", "respond:0:0" },
    };
    for (const Case& c : cases) {
        world.setSnapshot(session->id(), [&](SessionSnapshot& s) {
            s.isWaitingPermission = true;
            s.pendingPermissionTool = QStringLiteral("Bash");
            s.pendingPermissionAllowAlways = true;
            // The tool stays Bash in both kinds of case, so the pending question alone decides
            // which card appears. Setting it to nullopt removes the one left by an earlier case.
            s.pendingAskUserQuestion = c.isQuestion ? std::optional(question) : std::nullopt;
        });
        ASSERT_EQ(agent().cardKind(), c.isQuestion ? QStringLiteral("question") : QStringLiteral("permission"));
        auto* button = agent().card()->findChild<QAbstractButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        // The size before the click is the index of the first entry that the click adds. With 5
        // entries logged, the answer must be at index 5, whatever follows it.
        const qsizetype before = world.log.size();
        button->click();
        settle();
        // An answered question is approved afterwards; the answer itself comes first.
        ASSERT_GT(world.log.size(), before) << c.button;
        EXPECT_EQ(world.log.at(before), QLatin1String(c.logged)) << c.button;
    }

    world.setSnapshot(session->id(), [](SessionSnapshot& s) { s.isWaitingPermission = false; });
    EXPECT_EQ(agent().cardKind(), QString());
    clickToolbar(QStringLiteral("chatToggleButton"));
    EXPECT_FALSE(agent().isShowingChat());
}

TEST_F(ContentViewTest, ThePhoneTakingTheTerminalShowsTheChatAndTakingItBackShowsTheCover)
{
    ZelvioSession* other = launchNamed(QStringLiteral("Other"));
    ZelvioSession* session = launchNamed(QStringLiteral("Phone"));
    // Neither this nor the next change concerns the terminal on screen: the first is of a session
    // that is not active, the second of the active session's shell.
    world.state.setTerminalRemoteControlled(other->id(), QStringLiteral("agent"), true);
    world.state.setTerminalRemoteControlled(session->id(), QStringLiteral("shell"), true);
    EXPECT_FALSE(nav().showingAgentChat()) << "another session's terminal or the shell slot";

    world.state.setTerminalRemoteControlled(session->id(), QStringLiteral("agent"), true);
    EXPECT_TRUE(nav().showingAgentChat());
    EXPECT_TRUE(agent().isShowingChat());

    // Leaving the chat takes the terminal back from the phone. That cuts the phone off from the
    // agent slot of this session, and the shell slot, also marked as controlled, stays out of the
    // list.
    clickToolbar(QStringLiteral("chatToggleButton"));
    EXPECT_FALSE(agent().isShowingChat());
    EXPECT_TRUE(agent().isCoverShown());
    EXPECT_EQ(world.forcedUnsubscribes, (QStringList { "Phone:agent" }));
    // The cover hides the terminal during the hand-back and must go by itself, ending the
    // transition with it.
    EXPECT_TRUE(test::waitFor([&] { return !agent().isCoverShown(); }, 3000));
    EXPECT_FALSE(nav().isTerminalTransitioning());
}

TEST_F(ContentViewTest, TipsOpenFromTheTabBarAndCloseFromTheToolbarOrATabChange)
{
    launchNamed(QStringLiteral("Tips"));
    QTest::mouseClick(pane().tabBar()->tipsButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(pane().tipsView()->isVisible());
    EXPECT_EQ(toolbarNames(), (QStringList { "closeTipsButton" }));
    EXPECT_EQ(pane().tipsView()->sectionTitles().size(), 3);
    clickToolbar(QStringLiteral("closeTipsButton"));
    EXPECT_FALSE(pane().tipsView()->isVisible());

    nav().setSelectedSessionTab(SessionTab::Shell);
    // Opened from the Shell tab this time, so that picking Tasks is a real change of tab, which
    // must close the tips too.
    QTest::mouseClick(pane().tabBar()->tipsButton(), Qt::LeftButton);
    EXPECT_TRUE(nav().showingTips());
    QTest::mouseClick(pane().tabBar()->tabButton(SessionTab::Tasks), Qt::LeftButton);
    settle();
    EXPECT_FALSE(nav().showingTips());
}

TEST_F(ContentViewTest, TheDebugPanelStaysOpenAcrossRestarts)
{
    launchNamed(QStringLiteral("Debug"));
    EXPECT_FALSE(pane().debugPanel()->isVisible());
    nav().setShowFSMDebug(true);
    // The panel counts as visible from the first moment, while its width still grows. That is why
    // the full 320 is waited for separately.
    EXPECT_TRUE(pane().debugPanel()->isVisible());
    EXPECT_TRUE(test::waitFor([&] { return pane().debugPanel()->width() == 320; })) << "slides in";
    nav().setShowFSMDebug(false);
    EXPECT_TRUE(test::waitFor([&] { return !pane().debugPanel()->isVisible(); })) << "slides out";
    nav().setShowFSMDebug(true);
    // The old window goes before the new one is made, so the two never share the world. nav() then
    // belongs to the new window, and the setting can only have come from outside the old one.
    view.reset();
    view = std::make_unique<ContentView>(world.services());
    view->show();
    EXPECT_TRUE(nav().showFSMDebug());
    EXPECT_TRUE(pane().debugPanel()->isVisible());
}

TEST_F(ContentViewTest, ADebugCaptureBelongsToItsSessionAndOutlivesASwitch)
{
    ZelvioSession* first = launchNamed(QStringLiteral("First"));
    ZelvioSession* second = launchNamed(QStringLiteral("Second"));
    // First has to be on screen before the debug panel opens, because the panel shown belongs to
    // the active session.
    world.manager->openSession(configs.value(QStringLiteral("First")), false);
    settle();
    nav().setShowFSMDebug(true);
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    // Looks up the panel in the layout's first place at the moment of the call, since switching
    // sessions puts another one there.
    auto shownPanel = [&]() -> DebugPanelView* {
        QLayoutItem* item = pane().debugPanel()->layout()->itemAt(0);
        return item ? qobject_cast<DebugPanelView*>(item->widget()) : nullptr;
    };
    auto reportCount = [&] { return QDir(reports.path()).entryList(QDir::Files).size(); };
    QPointer<DebugPanelView> capturing = shownPanel();
    ASSERT_TRUE(capturing);
    EXPECT_EQ(capturing->sessionId(), first->id());
    // Set before the capture starts, so that its report lands in the temporary folder where
    // reportCount() looks.
    capturing->capture()->setReportFolderProvider([&]() -> std::optional<QString> { return reports.path(); });
    capturing->startCapture();
    ASSERT_TRUE(capturing->capture()->isCapturing());

    world.manager->openSession(configs.value(QStringLiteral("Second")), false);
    settle();
    ASSERT_TRUE(capturing) << "the capture went with the switch";
    EXPECT_TRUE(capturing->capture()->isCapturing());
    EXPECT_FALSE(capturing->isVisible());
    // Second gets a panel of its own, while the capturing one is kept aside, hidden but alive.
    EXPECT_NE(shownPanel(), capturing.data());
    EXPECT_EQ(shownPanel()->sessionId(), second->id());
    EXPECT_EQ(reportCount(), 0);

    world.manager->openSession(configs.value(QStringLiteral("First")), false);
    settle();
    // The same object returns, so the capture went on without a break and no report was written on
    // the way.
    ASSERT_EQ(shownPanel(), capturing.data()) << "coming back shows the running capture";
    EXPECT_TRUE(capturing->isVisible());
    EXPECT_EQ(capturing->captureAreaState(), QStringLiteral("capturing"));
    EXPECT_EQ(reportCount(), 0);

    // Put aside again, the capture ends with one report when its session stops.
    world.manager->openSession(configs.value(QStringLiteral("Second")), false);
    settle();
    ASSERT_TRUE(capturing);
    // First is stopped while Second is on screen, so the capture has to be ended from the
    // background. Its panel is deleted, and exactly one report must remain.
    world.manager->stopSession(first);
    EXPECT_TRUE(test::waitFor([&] { return !capturing; }));
    EXPECT_EQ(reportCount(), 1);
}

TEST_F(ContentViewTest, EveryTextAndSymbolOfTheWindowReadsInBothThemes)
{
    launchNamed(QStringLiteral("Readable"));
    settle();
    struct Screen {
        const char* name;
        std::function<void()> show;
    };
    // The order matters: the tips stay open until the debug panel's step closes them, so that the
    // panel is checked beside the session and not beside the tips.
    const Screen screens[] = {
        { "session", [&] { nav().setCurrentDetailView(DetailView::Terminal); } },
        { "tips", [&] { nav().setShowingTips(true); } },
        { "debug panel", [&] {
             nav().setShowingTips(false);
             nav().setShowFSMDebug(true);
         } },
    };
    for (const AppTheme chosen : { AppTheme::Dark, AppTheme::Light }) {
        ui::DesktopTheme::instance().setAppTheme(chosen);
        for (const Screen& screen : screens) {
            screen.show();
            settle();
            EXPECT_EQ(test::unreadableWidgets(view.get(), 3.0).toStdString(), "")
                << screen.name << " in " << toString(chosen).toStdString();
        }
        // Closes the panel and waits until it has slid out, so the next theme starts again from
        // the plain session.
        nav().setShowFSMDebug(false);
        ASSERT_TRUE(test::waitFor([&] { return !pane().debugPanel()->isVisible(); })) << "slides out";
    }
    // The theme instance is shared by the tests of this program, so it goes back to following the
    // system.
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}

TEST(TipsView, ListsTheShortcutsInOrder)
{
    TipsView tips;
    // The first sign stands for Control and the second for Shift, so the second entry reads
    // Control, Shift, Tab. Comparing nested lists checks the order of the shortcuts and of the
    // keys within them.
    EXPECT_EQ(tips.shortcutKeys(), (QList<QStringList> { { "\u2303", "Tab" }, { "\u2303", "\u21E7", "Tab" }, { "\u2303", "\u21E7", "W" }, { "Esc" } }));
}

TEST_F(ContentViewTest, ADarkDesktopRecoloursTheWindow)
{
    launchNamed(QStringLiteral("Dark"));
    ui::SymbolButton* agentTab = pane().tabBar()->tabButton(SessionTab::Agent);
    // Taken before the scheme changes, as the button will give its new colour afterwards.
    const QColor lightAccent = agentTab->foreground();
    ui::DesktopTheme::instance().applyScheme(ui::DesktopTheme::Scheme::Dark);
    settle();
    EXPECT_TRUE(ui::Theme::isDark(view->palette()));
    EXPECT_NE(agentTab->foreground(), lightAccent);
    // Being different is not enough: the tab must have the accent of the window's new palette, so
    // both have followed the same change.
    EXPECT_EQ(agentTab->foreground(), ui::Theme::accent(view->palette()));
    // Going back checks the other direction and leaves the shared theme light for the tests that
    // follow.
    ui::DesktopTheme::instance().applyScheme(ui::DesktopTheme::Scheme::Light);
    settle();
    EXPECT_FALSE(ui::Theme::isDark(view->palette()));
}
