// The application as `zelvio` builds it, on a private home, with the real OpenCode (the pinned
// npm binary) in a session's terminal answering from a scripted chat-completions model on
// loopback: Zelvio's tools reach it through its own config, a prompt gets its reply in the
// chat, a command asks for permission on the card and carries on once allowed, an edit shows
// its diff, tokens are counted, a session closed and opened again shows its conversation, and
// a restart starts a new conversation without the model ever seeing "/clear".

#include "shell/zelvio_app.h"

#include "shell/app_delegate.h"

#include "../../agents/opencode/real/scripted_chat_completions.h"
#include "../shell_fixture.h"
#include "core/app_action.h"
#include "state/chat_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>

using namespace zelvio;

namespace {

const QString openCodeBinary = QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules/opencode-linux-x64/bin/opencode");

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One GET on the agent's own interface, as JSON.
QJsonDocument getJson(quint16 port, const QString& path)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    test::waitFor([&] { return reply->isFinished(); }, 10000);
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    return document;
}

class OpenCodeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(openCodeBinary).isExecutable()) << "run scripts/bootstrap to install the npm assets";
        QSettings().setValue(QLatin1String(ZelvioApp::hasCompletedOnboardingKey), true);
        agents = test::makeTempDir(QStringLiteral("agents"));
        ASSERT_TRUE(QFile::link(openCodeBinary, agents + QStringLiteral("/opencode")));

        model.addRule(QStringLiteral("run"), { {}, test::ScriptedChatCompletions::ToolCall {
                                                        QStringLiteral("bash"),
                                                        { { "command", "echo ran > ran.txt && echo wrote ran.txt" },
                                                          { "description", "Writes ran.txt" } } } });
        folder = test::makeTempDir(QStringLiteral("opencodeproject"));
        QFile notes(folder + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("one\ntwo\nthree\n");
        notes.close();
        model.addRule(QStringLiteral("edit"), { {}, test::ScriptedChatCompletions::ToolCall {
                                                         QStringLiteral("edit"),
                                                         { { "filePath", folder + QStringLiteral("/notes.txt") },
                                                           { "oldString", "two" }, { "newString", "TWO" } } } });
        // The user's own OpenCode settings: the scripted model, and every command and edit asked.
        QJsonObject config = model.openCodeConfig();
        config.insert("permission", QJsonObject { { "bash", "ask" }, { "edit", "ask" } });
        environment.push_back(std::make_unique<test::ScopedEnvironment>(
            "OPENCODE_CONFIG_CONTENT", QJsonDocument(config).toJson(QJsonDocument::Compact)));
        for (const char* flag : { "OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_SHARE",
                                  "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE" })
            environment.push_back(std::make_unique<test::ScopedEnvironment>(flag, "1"));
        environment.push_back(std::make_unique<test::ScopedEnvironment>(
            "PATH", (agents + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit()));
        environment.push_back(std::make_unique<test::ScopedEnvironment>("SHELL", "/bin/bash"));

        PlatformServicesConfig platform = test::testPlatformConfig(agents);
        platform.sessions.firstOpenCodePort = test::freeLoopbackPort();
        ZelvioAppOptions options = test::applicationOptions(platform, exitCodes);
        app = std::make_unique<ZelvioApp>(std::move(options));
        app->appDelegate().confirmBusyQuit = [](qint64) { return true; };
        app->start();
        ASSERT_TRUE(test::waitFor([&] { return app->isLaunchFinished(); }, 15000));
    }

    void TearDown() override
    {
        if (HasFailure() && app) {
            for (ZelvioSession* running : sessions().runningSessions())
                std::cerr << "--- OpenCode's screen:\n" << running->terminalProvider()->screenText().toStdString() << '\n';
        }
        if (app && !app->isQuitting()) {
            app->requestQuit();
            test::waitFor([&] { return !exitCodes.isEmpty(); }, 10000);
        }
        app.reset();
    }

    SessionManager& sessions() const { return *app->platform().sessionManager(); }
    ActionDispatcher& dispatcher() const { return *app->platform().actionDispatcher(); }
    SessionSnapshot snapshot() const { return app->platform().appState()->sessions().value(id); }

    // The chat's entries, "kind:text" (tools by name), oldest first.
    QStringList chat() const
    {
        QStringList entries;
        for (const ChatMessage& message : snapshot().messages) {
            if (message.isUser())
                entries << QStringLiteral("user:") + message.text;
            else if (message.type.isTool())
                entries << QStringLiteral("tool:") + message.text;
            else if (message.type.kind() == MessageType::Kind::Assistant)
                entries << QStringLiteral("assistant:") + message.text;
        }
        return entries;
    }

    // Sends a prompt as the window does and waits until the agent has taken it and is done.
    void promptAndWait(const QString& text, const QString& reply, const std::function<void()>& whenAsked = {})
    {
        dispatcher().dispatch(action::SendPrompt { id, text, false });
        if (whenAsked) {
            ASSERT_TRUE(test::waitFor([&] { return snapshot().isWaitingPermission; })) << qPrintable(chat().join(u'\n'));
            whenAsked();
        }
        ASSERT_TRUE(test::waitFor([&] { return chat().contains(QStringLiteral("assistant:") + reply) && !snapshot().isProcessing; }))
            << qPrintable(chat().join(u'\n'));
    }

    test::ScriptedChatCompletions model;
    QString agents;
    QString folder;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
    std::unique_ptr<ZelvioApp> app;
    QList<int> exitCodes;
    QUuid id;
};

TEST_F(OpenCodeEndToEndTest, ChatPermissionEditUsageReopenAndRestartWithTheRealAgent)
{
    dispatcher().dispatch(action::CreateSession { QStringLiteral("open"), SessionConfig::directoryUrl(folder), QStringLiteral("open_code") });
    ASSERT_FALSE(sessions().savedSessions().isEmpty());
    const SessionConfig config = sessions().savedSessions().constLast();
    ASSERT_EQ(config.agentProvider, AgentProviderType::OpenCode);
    id = config.id;
    ZelvioSession* session = sessions().runningSession(id);
    ASSERT_TRUE(session && session->apiPort());
    const quint16 port = quint16(*session->apiPort());

    // The agent's session is made as soon as OpenCode runs, with no prompt typed.
    ASSERT_TRUE(test::waitFor([&] { return snapshot().agentSessionId.value_or(QString()).startsWith("ses_"); }, 60000))
        << "OpenCode never got a session";
    const QString firstConversation = *snapshot().agentSessionId;
    EXPECT_TRUE(snapshot().isSessionReady);

    // Zelvio's tools reach OpenCode through its own config; Claude Code's files stay out.
    EXPECT_EQ(getJson(port, QStringLiteral("/mcp")).object().value("zelvio").toObject().value("status").toString(), "connected");
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.mcp.json")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.claude")));

    promptAndWait(QStringLiteral("Say hello"), QStringLiteral("Hello from the scripted model."));
    EXPECT_TRUE(chat().contains(QStringLiteral("user:Say hello"))) << qPrintable(chat().join(u'\n'));
    EXPECT_EQ(session->tokenUsage().inputTokens, test::ScriptedChatCompletions::promptTokens);
    EXPECT_EQ(session->tokenUsage().outputTokens, test::ScriptedChatCompletions::completionTokens);

    // The card asks; "allow" is answered through OpenCode and the turn carries on.
    promptAndWait(QStringLiteral("Please run the script"), QStringLiteral("The tool said: wrote ran.txt"), [&] {
        EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Bash"));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/ran.txt")));
        dispatcher().dispatch(action::RespondPermission { id, true, false });
    });
    EXPECT_EQ(readFile(folder + QStringLiteral("/ran.txt")), QStringLiteral("ran\n"));
    EXPECT_FALSE(snapshot().isWaitingPermission);

    promptAndWait(QStringLiteral("Now edit the notes"), QStringLiteral("The tool said: Edit applied successfully."), [&] {
        EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Edit"));
        dispatcher().dispatch(action::RespondPermission { id, true, false });
    });
    EXPECT_EQ(readFile(folder + QStringLiteral("/notes.txt")), QStringLiteral("one\nTWO\nthree\n"));
    const QList<ChatMessage> messages = snapshot().messages;
    const auto edit = std::find_if(messages.cbegin(), messages.cend(), [](const ChatMessage& message) { return message.diffData.has_value(); });
    ASSERT_NE(edit, messages.cend()) << qPrintable(chat().join(u'\n'));
    EXPECT_EQ(edit->diffData->fileName(), QStringLiteral("notes.txt"));
    EXPECT_FALSE(edit->diffData->isNewFile);
    EXPECT_EQ(edit->diffData->additions(), 1);
    EXPECT_EQ(edit->diffData->deletions(), 1);

    // Closed and opened again: OpenCode resumes the conversation and the chat shows it again,
    // read back from OpenCode's own record (its entries carry OpenCode's message ids).
    dispatcher().dispatch(action::CloseSession { id });
    ASSERT_TRUE(test::waitFor([&] { return !sessions().runningSession(id); }, 15000));
    app->platform().appState()->updateSessionMessages(id, {});
    dispatcher().dispatch(action::SelectSession { id });
    ASSERT_TRUE(test::waitFor([&] { return sessions().runningSession(id) != nullptr; }));
    session = sessions().runningSession(id);
    ASSERT_TRUE(test::waitFor([&] {
        return chat().contains(QStringLiteral("assistant:The tool said: Edit applied successfully.")) && snapshot().isSessionReady;
    }, 60000)) << qPrintable(chat().join(u'\n'));
    const QStringList reloaded = chat();
    EXPECT_EQ(reloaded.filter(QStringLiteral("user:")),
              (QStringList { "user:Say hello", "user:Please run the script", "user:Now edit the notes" }));
    EXPECT_TRUE(std::any_of(snapshot().messages.cbegin(), snapshot().messages.cend(),
                            [](const ChatMessage& message) { return message.isUser() && message.id.startsWith("msg_"); }));
    EXPECT_TRUE(std::any_of(snapshot().messages.cbegin(), snapshot().messages.cend(),
                            [](const ChatMessage& message) { return message.diffData && message.diffData->additions() == 1; }));
    EXPECT_EQ(snapshot().agentSessionId, firstConversation);

    // Restart: a new conversation of the agent, never "/clear" sent to the model.
    const qsizetype asked = model.conversationRequests().size();
    dispatcher().dispatch(action::SendPrompt { id, QStringLiteral("/clear"), false });
    ASSERT_TRUE(test::waitFor([&] {
        const QString current = snapshot().agentSessionId.value_or(QString());
        return current.startsWith("ses_") && current != firstConversation;
    })) << "no new conversation";
    EXPECT_EQ(sessions().savedSessions().constLast().providerSessionId, snapshot().agentSessionId);
    EXPECT_EQ(model.conversationRequests().size(), asked);
    for (const QJsonObject& request : model.conversationRequests())
        EXPECT_FALSE(QJsonDocument(request).toJson().contains("/clear"));
}

} // namespace

namespace {

class OpenCodeScreenTest : public OpenCodeEndToEndTest {
protected:
    // An OpenCode session in the folder, its own session made and its screen reading keys.
    void startSession()
    {
        dispatcher().dispatch(action::CreateSession { QStringLiteral("open"), SessionConfig::directoryUrl(folder), QStringLiteral("open_code") });
        ASSERT_FALSE(sessions().savedSessions().isEmpty());
        id = sessions().savedSessions().constLast().id;
        session = sessions().runningSession(id);
        ASSERT_TRUE(session);
        ASSERT_TRUE(test::waitFor([&] { return snapshot().isSessionReady && snapshot().agentSessionId; }, 60000))
            << "OpenCode never got a session";
        // Keys typed before its prompt is drawn are lost: it shows its key hints with it.
        ASSERT_TRUE(test::waitFor([&] {
            return session->terminalProvider()->isBracketedPasteEnabled() && screen().contains(QStringLiteral("ctrl+p"));
        }, 60000)) << "OpenCode's screen never showed its prompt:\n" << qPrintable(screen());
    }

    QString screen() const { return session ? session->terminalProvider()->screenText() : QString(); }

    // Keys as the user types them on OpenCode's screen: the text, then Return once it shows.
    void typeOnScreen(const QString& text)
    {
        session->terminalProvider()->sendInput(text);
        ASSERT_TRUE(test::waitFor([&] { return screen().contains(text); }, 20000)) << qPrintable(screen());
        session->terminalProvider()->sendInput(QStringLiteral("\r"));
    }

    bool waitForChat(const QStringList& wanted) const
    {
        return test::waitFor([&] {
            const QStringList now = chat();
            return !snapshot().isProcessing
                && std::all_of(wanted.cbegin(), wanted.cend(), [&](const QString& entry) { return now.contains(entry); });
        }, 60000);
    }

    ZelvioSession* session = nullptr;
};

} // namespace

// The chat and OpenCode's own screen show one conversation, whichever of them the prompt
// comes from, also after "/clear" typed on the screen.
TEST_F(OpenCodeScreenTest, TheChatFollowsTheConversationOnOpenCodesScreen)
{
    model.addRule(QStringLiteral("more"), { QStringLiteral("More from the scripted model."), std::nullopt });
    model.addRule(QStringLiteral("news"), { QStringLiteral("News from the scripted model."), std::nullopt });
    startSession();

    // Typed on the screen: the chat shows the prompt and its reply.
    typeOnScreen(QStringLiteral("Say hello"));
    ASSERT_TRUE(waitForChat({ "user:Say hello", "assistant:Hello from the scripted model." })) << qPrintable(chat().join(u'\n'));
    const QString first = snapshot().agentSessionId.value_or(QString());

    // "/clear" on the screen, then a prompt there: a new conversation, and the chat follows it.
    typeOnScreen(QStringLiteral("/clear"));
    ASSERT_TRUE(test::waitFor([&] { return !screen().contains(QStringLiteral("Hello from the scripted model.")); }, 20000))
        << qPrintable(screen());
    typeOnScreen(QStringLiteral("Tell me more"));
    ASSERT_TRUE(waitForChat({ "user:Tell me more", "assistant:More from the scripted model." })) << qPrintable(chat().join(u'\n'));
    const QString second = snapshot().agentSessionId.value_or(QString());
    EXPECT_TRUE(second.startsWith("ses_") && second != first) << qPrintable(first + " / " + second);
    EXPECT_FALSE(chat().contains(QStringLiteral("user:Say hello"))) << qPrintable(chat().join(u'\n'));
    EXPECT_EQ(sessions().savedSessions().constLast().providerSessionId, second);

    // The screen left on its empty home view, a prompt sent from Zelvio: it shows on the screen,
    // in the conversation the chat shows.
    typeOnScreen(QStringLiteral("/clear"));
    ASSERT_TRUE(test::waitFor([&] { return !screen().contains(QStringLiteral("More from the scripted model.")); }, 20000))
        << qPrintable(screen());
    dispatcher().dispatch(action::SendPrompt { id, QStringLiteral("Any news"), false });
    ASSERT_TRUE(waitForChat({ "user:Tell me more", "user:Any news", "assistant:News from the scripted model." }))
        << qPrintable(chat().join(u'\n'));
    EXPECT_TRUE(test::waitFor([&] { return screen().contains(QStringLiteral("News from the scripted model.")); }, 20000))
        << qPrintable(screen());
    EXPECT_TRUE(screen().contains(QStringLiteral("Any news"))) << qPrintable(screen());
    EXPECT_EQ(snapshot().agentSessionId, second);
}
