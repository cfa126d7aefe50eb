// The application object: the window's root view, the launch, close and reopen, the session
// commands, sleep prevention against a stand-in logind, and the quit sequence.

#include "companion/certificate_service.h"
#include "companion/companion_link.h"
#include "companion/websocket_server.h"
#include "state/app_state.h"
#include "ui/onboarding/onboarding_view.h"
#include "shell/zelvio_app.h"

#include "../platform/dbus/private_session_bus.h"
#include "../platform/power/fake_logind.h"
#include "platform/power/power_management_service.h"
#include "shell/app_delegate.h"
#include "shell/dialog_title_fit.h"
#include "shell_fixture.h"

#include "git/views/git_diff_detail_view.h"
#include "git/views/git_diff_split_view.h"
#include "git/views/monaco_diff_view.h"
#include "git/views/monaco_web_view.h"
#include "l10n/l10n.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "ui/sheets/tips_view.h"
#include "ui/sheets/app_shortcuts.h"
#include "ui/window/content_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/window_navigation_state.h"

#include <csignal>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace zelvio;

namespace {

// Runs the real application object inside the test process: a test builds it with makeApp, starts
// it, acts on it, and reads the result from its window, its session manager or the recorded exit
// codes. QSettings and the session store outlive one application object, so a second one built in
// the same test sees what the first left behind, and SetUp clears the keys that would otherwise
// leak between tests. The helpers that save and launch sessions reach through the current
// application, so makeApp has to come first. Much of the work finishes in later turns of the event
// loop, so outcomes are mostly polled with a time limit.
class ZelvioAppTest : public ::testing::Test {
protected:
    // The script folder has to exist before the last two steps, because both the SHELL override
    // and the platform configuration are built from its path.
    void SetUp() override
    {
        QSettings settings;
        // These keys decide what a launch shows, restores or inhibits. A value left by an earlier
        // test would change the starting point of the next one.
        for (const char* key : { ZelvioApp::hasCompletedOnboardingKey, ZelvioApp::appThemeKey,
                                 ZelvioApp::sleepPreventionModeKey, ZelvioApp::restoreSessionsKey,
                                 ZelvioApp::windowGeometryKey })
            settings.remove(QLatin1String(key));
        // With onboarding marked as done a launch lands on the content view, which most tests
        // need. The onboarding test removes the key again before it builds its application.
        settings.setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        scripts = test::makeTempDir(QStringLiteral("scripts"));
        // The override lives in a member and not in a local, so it still holds when a test body
        // launches its sessions.
        shell = std::make_unique<test::ScopedEnvironment>("SHELL", test::recordingShellScript(scripts).toLocal8Bit());
        platformConfig = test::testPlatformConfig(scripts);
    }

    // The application must go here and not with the fixture's members: exitCodes is declared after
    // app and so would be destroyed before it, while the exit callback still points at that list.
    void TearDown() override
    {
        app.reset();
        QSettings().remove(QLatin1String(ZelvioApp::sleepPreventionModeKey));
    }

    // Builds the application but does not start it, so a test can still save sessions or attach
    // spies. The new object is constructed before the assignment deletes the old one; a test that
    // wants a second application therefore resets app first, or two would exist at once.
    ZelvioApp& makeApp(bool startHidden = false, std::optional<QDBusConnection> systemBus = std::nullopt)
    {
        ZelvioAppOptions options;
        options.startHidden = startHidden;
        options.shared.audioBackend = std::make_shared<audio::FileAudioBackend>(audio::FileAudioBackendConfig {});
        options.platform = platformConfig;
        // A QDBusConnection made from a name nobody has connected is simply a disconnected one.
        // Unless a test passes its own bus, the application thus finds no system bus and cannot
        // take sleep locks on the machine running the tests.
        options.systemBus = systemBus.value_or(QDBusConnection(QStringLiteral("no-system-bus")));
        options.sessionBus = QDBusConnection(QStringLiteral("no-session-bus"));
        options.useTrayIcon = false;
        // By convention port 0 asks the system for a free port, so the test does not depend on one
        // fixed number being unused.
        options.companionPort = 0;
        // Ending the real process would end the test run, so the exit code is only noted. Tests
        // treat a new entry in exitCodes as the sign that the quit sequence has come to its end.
        options.exitApplication = [this](int code) { exitCodes.append(code); };
        app = std::make_unique<ZelvioApp>(std::move(options));
        // A modal question would wait for ever here; the tests that care set their own.
        app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        return *app;
    }

    // Returns false if the launch has not finished within ten seconds. Callers wrap it in
    // ASSERT_TRUE, since going on with a half-launched application would only produce confusing
    // later failures.
    bool startAndWaitForLaunch()
    {
        app->start();
        return test::waitFor([&] { return app->isLaunchFinished(); }, 10000);
    }

    // Takes the object name of the page now showing in the window's central stack. It gives an
    // empty string when the central widget is no stack or the stack has no page, so a comparison
    // fails cleanly where a null pointer would crash.
    QString rootViewName() const
    {
        auto* stack = qobject_cast<QStackedWidget*>(app->window()->centralWidget());
        return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
    }

    // Creates a shell session with a fresh id and its own temporary folder, and stores it without
    // launching it. It works before start as well as after, which the restore test relies on. The
    // returned copy serves to look the session up by id later.
    SessionConfig savedSession(const QString& name)
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.type = SessionType::Shell;
        config.workingDirectory = SessionConfig::directoryUrl(test::makeTempDir(QStringLiteral("project")));
        config.createdAt = TaskDate::now();
        SessionManager& manager = *app->platform().sessionManager();
        // The count is taken before this session is stored, so the first one saved gets 0, the
        // second 1 and the third 2. The tests that step to the next or previous session expect
        // this order.
        config.sortOrder = manager.savedSessions().size();
        manager.store().saveSession(config);
        // The configuration went straight into the store, so the manager has to read the store
        // again before it knows the session.
        manager.loadSessions();
        return config;
    }

    // Launches the session and waits until its terminal reports a running program. A function that
    // returns a value cannot use ASSERT, so a failure is only recorded here and the result may be
    // null; callers that go on to use the pointer should assert it first.
    ZelvioSession* launched(const SessionConfig& config)
    {
        SessionManager& manager = *app->platform().sessionManager();
        manager.launchSession(config, false);
        ZelvioSession* session = manager.runningSession(config.id);
        // The null check comes first, so the wait never dereferences a session that failed to
        // start.
        EXPECT_TRUE(session && test::waitFor([&] { return session->terminalProvider()->isRunning(); }));
        return session;
    }

    QString scripts;
    std::unique_ptr<test::ScopedEnvironment> shell;
    PlatformServicesConfig platformConfig;
    std::unique_ptr<ZelvioApp> app;
    // Collects over the whole test and is not cleared between applications. After a second quit in
    // one test the list therefore has two entries, and such tests wait for a size of 2.
    QList<int> exitCodes;
};

TEST_F(ZelvioAppTest, FirstLaunchShowsTheOnboardingAndItsEndShowsTheMainView)
{
    QSettings().remove(QLatin1String(ZelvioApp::hasCompletedOnboardingKey));
    makeApp();
    // The choice is made by start, not by the constructor: before it the value tests as false,
    // afterwards it compares equal to true.
    EXPECT_FALSE(app->showOnboarding()) << "no choice before the root view appears";
    app->start();
    EXPECT_EQ(app->showOnboarding(), true);
    EXPECT_EQ(rootViewName(), QStringLiteral("onboardingView"));
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_EQ(app->window()->windowTitle(), L10n::appName());

    // The last page's button ends the onboarding.
    auto* onboarding = app->window()->findChild<OnboardingView*>(QStringLiteral("onboardingView"));
    ASSERT_TRUE(onboarding);
    auto* logo = onboarding->findChild<QLabel*>(QStringLiteral("welcomeLogo"));
    ASSERT_TRUE(logo);
    EXPECT_FALSE(logo->pixmap().isNull()) << "the welcome page shows the application's icon";
    // Pages count from zero, so the last one is totalPages - 1. Jumping there directly keeps the
    // test independent of how many pages there are and what they ask.
    onboarding->goToPage(OnboardingView::totalPages - 1);
    onboarding->rightButton()->click();
    EXPECT_TRUE(test::waitFor([&] { return rootViewName() == QStringLiteral("contentView"); }));
    EXPECT_TRUE(app->hasCompletedOnboarding());
}

TEST_F(ZelvioAppTest, LaunchStartsTheHookServerWithItsTokenAndEndsWithoutRestoring)
{
    makeApp();
    // The spy is attached before start, because a signal sent during the launch would otherwise be
    // missed and the count would stay at 0.
    QSignalSpy started(app.get(), &ZelvioApp::servicesStarted);
    ASSERT_TRUE(startAndWaitForLaunch());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(rootViewName(), QStringLiteral("contentView"));
    AgentHookServer& server = *app->platform().agentHookServer();
    // The end of the launch does not promise that the server is already listening, so its state is
    // polled separately.
    EXPECT_TRUE(test::waitFor([&] { return server.isRunning(); }));
    EXPECT_EQ(server.socketPath(), platformConfig.hookServer.socketPath);
    // SetUp removed the restore setting, so a plain launch must not bring any session up by
    // itself.
    EXPECT_TRUE(app->platform().sessionManager()->runningSessions().isEmpty());
    EXPECT_EQ(app->appDelegate().sessionManager, app->platform().sessionManager());
}

// The companion server's identity is kept in the desktop keyring, which may ask the user
// first (KDE's wallet offers to create one): with no phone paired nothing needs it, so a
// launch neither reads it nor listens.
TEST_F(ZelvioAppTest, TheCompanionServerAndTheKeyringWaitForAPairedPhone)
{
    // The unpaired round runs first and each round deletes the list of trusted devices before it
    // begins, so the only difference between the two launches is the one device added in the
    // second.
    for (const bool paired : { false, true }) {
        SCOPED_TRACE(paired ? "a phone paired" : "no phone paired");
        const QString trusted = CertificateService::defaultTrustedDevicesPath();
        QFile::remove(trusted);
        if (paired) {
            const QString folder = test::makeTempDir(QStringLiteral("phone"));
            QProcess openssl;
            // Makes a throwaway self-signed certificate in DER form, valid for one day, to stand
            // for the phone's. The nodes option leaves the key without a passphrase; otherwise the
            // tool would stop to ask for one and the wait would run out.
            openssl.start(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                                      QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                                                      QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=phone"),
                                                      QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-outform"), QStringLiteral("DER"),
                                                      QStringLiteral("-keyout"), folder + QStringLiteral("/key.pem"),
                                                      QStringLiteral("-out"), folder + QStringLiteral("/cert.der") });
            ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
            QFile der(folder + QStringLiteral("/cert.der"));
            ASSERT_TRUE(der.open(QIODevice::ReadOnly));
            // A separate service object writes to the default path before the application exists,
            // so the device is already on file when the launch decides whether to listen.
            CertificateService store(nullptr, trusted);
            ASSERT_TRUE(store.addTrustedDevice(QUuid::createUuid(), QStringLiteral("phone"), der.readAll()));
        }
        makeApp();
        ASSERT_TRUE(startAndWaitForLaunch());
        CompanionLink& link = *app->companionLink();
        // Both values are compared with the loop's flag, so one pair of checks covers both
        // directions: neither happens without a phone, and both happen with one.
        EXPECT_EQ(link.server().isRunning(), paired);
        EXPECT_EQ(link.certificates().isIdentityLoaded(), paired);
        app.reset();
    }
}

// With no channel for the agents' events, sessions would sit at "Starting session…" with
// only a log line saying why: the window says it, beside itself and without blocking it.
TEST_F(ZelvioAppTest, AHookChannelThatCannotOpenIsShownBesideTheWindow)
{
    // A directory now sits where the socket file should go, so the server cannot bind there. The
    // launch must still finish; only the channel is lost.
    QDir().mkpath(platformConfig.hookServer.socketPath);
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    QMessageBox* notice = nullptr;
    // The assignment inside the condition is deliberate: each poll looks for the box again and
    // keeps the pointer, so notice is set once the wait succeeds.
    ASSERT_TRUE(test::waitFor([&] { return (notice = app->window()->findChild<QMessageBox*>(QStringLiteral("problemNotice"))); }));
    EXPECT_TRUE(notice->isVisible());
    // A modal notice would block the window, although sessions can still be used without the
    // channel.
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_EQ(notice->text(), L10n::hookServerFailed(app->platform().agentHookServer()->startError()));
    EXPECT_FALSE(app->platform().agentHookServer()->isRunning());
    notice->close();
}

TEST_F(ZelvioAppTest, SessionsRunningAtTheLastQuitAreRestoredWhenAsked)
{
    makeApp();
    // Both sessions are saved before the start but launched by hand after it. The restore setting
    // is still absent in this first run, so the launch leaves them alone.
    const SessionConfig first = savedSession(QStringLiteral("first"));
    const SessionConfig second = savedSession(QStringLiteral("second"));
    ASSERT_TRUE(startAndWaitForLaunch());
    ASSERT_TRUE(launched(first));
    ASSERT_TRUE(launched(second));
    app->requestQuit();
    // Waiting for the exit code lets the first application finish its quit sequence, so the second
    // launch reads what a completed quit leaves behind.
    ASSERT_TRUE(test::waitFor([&] { return exitCodes == QList<int> { 0 }; }, 10000));
    app.reset();

    // Set only between the two runs, so it is the second launch that has to find the sessions of
    // the last quit and start them again.
    QSettings().setValue(QLatin1String(ZelvioApp::restoreSessionsKey), true);
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    SessionManager& manager = *app->platform().sessionManager();
    EXPECT_TRUE(test::waitFor([&] { return manager.runningSessions().size() == 2; }, 10000));
    EXPECT_TRUE(manager.runningSession(first.id));
    EXPECT_TRUE(manager.runningSession(second.id));
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return exitCodes.size() == 2; }, 10000));
}

TEST_F(ZelvioAppTest, ClosingTheWindowHidesItAndReopenBringsItBack)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    const SessionConfig config = savedSession(QStringLiteral("keeps running"));
    ZelvioSession* session = launched(config);
    QMainWindow* window = app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // QWidget::close returns false when the close event is refused. The window turns the request
    // down and hides instead, so closing it neither ends the program nor stops its sessions.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    // Comparing the pointer and not just the id shows that this is the same session object, not
    // one that was stopped and launched again.
    EXPECT_TRUE(app->platform().sessionManager()->runningSession(config.id) == session);
    EXPECT_TRUE(session->terminalProvider()->isRunning());
    EXPECT_TRUE(exitCodes.isEmpty());

    app->reopen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));

    // Panels close normally.
    QWidget dialog(window, Qt::Dialog);
    dialog.show();
    EXPECT_TRUE(dialog.close());
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

TEST_F(ZelvioAppTest, ReopenWhileMinimisedBringsBackTheMainWindowOnly)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    // A session's terminal view that no pane shows is a parentless, hidden widget.
    const SessionConfig config = savedSession(QStringLiteral("off screen"));
    ZelvioSession* session = launched(config);
    QWidget* terminal = session->terminalProvider()->terminalView();
    ASSERT_NE(terminal, nullptr);
    // Without a parent the terminal view counts as a top-level widget and turns up in
    // QApplication::topLevelWidgets. A reopen that showed whatever is in that list would put a
    // bare terminal on the screen.
    terminal->setParent(nullptr);
    terminal->hide();
    // A second hidden top-level widget, this one unrelated to any session, so the check does not
    // hang on terminals alone.
    QWidget loose;
    QMainWindow* window = app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    window->showMinimized();
    app->reopen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Looks at every top-level widget the program has at this moment and names the class of one
    // that should not be visible.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window) {
            EXPECT_FALSE(other->isVisible()) << other->metaObject()->className();
        }
    }
    EXPECT_FALSE(terminal->isVisible());
    EXPECT_FALSE(loose.isVisible());
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

TEST_F(ZelvioAppTest, MenusOpenANewSessionTheSettingsAndAboutAndTheTipsShowTheirKeys)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    // Finds a menu entry by its object name and not by its text, so the lookup does not depend on
    // the language. The loop below checks that the entries exist before anything dereferences
    // them.
    auto action = [&](const char* name) { return app->window()->menuBar()->findChild<QAction*>(QLatin1String(name)); };
    for (const char* name : { "new_session", "settings", "about", "quit", "next_session", "previous_session", "close_session" })
        ASSERT_NE(action(name), nullptr) << name;
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);

    action("new_session")->trigger();
    EXPECT_TRUE(content->isShowingNewSession());
    // The new-session sheet is dismissed first so that the next command starts from the ordinary
    // content view.
    content->newSessionSheet()->reject();
    action("settings")->trigger();
    EXPECT_EQ(content->navigation()->currentDetailView(), DetailView::Settings);
    content->navigation()->setSelectedSettingsCategory(SettingsCategory::Advanced);
    QLabel* build = nullptr;
    // The label is looked for repeatedly, because it may appear only some turns after the category
    // was selected.
    ASSERT_TRUE(test::waitFor([&] { return (build = content->findChild<QLabel*>(QStringLiteral("buildLabel"))); }));
    EXPECT_FALSE(build->text().contains(QLatin1Char('?'))) << build->text().toStdString();
    action("about")->trigger();
    auto* about = app->window()->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->text().contains(QCoreApplication::applicationVersion()));
    EXPECT_FALSE(about->informativeText().isEmpty()) << "the box says what the program is";
    // Room for its whole title in the window manager's title bar, as every dialog has.
    EXPECT_TRUE(test::waitFor([&] { return about->width() >= DialogTitleFit::widthForTitle(*about); }))
        << about->width() << " < " << DialogTitleFit::widthForTitle(*about) << " max " << about->maximumWidth() << " min " << about->minimumWidth();
    about->close();

    // The tips page lists the keys the menus really bind.
    TipsView tips;
    const QList<QStringList> listed = tips.shortcutKeys();
    // The three lookups below use fixed positions, and QList::at with an index past the end would
    // abort the whole run instead of failing this test.
    ASSERT_GE(listed.size(), 3);
    EXPECT_EQ(listed.at(0), shortcuts::keyCaps(action("next_session")->shortcut()));
    EXPECT_EQ(listed.at(1), shortcuts::keyCaps(action("previous_session")->shortcut()));
    EXPECT_EQ(listed.at(2), shortcuts::keyCaps(action("close_session")->shortcut()));
    // Closing a session and quitting must not share a key, or a slip would end everything instead
    // of one session.
    EXPECT_NE(action("close_session")->shortcut(), action("quit")->shortcut());
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

// Every key the menus and the tips page name works from the keyboard alone, before any
// menu was ever opened, with the focus where a user leaves it: in a session's terminal.
TEST_F(ZelvioAppTest, EveryShortcutWorksByKeyBeforeAnyMenuWasOpened)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    SessionManager& manager = *app->platform().sessionManager();
    const SessionConfig a = savedSession(QStringLiteral("A"));
    const SessionConfig b = savedSession(QStringLiteral("B"));
    ASSERT_TRUE(launched(a));
    ASSERT_TRUE(launched(b));
    AppState& state = *app->platform().appState();
    // Starts from B, the last of the two. Next then has to wrap round to A, and previous has to
    // wrap back from A to B.
    manager.setActiveSessionId(b.id);
    ASSERT_TRUE(test::waitFor([&] { return state.activeSessionId() == b.id; }));
    app->window()->show();
    app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    // Sends the first chord of the sequence to whatever widget has the focus, as a keyboard would,
    // and falls back to the window when nothing has it. Later chords of a longer sequence would be
    // ignored.
    auto press = [&](const QKeySequence& sequence) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app->window();
        const QKeyCombination chord = sequence[0];
        Qt::Key key = chord.key();
        Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
        // X11 gives Shift+Tab as the back-tab key with the Shift spent on it.
        if (key == Qt::Key_Backtab)
            modifiers &= ~Qt::ShiftModifier;
        QTest::keyClick(target, key, modifiers);
    };
    // Called again before each key, since the command before it may have moved the focus to
    // another session or into a sheet. It needs an active session, whose id it dereferences. An
    // ASSERT that fails in here leaves only the lambda, not the test.
    auto terminalFocus = [&] {
        ZelvioSession* session = manager.runningSession(*state.activeSessionId());
        ASSERT_TRUE(session);
        QWidget* terminal = session->terminalProvider()->terminalView();
        ASSERT_TRUE(terminal);
        terminal->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return terminal->hasFocus(); }));
    };

    terminalFocus();
    press(shortcuts::nextSession());
    EXPECT_TRUE(test::waitFor([&] { return state.activeSessionId() == a.id; })) << "next session";
    terminalFocus();
    press(shortcuts::previousSession());
    EXPECT_TRUE(test::waitFor([&] { return state.activeSessionId() == b.id; })) << "previous session";
    terminalFocus();
    press(shortcuts::newSession());
    EXPECT_TRUE(test::waitFor([&] { return content->isShowingNewSession(); })) << "new session";
    if (content->isShowingNewSession())
        content->newSessionSheet()->reject();
    terminalFocus();
    press(shortcuts::settings());
    EXPECT_TRUE(test::waitFor([&] { return content->navigation()->currentDetailView() == DetailView::Settings; })) << "settings";
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

// The controls a mouse reaches are reached by the keyboard too: Tab walks from the sidebar
// over each of them, each shows where the focus is, and each has a key in the Window menu.
TEST_F(ZelvioAppTest, EveryControlIsReachedByTabWithAVisibleFocusAndEachSessionCommandHasAKey)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    SessionManager& manager = *app->platform().sessionManager();
    SessionConfig config = savedSession(QStringLiteral("Keys"));
    // The folder becomes a repository before the launch. The wait for isGitRepository further down
    // then makes sure the session has noticed it before the walk looks for the Git tab.
    QProcess git;
    git.setWorkingDirectory(config.workingDirectoryPath());
    git.start(QStringLiteral("git"), { QStringLiteral("init"), QStringLiteral("-q") });
    ASSERT_TRUE(git.waitForFinished());
    ZelvioSession* session = launched(config);
    ASSERT_TRUE(session);
    AppState& state = *app->platform().appState();
    ASSERT_TRUE(test::waitFor([&] { return state.activeSessionId() == config.id; }));
    ASSERT_TRUE(test::waitFor([&] { return session->isGitRepository(); }));
    QMainWindow* window = app->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* content = window->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    WindowNavigationState& nav = *content->navigation();
    auto press = [&](const QKeySequence& sequence) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        const QKeyCombination chord = sequence[0];
        QTest::keyClick(target, chord.key(), chord.keyboardModifiers());
    };
    QWidget* terminal = session->terminalProvider()->terminalView();
    ASSERT_TRUE(terminal);
    terminal->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return terminal->hasFocus(); }));

    // Out of the terminal, which keeps Tab for its shell.
    press(shortcuts::focusSidebar());
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() && content->sidebar()->isAncestorOf(QApplication::focusWidget()); }))
        << "the focus left the terminal for the sidebar";

    // Object names of the controls the walk must meet. A control that is renamed has to be renamed
    // here too.
    const QStringList wanted { "sidebarList", "settingsButton", "deviceConnectionIndicator", "tab_agent", "tab_shell", "tab_tasks", "tab_git", "chatToggleButton", "mainVoiceButton" };
    QStringList reached;
    QStringList walk;
    // Ends as soon as all nine are found. The limit of 60 steps keeps a focus chain that goes
    // round without meeting them from looping for ever.
    for (int step = 0; step < 60 && reached.size() < wanted.size(); ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        walk << focused->objectName() + QLatin1Char(':') + QLatin1String(focused->metaObject()->className());
        const QString name = focused->objectName();
        // The chain may come back to a control it has already passed, so each name is counted and
        // photographed only once.
        if (wanted.contains(name) && !reached.contains(name)) {
            reached << name;
            // The focus shows: the control's place looks different with and without it.
            const QRect place = QRect(focused->mapTo(window, QPoint(0, 0)), focused->size()).adjusted(-4, -4, 4, 4);
            const QImage withFocus = window->grab(place).toImage();
            focused->clearFocus();
            // Lets the window handle the loss of focus before the second picture is taken;
            // otherwise both pictures could be the same. The focus is then given back, so the next
            // Tab goes on from this control.
            QCoreApplication::processEvents();
            const QImage withoutFocus = window->grab(place).toImage();
            EXPECT_NE(withFocus, withoutFocus) << qPrintable(name) << " shows no focus";
            focused->setFocus(Qt::TabFocusReason);
        }
        // The terminal keeps Tab for its shell, so once the focus is there further presses would
        // only reach the shell and never move on.
        if (focused == terminal)
            break;
        press(QKeySequence(Qt::Key_Tab));
    }
    // Compared as sets, because the test asks that each control is reached and not in which order.
    // On failure the whole walk is printed, which shows where it went astray.
    EXPECT_EQ(QSet<QString>(reached.begin(), reached.end()), QSet<QString>(wanted.begin(), wanted.end()))
        << qPrintable(walk.join(QStringLiteral(" > ")));

    // Each key does what its entry says, from inside the terminal.
    const QList<SessionTab> tabs(allSessionTabs.begin(), allSessionTabs.end());
    for (int i = tabs.size() - 1; i >= 0; --i) {
        terminal->setFocus();
        // Moves to another tab first, so that the key has something to change: key 0 starts from
        // Tasks, the others from Agent. If the wanted tab were already selected, the check would
        // pass without the key doing anything.
        nav.setSelectedSessionTab(i == 0 ? SessionTab::Tasks : SessionTab::Agent);
        press(shortcuts::sessionTab(i));
        EXPECT_TRUE(test::waitFor([&] { return nav.selectedSessionTab() == tabs.at(i); })) << qPrintable(toString(tabs.at(i)));
    }
    // Starts from Tasks so that the chat key has to do two things at once: flip the chat and bring
    // the Agent tab forward.
    nav.setSelectedSessionTab(SessionTab::Tasks);
    const bool chat = nav.showingAgentChat();
    press(shortcuts::toggleAgentChat());
    EXPECT_TRUE(test::waitFor([&] { return nav.showingAgentChat() != chat && nav.selectedSessionTab() == SessionTab::Agent; }))
        << "chat and terminal";
    press(shortcuts::toggleAgentChat());
    EXPECT_TRUE(test::waitFor([&] { return nav.showingAgentChat() == chat; }));
    terminal->setFocus();
    // The state is read and not assumed to be off. Each press is then checked against it, and the
    // second press has to bring it back.
    const bool voice = state.isVoiceModeActive();
    press(shortcuts::toggleVoiceMode());
    EXPECT_TRUE(test::waitFor([&] { return state.isVoiceModeActive() != voice; })) << "voice mode";
    press(shortcuts::toggleVoiceMode());
    EXPECT_TRUE(test::waitFor([&] { return state.isVoiceModeActive() == voice; }));

    // Space on the focused voice button does what its click does.
    QWidget* voiceButton = window->findChild<QWidget*>(QStringLiteral("mainVoiceButton"));
    ASSERT_TRUE(voiceButton && voiceButton->isVisible());
    voiceButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(voiceButton, Qt::Key_Space);
    EXPECT_TRUE(test::waitFor([&] { return state.isVoiceModeActive() != voice; })) << "voice button by Space";
    QTest::keyClick(voiceButton, Qt::Key_Space);
    EXPECT_TRUE(test::waitFor([&] { return state.isVoiceModeActive() == voice; }));
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

TEST_F(ZelvioAppTest, TheWindowComesBackWithTheSizeAndPlaceItHadAtQuit)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    QMainWindow* window = app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QSize defaultSize = window->size();
    // The size and the move are uneven amounts, unlikely to match a default by chance. The move
    // alone is 23 + 17 = 40 pixels by the measure used below, well beyond the tolerance of 4.
    window->resize(defaultSize + QSize(97, 41));
    window->move(window->pos() + QPoint(23, 17));
    // Read before the quit, since the window goes away with the first application.
    const QRect chosen = window->geometry();
    app->requestQuit();
    ASSERT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
    app.reset();

    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    EXPECT_EQ(app->window()->size(), chosen.size());
    // The test platform's made-up window frame may shift the restored place by a pixel or two;
    // the default place is further off than the move made above.
    EXPECT_LE((app->window()->geometry().topLeft() - chosen.topLeft()).manhattanLength(), 4)
        << app->window()->geometry().x() << "," << app->window()->geometry().y() << " vs " << chosen.x() << "," << chosen.y();
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return exitCodes.size() == 2; }, 10000));
}

// A place saved on a larger screen (or at a smaller scale) comes back inside this one.
TEST_F(ZelvioAppTest, AWindowSavedLargerThanTheScreenComesBackOnIt)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        // This window is never shown; it only serves to write geometry data in the format Qt
        // itself reads back. The block destroys it before the application starts, so it cannot be
        // mistaken for the main window.
        QMainWindow large;
        // Twice the available area and set off from its corner. With 1920 by 1080 available this
        // asks for 3840 by 2160, which cannot fit.
        large.setGeometry(available.x() + 300, available.y() + 200, available.width() * 2, available.height() * 2);
        QSettings().setValue(QLatin1String(ZelvioApp::windowGeometryKey), large.saveGeometry());
    }
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    QMainWindow* window = app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // As far as the window's own least size lets it.
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    EXPECT_LE(window->width(), std::max(available.width(), least.width()));
    EXPECT_LE(window->height(), std::max(available.height(), least.height()));
    // Only the top left corner has to be on the screen, because a window with a large minimum size
    // may still reach past the other edges.
    EXPECT_TRUE(available.contains(window->geometry().topLeft())) << window->geometry().x() << "," << window->geometry().y();
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

TEST_F(ZelvioAppTest, AnAutostartLaunchKeepsTheWindowHidden)
{
    makeApp(true);
    // A hidden launch must still finish completely; only the window is held back, and the hook
    // server comes up as usual.
    ASSERT_TRUE(startAndWaitForLaunch());
    EXPECT_FALSE(app->window()->isVisible());
    EXPECT_TRUE(app->platform().agentHookServer()->isRunning() || test::waitFor([&] { return app->platform().agentHookServer()->isRunning(); }));
    app->reopen();
    EXPECT_TRUE(app->window()->isVisible());
}

TEST_F(ZelvioAppTest, SessionCommandsCycleThroughTheRunningSessions)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    SessionManager& manager = *app->platform().sessionManager();
    const SessionConfig a = savedSession(QStringLiteral("A"));
    ASSERT_TRUE(launched(a));
    app->selectAdjacentSession(true); // one session: nothing
    EXPECT_EQ(manager.activeSessionId(), a.id);
    const SessionConfig b = savedSession(QStringLiteral("B"));
    const SessionConfig c = savedSession(QStringLiteral("C"));
    ASSERT_TRUE(launched(b));
    ASSERT_TRUE(launched(c));
    // C is the last of the three, so next wraps from C to A and previous wraps from A back to C.
    // That covers both ends of the list with two steps.
    manager.setActiveSessionId(c.id);
    // The window hears of the change and the state follows it within the turn.
    AppState& state = *app->platform().appState();
    ASSERT_TRUE(test::waitFor([&] { return state.activeSessionId() == c.id; }));

    QAction* next = app->window()->findChild<QAction*>(QStringLiteral("next_session"));
    QAction* previous = app->window()->findChild<QAction*>(QStringLiteral("previous_session"));
    QAction* close = app->window()->findChild<QAction*>(QStringLiteral("close_session"));
    ASSERT_TRUE(next && previous && close);
    next->trigger();
    EXPECT_TRUE(test::waitFor([&] { return state.activeSessionId() == a.id; }));
    EXPECT_EQ(manager.activeSessionId(), a.id);
    previous->trigger();
    EXPECT_TRUE(test::waitFor([&] { return state.activeSessionId() == c.id; }));
    EXPECT_EQ(manager.activeSessionId(), c.id);

    // Closes the active session, which is C again after the step back.
    close->trigger();
    EXPECT_TRUE(test::waitFor([&] { return !manager.runningSession(c.id); }));
    EXPECT_EQ(manager.savedSessions().size(), 3) << "closing keeps the saved session";
    app->requestQuit();
    EXPECT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
}

TEST_F(ZelvioAppTest, QuitWithABusySessionAsksAndCancelKeepsEverythingRunning)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    const SessionConfig busy = savedSession(QStringLiteral("busy"));
    const SessionConfig idle = savedSession(QStringLiteral("idle"));
    ZelvioSession* busySession = launched(busy);
    ZelvioSession* idleSession = launched(idle);
    ASSERT_TRUE(busySession && idleSession);
    // The flag is set by hand, since an idle shell would not report work. Both sessions run but
    // only one is processing, so the question must name 1 and not 2.
    app->platform().appState()->updateSession(busy.id, [](SessionSnapshot& s) { s.isProcessing = true; });

    QList<qint64> asked;
    bool answer = false;
    // Replaces the answer makeApp put in. It reads answer by reference, so changing that variable
    // later is enough to turn the refusal into consent.
    app->appDelegate().confirmBusyQuit = [&](qint64 count) {
        asked.append(count);
        return answer;
    };
    // The question is asked inside this call, so the effect of a refusal can be checked straight
    // away without waiting.
    app->requestQuit();
    EXPECT_EQ(asked, QList<qint64> { 1 });
    EXPECT_FALSE(app->isQuitting());
    EXPECT_EQ(app->platform().sessionManager()->runningSessions().size(), 2);

    // The process id is noted while the session still exists, because the session manager has let
    // go of it once the quit is done. Only the embedded provider exposes its terminal's child
    // process, hence the cast.
    const pid_t program = dynamic_cast<EmbeddedTerminalProvider*>(busySession->terminalProvider())->pty().childPid();
    ASSERT_GT(program, 0);
    answer = true;
    QSignalSpy finished(app.get(), &ZelvioApp::quitFinished);
    app->requestQuit();
    EXPECT_EQ(asked.size(), 2);
    ASSERT_TRUE(test::waitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    EXPECT_TRUE(app->platform().sessionManager()->runningSessions().isEmpty());
    // Signal 0 delivers nothing and only asks whether the process exists. A finished child that
    // nobody has waited for still counts as existing, so the quit has to collect the program as
    // well as stop it.
    EXPECT_FALSE(::kill(program, 0) == 0) << "the session's program outlived the quit";
}

TEST_F(ZelvioAppTest, QuitWithUnsavedEditsInTheGitPanelAsksAndCancelKeepsTheEdit)
{
    makeApp();
    ASSERT_TRUE(startAndWaitForLaunch());
    const SessionConfig config = savedSession(QStringLiteral("edited"));
    const QString folder = config.workingDirectoryPath();
    // Runs git in the session's folder and waits for it to end, so the commands below take effect
    // strictly in the order written.
    auto git = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("git"), arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    // The file object goes out of scope at the end of the lambda, which flushes and closes the
    // file before the next git command reads it.
    auto write = [&](const QByteArray& content) {
        QFile file(folder + QStringLiteral("/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    git({ "init", "-q", "-b", "main" });
    // The name and address are set in this repository, so the commit works on a machine where git
    // has no identity configured.
    git({ "config", "user.name", "Test" });
    git({ "config", "user.email", "test@example.invalid" });
    write("a1\n");
    git({ "add", "a.txt" });
    git({ "commit", "-q", "-m", "first" });
    // Changing the file after the commit leaves a difference in the working tree, which gives the
    // panel a file to show and edit.
    write("a1 changed\n");
    ASSERT_TRUE(launched(config));

    ContentView* view = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_NE(view, nullptr);
    view->navigation()->setSelectedSessionTab(SessionTab::Git);
    // QPointer turns null if the panel is destroyed. The check after the refused quit uses this to
    // prove that cancelling did not tear the panel down.
    QPointer<GitDiffSplitView> panel;
    ASSERT_TRUE(test::waitFor([&] {
        panel = qobject_cast<GitDiffSplitView*>(view->detailPane()->tabContent());
        return panel && panel->diffDetail();
    }, 30000));
    QStringList asked;
    bool leave = false;
    panel->setConfirmLeavingEdits([&](const QString& path) {
        asked << path;
        return leave;
    });
    GitDiffDetailView* detail = panel->diffDetail();
    // The script below needs a loaded editor. Setting one up in a web view can be slow, hence the
    // limit of a full minute.
    ASSERT_TRUE(test::waitFor([&] { return !detail->isLoading() && detail->editor() && detail->editor()->isReady(); }, 60000));
    // Goes through the editor's own typing command instead of replacing the text, so the change
    // arrives like one made at the keyboard.
    detail->editor()->webView()->run(QStringLiteral("diffEditor.getModifiedEditor().trigger('keyboard', 'type', { text: 'typed ' }); true"));
    ASSERT_TRUE(test::waitFor([&] { return panel->hasUnsavedEdits(); }, 20000));

    // The question about the edit comes up during this call. The refusal must leave the
    // application not quitting, the session running and the typed text still unsaved.
    app->requestQuit();
    EXPECT_EQ(asked, QStringList { "a.txt" });
    EXPECT_FALSE(app->isQuitting());
    EXPECT_EQ(app->platform().sessionManager()->runningSessions().size(), 1);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->hasUnsavedEdits());

    // Consent lets the same request through: the panel asks a second time and the quit then runs
    // to its end.
    leave = true;
    QSignalSpy finished(app.get(), &ZelvioApp::quitFinished);
    app->requestQuit();
    EXPECT_EQ(asked.size(), 2);
    ASSERT_TRUE(test::waitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_EQ(exitCodes, QList<int> { 0 });
}

TEST_F(ZelvioAppTest, TheStoredSleepModeIsAppliedAtLaunchAndReleasedAtQuit)
{
    test::PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    test::FakeLogind logind;
    // The service and the application get separate connections to the same bus, each under its own
    // name, so that calls between them travel over the bus as they would in real use.
    QDBusConnection logindSide = bus.connect(QStringLiteral("logind-for-app"));
    ASSERT_TRUE(logindSide.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(logindSide.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));

    // Stored before the application is built, because it is the launch itself that has to read the
    // mode and act on it.
    QSettings().setValue(QLatin1String(ZelvioApp::sleepPreventionModeKey), QStringLiteral("always"));
    makeApp(false, bus.connect(QStringLiteral("app-system")));
    ASSERT_TRUE(startAndWaitForLaunch());
    ASSERT_TRUE(test::waitFor([&] { return app->powerService().hasAssertion(); }));
    ASSERT_EQ(logind.locks().size(), 1);
    EXPECT_EQ(logind.locks().at(0).what, QStringLiteral("sleep:idle"));

    app->setSleepPreventionMode(SleepPreventionMode::IdleOnly);
    // Changing the mode takes a new lock instead of altering the old one. The list keeps earlier
    // entries too, so it grows from 1 to 2 and the new lock is at index 1.
    ASSERT_TRUE(test::waitFor([&] { return logind.locks().size() == 2 && app->powerService().hasAssertion(); }));
    EXPECT_EQ(logind.locks().at(1).what, QStringLiteral("idle"));
    EXPECT_EQ(QSettings().value(QLatin1String(ZelvioApp::sleepPreventionModeKey)).toString(), QStringLiteral("idleOnly"));

    app->requestQuit();
    ASSERT_TRUE(test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000));
    // locks() is a record of requests and does not shrink, so the release is checked through the
    // number still held.
    EXPECT_TRUE(test::waitFor([&] { return logind.heldCount() == 0; }));
}

TEST_F(ZelvioAppTest, TheDarkThemeChangesThePaletteAtOnce)
{
    makeApp();
    app->start();
    // Taken after start, so any colours the launch itself sets are already part of the reference
    // that the last comparison returns to.
    const QColor light = QApplication::palette().color(QPalette::Window);
    app->setAppTheme(AppTheme::Dark);
    // Qt gives lightness on a scale from 0 to 255, so a value below 100 is clearly dark without
    // tying the test to one exact colour.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    app->setAppTheme(AppTheme::System);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), light);
    EXPECT_EQ(appThemeFromString(QStringLiteral("dark")), AppTheme::Dark);
    // Stored names are matched with exact case: "dark" is a theme, while "Dark" gives no theme at
    // all.
    EXPECT_FALSE(appThemeFromString(QStringLiteral("Dark")));
}

} // namespace
