// The application with the real Claude Code from npm in its terminal, on a private home, the
// agent pointed at a scripted Messages API on 127.0.0.1 and driven by the words it is sent:
// what a user sees in the chat and what the agent really did on disk.

#include "claude_home.h"
#include "scripted_messages_api.h"

#include "../shell/shell_fixture.h"

#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_event.h"
#include "core/app_action.h"
#include "l10n/l10n.h"
#include "sessions/tasks/task_run_prompt.h"
#include "sessions/tasks/task_store.h"
#include "sessions/zelvio_session.h"
#include "shell/app_delegate.h"
#include "shell/zelvio_app.h"
#include "ui/session/status_bar_view.h"
#include "ui/window/content_view.h"
#include "ui/window/agent_pane.h"
#include "ui/window/ended_session_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/window_navigation_state.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QStackedLayout>
#include <unistd.h>

using namespace zelvio;
using zelvio::test::ScriptedMessagesApi;

namespace {

// Generous ceilings: a loaded machine starts the agent slowly; a passing run waits for the
// signal, not for the ceiling.
constexpr int agentCeilingMs = 60000;

QString readText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

class ClaudeCodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(QStringLiteral(ZELVIO_CLAUDE_BINARY)).isExecutable())
            << "run scripts/bootstrap: the pinned Claude Code is missing";
        ASSERT_TRUE(api.listen());
        home = test::testHome();
        project = QDir(test::makeTempDir(QStringLiteral("project"))).canonicalPath();
        agents = test::makeTempDir(QStringLiteral("agents"));
        ASSERT_TRUE(QFile::link(QStringLiteral(ZELVIO_CLAUDE_BINARY), agents + QStringLiteral("/claude")));
        test::writeClaudeHome(home, project);
        test::setClaudeEnvironment(environment, api.baseUrl());
        startApp();
    }

    void TearDown() override
    {
        if (HasFailure())
            dumpScreens();
        quitApp();
    }

    void startApp()
    {
        QSettings().setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        if (platformConfig.sessionSettingsPath.isEmpty())
            platformConfig = test::testPlatformConfig(agents);
        ZelvioAppOptions options = test::applicationOptions(platformConfig, exitCodes);
        exitCodes.clear();
        app = std::make_unique<ZelvioApp>(std::move(options));
        app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        app->start();
        ASSERT_TRUE(test::waitFor([&] { return app->isLaunchFinished(); }, 15000));
        ASSERT_TRUE(test::waitFor([&] { return app->platform().agentHookServer()->isRunning(); }));
    }

    void quitApp() { test::quitApp(app, exitCodes); }

    void dumpScreens()
    {
        if (!app)
            return;
        for (ZelvioSession* session : sessions().runningSessions()) {
            std::cerr << "--- terminal of " << session->config().name.toStdString() << ":\n"
                      << plainText(session).toStdString() << '\n';
        }
        const SessionSnapshot now = snapshot();
        std::cerr << "--- snapshot: processing " << now.isProcessing << ", waiting for permission " << now.isWaitingPermission
                  << ", ready " << now.isSessionReady << "\n--- chat:\n";
        for (const ChatMessage& message : chat())
            std::cerr << "  [" << int(message.type.kind()) << (message.isComplete ? "" : " running") << "] "
                      << message.text.left(100).toStdString() << '\n';
        for (const ScriptedMessagesApi::Request& request : api.requests())
            std::cerr << "--- model request: " << request.turnPrompt.left(120).toStdString() << " / tools "
                      << request.toolsCalled.join(QLatin1Char(',')).toStdString() << '\n';
    }

    SessionManager& sessions() const { return *app->platform().sessionManager(); }
    ActionDispatcher& dispatcher() const { return *app->platform().actionDispatcher(); }
    AppState& state() const { return *app->platform().appState(); }
    SessionSnapshot snapshot() const { return state().sessions().value(session.id, SessionSnapshot(session.id)); }
    QList<ChatMessage> chat() const { return state().messages(session.id); }

    // A Claude Code session in the project, ready for prompts.
    void createAgentSession()
    {
        dispatcher().dispatch(action::CreateSession { QStringLiteral("agent"), SessionConfig::directoryUrl(project),
                                                      QStringLiteral("claude_code") });
        ASSERT_FALSE(sessions().savedSessions().isEmpty());
        session = sessions().savedSessions().constLast();
        ASSERT_TRUE(test::waitFor([&] { return snapshot().isSessionReady; }, agentCeilingMs)) << "the agent never started";
    }

    void send(const QString& prompt)
    {
        dispatcher().dispatch(action::SendPrompt { session.id, prompt, false });
    }

    bool waitForPermission() const
    {
        return test::waitFor([&] { return snapshot().isWaitingPermission; }, agentCeilingMs);
    }

    void answerPermission(bool granted, bool always)
    {
        dispatcher().dispatch(action::RespondPermission { session.id, granted, always });
    }

    // The turn has ended: the agent is idle again and the transcript holds no running entry.
    bool waitForIdle() const
    {
        return test::waitFor([&] {
            const SessionSnapshot now = snapshot();
            if (now.isProcessing || now.isWaitingPermission)
                return false;
            const QList<ChatMessage> messages = chat();
            return std::none_of(messages.begin(), messages.end(), [](const ChatMessage& message) {
                return !message.isComplete || message.type.kind() == MessageType::Kind::Thinking;
            });
        }, agentCeilingMs);
    }

    std::optional<ChatMessage> lastTool(const QString& name) const
    {
        const QList<ChatMessage> messages = chat();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->type.toolName() == name)
                return *it;
        }
        return std::nullopt;
    }

    bool chatShows(const QString& text) const
    {
        const QList<ChatMessage> messages = chat();
        return std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& message) { return message.text.contains(text); });
    }

    // A session's terminal as plain text, without its colours.
    static QString plainText(ZelvioSession* running)
    {
        const QByteArray buffer = running ? running->terminalProvider()->serializeBuffer().value_or(QByteArray()) : QByteArray();
        return QString::fromUtf8(buffer).remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m")));
    }

    QString screen() const { return plainText(sessions().runningSession(session.id)); }

    // The user prompts the model was given, in order (a turn that carries only tool results
    // has none).
    QStringList modelPrompts() const
    {
        QStringList prompts;
        for (const ScriptedMessagesApi::Request& turn : api.turns()) {
            if (!turn.prompt.isEmpty() && (prompts.isEmpty() || prompts.constLast() != turn.prompt))
                prompts << turn.prompt;
        }
        return prompts;
    }

    QString path(const QString& name) const { return project + QLatin1Char('/') + name; }

    ScriptedMessagesApi api;
    QString home;
    QString project;
    QString agents;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
    PlatformServicesConfig platformConfig;
    std::unique_ptr<ZelvioApp> app;
    QList<int> exitCodes;
    SessionConfig session;
};

TEST_F(ClaudeCodeTest, RepliesAndBashPermissionsAnsweredAllowAlwaysAndDeny)
{
    QElapsedTimer started;
    started.start();
    createAgentSession();
    std::cerr << "claude ready after " << started.elapsed() << " ms\n";

    send(QStringLiteral("say hello"));
    EXPECT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say hello")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());

    // "Ask every time" asks; a refusal neither runs the command nor switches the mode.
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("denied.txt")));
    ASSERT_TRUE(waitForPermission()) << "ask every time did not ask";
    answerPermission(false, false);
    ASSERT_TRUE(waitForIdle()) << "the refused call left the chat busy";
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("denied.txt")))) << "a refusal ran the command";

    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("once.txt")));
    ASSERT_TRUE(waitForPermission()) << "after a refusal the agent no longer asks: its mode changed";
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("once.txt"))); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    ASSERT_TRUE(lastTool(QStringLiteral("Bash")));
    EXPECT_TRUE(lastTool(QStringLiteral("Bash"))->type.toolSucceeded());

    // "Always" takes the entry that keeps allowing, never the one that switches the mode.
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("always.txt")));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, true);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("always.txt"))); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(screen().contains(QLatin1String("manual mode on"))) << "the agent's mode changed";
    EXPECT_FALSE(screen().contains(QLatin1String("auto mode on"))) << "the agent's mode changed";
}

// The agent records a refused call only when the next prompt goes in, so the refusal is read
// while the next request may already wait: it answers the call it names, never that one.
TEST_F(ClaudeCodeTest, ARefusalReadLaterLeavesTheNextRequestWaitingForItsOwnAnswer)
{
    createAgentSession();
    QList<PermissionInfo> requests;
    QList<event::PermissionResponded> answers;
    QStringList turns;
    QObject::connect(&dispatcher(), &ActionDispatcher::eventPublished, app.get(), [&](const AppEvent& event) {
        if (event.sessionId != session.id)
            return;
        if (std::holds_alternative<event::ProcessingStarted>(event.type))
            turns << QStringLiteral("started");
        if (std::holds_alternative<event::ProcessingFinished>(event.type))
            turns << QStringLiteral("finished");
        if (const auto* asked = std::get_if<event::PermissionRequested>(&event.type))
            requests << asked->permission;
        if (const auto* answered = std::get_if<event::PermissionResponded>(&event.type))
            answers << *answered;
    });

    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("refused.txt")));
    ASSERT_TRUE(waitForPermission());
    ASSERT_EQ(requests.size(), 1);
    answerPermission(false, false);
    const qsizetype turnsBefore = turns.size();
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("asked-again.txt")));

    // The refused call's card ends once the agent has recorded the refusal.
    const auto refusedCardEnded = [&] {
        const QList<ChatMessage> messages = chat();
        return std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& message) {
            return message.id == requests.first().toolUseId && message.isComplete && !message.type.toolSucceeded();
        });
    };
    ASSERT_TRUE(test::waitFor([&] { return requests.size() == 2 && refusedCardEnded(); }, agentCeilingMs))
        << "requests " << requests.size() << ", refused card ended " << refusedCardEnded();
    ASSERT_TRUE(requests.last().toolUseId);
    EXPECT_NE(requests.last().toolUseId, requests.first().toolUseId);
    EXPECT_EQ(answers.size(), 1) << "the refusal was applied again";
    EXPECT_TRUE(snapshot().isWaitingPermission) << "the new request was answered by the old refusal";
    EXPECT_EQ(snapshot().pendingPermissionToolUseId, requests.last().toolUseId);
    // Read before the new prompt's start, the refusal may end its own turn; never after it.
    const QStringList newTurn = turns.mid(turnsBefore);
    EXPECT_FALSE(newTurn.mid(newTurn.indexOf(QStringLiteral("started"))).contains(QStringLiteral("finished")))
        << "the old refusal ended the new turn: " << newTurn.join(QLatin1Char(' ')).toStdString();

    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("asked-again.txt"))); }, agentCeilingMs))
        << "the new request never got its own answer";
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("refused.txt"))));
}

TEST_F(ClaudeCodeTest, EditAndNewFileShowTheirDiffs)
{
    {
        QFile file(path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first line\nsecond line\n");
    }
    createAgentSession();

    send(QStringLiteral("edit file ") + path(QStringLiteral("notes.txt")) + QStringLiteral(" replacing second line with changed line"));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return readText(path(QStringLiteral("notes.txt"))).contains(QLatin1String("changed line")); },
                              agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    const std::optional<ChatMessage> edit = lastTool(QStringLiteral("Edit"));
    ASSERT_TRUE(edit);
    ASSERT_TRUE(edit->diffData);
    EXPECT_FALSE(edit->diffData->isNewFile);
    EXPECT_FALSE(edit->diffData->hunks.isEmpty());

    send(QStringLiteral("write file ") + path(QStringLiteral("fresh.txt")) + QStringLiteral(" containing brand new text"));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("fresh.txt"))); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    const std::optional<ChatMessage> write = lastTool(QStringLiteral("Write"));
    ASSERT_TRUE(write);
    ASSERT_TRUE(write->diffData) << "a new file gets its diff";
    EXPECT_TRUE(write->diffData->isNewFile);
    EXPECT_FALSE(write->diffData->hunks.isEmpty());
}

// Zelvio's own tools speak only to Zelvio: its sessions use them unasked. That permission and
// every hook come from the session's own settings in the private folder, so the project is
// left with nothing of ours in it.
TEST_F(ClaudeCodeTest, OwnMcpToolRunsWithoutAPromptAndEveryHookFiresFromTheSessionsSettings)
{
    QObject context;
    QStringList fired;
    app->platform().agentHookServer()->subscribe(&context, [&](const ClaudeEvent& event, const QString&) {
        fired << event.hook_event_name;
    });
    createAgentSession();
    send(QStringLiteral(R"(call mcp__zelvio__list_sessions with {})"));
    bool asked = false;
    ASSERT_TRUE(test::waitFor([&] {
        asked = asked || snapshot().isWaitingPermission;
        return chatShows(QStringLiteral("Tool result:"));
    }, agentCeilingMs)) << "the tool never ran: it waits for a permission";
    EXPECT_FALSE(asked) << "Zelvio's own tool asked for a permission";
    ASSERT_TRUE(waitForIdle()) << "the tool card never finished";
    const std::optional<ChatMessage> card = lastTool(QStringLiteral("mcp__zelvio__list_sessions"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isComplete);
    EXPECT_TRUE(card->type.toolSucceeded());

    // Any other tool still asks; a command that fails reports its failure through its hook.
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("missing/file.txt")));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(waitForIdle());
    for (const char* event : { "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest",
                               "PostToolUseFailure", "Stop" })
        EXPECT_TRUE(fired.contains(QLatin1String(event))) << event << " never fired: " << fired.join(u',').toStdString();
    EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "the project holds a file of ours";
}

// The agent's own question whether to trust a new folder lists what the folder itself would
// run or allow: Zelvio's hooks and tools are not the folder's, and are not among them.
TEST_F(ClaudeCodeTest, TheTrustQuestionOfANewFolderListsNothingOfZelvios)
{
    const QString fresh = QDir(test::makeTempDir(QStringLiteral("fresh"))).canonicalPath();
    dispatcher().dispatch(action::CreateSession { QStringLiteral("fresh"), SessionConfig::directoryUrl(fresh),
                                                  QStringLiteral("claude_code") });
    ASSERT_FALSE(sessions().savedSessions().isEmpty());
    session = sessions().savedSessions().constLast();
    ASSERT_TRUE(test::waitFor([&] { return screen().contains(QLatin1String("Yes, I trust this folder")); }, agentCeilingMs))
        << "no trust question";
    const QString shown = screen();
    EXPECT_FALSE(shown.contains(QLatin1String("mcp__zelvio"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("hooks"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("pre-approves"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("settings.local.json"))) << shown.toStdString();
}

// While the agent asks on its own screen whether to trust a new folder, the chat face says
// so and leads to the terminal, where the question is.
TEST_F(ClaudeCodeTest, TheChatFaceSendsTheUserToTheTerminalWhileTheAgentAsksThere)
{
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    app->window()->show();
    content->navigation()->setShowingAgentChat(true);
    const QString fresh = QDir(test::makeTempDir(QStringLiteral("fresh"))).canonicalPath();
    dispatcher().dispatch(action::CreateSession { QStringLiteral("fresh"), SessionConfig::directoryUrl(fresh),
                                                  QStringLiteral("claude_code") });
    ASSERT_FALSE(sessions().savedSessions().isEmpty());
    session = sessions().savedSessions().constLast();
    AgentPane* pane = content->detailPane()->agentPane();
    QWidget* notice = pane->ownScreenNotice();
    ASSERT_TRUE(test::waitFor([&] { return notice->isVisible(); }, agentCeilingMs)) << "the chat face says nothing";
    EXPECT_TRUE(pane->isShowingChat());
    EXPECT_FALSE(snapshot().isSessionReady);
    auto* show = notice->findChild<QPushButton*>(QStringLiteral("showAgentTerminalButton"));
    ASSERT_TRUE(show);
    show->click();
    EXPECT_FALSE(content->navigation()->showingAgentChat());
    EXPECT_TRUE(test::waitFor([&] { return !pane->isShowingChat(); }));
    ASSERT_TRUE(test::waitFor([&] { return screen().contains(QLatin1String("Yes, I trust this folder")); }, agentCeilingMs))
        << "the terminal shows no trust question";
}

TEST_F(ClaudeCodeTest, AQuestionIsAnsweredFromTheChat)
{
    createAgentSession();
    send(QStringLiteral("ask me Which colour? options Red|Blue|Green"));
    ASSERT_TRUE(test::waitFor([&] { return snapshot().pendingAskUserQuestion.has_value(); }, agentCeilingMs));
    // The agent asks its own question: the status says so, not that a permission waits (by
    // the next frame: the bars redraw at most once a frame).
    const QList<SharedStatusBarView*> bars = app->window()->findChildren<SharedStatusBarView*>();
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_TRUE(test::waitFor([&] {
        return std::all_of(bars.begin(), bars.end(), [](SharedStatusBarView* bar) { return bar->statusText() == L10n::question(); });
    })) << bars.first()->statusText().toStdString();
    dispatcher().dispatch(action::AnswerAskUserQuestion { session.id, 1 });
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Tool result:")); }, agentCeilingMs));
    EXPECT_TRUE(api.turns().constLast().toolResults.value(0).first.contains(QLatin1String("Blue")))
        << api.turns().constLast().toolResults.value(0).first.toStdString();
    EXPECT_TRUE(waitForIdle());
}

TEST_F(ClaudeCodeTest, QuitAndRestoreBringsTheConversationBack)
{
    createAgentSession();
    send(QStringLiteral("say hello"));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say hello")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());

    quitApp();
    QSettings().setValue(QLatin1String(ZelvioApp::restoreSessionsKey), true);
    startApp();
    ASSERT_TRUE(test::waitFor([&] { return sessions().runningSession(session.id) != nullptr; }, agentCeilingMs))
        << "the session was not restored";
    EXPECT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say hello")) && chatShows(QStringLiteral("say hello")); },
                              agentCeilingMs))
        << "the history did not come back";
    // The agent carries on the same conversation.
    send(QStringLiteral("say again"));
    EXPECT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say again")); }, agentCeilingMs));

    // The history stands above everything reported after the resume, which it never wipes.
    const QList<ChatMessage> messages = chat();
    const auto position = [&](const QString& text, bool whole) {
        const auto it = std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& message) {
            return whole ? message.text == text : message.text.contains(text);
        });
        return it == messages.end() ? -1 : int(it - messages.begin());
    };
    const QList<int> order { position(QStringLiteral("say hello"), true), position(QStringLiteral("Reply to: say hello"), false),
                             position(L10n::sessionResumed(), false), position(QStringLiteral("say again"), true),
                             position(QStringLiteral("Reply to: say again"), false) };
    QStringList texts;
    for (const ChatMessage& message : messages)
        texts << message.text.left(40);
    EXPECT_FALSE(order.contains(-1)) << texts.join(" | ").toStdString();
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << texts.join(" | ").toStdString();
}

TEST_F(ClaudeCodeTest, AFailedRequestEndsTheTurnWithItsError)
{
    createAgentSession();
    send(QStringLiteral("fail with 400"));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Scripted failure")); }, agentCeilingMs));
    EXPECT_TRUE(waitForIdle()) << "still working after the agent reported the error";
}

// Where a text stands among the chat's entries; -1 when it is not there.
int positionOf(const QList<ChatMessage>& messages, const std::function<bool(const ChatMessage&)>& match)
{
    const auto it = std::find_if(messages.begin(), messages.end(), match);
    return it == messages.end() ? -1 : int(it - messages.begin());
}

QString describeChat(const QList<ChatMessage>& messages)
{
    QStringList texts;
    for (const ChatMessage& message : messages)
        texts << QString::number(int(message.type.kind())) + ":" + message.text.left(50);
    return texts.join(QStringLiteral(" | "));
}

// The agent writes a sentence and a call in one reply; its hooks report the call before the
// transcript has the sentence, and a call the agent runs without asking is done by then.
TEST_F(ClaudeCodeTest, TextBeforeAToolCallComesBeforeItsCardLiveAndRestored)
{
    {
        QFile file(path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first line\n");
    }
    createAgentSession();
    send(QStringLiteral("say I will read the notes. then read file ") + path(QStringLiteral("notes.txt")));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Tool result:")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    send(QStringLiteral("say I will run a command. then run bash: touch ") + path(QStringLiteral("ordered.txt")));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("ordered.txt"))); }, agentCeilingMs));
    ASSERT_TRUE(test::waitFor([&] {
        const QList<ChatMessage> messages = chat();
        return std::count_if(messages.begin(), messages.end(), [](const ChatMessage& m) {
                   return m.text.startsWith(QLatin1String("Tool result: "));
               }) == 2;
    }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());

    // Each turn: the prompt, the sentence, the call's card, the reply to its result.
    const auto expectOrdered = [](const QList<ChatMessage>& messages, const char* when) {
        for (const auto& [sentence, tool] : { std::pair { "I will read the notes.", "Read" }, std::pair { "I will run a command.", "Bash" } }) {
            const int text = positionOf(messages, [&](const ChatMessage& m) {
                return m.type.kind() == MessageType::Kind::Assistant && m.text == QLatin1String(sentence);
            });
            const int card = positionOf(messages, [&](const ChatMessage& m) { return m.type.toolName() == QLatin1String(tool); });
            ASSERT_NE(text, -1) << when << ": " << describeChat(messages).toStdString();
            ASSERT_NE(card, -1) << when << ": " << describeChat(messages).toStdString();
            EXPECT_EQ(text + 1, card) << when << ", " << tool << " card not right below its text: " << describeChat(messages).toStdString();
            ASSERT_LT(card + 1, messages.size());
            EXPECT_TRUE(messages.at(card + 1).text.startsWith(QLatin1String("Tool result: ")))
                << when << ": " << describeChat(messages).toStdString();
        }
    };
    expectOrdered(chat(), "live");

    quitApp();
    QSettings().setValue(QLatin1String(ZelvioApp::restoreSessionsKey), true);
    startApp();
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("I will run a command.")); }, agentCeilingMs))
        << "the history did not come back";
    expectOrdered(chat(), "restored");
}

// After a quit and restore the cards say what each call did, as they did before the quit.
TEST_F(ClaudeCodeTest, RestoredToolCardsKeepTheirCommandDiffAndFailure)
{
    {
        QFile file(path(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first line\nsecond line\n");
    }
    createAgentSession();
    // A command the agent runs without asking, and which fails.
    send(QStringLiteral("run bash: ls missing-file"));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Tool result:")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    send(QStringLiteral("edit file ") + path(QStringLiteral("notes.txt")) + QStringLiteral(" replacing second line with changed line"));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return readText(path(QStringLiteral("notes.txt"))).contains(QLatin1String("changed line")); },
                              agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    const QList<ChatMessage> live = chat();

    // Quit while the agent still asks about a call: that call never ran.
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("never.txt")));
    ASSERT_TRUE(waitForPermission());
    quitApp();
    QSettings().setValue(QLatin1String(ZelvioApp::restoreSessionsKey), true);
    startApp();
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Edit: notes.txt")); }, agentCeilingMs))
        << "the history did not come back: " << describeChat(chat()).toStdString();
    const QList<ChatMessage> restored = chat();

    const auto card = [&](const QList<ChatMessage>& messages, const QString& text) -> std::optional<ChatMessage> {
        const int at = positionOf(messages, [&](const ChatMessage& m) { return m.type.isTool() && m.text.contains(text); });
        return at < 0 ? std::nullopt : std::optional(messages.at(at));
    };
    for (const QString& text : { QStringLiteral("Bash: ls missing-file"), QStringLiteral("Edit: notes.txt") }) {
        const std::optional<ChatMessage> before = card(live, text);
        const std::optional<ChatMessage> after = card(restored, text);
        ASSERT_TRUE(before) << describeChat(live).toStdString();
        ASSERT_TRUE(after) << text.toStdString() << " is not on a restored card: " << describeChat(restored).toStdString();
        EXPECT_EQ(after->text, before->text);
        EXPECT_EQ(after->type, before->type) << text.toStdString() << ": success " << after->type.toolSucceeded();
        EXPECT_TRUE(after->isComplete);
        EXPECT_EQ(after->diffData, before->diffData) << text.toStdString();
    }
    EXPECT_FALSE(card(restored, QStringLiteral("Bash: ls missing-file"))->type.toolSucceeded());
    ASSERT_TRUE(card(restored, QStringLiteral("Edit: notes.txt"))->diffData);
    const auto lastCard = std::find_if(restored.rbegin(), restored.rend(), [](const ChatMessage& m) { return m.type.isTool(); });
    ASSERT_NE(lastCard, restored.rend());
    const std::optional<ChatMessage> unanswered = *lastCard;
    EXPECT_TRUE(unanswered->text.startsWith(QLatin1String("Bash: touch "))) << describeChat(restored).toStdString();
    EXPECT_TRUE(unanswered->isComplete) << "a call cut off by the quit runs for ever";
    EXPECT_FALSE(unanswered->type.toolSucceeded());
    EXPECT_FALSE(chatShows(QStringLiteral("No response requested."))) << describeChat(restored).toStdString();
}

// While the agent tries a failing model request again, the chat says so, as the agent's own
// screen does, in one row brought up to date; then the agent's error. The failed request
// uses no tokens: the usage stays what the model really used.
TEST_F(ClaudeCodeTest, AFailingModelServiceShowsTheRetriesAndTheErrorAndKeepsTheUsage)
{
    environment.push_back(std::make_unique<test::ScopedEnvironment>("CLAUDE_CODE_MAX_RETRIES", "2"));
    createAgentSession();
    send(QStringLiteral("say hello"));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say hello")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    ZelvioSession* running = sessions().runningSession(session.id);
    ASSERT_TRUE(running);
    ASSERT_TRUE(test::waitFor([&] { return running->tokenUsage().outputTokens > 0; }, agentCeilingMs));
    const TokenUsage before = running->tokenUsage();

    send(QStringLiteral("fail with 529"));
    const auto retryRows = [&] {
        QList<ChatMessage> rows;
        for (const ChatMessage& message : chat()) {
            if (message.type.kind() == MessageType::Kind::Status && message.text.contains(QLatin1String("retrying in")))
                rows << message;
        }
        return rows;
    };
    ASSERT_TRUE(test::waitFor([&] { return !retryRows().isEmpty(); }, agentCeilingMs)) << "the retries were not shown";
    EXPECT_TRUE(retryRows().constFirst().text.startsWith(QStringLiteral("API error \u00B7 retrying in ")))
        << retryRows().constFirst().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("API Error: 529")); }, agentCeilingMs))
        << "the agent's error was not shown";
    ASSERT_TRUE(waitForIdle());
    const QList<ChatMessage> rows = retryRows();
    ASSERT_EQ(rows.size(), 1) << "each retry got a row of its own";
    EXPECT_TRUE(rows.constFirst().text.endsWith(QLatin1String("attempt 2/2"))) << rows.constFirst().text.toStdString();

    const TokenUsage after = running->tokenUsage();
    EXPECT_EQ(after.inputTokens, before.inputTokens);
    EXPECT_EQ(after.outputTokens, before.outputTokens);
    EXPECT_EQ(after.messageCount, before.messageCount);
    EXPECT_EQ(after.model, before.model);
}

// The agent's start hook reports it ready a moment before it reads its keys (longer on a busy
// machine), and a prompt may come even earlier: typed into the terminal before the agent
// reads it, the text shows in its input box but the Return never submits it.
TEST_F(ClaudeCodeTest, PromptsGivenAsTheAgentStartsOrLongOnesAreSubmittedOnce)
{
    dispatcher().dispatch(action::CreateSession { QStringLiteral("agent"), SessionConfig::directoryUrl(project),
                                                  QStringLiteral("claude_code") });
    ASSERT_FALSE(sessions().savedSessions().isEmpty());
    session = sessions().savedSessions().constLast();
    send(QStringLiteral("say early"));
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Reply to: say early")); }, agentCeilingMs))
        << "the prompt was not submitted";
    ASSERT_TRUE(waitForIdle());

    // Many lines: the agent shows the paste collapsed instead of its text.
    QStringList lines { QStringLiteral("say many lines") };
    for (int line = 2; line <= 30; ++line)
        lines << QStringLiteral("line %1 of a long prompt").arg(line);
    const QString longPrompt = lines.join(QLatin1Char('\n'));
    send(longPrompt);
    // The agent hands a collapsed paste to the model inside marks of its own.
    ASSERT_TRUE(test::waitFor([&] { return modelPrompts().size() == 2; }, agentCeilingMs)) << "the long prompt was not submitted";
    ASSERT_TRUE(waitForIdle());

    // Each prompt reached the model once, whole.
    const QStringList prompts = modelPrompts();
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts.first(), QStringLiteral("say early"));
    EXPECT_TRUE(prompts.last().contains(longPrompt)) << prompts.last().toStdString();

    // The chat shows each prompt once, as it was sent, not in the agent's marks.
    QStringList userTexts;
    for (const ChatMessage& message : chat()) {
        if (message.type.kind() == MessageType::Kind::User)
            userTexts << message.text;
    }
    EXPECT_EQ(userTexts, (QStringList { QStringLiteral("say early"), longPrompt }))
        << userTexts.join(QStringLiteral("\n----\n")).toStdString();
}

// A task handed to the agent shows its prompt as sent and stops running when the agent's
// turn that took it ends.
TEST_F(ClaudeCodeTest, ARunTaskShowsItsPromptAndEndsWithTheTurn)
{
    createAgentSession();
    ZelvioSession* running = sessions().runningSession(session.id);
    ASSERT_TRUE(running);
    TaskStore& tasks = *running->taskStore();
    tasks.addTask(QStringLiteral("Write the summary"));
    ASSERT_EQ(tasks.tasks().size(), 1);
    tasks.updateNotes(tasks.tasks().constFirst().id, QStringLiteral("first line of notes\nsecond line of notes"));
    const TaskItem task = tasks.tasks().constFirst();
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    content->detailPane()->runTask(task);
    EXPECT_TRUE(tasks.tasks().constFirst().isRunning);
    ASSERT_TRUE(test::waitFor([&] { return modelPrompts().size() == 1; }, agentCeilingMs)) << "the task was not submitted";
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(test::waitFor([&] { return !tasks.tasks().constFirst().isRunning; })) << "the task spins on after its turn";
    EXPECT_EQ(tasks.tasks().constFirst().status, TaskStatus::Pending);
    EXPECT_TRUE(content->detailPane()->agentPane()->ownScreenNotice()->isHidden()) << "a notice beside a ready agent";

    QStringList userTexts;
    for (const ChatMessage& message : chat()) {
        if (message.type.kind() == MessageType::Kind::User)
            userTexts << message.text;
    }
    EXPECT_EQ(userTexts, QStringList { taskRunPrompt(task) }) << userTexts.join(QStringLiteral("\n----\n")).toUtf8().toPercentEncoding(" ").toStdString() << " vs " << taskRunPrompt(task).toUtf8().toPercentEncoding(" ").toStdString();
}

// A Return on the permission menu would approve the call, and typed text would go to the menu.
TEST_F(ClaudeCodeTest, APromptGivenDuringAPermissionQuestionWaitsForTheAnswer)
{
    createAgentSession();
    send(QStringLiteral("run bash: touch ") + path(QStringLiteral("held.txt")));
    ASSERT_TRUE(waitForPermission());
    send(QStringLiteral("say after the answer"));
    answerPermission(false, false);
    // The agent puts a note of the refusal before the prompt.
    ASSERT_TRUE(test::waitFor([&] { return !modelPrompts().filter(QStringLiteral("say after the answer")).isEmpty(); },
                              agentCeilingMs))
        << "the prompt was lost";
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(modelPrompts().filter(QStringLiteral("say after the answer")).size(), 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("held.txt")))) << "the prompt's Return approved the command";
}

TEST_F(ClaudeCodeTest, AnAgentThatExitsAtOnceShowsWhy)
{
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    QSettings settings(platformConfig.sessionSettingsPath, QSettings::IniFormat);
    const auto create = [&](const QString& name) {
        dispatcher().dispatch(action::CreateSession { name, SessionConfig::directoryUrl(project), QStringLiteral("claude_code") });
        session = sessions().savedSessions().constLast();
    };
    const auto endShown = [&](const QString& words) {
        return test::waitFor([&] {
            return !sessions().runningSession(session.id) && content->endedSession()->isVisible()
                && content->endedSession()->lastLines().contains(words);
        }, agentCeilingMs);
    };
    const auto expectEndShown = [&](const QString& words) {
        ASSERT_TRUE(endShown(words)) << "shown: " << content->endedSession()->lastLines().toStdString();
        EXPECT_EQ(state().activeSessionId(), session.id) << "the window moved away from the agent that ended";
        EXPECT_TRUE(content->endedSession()->title().contains(QLatin1String("agent")));
        EXPECT_TRUE(content->endedSession()->status().startsWith(QLatin1String("Exit status ")));
        EXPECT_NE(content->endedSession()->status(), QStringLiteral("Exit status 0"));
        EXPECT_FALSE(snapshot().isProcessing) << "still working after the agent ended";
        EXPECT_TRUE(content->endedSession()->restartButton()->isEnabled());
    };

    // The superuser may not skip the agent's permission prompts: in "Never ask" it refuses to
    // run at all. Any other user gets a running agent, so that case needs root.
    if (geteuid() == 0) {
        settings.setValue(QStringLiteral("agentPermissionMode"), QStringLiteral("bypassPermissions"));
        settings.sync();
        create(QStringLiteral("refused"));
        expectEndShown(QStringLiteral("cannot be used with root"));

        // Started again in a mode it accepts, the same session runs.
        settings.setValue(QStringLiteral("agentPermissionMode"), QStringLiteral("default"));
        settings.sync();
        content->endedSession()->restartButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return snapshot().isSessionReady; }, agentCeilingMs)) << "Restart did not start the agent";
        EXPECT_FALSE(content->endedSession()->isVisible());
    }

    // The program the detection found is gone by the time the session starts.
    create(QStringLiteral("missing"));
    ASSERT_TRUE(QFile::remove(agents + QStringLiteral("/claude")));
    expectEndShown(QStringLiteral("claude"));
    EXPECT_EQ(content->endedSession()->sessionId(), session.id);

    // Nothing runs in the ended session: quitting asks nothing.
    qint64 asked = 0;
    app->appDelegate().confirmBusyQuit = [&](qint64 count) {
        asked += count;
        return true;
    };
    quitApp();
    EXPECT_EQ(asked, 0);
}

// Two agents that end at once: the ended view and its Restart belong to the session shown.
TEST_F(ClaudeCodeTest, RestartStartsTheEndedSessionShownAndNoOther)
{
    auto* content = app->window()->findChild<ContentView*>(QStringLiteral("contentView"));
    ASSERT_TRUE(content);
    ASSERT_TRUE(QFile::remove(agents + QStringLiteral("/claude")));
    QList<SessionConfig> ended;
    for (const QString& name : { QStringLiteral("first"), QStringLiteral("second") }) {
        dispatcher().dispatch(action::CreateSession { name, SessionConfig::directoryUrl(project), QStringLiteral("claude_code") });
        ended << sessions().savedSessions().constLast();
        ASSERT_TRUE(test::waitFor([&] { return !sessions().runningSession(ended.constLast().id) && sessions().endedSession(ended.constLast().id); },
                                  agentCeilingMs));
    }
    ASSERT_TRUE(test::waitFor([&] { return content->endedSession()->isVisible(); }, agentCeilingMs));
    const std::optional<QUuid> shown = content->endedSession()->sessionId();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, state().activeSessionId());
    EXPECT_TRUE(content->endedSession()->title().contains(sessions().endedSession(*shown)->name));
    const QUuid other = *shown == ended.first().id ? ended.last().id : ended.first().id;

    ASSERT_TRUE(QFile::link(QStringLiteral(ZELVIO_CLAUDE_BINARY), agents + QStringLiteral("/claude")));
    content->endedSession()->restartButton()->click();
    session = *shown == ended.first().id ? ended.first() : ended.last();
    ASSERT_TRUE(test::waitFor([&] { return snapshot().isSessionReady; }, agentCeilingMs)) << "Restart did not start the session shown";
    EXPECT_FALSE(sessions().runningSession(other)) << "Restart started the other session";
    EXPECT_TRUE(sessions().endedSession(other));
}

} // namespace
