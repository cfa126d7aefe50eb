// The application with the real Claude Code from npm in its terminal, on a private home, the
// agent pointed at a scripted Messages API on 127.0.0.1 and driven by the words it is sent:
// what a user sees in the chat and what the agent really did on disk.

#include "claude_home.h"
#include "scripted_messages_api.h"

#include "../shell/shell_fixture.h"

#include "core/app_action.h"
#include "l10n/l10n.h"
#include "shell/app_delegate.h"
#include "shell/zelvio_app.h"
#include "ui/window/content_view.h"
#include "ui/window/ended_session_view.h"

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

TEST_F(ClaudeCodeTest, OwnMcpToolRunsWithoutAPromptAndItsCardFinishes)
{
    createAgentSession();
    send(QStringLiteral(R"(call mcp__zelvio__list_sessions with {})"));
    ASSERT_TRUE(waitForPermission()) << "nothing is pre-approved: the tool asks like any other";
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return chatShows(QStringLiteral("Tool result:")); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle()) << "the tool card never finished";
    const std::optional<ChatMessage> card = lastTool(QStringLiteral("mcp__zelvio__list_sessions"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isComplete);
    EXPECT_TRUE(card->type.toolSucceeded());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral(".mcp.json")))) << "the project holds no session's registration";
}

TEST_F(ClaudeCodeTest, AQuestionIsAnsweredFromTheChat)
{
    createAgentSession();
    send(QStringLiteral("ask me Which colour? options Red|Blue|Green"));
    ASSERT_TRUE(test::waitFor([&] { return snapshot().pendingAskUserQuestion.has_value(); }, agentCeilingMs));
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

TEST_F(ClaudeCodeTest, TextBeforeAToolCallComesBeforeItsCard)
{
    createAgentSession();
    send(QStringLiteral("say I will run a command. then run bash: touch ") + path(QStringLiteral("ordered.txt")));
    ASSERT_TRUE(waitForPermission());
    answerPermission(true, false);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(path(QStringLiteral("ordered.txt"))); }, agentCeilingMs));
    ASSERT_TRUE(waitForIdle());
    const QList<ChatMessage> messages = chat();
    const auto text = std::find_if(messages.begin(), messages.end(), [](const ChatMessage& message) {
        return message.type.kind() == MessageType::Kind::Assistant && message.text == QLatin1String("I will run a command.");
    });
    const auto card = std::find_if(messages.begin(), messages.end(),
                                   [](const ChatMessage& message) { return message.type.toolName() == QStringLiteral("Bash"); });
    ASSERT_NE(text, messages.end());
    ASSERT_NE(card, messages.end());
    EXPECT_LT(text - messages.begin(), card - messages.begin()) << "the tool card came before the text the agent wrote first";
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
