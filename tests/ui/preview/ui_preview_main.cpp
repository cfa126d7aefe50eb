// Shows the main window's content with a few sessions, as the application would, and saves
// pictures of its main states: `zelvio_ui_preview <folder>` writes empty.png,
// shell-session.png, agent-chat.png (a permission card), question-card.png, tips.png,
// voice.png, debug-panel.png, settings-general.png, settings-conversation.png, onboarding.png
// and dark.png (the permission card, dark), then question-card-dark.png, settings-dark.png
// and terminal-colors.png, into the folder and exits.
// With --show it stays open on the running shell session instead.
//
// `zelvio_ui_preview --seed-home <home>` instead writes, under that home folder's XDG config
// folder, the application's settings with two projects and three saved sessions, the shell
// session marked as running at the last quit, so that `zelvio` restores it at start.

#include "../world/window_world.h"

#include "core/ask_user_question_data.h"
#include "core/uuid_text.h"
#include "platform/synced/synced_store.h"
#include "state/cloud_settings_service.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/settings/settings_detail_view.h"
#include "sessions/session_store.h"
#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "state/chat_message.h"
#include "ui/settings/desktop_theme.h"
#include "ui/window/content_view.h"
#include "ui/window/window_navigation_state.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <cstdio>

using namespace zelvio;

namespace {

// Keeps the event loop turning for at least the given time, so that timers, repaints and
// animations go on while the caller waits. processEvents returns as soon as nothing is pending, so
// the loop calls it again until the clock runs out; 20 ms caps one pass, not the wait.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Polls the session's serialized terminal buffer until it contains the mark, running events
// between two looks. An absent buffer counts as "not yet". The result is false when the time runs
// out, and with a timeout of 0 the buffer isn't looked at.
bool waitForOutput(ZelvioSession* session, int timeoutMs, const QByteArray& mark = "zelvio-preview")
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const auto buffer = session->terminalProvider()->serializeBuffer();
        if (buffer && buffer->contains(mark))
            return true;
    }
    return false;
}

// The agent waits on a permission for a command, or asks the user a question.
void askPermission(test::WindowWorld& world, const QUuid& session)
{
    world.setSnapshot(session, [](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionTool = QStringLiteral("Bash");
        s.pendingPermissionMessage = QStringLiteral("npm test -- checkout");
        s.pendingPermissionAllowAlways = true;
        // The two cards take turns on one session, so each helper clears what the other one set:
        // here the question, in askQuestion the permission message.
        s.pendingAskUserQuestion.reset();
        s.currentToolName = QStringLiteral("Bash");
    });
}

void askQuestion(test::WindowWorld& world, const QUuid& session)
{
    AskUserQuestionData question;
    // The first question has a header and an option without a description, the second has no
    // header at all, so the card is drawn with and without its optional parts.
    question.questions = {
        AskUserQuestionItem { QStringLiteral("Where should the checkout total live?"), QStringLiteral("Order total"),
                              { { QStringLiteral("OrderService"), QStringLiteral("One place for the total; checkout asks it.") },
                                { QStringLiteral("A shared helper"), QStringLiteral("Both callers keep their code and call one function.") },
                                { QStringLiteral("Leave it as it is"), std::nullopt } } },
        AskUserQuestionItem { QStringLiteral("Run the whole test suite afterwards?"), std::nullopt,
                              { { QStringLiteral("Yes"), std::nullopt }, { QStringLiteral("Only checkout"), std::nullopt } } },
    };
    // Captured by value, so the edit doesn't depend on the local above.
    world.setSnapshot(session, [question](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionTool = QStringLiteral("AskUserQuestion");
        s.pendingPermissionMessage.reset();
        s.pendingAskUserQuestion = question;
        s.currentToolName = QStringLiteral("AskUserQuestion");
    });
}

// Draws the widget itself into a pixmap rather than reading the screen, so other windows can't
// cover it. The file type follows from the name's suffix. A failure is printed and returned, never
// fatal, which lets the caller go on with the next picture.
bool save(QWidget* window, const QString& folder, const QString& name)
{
    settle(350); // past the 0.2 s transitions
    const QString path = QDir(folder).filePath(name);
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

// Writes the settings through SessionStore, then adds the keys that make the shell session the one
// to restore. Ids are new on each run, so a seeded home can't be compared by id with an earlier
// one. Returns the process exit code.
int seedHome(const QString& home)
{
    // QSettings on Linux keeps native settings as organisation folder, then application name with
    // .conf, below the config folder; this path has the same shape.
    const QString config = QDir(home).filePath(QStringLiteral(".config/Zelvio"));
    QDir().mkpath(config);
    const QString settingsPath = QDir(config).filePath(QStringLiteral("Zelvio.conf"));
    const SessionStore store(settingsPath);
    // Saves the project and also returns it, because the sessions below need its id.
    const auto project = [&](const QString& name, ProjectColor color, ProjectIcon icon, qint64 order) {
        Project p;
        p.id = QUuid::createUuid();
        p.name = name;
        p.createdAt = TaskDate::now();
        p.sortOrder = order;
        p.color = color;
        p.icon = icon;
        store.saveProject(p);
        return p;
    };
    const Project web = project(QStringLiteral("Website"), ProjectColor::Purple, ProjectIcon::Globe, 0);
    const Project api = project(QStringLiteral("Payments API"), ProjectColor::Orange, ProjectIcon::Server, 1);
    // Like the project helper, it saves and returns. Each session works in the seeded home itself,
    // a folder that exists by now because the config folder was made inside it.
    const auto session = [&](const QString& name, SessionType type, const Project& p, qint64 order) {
        SessionConfig c;
        c.id = QUuid::createUuid();
        c.name = name;
        c.type = type;
        // Only an agent session gets a provider; a shell session keeps the config's default.
        if (type == SessionType::Agent)
            c.agentProvider = AgentProviderType::ClaudeCode;
        c.workingDirectory = SessionConfig::directoryUrl(home);
        c.createdAt = TaskDate::now();
        c.sortOrder = order;
        c.projectId = p.id;
        store.saveSession(c);
        return c;
    };
    // The only session whose config is kept: its id goes into both "last" keys below. The sort
    // orders 0, 1, 2 run on across the two projects instead of starting again in each.
    const SessionConfig shell = session(QStringLiteral("Build shell"), SessionType::Shell, web, 0);
    session(QStringLiteral("Docs site"), SessionType::Shell, web, 1);
    session(QStringLiteral("Checkout refactor"), SessionType::Agent, api, 2);
    auto settings = store.openSettings();
    // Both keys must carry the id in the same text form, so both go through upperUuidText: one as
    // a list, since several sessions may have been running, the other as a single value.
    settings->setValue(QLatin1String(SessionManager::lastRunningSessionIdsKey), QStringList { upperUuidText(shell.id) });
    settings->setValue(QLatin1String(SessionManager::lastActiveSessionIdKey), upperUuidText(shell.id));
    settings->setValue(QStringLiteral("restoreSessions"), true);
    settings->setValue(QStringLiteral("hasCompletedOnboarding"), true);
    // setValue may only change the values in memory. Writing them out before status() is read lets
    // a failed write show up in the exit code.
    settings->sync();
    std::printf("seeded %s\n", qPrintable(settingsPath));
    return settings->status() == QSettings::NoError ? 0 : 1;
}

int main(int argc, char** argv)
{
    // Looked for before QApplication exists: seeding makes do with a QCoreApplication, which needs
    // no display, and a process may hold only one application object at a time. The bound i + 1 <
    // argc means that the flag counts only with a value after it; as the last argument it is
    // ignored and the preview runs.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--seed-home") {
            QCoreApplication core(argc, argv);
            return seedHome(QString::fromLocal8Bit(argv[i + 1]));
        }
    }
    QApplication app(argc, argv);
    // A QSettings built without a name takes its file from the organisation name, so such settings
    // made in this process stay apart from those of the application. It has to be set before the
    // views are built.
    QCoreApplication::setOrganizationName(QStringLiteral("ZelvioPreview"));
    const QStringList args = app.arguments();
    const bool show = args.contains(QStringLiteral("--show"));
    // The folder must be the last argument. With `--show shots` it is "shots"; with `shots --show`
    // or no argument it is the current folder.
    QString folder = args.size() > 1 && !args.last().startsWith(QLatin1String("--")) ? args.last() : QDir::currentPath();
    QDir().mkpath(folder);

    // Order of declaration matters here: the settings services hold plain pointers to
    // cloudSettings and the world's manager. Locals are destroyed in reverse, so the view goes
    // first and the objects it points to outlive it.
    test::WindowWorld world;
    SyncedStore syncedStore(QDir(world.folder()).filePath(QStringLiteral("synced.json")));
    CloudSettingsService cloudSettings(&syncedStore);
    ContentViewServices services = world.services();
    services.settings = std::make_shared<SettingsServices>();
    services.settings->cloudSettings = &cloudSettings;
    services.settings->sessionManager = world.manager.get();
    services.settings->version = QStringLiteral("preview");
    ContentView view(services);
    // screenshots_test.cpp expects pictures of at least 900 by 600, and the onboarding page copies
    // this size.
    view.resize(1200, 760);
    view.setWindowTitle(QStringLiteral("Zelvio"));
    view.show();

    // Has to come before any project or session is saved, or the picture would no longer show the
    // empty state.
    bool ok = save(&view, folder, QStringLiteral("empty.png"));

    const Project web = world.saveProject(QStringLiteral("Website"), ProjectColor::Purple, ProjectIcon::Globe);
    const Project api = world.saveProject(QStringLiteral("Payments API"), ProjectColor::Orange, ProjectIcon::Server);
    const SessionConfig agent = world.saveSession(QStringLiteral("Checkout refactor"), api.id);
    const SessionConfig docs = world.saveSession(QStringLiteral("Docs site"), web.id);
    const SessionConfig shell = world.saveSession(QStringLiteral("Build shell"), web.id);
    world.launch(agent);
    world.launch(docs);
    ZelvioSession* shellSession = world.launch(shell);
    // The timer starts invalid and is started in the first pass, so a terminal that already runs
    // costs no wait. After 5 seconds the loop gives up and the preview goes on regardless.
    for (QElapsedTimer started; !shellSession->terminalProvider()->isRunning();) {
        if (!started.isValid())
            started.start();
        if (started.elapsed() > 5000)
            break;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The carriage return stands for the Enter key; without it the line would stay at the prompt,
    // not run.
    shellSession->terminalProvider()->sendInput(QStringLiteral("echo zelvio-preview; ls -la /; uname -a\r"));
    waitForOutput(shellSession, 5000);
    // Sets the ready state by hand on all three sessions, so the pictures don't depend on how far
    // each one got with starting.
    for (const SessionConfig& config : { agent, docs, shell })
        world.setSnapshot(config.id, [](SessionSnapshot& s) {
            s.isSessionStarting = false;
            s.isSessionReady = true;
            s.isRunning = true;
        });
    TokenUsage usage;
    usage.add(182400, 12650, 940000, 1200, 300, QStringLiteral("claude-opus-4-1"));
    shellSession->setTokenUsage(usage);
    // Leaves before the other pictures: with --show only empty.png has been written. The exit code
    // is then the event loop's, and a failed save doesn't change it.
    if (show) {
        return app.exec();
    }
    // save() stands on the left of && throughout, so it runs even after an earlier failure;
    // written the other way round, one failed picture would skip all later ones.
    ok = save(&view, folder, QStringLiteral("shell-session.png")) && ok;

    // An agent session asking for a permission, shown as its chat.
    world.manager->setActiveSessionId(agent.id);
    const QDateTime now = QDateTime::currentDateTime();
    world.setSnapshot(agent.id, [&](SessionSnapshot& s) {
        // The flag after the text is true on the two requests by the user, the flag after the time
        // on the three tool lines, so the chat shows all three kinds of row. They share one
        // timestamp.
        s.messages = {
            ChatMessage(QStringLiteral("Move the checkout total into the order service and keep the tests green."), true, now, false, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("I'll read the checkout module first, then move the total calculation."), false, now, false, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("Read src/checkout/total.ts"), false, now, true, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("Also drop the rounding helper nobody calls any more."), true, now, false, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("Read src/checkout/rounding.ts"), false, now, true, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("The rounding helper has no callers left; I'll remove it with the move."), false, now, false, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("Edit src/orders/order_service.ts"), false, now, true, MessageStatus::Delivered),
            ChatMessage(QStringLiteral("The total is computed in two places. I'll keep one in OrderService and run the tests."), false, now, false, MessageStatus::Delivered),
        };
        s.isProcessing = true;
    });
    askPermission(world, agent.id);
    world.state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    view.navigation()->setShowingAgentChat(true);
    ok = save(&view, folder, QStringLiteral("agent-chat.png")) && ok;
    askQuestion(world, agent.id);
    ok = save(&view, folder, QStringLiteral("question-card.png")) && ok;
    // Puts the permission back, so that the question doesn't linger behind the tips or in a later
    // picture.
    askPermission(world, agent.id);

    // The chat is still open underneath; both are closed again before the shell session is shown.
    view.navigation()->setShowingTips(true);
    ok = save(&view, folder, QStringLiteral("tips.png")) && ok;
    view.navigation()->setShowingTips(false);
    view.navigation()->setShowingAgentChat(false);
    world.manager->setActiveSessionId(shell.id);
    // State and level are changed together for this one picture and put back after it, so the
    // debug panel is drawn listening, with a level of 0.
    world.state.setVoiceFSMState(VoiceConversationState::Capturing);
    world.levels.setLevel(0.7f);
    ok = save(&view, folder, QStringLiteral("voice.png")) && ok;
    world.state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    world.levels.setLevel(0.0f);

    view.navigation()->setShowFSMDebug(true);
    ok = save(&view, folder, QStringLiteral("debug-panel.png")) && ok;
    view.navigation()->setShowFSMDebug(false);

    view.navigation()->setCurrentDetailView(DetailView::Settings);
    view.navigation()->setSelectedSettingsCategory(SettingsCategory::General);
    ok = save(&view, folder, QStringLiteral("settings-general.png")) && ok;
    view.navigation()->setSelectedSettingsCategory(SettingsCategory::Conversation);
    ok = save(&view, folder, QStringLiteral("settings-conversation.png")) && ok;
    // Back to the terminal, since the detail view stays as it was last set and the dark pictures
    // start from there.
    view.navigation()->setCurrentDetailView(DetailView::Terminal);

    // The first page a new user sees; it asks nothing of the services until its checks run.
    {
        // A window of its own with empty services and a callback that does nothing. The block ends
        // its life before the theme changes.
        OnboardingView onboarding(OnboardingServices {}, [] { });
        onboarding.resize(view.size());
        onboarding.show();
        ok = save(&onboarding, folder, QStringLiteral("onboarding.png")) && ok;
    }

    // The same window when the desktop prefers dark.
    ui::DesktopTheme::instance().applyScheme(ui::DesktopTheme::Scheme::Dark);
    // The scheme applies to the whole process and isn't set back, so every light picture has to be
    // saved above this point.
    world.manager->setActiveSessionId(agent.id);
    view.navigation()->setShowingAgentChat(true);
    ok = save(&view, folder, QStringLiteral("dark.png")) && ok;
    askQuestion(world, agent.id);
    ok = save(&view, folder, QStringLiteral("question-card-dark.png")) && ok;
    askPermission(world, agent.id);

    // Dark settings, and the shell's colours on the dark terminal: a coloured listing and
    // one line in each of the 16 system colours.
    view.navigation()->setShowingAgentChat(false);
    view.navigation()->setCurrentDetailView(DetailView::Settings);
    view.navigation()->setSelectedSettingsCategory(SettingsCategory::General);
    ok = save(&view, folder, QStringLiteral("settings-dark.png")) && ok;
    view.navigation()->setCurrentDetailView(DetailView::Terminal);
    world.manager->setActiveSessionId(shell.id);
    // Clears the screen first, then builds a shell loop over " 0 1 2" and so on up to 15.
    QString colours = QStringLiteral("clear; ls --color=always -F /usr /; for n in");
    for (int index = 0; index < 16; ++index)
        colours += QStringLiteral(" %1").arg(index);
    // The doubled backslashes leave \033 for the shell's printf, which turns it into the escape
    // character. 38;5;n selects palette entry n as text colour, and $n is passed twice: for n = 3
    // the line reads "colour 3: ..." in entry 3. screenshots_test.cpp looks for the exact colours
    // of entries 1 to 15.
    colours += QStringLiteral("; do printf '\\033[38;5;%sm colour %s: the quick brown fox\\033[0m\\n' $n $n; done; echo colours-$((7*6))\r");
    shellSession->terminalProvider()->sendInput(colours);
    // The typed line holds colours-$((7*6)), and only the shell's own output holds colours-42. The
    // echo of the command therefore can't end the wait early; the mark appears once the loop has
    // printed its lines.
    waitForOutput(shellSession, 5000, "colours-42");
    ok = save(&view, folder, QStringLiteral("terminal-colors.png")) && ok;
    return ok ? 0 : 1;
}
