// One agent session from start to end, driven through processEvent and dispatch as the
// providers, the window and the phone would.
#include "dispatcher_fixture.h"
#include "l10n/l10n.h"
#include "state/cloud_settings_service.h"

#include <QSignalSpy>

namespace zelvio::test {
namespace {

class SessionScenario : public DispatcherFixture {
protected:
    SessionScenario()
    {
        CloudSettingsService::shared().setAutoActivateVoice(false);
        state.setConnectedClientCount(1);   // a phone watches, so the companion calls show
        // The session machine keeps the processing flag, as the real one does.
        sessionFsm->onEvent = [this](const AppEvent& event) {
            if (std::holds_alternative<event::ProcessingFinished>(event.type))
                state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = false; });
        };
    }

    ToolInfo tool(const QString& name, const QString& id, const QString& input) const
    {
        ToolInfo info;
        info.name = name;
        info.toolUseId = id;
        info.input = input;
        return info;
    }
};

TEST_F(SessionScenario, FromStartToEnd)
{
    QSignalSpy changes(&state, &AppState::sessionsChanged);

    // Start: the agent session is associated and ready, and the transcript says so.
    dispatcher->processEvent(AppEvent::sessionStarting(session));
    dispatcher->processEvent(AppEvent::agentSessionStarted(
        session, AgentStartInfo { QStringLiteral("agent-1"), QStringLiteral("startup"), QStringLiteral("opus"), {} }));
    EXPECT_EQ(snapshot().agentSessionId, QStringLiteral("agent-1"));
    EXPECT_TRUE(snapshot().isSessionReady);
    EXPECT_EQ(log.starting("associate:"), QStringList { "associate:agent-1" });
    ASSERT_EQ(state.messages(session).size(), 1);
    EXPECT_EQ(state.messages(session)[0].text, L10n::sessionSource(QStringLiteral("startup")) + QStringLiteral(" (opus)"));
    // The phone got the session list refresh straight away, then the event and the state.
    EXPECT_EQ(log.starting("sync:").mid(2),
              (QStringList { "sync:event:sessionsUpdated", "sync:event:agentSessionStarted", "sync:state" }));

    // Prompt: shown once even when both roads report it; the session is processing.
    const AppEvent prompt = AppEvent::userMessage(QStringLiteral("fix the build"), session, QStringLiteral("m1"),
                                                  MessageSource::Desktop, false);
    dispatcher->processEvent(prompt);
    dispatcher->processEvent(prompt);
    dispatcher->processEvent(AppEvent::userPromptSubmitted(session, QStringLiteral("fix the build")));
    dispatcher->processEvent(AppEvent::processingStarted(session));
    EXPECT_TRUE(snapshot().isProcessing);
    EXPECT_EQ(transcriptIds().mid(1), (QStringList { "m1", "thinking-indicator" }));
    EXPECT_EQ(state.messages(session)[1].status, MessageStatus::Sent);

    // Tools: one entry per call, running, then completed in place; the indicator stays last.
    ToolInfo read = tool(QStringLiteral("Read"), QStringLiteral("t-read"), QStringLiteral(R"({"file_path":"/p/src/a.cpp"})"));
    dispatcher->processEvent(AppEvent::toolStarted(session, read));
    EXPECT_EQ(transcriptIds().mid(1), (QStringList { "m1", "t-read", "thinking-indicator" }));
    EXPECT_FALSE(state.messages(session)[2].isComplete);
    read.toolDetailData = ToolDetailData::fromRead(QStringLiteral("/p/src/a.cpp"), 10, 10, 1);
    dispatcher->processEvent(AppEvent::toolFinished(session, read, true));
    const ChatMessage readEntry = state.messages(session)[2];
    EXPECT_EQ(readEntry.text, QStringLiteral("Read: a.cpp"));
    EXPECT_TRUE(readEntry.isComplete);
    EXPECT_EQ(readEntry.toolDetailData, read.toolDetailData);

    // Three permission requests: A takes the slot, B and C wait in order. A queued request is
    // one observed change.
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t-a")));
    changes.clear();
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Edit", "t-b")));
    EXPECT_EQ(changes.count(), 1);
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Write", "t-c")));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Bash"));
    EXPECT_EQ(snapshot().pendingPermissionMessage, QStringLiteral("Allow Bash?"));
    EXPECT_EQ(queuedTools(), (QStringList { "Edit", "Write" }));

    // The user allows A in the window: the answer goes out, the slot empties, and B and C are
    // each re-requested one turn later, B first, so B holds the slot and C waits again.
    const qsizetype allowed = log.mark();
    dispatcher->dispatch(action::RespondPermission { session, true, false });
    EXPECT_EQ(log.since(allowed).calls.first(), QStringLiteral("respond:1:0"));
    EXPECT_FALSE(snapshot().isWaitingPermission);
    EXPECT_TRUE(snapshot().queuedPermissions.isEmpty());
    EXPECT_EQ(log.since(allowed).starting("publish:"), QStringList { "publish:permissionResponded" });
    runDeferred();
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Edit"));
    EXPECT_EQ(queuedTools(), QStringList { "Write" });
    EXPECT_EQ(log.since(allowed).starting("voice:permissionRequested").size(), 2) << "re-requests go through every consumer";

    // B is approved in the agent's own terminal: its tool finishing frees the slot for C.
    dispatcher->processEvent(AppEvent::toolStarted(session, tool("Edit", "t-b", R"({"file_path":"/p/b.cpp"})")));
    dispatcher->processEvent(AppEvent::toolFinished(session, tool("Edit", "t-b", R"({"file_path":"/p/b.cpp"})"), true));
    EXPECT_FALSE(snapshot().isWaitingPermission);
    runDeferred();
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Write"));
    EXPECT_TRUE(snapshot().queuedPermissions.isEmpty());

    // C is denied from the phone.
    dispatcher->dispatch(action::RespondPermission { session, false, false });
    runDeferred();
    EXPECT_FALSE(snapshot().isWaitingPermission);
    EXPECT_FALSE(snapshot().pendingPermissionTool);
    EXPECT_TRUE(snapshot().pendingPermissionAllowAlways);

    // An agent question set with two questions, answered option by option; once complete it
    // is approved one turn after the last answer.
    AskUserQuestionData questions;
    questions.questions = { AskUserQuestionItem { QStringLiteral("Which file?"), {}, { { "a.cpp", {} }, { "b.cpp", {} } } },
                            AskUserQuestionItem { QStringLiteral("Keep tests?"), {}, { { "yes", {} }, { "no", {} } } } };
    PermissionInfo question = permission("AskUserQuestion", "t-q");
    question.askUserQuestion = questions;
    dispatcher->processEvent(AppEvent::permissionRequested(session, question));
    const qsizetype answered = log.mark();
    dispatcher->dispatch(action::AnswerAskUserQuestion { session, 1 });
    dispatcher->dispatch(action::AnswerAskUserQuestion { session, 0 });
    EXPECT_EQ(log.since(answered).starting("answer:"), (QStringList { "answer:1:1", "answer:0:0" }));
    EXPECT_EQ(snapshot().pendingAskUserQuestion->answers, (QList<qint64> { 1, 0 }));
    EXPECT_EQ(snapshot().pendingAskUserQuestion->currentIndex, 2);
    EXPECT_TRUE(log.since(answered).starting("respond:").isEmpty());
    runDeferred();
    EXPECT_EQ(log.since(answered).starting("respond:"), QStringList { "respond:1:0" });
    EXPECT_FALSE(snapshot().isWaitingPermission);
    EXPECT_FALSE(snapshot().pendingAskUserQuestion);

    // Compaction: a notice, and the indicator survives the end of the turn until the
    // compaction itself ends.
    dispatcher->processEvent(AppEvent::agentResponse(QStringLiteral("Build fixed."), session));
    dispatcher->processEvent(AppEvent::compactingStarted(session));
    dispatcher->processEvent(AppEvent::processingFinished(session));
    EXPECT_TRUE(snapshot().isCompacting);
    EXPECT_EQ(transcriptIds().last(), QStringLiteral("thinking-indicator"));
    dispatcher->processEvent(AppEvent::agentSessionStarted(
        session, AgentStartInfo { QStringLiteral("agent-1"), QStringLiteral("compact"), {}, {} }));
    dispatcher->processEvent(AppEvent::compactingFinished(session));
    EXPECT_FALSE(snapshot().isCompacting);
    EXPECT_FALSE(transcriptIds().contains(QStringLiteral("thinking-indicator")));

    QStringList kinds;
    for (const ChatMessage& message : state.messages(session))
        kinds.append(message.type.toolName().value_or(QString::number(int(message.type.kind()))));
    // info, user, Read, Edit, assistant, info (compacting): no notice for the compact start.
    EXPECT_EQ(kinds, (QStringList { "6", "1", "Read", "Edit", "2", "6" }));
    EXPECT_EQ(state.messages(session).last().text, L10n::compactingSession());
    EXPECT_EQ(state.messages(session)[1].status, MessageStatus::Delivered) << "the reply delivered the prompt";
    EXPECT_EQ(log.starting("associate:").size(), 1);

    // End: the transcript is emptied and the session closed; its machine is dropped.
    dispatcher->processEvent(AppEvent::agentSessionEnded(session, QStringLiteral("exit")));
    EXPECT_TRUE(state.messages(session).isEmpty());
    EXPECT_FALSE(snapshot().agentSessionId);
    EXPECT_FALSE(snapshot().isSessionReady);
    dispatcher->processEvent(AppEvent::sessionClosed(session));
    EXPECT_FALSE(snapshot().isRunning);
    EXPECT_EQ(sessionFsm->removed, std::vector<QUuid> { session });

    // Every event reached the companion link and both machines, one call each.
    EXPECT_EQ(log.starting("sync:event:").size() - 1, log.starting("publish:").size()); // + one direct refresh
    EXPECT_EQ(voice->events.size(), log.starting("session:").size() - 1);               // - removeController
}

} // namespace
} // namespace zelvio::test
