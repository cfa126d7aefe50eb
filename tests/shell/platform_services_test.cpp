// The platform container's wiring, its session callbacks and the answers it types into an
// agent's terminal, with real sessions in real pseudo-terminals.

#include "shell_fixture.h"

#include "chat/chat_event_handler.h"
#include "core/protocols/agent_provider.h"
#include "core/app_action.h"
#include "core/app_event.h"
#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "sessions/tasks/task_store.h"
#include "state/cloud_settings_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/feedback_sounds.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

using PlatformServicesTest = test::ShellFixture;

// The checks compare addresses, so a second instance of a service with identical settings would
// fail as surely as a missing one. Nothing is launched or started in the body, which is what gives
// the last three checks their meaning.
TEST_F(PlatformServicesTest, WiringLinksTheVeryInstancesOfBothContainersAndStartsNothing)
{
    EXPECT_EQ(dispatcher().ttsService(), static_cast<TTSServiceProtocol*>(shared->ttsService()));
    EXPECT_EQ(dispatcher().voiceManager(), static_cast<VoiceManagerProtocol*>(shared->voiceManager()));
    EXPECT_EQ(dispatcher().feedbackSounds(), static_cast<FeedbackSoundsProtocol*>(shared->feedbackSounds()));
    ASSERT_NE(shared->chatEventHandler(), nullptr);
    EXPECT_EQ(dispatcher().chatEventHandler(), static_cast<ChatEventHandlerProtocol*>(shared->chatEventHandler()));
    // The sounds belong to the shared container but hold the app state of the platform container,
    // so this link can exist only after both have been built.
    EXPECT_EQ(shared->feedbackSounds()->voiceManager(), shared->voiceManager());
    EXPECT_EQ(shared->feedbackSounds()->ttsService(), shared->ttsService());
    EXPECT_EQ(shared->feedbackSounds()->appState(), platform->appState());
    EXPECT_EQ(sessions().appState(), platform->appState());
    EXPECT_NE(platform->keyboardMonitor(), nullptr);

    // The voice services answer the conversation through their ports.
    EXPECT_NE(dynamic_cast<VoiceCaptureServices*>(dispatcher().voiceManager()), nullptr);
    // The cast goes from one interface to another on the same object, so it yields null unless the
    // concrete service behind the pointer implements both.
    EXPECT_NE(dynamic_cast<SpeechOutputLanguage*>(dispatcher().ttsService()), nullptr);
    EXPECT_NE(dynamic_cast<FeedbackTones*>(dispatcher().feedbackSounds()), nullptr);

    // Building the containers must have no outside effect: no listening socket, no session and no
    // sound output until something asks for them.
    EXPECT_FALSE(platform->agentHookServer()->isRunning());
    EXPECT_TRUE(sessions().runningSessions().isEmpty());
    EXPECT_FALSE(backend->isOutputRunning());
}

// The recogniser gets the words a spoken permission answer is matched against, in the
// conversation's language, as hints for short answers.
TEST_F(PlatformServicesTest, TheCaptureHearsPermissionAnswersWithTheWordsTheyAreMatchedAgainst)
{
    // The word source is a callable that may be unset, so its presence is asserted before the
    // first call.
    ASSERT_TRUE(shared->audioCapture()->permissionWords);
    const QStringList english = shared->audioCapture()->permissionWords(QStringLiteral("en"));
    // Each word is looked up as a whole list entry with exact case, and further hints in the list
    // do no harm.
    for (const char* word : {"yes", "allow", "no", "deny", "cancel", "stop", "always"})
        EXPECT_TRUE(english.contains(QLatin1String(word))) << word;
    const QStringList german = shared->audioCapture()->permissionWords(QStringLiteral("de"));
    for (const char* word : {"ja", "nein", "immer"})
        EXPECT_TRUE(german.contains(QLatin1String(word))) << word;
}

// Claude Code's permission menus as its terminal shows them.
const QByteArray bashMenu = "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n"
                            "  2. Yes, and always allow access to /tmp/p from this project\r\n"
                            "  3. Yes, and switch to auto mode \xc2\xb7 auto mode handles these prompts for you\r\n"
                            "  4. No\r\n\r\n Tab to amend \xc2\xb7 Esc to cancel\r\n";
// Here "always" is entry 2, as in the bash menu, but the refusal is entry 3 instead of 4, so a
// fixed digit for "deny" could not serve both.
const QByteArray editMenu = "Do you want to make this edit to a.txt?\r\n\xe2\x9d\xaf 1. Yes\r\n"
                            "  2. Yes, allow all edits during this session (shift+tab)\r\n  3. No\r\n";
// With no lasting choice on offer, digit 2 means "No". Answering "always" by position would
// therefore refuse the tool, and the expected answer falls back to 1.
const QByteArray twoEntryMenu = "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\n";
// The mode switch sits at entry 2 and the lasting permission at entry 3. An answer of "always" has
// to be found by the wording of the entry, since typing 2 would change the mode instead.
const QByteArray movedMenu = "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. Yes, and switch to auto mode\r\n"
                             "  3. Yes, and don't ask again for: npm test\r\n  4. No, and tell Claude what to do differently\r\n";

// One row of the table: the screen shown before the answer, empty for none, the two flags passed
// to respondPermission, whether a question is open, and the exact bytes the terminal must receive.
struct PermissionCase {
    const char* name;
    QByteArray screen;
    bool granted;
    bool always;
    bool questionOpen;
    QByteArray typed;
};

TEST_F(PlatformServicesTest, PermissionAnswersFollowTheMeaningOfTheMenuOnScreen)
{
    // A refusal is Escape whatever the menu: it never runs the tool nor switches the mode.
    const PermissionCase cases[] = {
        { "bash allow once", bashMenu, true, false, false, "1" },
        { "bash always", bashMenu, true, true, false, "2" },
        { "bash deny", bashMenu, false, false, false, "\x1b" },
        { "edit always", editMenu, true, true, false, "2" },
        { "edit deny", editMenu, false, false, false, "\x1b" },
        { "two entries, always allows once", twoEntryMenu, true, true, false, "1" },
        { "two entries, deny", twoEntryMenu, false, false, false, "\x1b" },
        { "always where the mode switch comes first", movedMenu, true, true, false, "3" },
        { "deny an open question", QByteArray(), false, false, true, "\x1b" },
        { "no menu read, allow once", QByteArray(), true, false, false, "1" },
    };
    // Every row gets its own record, project folder and session, so its recording starts empty and
    // keys from an earlier row cannot satisfy a later one.
    for (const PermissionCase& c : cases) {
        const SessionConfig config = saved(QString::fromLatin1(c.name));
        // The file has to exist before the launch, because the recorder script prints it once at
        // its start and from then on just records input.
        if (!c.screen.isEmpty()) {
            // This object goes out of scope at the end of the block, which flushes and closes the
            // file. The script started below can then read the complete menu.
            QFile screen(config.workingDirectoryPath() + QStringLiteral("/screen.txt"));
            ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
            screen.write(c.screen);
        }
        ZelvioSession* session = launch(config);
        ASSERT_TRUE(session) << c.name;
        // launch() returns once the recording file exists, which does not yet mean that the
        // terminal has taken in the printed menu. Answering before the entries are in its buffer
        // would test the path without a menu.
        if (!c.screen.isEmpty()) {
            ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->serializeBuffer().value_or(QByteArray()).contains("1. Yes"); }))
                << c.name;
        }
        // The flag says "always" is on offer in every row, even for the menu with two entries.
        // That row still expects 1, so the entries on screen must outweigh the flag.
        state().updateSession(config.id, [&](SessionSnapshot& snapshot) {
            snapshot.pendingPermissionAllowAlways = true;
            if (c.questionOpen)
                snapshot.pendingAskUserQuestion = AskUserQuestionData {};
        });
        platform->respondPermission(config.id, c.granted, c.always);
        // The whole recording is compared, not its end. A stray key before the right one, such as
        // "21" where "1" is due, keeps the wait from succeeding.
        EXPECT_TRUE(waitForTyped(config, c.typed)) << c.name << ": typed \"" << typed(config).toStdString() << '"';
    }
}

// Text typed while the answer to a permission menu is still on its way would go to the menu.
TEST_F(PlatformServicesTest, TextGivenWhileAPermissionIsAnsweredIsTypedAfterTheAnswer)
{
    // The agent type matters: an agent is started through "-c", and that is the case in which the
    // recorder script switches on bracketed paste.
    const SessionConfig config = saved(QStringLiteral("answering"), SessionType::Agent, AgentProviderType::ClaudeCode);
    ZelvioSession* session = launch(config);
    ASSERT_TRUE(session);
    // The expected bytes include the paste markers, so the terminal must have seen the request for
    // bracketed paste before any text is sent.
    ASSERT_TRUE(test::waitFor([&] { return session->terminalProvider()->isBracketedPasteEnabled(); }));
    // Marks the session as waiting on a menu, which is the state that makes sendText hold its text
    // back.
    state().updateSession(config.id, [](SessionSnapshot& snapshot) { snapshot.isWaitingPermission = true; });
    session->sendText(QStringLiteral("hello"));
    // One pass of the event loop runs whatever sendText may have queued, so the check that follows
    // covers more than the call itself.
    QCoreApplication::processEvents();
    EXPECT_TRUE(typed(config).isEmpty()) << typed(config).toStdString();
    // The question is over, but its answer waits for the menu to settle before it is typed.
    platform->respondPermission(config.id, false, false);
    // The flag is cleared while the Escape may still be pending. Text released by the flag alone
    // would overtake the answer and land in the menu.
    state().updateSession(config.id, [](SessionSnapshot& snapshot) { snapshot.isWaitingPermission = false; });
    // In order: the Escape that refuses, the start marker ESC[200~, the text, the end marker
    // ESC[201~ and Return. Any other order fails, since the complete recording is compared.
    EXPECT_TRUE(waitForTyped(config, "\x1b\x1b[200~hello\x1b[201~\r")) << typed(config).toStdString();
}

// The running session is the control. It is answered last, and once its key has arrived, the
// earlier calls for the stopped session have had time to show an effect.
TEST_F(PlatformServicesTest, AnswersForASessionThatDoesNotRunTypeNothing)
{
    const SessionConfig running = saved(QStringLiteral("running"));
    ASSERT_TRUE(launch(running));
    const SessionConfig stopped = saved(QStringLiteral("stopped"));
    platform->respondPermission(stopped.id, true, false);
    platform->answerAskUserQuestion(stopped.id, 0, true);
    dispatcher().dispatch(action::SendPrompt { stopped.id, QStringLiteral("hello"), false });
    platform->answerAskUserQuestion(running.id, 0, true);
    EXPECT_TRUE(waitForTyped(running, "1"));
    // The recorder creates this file as soon as it runs, even when nothing is typed. Its absence
    // shows that no answer or prompt started the stopped session's program.
    EXPECT_FALSE(QFile::exists(typedPath(stopped)));
}

// Options are counted from zero but typed from one: index 0 gives "1", index 3 gives "4" and index
// 1 gives "2", hence the recording "142".
TEST_F(PlatformServicesTest, QuestionAnswersTypeTheOptionNumber)
{
    const SessionConfig config = saved(QStringLiteral("question"));
    ASSERT_TRUE(launch(config));
    platform->answerAskUserQuestion(config.id, 0, true);
    platform->answerAskUserQuestion(config.id, 3, false);
    // Adding one to the largest qint64 would overflow. The refused answer must leave no key behind
    // and must not block the one that follows it.
    platform->answerAskUserQuestion(config.id, std::numeric_limits<qint64>::max(), false); // refused
    platform->answerAskUserQuestion(config.id, 1, false);
    // In order, each once its menu has settled or, with none on screen, after a ceiling.
    EXPECT_TRUE(test::waitFor([&] { return typed(config) == "142"; }, 15000)) << typed(config).toStdString();
}

// The recording is never cleared, so the second wait expects both Escapes. One cancel that typed
// two would already fail the first wait or spoil the later comparison.
TEST_F(PlatformServicesTest, CancelTypesOneEscapeEachTime)
{
    const SessionConfig config = saved(QStringLiteral("cancel"));
    ASSERT_TRUE(launch(config));
    dispatcher().dispatch(action::CancelExecution { config.id });
    EXPECT_TRUE(waitForTyped(config, "\x1b"));
    dispatcher().dispatch(action::CancelExecution { config.id });
    EXPECT_TRUE(waitForTyped(config, "\x1b\x1b"));
}

TEST_F(PlatformServicesTest, SelectLaunchesOnlyASavedStoppedSession)
{
    const SessionConfig config = saved(QStringLiteral("select"));
    // A fresh random id matches no saved record, so the selection must neither launch nor create
    // anything.
    dispatcher().dispatch(action::SelectSession { QUuid::createUuid() });
    EXPECT_TRUE(sessions().runningSessions().isEmpty());

    dispatcher().dispatch(action::SelectSession { config.id });
    // There is no wait here: the session has to be listed as running by the time dispatch returns,
    // even if its program is still coming up.
    ASSERT_EQ(sessions().runningSessions().size(), 1);
    ZelvioSession* session = sessions().runningSession(config.id);
    ASSERT_TRUE(session);
    // Selecting through the dispatcher marks the session as launched from remote, which the state
    // must show right away.
    EXPECT_TRUE(state().sessions().value(config.id).launchedFromRemote);

    // Selecting a session that already runs must leave it alone: the count stays at one and the
    // pointer is the same, so it was not replaced.
    dispatcher().dispatch(action::SelectSession { config.id });
    EXPECT_EQ(sessions().runningSessions().size(), 1);
    EXPECT_EQ(sessions().runningSession(config.id), session);
}

TEST_F(PlatformServicesTest, CloseStopsTheSessionAndKeepsItsRecord)
{
    const SessionConfig config = saved(QStringLiteral("close"));
    ASSERT_TRUE(launch(config));
    // An unknown id must not fall back to some other session, such as the one that happens to be
    // running.
    dispatcher().dispatch(action::CloseSession { QUuid::createUuid() });
    EXPECT_EQ(sessions().runningSessions().size(), 1);
    dispatcher().dispatch(action::CloseSession { config.id });
    // Stopping finishes later, through the event loop, so the empty list is waited for. The saved
    // record is checked after that, when a wrong removal would have shown.
    EXPECT_TRUE(test::waitFor([&] { return sessions().runningSessions().isEmpty(); }));
    EXPECT_EQ(sessions().savedSessions().size(), 1);
}

// An empty sessionType marks a type name that must be refused. For the accepted rows, provider is
// the exact expected value, so a shell must end up with no provider at all.
struct CreateCase {
    const char* type;
    std::optional<SessionType> sessionType;
    std::optional<AgentProviderType> provider;
};

// Type names match exactly and with case: "shell" is accepted while "Shell" is refused, as is the
// empty name. Both "claude_code" and "agent" lead to the same provider.
TEST_F(PlatformServicesTest, CreateMapsEachSessionTypeAndRefusesOthers)
{
    const CreateCase cases[] = {
        { "shell", SessionType::Shell, std::nullopt },
        { "claude_code", SessionType::Agent, AgentProviderType::ClaudeCode },
        { "agent", SessionType::Agent, AgentProviderType::ClaudeCode },
        { "open_code", SessionType::Agent, AgentProviderType::OpenCode },
        { "", std::nullopt, std::nullopt },
        { "Shell", std::nullopt, std::nullopt },
        { "vim", std::nullopt, std::nullopt },
    };
    // Collects the error events alone; other events published during a creation are ignored.
    QList<AppEvent> errors;
    QObject::connect(&dispatcher(), &ActionDispatcher::eventPublished, &dispatcher(), [&](const AppEvent& event) {
        if (std::holds_alternative<event::Error>(event.type))
            errors.append(event);
    });
    for (const CreateCase& c : cases) {
        const QString name = QStringLiteral("made ") + QString::fromLatin1(c.type);
        // The count is taken anew for each row, so records made by earlier rows do not disturb the
        // comparison.
        const qsizetype before = sessions().savedSessions().size();
        dispatcher().dispatch(action::CreateSession { name, SessionConfig::directoryUrl(test::makeTempDir()), QString::fromLatin1(c.type) });
        if (!c.sessionType) {
            EXPECT_EQ(sessions().savedSessions().size(), before) << c.type;
            EXPECT_FALSE(errors.isEmpty()) << c.type;
            // Emptied so that the error of this row cannot pass for the error the next refused row
            // has to raise itself.
            errors.clear();
            continue;
        }
        ASSERT_EQ(sessions().savedSessions().size(), before + 1) << c.type;
        // A new record is expected at the end of the list, so the last entry is the one just made.
        const SessionConfig& made = sessions().savedSessions().constLast();
        EXPECT_EQ(made.name, name);
        EXPECT_EQ(made.type, *c.sessionType) << c.type;
        EXPECT_EQ(made.agentProvider, c.provider) << c.type;
        EXPECT_FALSE(made.projectId);
        EXPECT_FALSE(made.providerSessionId);
        // Ends what this creation started before the next row begins, so programs do not pile up
        // over the loop.
        sessions().stopAllSessions();
    }
}

TEST_F(PlatformServicesTest, AgentSessionLookupFindsOnlyRunningSessions)
{
    // The same id is looked up before and after the association, which shows that the later hit
    // comes from that call.
    EXPECT_FALSE(dispatcher().sessionLookup(QStringLiteral("agent-1")));
    const SessionConfig config = saved(QStringLiteral("lookup"));
    ASSERT_TRUE(launch(config));
    dispatcher().onAssociateAgentSession(config.id, QStringLiteral("agent-1"));
    EXPECT_EQ(dispatcher().sessionLookup(QStringLiteral("agent-1")), config.id);
}

TEST_F(PlatformServicesTest, ASpokenPromptReachesTheActiveSessionAndMarksOnlyIt)
{
    const SessionConfig first = saved(QStringLiteral("first"));
    const SessionConfig second = saved(QStringLiteral("second"));
    ASSERT_TRUE(launch(first));
    ASSERT_TRUE(launch(second));
    // Both sessions run, so the active id alone decides where the spoken prompt goes.
    sessions().setActiveSessionId(second.id);

    QList<AppEvent> messages;
    QObject::connect(&dispatcher(), &ActionDispatcher::eventPublished, &dispatcher(), [&](const AppEvent& event) {
        if (std::holds_alternative<event::UserMessage>(event.type))
            messages.append(event);
    });
    // The text carries leading blanks and a line break on purpose. The published message must keep
    // them, while the later lookup of the pending prompt must ignore them.
    platform->transcriptionReady(QStringLiteral("  list the files\n"), true);

    ASSERT_EQ(messages.size(), 1);
    const auto& message = std::get<event::UserMessage>(messages.at(0).type);
    EXPECT_EQ(messages.at(0).sessionId, second.id);
    EXPECT_EQ(message.text, QStringLiteral("  list the files\n"));
    EXPECT_TRUE(message.isVoice);
    EXPECT_TRUE(platform->promptOrigin().isLastMessageFromVoice(second.id));
    EXPECT_FALSE(platform->promptOrigin().isLastMessageFromVoice(first.id));
    // The hook server asks about its own session only, and only once.
    AgentHookServer& server = *platform->agentHookServer();
    // The server knows sessions by the upper-case text of their id, so the same conversion is
    // needed on every question put to it.
    EXPECT_FALSE(server.isVoiceModeActive(upperUuidText(first.id)));
    EXPECT_TRUE(server.isVoiceModeActive(upperUuidText(second.id)));
    // Resetting the flag uses up the voice mark, so the same question about the same session
    // answers no from here on.
    server.onResetVoiceModeFlag(upperUuidText(second.id));
    EXPECT_FALSE(server.isVoiceModeActive(upperUuidText(second.id)));

    // The pending prompt is matched once, ignoring surrounding white space.
    EXPECT_EQ(server.onGetPendingMessageId(QStringLiteral("list the files")), message.messageId);
    // The first match took the pending message away. A repeated prompt with the same words
    // therefore gets no message id.
    EXPECT_FALSE(server.onGetPendingMessageId(QStringLiteral("list the files")));
    EXPECT_TRUE(test::waitFor([&] { return typed(second).contains("list the files"); }));
    // The first session runs too, so its recording exists; a size of zero shows that the prompt
    // was not typed into both terminals.
    EXPECT_FALSE(QFile(typedPath(first)).size() > 0);
}

TEST_F(PlatformServicesTest, ATranscriptionWithoutAnActiveSessionSendsNothing)
{
    QList<AppEvent> messages;
    QObject::connect(&dispatcher(), &ActionDispatcher::eventPublished, &dispatcher(), [&](const AppEvent& event) {
        if (std::holds_alternative<event::UserMessage>(event.type))
            messages.append(event);
    });
    platform->transcriptionReady(QStringLiteral("hello"), true);
    EXPECT_TRUE(messages.isEmpty());
    // The prompt is still remembered as pending although no user message was published for it.
    ASSERT_TRUE(platform->promptOrigin().pendingMessage());
    EXPECT_EQ(platform->promptOrigin().pendingMessage()->prompt, QStringLiteral("hello"));
}

TEST_F(PlatformServicesTest, TheSelectedLanguageIsTheSyncedOneElseTheSystems)
{
    // Kept so that the last line can put back whatever was set before, including no value at all.
    const std::optional<QString> before = shared->cloudSettings().ttsLanguage();
    shared->cloudSettings().setTtsLanguage(QStringLiteral("es"));
    EXPECT_EQ(platform->agentHookServer()->onGetSelectedLanguage(), QStringLiteral("es"));
    // Clearing the value, rather than setting an empty text, is what makes the answer fall back to
    // the language of the system.
    shared->cloudSettings().setTtsLanguage(std::nullopt);
    EXPECT_EQ(platform->agentHookServer()->onGetSelectedLanguage(), SharedTTSService::defaultSystemLanguageCode());
    shared->cloudSettings().setTtsLanguage(before);
}

TEST_F(PlatformServicesTest, CallbacksHandedOutFallBackOnceTheContainerIsGone)
{
    // These are copies of the callables, taken while the server still exists. They outlive the
    // container, so they must notice that it is gone rather than reach into it.
    const auto mcp = platform->agentHookServer()->onMCPAction;
    const auto language = platform->agentHookServer()->onGetSelectedLanguage;
    const auto pending = platform->agentHookServer()->onGetPendingMessageId;
    const auto voice = platform->agentHookServer()->isVoiceModeActive;
    // Destroys the container in the middle of the test. The reset in TearDown then finds an empty
    // pointer and does nothing.
    platform.reset();
    QJsonObject reply;
    // The reply is checked directly after the call, so the fallback has to answer before it
    // returns; a caller is never left without an answer.
    mcp(QJsonObject { { QStringLiteral("action"), QStringLiteral("list_sessions") } },
        [&](const QJsonObject& answer) { reply = answer; });
    EXPECT_EQ(reply, (QJsonObject { { QStringLiteral("error"), QStringLiteral("services unavailable") } }));
    // The fallback is the fixed "en", not the language of the system as in the test before.
    EXPECT_EQ(language(), QStringLiteral("en"));
    EXPECT_FALSE(pending(QStringLiteral("anything")));
    EXPECT_FALSE(voice(upperUuidText(QUuid::createUuid())));
}

} // namespace

namespace {

// The base fixture calls adjust() before it builds the containers, so the shorter limit is in
// force from the start. It must stay well under the five seconds waitForTyped allows.
class StartingSessionTest : public test::ShellFixture {
protected:
    void adjust(PlatformServicesConfig& config) override { config.promptReadyTimeout = std::chrono::milliseconds(600); }
};

TEST_F(StartingSessionTest, APromptForAnAgentThatIsNotReadyWaitsBeforeItIsTyped)
{
    // No OpenCode server answers here, so the agent of this session never gets ready.
    const SessionConfig config = saved(QStringLiteral("starting"), SessionType::Agent, AgentProviderType::OpenCode);
    ZelvioSession* session = launch(config);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->agentProvider());
    // The precondition of the whole test: with an agent that is ready, there would be nothing to
    // wait for and the timing below would prove nothing.
    ASSERT_FALSE(session->agentProvider()->isReady());

    // Started before the prompt is dispatched, so the measured time covers the complete wait.
    QElapsedTimer clock;
    clock.start();
    dispatcher().dispatch(action::SendPrompt { config.id, QStringLiteral("hello"), false });
    QCoreApplication::processEvents();
    EXPECT_TRUE(typed(config).isEmpty()) << "typed into a terminal whose agent is not up yet";
    // Once the limit has passed, the prompt is typed although the agent never became ready. It is
    // delayed, not lost.
    ASSERT_TRUE(waitForTyped(config, "\x1b[200~hello\x1b[201~\r"));
    // The limit is 600 ms and the check asks for 500, which leaves 100 ms for timers that fire a
    // little early.
    EXPECT_GE(clock.elapsed(), 500) << "the prompt did not wait for the agent";
}

TEST_F(StartingSessionTest, APromptWaitingForASessionThatStopsIsDropped)
{
    const SessionConfig config = saved(QStringLiteral("stops"), SessionType::Agent, AgentProviderType::OpenCode);
    ZelvioSession* session = launch(config);
    ASSERT_TRUE(session);
    // A QPointer turns null when its object is destroyed, so it can be watched safely after the
    // raw pointer has gone stale.
    QPointer<ZelvioSession> watched(session);
    dispatcher().dispatch(action::SendPrompt { config.id, QStringLiteral("lost"), false });
    // The stop follows the dispatch without a turn of the event loop between them, so the prompt
    // is still waiting when its session ends.
    sessions().stopSession(session);
    EXPECT_TRUE(test::waitFor([&] { return watched.isNull(); }));
    EXPECT_FALSE(typed(config).contains("lost"));
}


// Problems the user must know of reach the window once each, and the refusal behind them
// stands: the hook channel that cannot open, a project whose ".claude" is a link,
// task folders that are links.
class UserNoticeTest : public test::ShellFixture {
protected:
    void SetUp() override
    {
        // The base must run first, because it creates the platform container that the callback is
        // set on.
        test::ShellFixture::SetUp();
        platform->onUserNotice = [this](const QString& text) { notices.append(text); };
    }

    QStringList notices;
};

TEST_F(UserNoticeTest, AHookChannelThatCannotOpenIsToldOnce)
{
    // A folder where the socket should be: nothing can listen there.
    AgentHookServer& server = *platform->agentHookServer();
    QDir().mkpath(server.socketPath());
    // The spy has to be connected before the first start, or an early failure signal would be
    // missed.
    QSignalSpy failures(&server, &AgentHookServer::startFailed);
    server.start();
    ASSERT_TRUE(test::waitFor([&] { return failures.size() == 1; }));
    // A second failure is provoked on purpose: the signal fires twice, yet the user must be told
    // once.
    server.start();
    ASSERT_TRUE(test::waitFor([&] { return failures.size() == 2; }));

    EXPECT_FALSE(server.isRunning());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], L10n::hookServerFailed(server.startError()));
    EXPECT_TRUE(notices[0].contains(server.socketPath() + QStringLiteral(" is a folder")));
}

// Nothing of the agent's setup goes into the project any more: a linked ".claude" or a settings
// file that does not parse is left exactly as it is, and needs no word to the user.
TEST_F(UserNoticeTest, AProjectsOwnAgentFilesAreLeftAsTheyAreUntold)
{
    const SessionConfig linked = saved(QStringLiteral("linked"), SessionType::Agent, AgentProviderType::ClaudeCode);
    const QString elsewhere = test::makeTempDir(QStringLiteral("elsewhere"));
    // The link is made before the launch, so anything the start wrote into ".claude" would turn up
    // in the other folder, which is checked to be empty below.
    ASSERT_TRUE(QFile::link(elsewhere, linked.workingDirectoryPath() + QStringLiteral("/.claude")));
    const SessionConfig broken = saved(QStringLiteral("broken"), SessionType::Agent, AgentProviderType::ClaudeCode);
    const QString settings = broken.workingDirectoryPath() + QStringLiteral("/.claude/settings.local.json");
    QDir().mkpath(QFileInfo(settings).absolutePath());
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ \"hooks\": broken");
    file.close();

    ASSERT_TRUE(launch(linked));
    ASSERT_TRUE(launch(broken));

    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(linked.workingDirectoryPath() + QStringLiteral("/.claude")).isSymLink());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{ \"hooks\": broken"));
}

// A private folder that is not ours alone gets none of a session's files, and the agent is
// not pointed at any: it runs without Zelvio's hooks and tools, and the user is told why, once.
TEST_F(UserNoticeTest, APrivateFolderThatCannotBeUsedIsToldOnceAndTheAgentGetsNoFileThere)
{
    // This is the parent of the installer's folder, not the folder itself, so the permissions of
    // the enclosing folder are what get tested.
    const QString runtime = QFileInfo(platform->hooksInstaller().runtimeDir()).absolutePath();
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
    const SessionConfig first = saved(QStringLiteral("first"), SessionType::Agent, AgentProviderType::ClaudeCode);
    const SessionConfig second = saved(QStringLiteral("second"), SessionType::Agent, AgentProviderType::ClaudeCode);
    ZelvioSession* one = launch(first);
    ZelvioSession* two = launch(second);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    // Asserted after the permissions are restored, so a failed launch cannot leave the folder open
    // to everybody.
    ASSERT_TRUE(one && two);

    EXPECT_FALSE(one->agentSettingsPath());
    EXPECT_FALSE(one->mcpConfigPath());
    EXPECT_FALSE(two->agentSettingsPath());
    // The hook server, started by the first agent, cannot listen there either, and says so itself.
    const QStringList told = notices.filter(L10n::hooksNotInstalled(first.workingDirectoryPath(), QString()).section(u':', 0, 0));
    // The list was filtered by the notice's own wording up to its first colon. That keeps a
    // separate notice of the hook server out of the count, while two sessions with the same
    // problem must still give one.
    ASSERT_EQ(told.size(), 1) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("can be changed by other users"))) << told[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(platform->hooksInstaller().runtimeDir() + QStringLiteral("/settings-") + upperUuidText(first.id)
                                   + QStringLiteral(".json")));
}

TEST_F(UserNoticeTest, TasksThatCannotBeSavedAreToldOnce)
{
    const SessionConfig config = saved(QStringLiteral("tasks"));
    const QString elsewhere = test::makeTempDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(elsewhere, config.workingDirectoryPath() + QStringLiteral("/.zelvio")));
    ZelvioSession* session = launch(config);
    ASSERT_TRUE(session);

    // Two additions mean two attempts to save, and both meet the same linked folder; the single
    // notice below shows that the second failure stays quiet.
    session->taskStore()->addTask(QStringLiteral("one"));
    session->taskStore()->addTask(QStringLiteral("two"));

    // A failed save does not take the task back: both remain in memory for the running session.
    EXPECT_EQ(session->taskStore()->tasks().size(), 2);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral(".zelvio is a symbolic link"))) << notices[0].toStdString();
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

} // namespace
