/*
 * Checks the session state machine from the bare transition table up to the application snapshots.
 * The table tests compare each row's target state and context change, then try the other state and
 * event pairs. The controller tests cover what is added around the table: counting, bounded
 * histories, reset and loading from a snapshot. The adapter tests feed application events in and
 * read the result back from AppState, including the permission fields that another writer also
 * changes.
 */
#include "state/app_state.h"
#include "statemachines/session_controller.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/session_transition_table.h"

#include "test_printers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using S = SessionState;
using SE = SessionEvent;

// Defined ahead of sessionRows because globals in one source file are initialised in order, and
// the rows copy this value.
const QString bash = QStringLiteral("Bash");

// Builds a context with an open Bash request. Passing nullopt gives a request without an id, which
// is what lets the "r26 by name" row match on the tool name alone.
SessionContext pendingBash(std::optional<QString> id = QStringLiteral("t1"))
{
    SessionContext context(QUuid::createUuid());
    context.pendingPermissionTool = bash;
    context.pendingPermissionToolUseId = id;
    context.pendingPermissionMessage = QStringLiteral("Run ls?");
    // The running tool is set along with the request, so a row shows whether it clears one, the
    // other or both.
    context.currentToolName = bash;
    return context;
}

// One row of the session table: in `from` with `context`, `event` leads to `to`, the
// context fields become `expect(context)` and the count grows by `steps`.
struct SessionRow {
    const char* name;
    S from;
    SE event;
    SessionContext context;
    S to;
    // Edits a copy of the row's context into the expected one. It leaves the count and timestamp
    // to the test loop, and is not called when steps is 0.
    std::function<void(SessionContext&)> expect;
    int steps;   // 0: the row carries no update (the controller then stamps once)
};

// Fills the field in rows that carry no update; the loop moves on before calling it.
std::function<void(SessionContext&)> same() { return [](SessionContext&) {}; }
std::function<void(SessionContext&)> tool(std::optional<QString> name) { return [=](SessionContext& c) { c.currentToolName = name; }; }
// Clears the three request fields together. With clearTool the running tool goes as well, and
// those rows count two steps instead of one: r20 adds 1, r21 adds 2.
std::function<void(SessionContext&)> noPermission(bool clearTool = false)
{
    return [=](SessionContext& c) {
        c.pendingPermissionTool.reset();
        c.pendingPermissionToolUseId.reset();
        c.pendingPermissionMessage.reset();
        if (clearTool)
            c.currentToolName.reset();
    };
}
// Expects everything except the session id and the count to return to defaults, as when a session
// ends or an ended one starts again.
std::function<void(SessionContext&)> wiped()
{
    return [](SessionContext& c) {
        // Both values are saved first because the assignment below replaces the whole context.
        const QUuid id = c.sessionId;
        const qint64 count = c.transitionCount;
        c = SessionContext(id);
        c.transitionCount = count;
    };
}

// A context with nothing pending and no tool, shared by the rows that start clean. It has to stand
// above sessionRows, which copies it during initialisation.
const SessionContext plain(QUuid::createUuid());

// clang-format off
const std::vector<SessionRow> sessionRows = {
    { "r1", S::Disconnected, SE::StartSession {}, plain, S::Starting, same(), 0 },
    { "r2", S::Starting, SE::SessionConnected { QStringLiteral("abc") }, plain, S::Ready, [](SessionContext& c) { c.agentSessionId = QStringLiteral("abc"); }, 1 },
    { "r3", S::Starting, SE::SessionFailed { QStringLiteral("boom") }, plain, S::Disconnected, [](SessionContext& c) { c.lastError = QStringLiteral("boom"); }, 1 },
    { "r4", S::Starting, SE::SessionEnded {}, pendingBash(), S::Disconnected, wiped(), 1 },
    { "r5", S::Ready, SE::UserPromptSubmitted {}, plain, S::Processing, same(), 0 },
    { "r6", S::Ready, SE::ProcessingStarted {}, plain, S::Processing, same(), 0 },
    { "r7", S::Ready, SE::SessionEnded {}, pendingBash(), S::Ended, wiped(), 1 },
    { "r8", S::Ready, SE::ToolStarted { bash }, plain, S::Processing, tool(bash), 1 },
    { "r9", S::Ready, SE::PermissionRequested { bash, QStringLiteral("t9"), QStringLiteral("m") }, plain, S::AwaitingPermission,
      [](SessionContext& c) { c.pendingPermissionTool = QStringLiteral("Bash"); c.pendingPermissionToolUseId = QStringLiteral("t9"); c.pendingPermissionMessage = QStringLiteral("m"); }, 1 },
    { "r10", S::Ready, SE::ResponseReceived { QStringLiteral("hi") }, plain, S::Ready, same(), 0 },
    { "r11", S::Processing, SE::ProcessingFinished {}, pendingBash(), S::Ready, tool(std::nullopt), 1 },
    { "r12", S::Processing, SE::PermissionRequested { bash, std::nullopt, std::nullopt }, plain, S::AwaitingPermission,
      [](SessionContext& c) { c.pendingPermissionTool = QStringLiteral("Bash"); }, 1 },
    { "r13", S::Processing, SE::CompactingStarted {}, plain, S::Compacting, same(), 0 },
    { "r14", S::Processing, SE::ToolStarted { bash }, plain, S::Processing, tool(bash), 1 },
    { "r15", S::Processing, SE::ToolFinished { bash, std::nullopt }, pendingBash(), S::Processing, tool(std::nullopt), 1 },
    { "r16", S::Processing, SE::ResponseReceived {}, plain, S::Processing, same(), 0 },
    { "r17", S::Processing, SE::UserCancelled {}, pendingBash(), S::Ready, tool(std::nullopt), 1 },
    { "r18", S::Processing, SE::SessionEnded {}, pendingBash(), S::Ended, wiped(), 1 },
    { "r19", S::AwaitingPermission, SE::PermissionRequested { QStringLiteral("Edit"), QStringLiteral("t2"), std::nullopt }, pendingBash(), S::AwaitingPermission, same(), 0 },
    { "r20", S::AwaitingPermission, SE::PermissionResponded { true, false }, pendingBash(), S::Processing, noPermission(), 1 },
    { "r21", S::AwaitingPermission, SE::PermissionResponded { false, true }, pendingBash(), S::Ready, noPermission(true), 2 },
    { "r22", S::AwaitingPermission, SE::UserCancelled {}, pendingBash(), S::Ready, noPermission(true), 2 },
    { "r23", S::AwaitingPermission, SE::ProcessingStarted {}, pendingBash(), S::Processing, noPermission(), 1 },
    { "r24", S::AwaitingPermission, SE::ProcessingFinished {}, pendingBash(), S::Ready, noPermission(true), 2 },
    { "r25", S::AwaitingPermission, SE::ToolStarted { QStringLiteral("Read") }, pendingBash(), S::AwaitingPermission, tool(QStringLiteral("Read")), 1 },
    { "r26 by id", S::AwaitingPermission, SE::ToolFinished { QStringLiteral("Other"), QStringLiteral("t1") }, pendingBash(), S::Processing, noPermission(true), 2 },
    { "r26 by name", S::AwaitingPermission, SE::ToolFinished { bash, std::nullopt }, pendingBash(std::nullopt), S::Processing, noPermission(true), 2 },
    { "r27 no id", S::AwaitingPermission, SE::ToolFinished { bash, std::nullopt }, pendingBash(), S::AwaitingPermission, tool(std::nullopt), 1 },
    { "r27 nothing pending", S::AwaitingPermission, SE::ToolFinished { bash, std::nullopt }, plain, S::AwaitingPermission, tool(std::nullopt), 1 },
    // The agent's text during a pending request leaves the request pending.
    { "r28 keeps permission", S::AwaitingPermission, SE::ResponseReceived { QStringLiteral("I will run ls") }, pendingBash(), S::AwaitingPermission, same(), 0 },
    { "r29", S::AwaitingPermission, SE::SessionEnded {}, pendingBash(), S::Ended, wiped(), 1 },
    { "r30", S::Compacting, SE::CompactingFinished {}, plain, S::Processing, same(), 0 },
    { "r31", S::Compacting, SE::ProcessingFinished {}, pendingBash(), S::Ready, same(), 0 },
    { "r32", S::Compacting, SE::ToolStarted { bash }, plain, S::Processing, tool(bash), 1 },
    { "r33", S::Compacting, SE::ToolFinished { bash, std::nullopt }, pendingBash(), S::Processing, tool(std::nullopt), 1 },
    { "r34", S::Compacting, SE::ResponseReceived {}, plain, S::Processing, same(), 0 },
    { "r35", S::Compacting, SE::SessionEnded {}, pendingBash(), S::Ended, wiped(), 1 },
    { "r36", S::Ended, SE::StartSession {}, pendingBash(), S::Starting, wiped(), 1 },
    { "r37", S::Ended, SE::SessionConnected { QStringLiteral("late") }, plain, S::Ready, [](SessionContext& c) { c.agentSessionId = QStringLiteral("late"); }, 1 },
};
// clang-format on

TEST(SessionTable, EveryRowGivesItsStateAndContext)
{
    for (const SessionRow& row : sessionRows) {
        // Adds the row's name to any failure message, since all the rows run through the same
        // assertions.
        SCOPED_TRACE(row.name);
        const auto result = SessionTransitionTable::transition(row.from, row.event, row.context);
        // Asserted rather than expected, because the lines below dereference the result; a missing
        // row ends the whole test.
        ASSERT_TRUE(result.has_value());
        // Compared as text so that a failure prints state names.
        EXPECT_EQ(toString(result->newState), toString(row.to));
        if (row.steps == 0) {
            // An empty function is how the table says that a row leaves the context alone.
            EXPECT_FALSE(result->contextUpdate);
            continue;
        }
        ASSERT_TRUE(result->contextUpdate);
        // The update returns a changed copy, so row.context still holds the starting values for
        // the comparison below.
        const SessionContext after = result->contextUpdate(row.context);
        SessionContext expected = row.context;
        row.expect(expected);
        // Set after row.expect, so the step count in the row decides the number: a context at 0
        // with two steps must end at 2.
        expected.transitionCount = row.context.transitionCount + row.steps;
        // Copied from the result to take the timestamp out of the comparison, as the row cannot
        // predict it.
        expected.lastTransitionTimestamp = after.lastTransitionTimestamp;
        EXPECT_TRUE(after == expected);
        // The checks from here on repeat parts of the comparison above so that a failure shows the
        // differing values, not just false.
        EXPECT_EQ(after.transitionCount, expected.transitionCount);
        EXPECT_EQ(after.pendingPermissionTool, expected.pendingPermissionTool);
        EXPECT_EQ(after.currentToolName, expected.currentToolName);
    }
}

TEST(SessionTable, EverythingElseIsIgnored)
{
    // Counts accepted pairs of state and event. From the rows above that is 1 for Disconnected, 3
    // for Starting, 6 for Ready, 8 for Processing, 9 for AwaitingPermission, 6 for Compacting and
    // 2 for Ended, 35 in all. A new row for a new pair changes this total.
    int accepted = 0;
    // One sample of each event kind with default contents. A new kind has to be added here, or
    // this test will not try it.
    const QList<SE> samples = { SE::SessionConnected {}, SE::SessionFailed {}, SE::PermissionResponded {},
                                SE::PermissionRequested {}, SE::ResponseReceived {}, SE::ToolStarted {},
                                SE::ToolFinished {}, SE::StartSession {}, SE::SessionEnded {},
                                SE::UserPromptSubmitted {}, SE::UserCancelled {}, SE::ProcessingStarted {},
                                SE::ProcessingFinished {}, SE::CompactingStarted {}, SE::CompactingFinished {} };
    for (S state : allSessionStates) {
        const QList<SE> valid = SessionTransitionTable::validEvents(state);
        for (const SE& event : samples) {
            // Matches on the variant's index, so only the kind of event counts and its contents
            // are ignored.
            const bool listed = std::any_of(valid.begin(), valid.end(), [&](const SE& v) { return v.value.index() == event.value.index(); });
            const bool hasRow = SessionTransitionTable::transition(state, event, plain).has_value();
            // Fails in both directions: when validEvents lists an event the table refuses, and
            // when the table accepts one that is not listed.
            EXPECT_EQ(hasRow, listed) << toString(state).toStdString() << " + " << event.shortName().toStdString();
            accepted += hasRow;
        }
    }
    EXPECT_EQ(accepted, 35);   // the 37 rows, rows 20/21 and 26/27 sharing their event
}

TEST(SessionVocabulary, NamesAndTraits)
{
    // Session ids are cut to 8 characters in the short name, and shorter ones stay whole, as the
    // next check shows.
    EXPECT_EQ(SessionEvent(SE::SessionConnected { QStringLiteral("abcdefghij") }).shortName(), QStringLiteral("connected(abcdefgh)"));
    EXPECT_EQ(SessionEvent(SE::SessionConnected { QStringLiteral("abc") }).shortName(), QStringLiteral("connected(abc)"));
    EXPECT_EQ(SessionEvent(SE::PermissionResponded { false, true }).shortName(), QStringLiteral("permResp(no)"));
    // Error text is cut to 20 characters; the 22 given here lose their last two.
    EXPECT_EQ(SessionEvent(SE::SessionFailed { QStringLiteral("0123456789012345678901") }).shortName(),
              QStringLiteral("failed(01234567890123456789)"));
    EXPECT_EQ(SessionEvent(SE::ToolFinished { QStringLiteral("Read"), std::nullopt }).shortName(), QStringLiteral("toolEnd(Read)"));
    EXPECT_EQ(statusColorName(S::Compacting), QStringLiteral("purple"));
    EXPECT_EQ(displayName(S::AwaitingPermission), QStringLiteral("Permission"));
    EXPECT_TRUE(isActive(S::Compacting));
    EXPECT_FALSE(isActive(S::Starting));
    EXPECT_EQ(fromString<SessionState>(u"awaitingPermission"), S::AwaitingPermission);
    // Names are matched with their case: the stored form is "ready", so "Ready" gives no state.
    EXPECT_FALSE(fromString<SessionState>(u"Ready"));

    SessionContext context(QUuid::createUuid());
    context.transitionCount = 7;
    // Adding the same id twice keeps one entry. Each call returns a new context, which is why the
    // calls can be chained.
    EXPECT_EQ(context.addingSubagent(QStringLiteral("a")).addingSubagent(QStringLiteral("a")).activeSubagentIds.size(), 1);
    SessionContext twice = context;
    // The duplicate is written directly because addingSubagent would refuse it; removal must then
    // take out both copies of "a".
    twice.activeSubagentIds = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a") };
    EXPECT_EQ(twice.removingSubagent(QStringLiteral("a")).activeSubagentIds, QStringList { QStringLiteral("b") });
    // Resetting a context counts as one more step, 7 to 8, and keeps the session id. Resetting the
    // controller, tested below, puts the count back to 0.
    EXPECT_EQ(context.reset().transitionCount, 8);
    EXPECT_EQ(context.reset().sessionId, context.sessionId);
}

TEST(SessionControllerRuns, HistoryBoundsExportsAndReset)
{
    SessionController controller(QUuid::createUuid());
    // Attached before start() so that the first change, to Starting, is counted too.
    QSignalSpy states(&controller, &SessionController::stateChanged);
    controller.start();
    controller.connected(QStringLiteral("agent-1"));
    controller.send(SE::ResponseReceived {});
    EXPECT_EQ(states.count(), 2);   // ready -> ready publishes nothing
    EXPECT_EQ(controller.transitionHistory().last().description(), QStringLiteral("ready --[response]--> ready"));
    // Start, connect and response give 3. The response changes neither state nor context fields,
    // yet it is an accepted transition and is counted.
    EXPECT_EQ(controller.context().transitionCount, 3);

    // With the 3 earlier entries this makes 63 accepted transitions, enough to pass the default
    // limit of 50.
    for (int i = 0; i < 60; ++i)
        controller.send(SE::ResponseReceived {});
    EXPECT_EQ(controller.transitionHistory().size(), 50);
    // A finished tool has no row in Ready, so each of these is logged as ignored and leaves the
    // state alone. 51 of them go one past the limit.
    for (int i = 0; i < 51; ++i)
        controller.send(SE::ToolFinished { QStringLiteral("Read"), std::nullopt });
    EXPECT_EQ(controller.ignoredEvents().size(), 50);
    // The export puts one entry on each line with the newest last, and every line names the state
    // that refused the event.
    EXPECT_TRUE(controller.exportIgnoredEvents().split(u'\n').last().endsWith(QStringLiteral("] state=ready event=toolEnd(Read)")));

    // The two logs react differently to a lower limit. One more accepted event cuts the history to
    // 10, while one more ignored event leaves the other log at 50.
    controller.setMaxHistorySize(10);
    controller.setMaxIgnoredEventsSize(10);
    controller.send(SE::ResponseReceived {});
    controller.send(SE::ToolFinished { QStringLiteral("Read"), std::nullopt });
    EXPECT_EQ(controller.transitionHistory().size(), 10);
    EXPECT_EQ(controller.ignoredEvents().size(), 50);

    // Clears the state, the count and the history but keeps the ignored events, so they can still
    // be read after a reset.
    controller.reset();
    EXPECT_EQ(controller.state(), S::Disconnected);
    EXPECT_EQ(controller.context().transitionCount, 0);
    EXPECT_TRUE(controller.transitionHistory().isEmpty());
    EXPECT_EQ(controller.exportHistory(), QString());
    EXPECT_FALSE(controller.ignoredEvents().isEmpty());
}

TEST(SessionControllerRuns, SyncFromSnapshot)
{
    SessionController controller(QUuid::createUuid());
    SessionSnapshot snapshot;
    // Two flags are set on purpose to fix their order: starting wins over waiting for permission.
    snapshot.isSessionStarting = true;
    snapshot.isWaitingPermission = true;
    controller.syncFromSnapshot(snapshot);
    EXPECT_EQ(controller.state(), S::Starting);

    SessionSnapshot active;
    // The active flag alone does not select a state, so the controller falls back to Disconnected,
    // while the tool name is still copied over.
    active.isSessionActive = true;
    active.currentToolName = bash;
    controller.syncFromSnapshot(active);
    EXPECT_EQ(controller.state(), S::Disconnected);
    EXPECT_EQ(controller.currentToolName(), bash);
    // Loading from a snapshot is not a transition, so the count does not move.
    EXPECT_EQ(controller.context().transitionCount, 0);
}

// Scripted application events through the adapter, read back from the snapshots.
class SessionAdapterTest : public testing::Test {
protected:
    SessionAdapterTest()
        : adapter(&state)
    {
        // Without this entry there would be no snapshot for the adapter to mirror into. The id is
        // ready by now, as members are initialised before the constructor body runs.
        state.upsertSession(SessionSnapshot(id));
    }

    // Returns a fresh copy on each call, so it has to be called again after every event; an
    // unknown id would give a default snapshot.
    SessionSnapshot snapshot() const { return state.sessions().value(id); }
    void process(const AppEvent& event) { adapter.processAppEvent(event); }

    static PermissionInfo permission(const char* toolUseId)
    {
        PermissionInfo info;
        info.tool = QStringLiteral("Bash");
        info.toolUseId = QString::fromLatin1(toolUseId);
        info.message = QStringLiteral("Run ls?");
        return info;
    }

    AppState state;
    SessionMachineAdapter adapter;
    const QUuid id = QUuid::createUuid();
};

TEST_F(SessionAdapterTest, AgentLifeIsMirroredIntoTheSnapshot)
{
    process(AppEvent::sessionStarting(id));
    EXPECT_TRUE(snapshot().isSessionStarting);
    // Moves the machine from Starting to Ready, and the mirror has to drop the old flag as well as
    // set the new one.
    process(AppEvent::agentSessionStarted(id, AgentStartInfo { QStringLiteral("agent-7") }));
    EXPECT_TRUE(snapshot().isSessionReady);
    EXPECT_FALSE(snapshot().isSessionStarting);
    EXPECT_EQ(snapshot().agentSessionId, QStringLiteral("agent-7"));

    process(AppEvent::userMessage(QStringLiteral("hi"), id, QStringLiteral("m1"), MessageSource::Desktop, true));
    EXPECT_TRUE(snapshot().isProcessing);
    process(AppEvent::toolStarted(id, ToolInfo { QStringLiteral("Read") }));
    EXPECT_EQ(snapshot().currentToolName, QStringLiteral("Read"));
    // Compacting happens in the middle of a turn, so the snapshot shows both flags although the
    // machine is in a single state.
    process(AppEvent::compactingStarted(id));
    EXPECT_TRUE(snapshot().isCompacting);
    EXPECT_TRUE(snapshot().isProcessing);
    // Returns the machine to Processing, where the permission request below is accepted.
    process(AppEvent::compactingFinished(id));
    process(AppEvent::permissionRequested(id, permission("t1")));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionToolUseId, QStringLiteral("t1"));
    // Waiting for an answer is not shown as processing, unlike compacting above.
    EXPECT_FALSE(snapshot().isProcessing);

    // The agent's text arrives while the request is open: the prompt must stay.
    process(AppEvent::agentResponse(QStringLiteral("I'll list the files."), id));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Bash"));

    // An approval puts the turn back to Processing; a refusal would lead to Ready, as in row r21.
    process(AppEvent::permissionResponded(id, true, false));
    EXPECT_FALSE(snapshot().isWaitingPermission);
    EXPECT_FALSE(snapshot().pendingPermissionTool);
    EXPECT_TRUE(snapshot().isProcessing);

    process(AppEvent::agentSessionEnded(id, std::nullopt));
    // One copy is kept so that all the flags and fields below are read from the same moment.
    const SessionSnapshot ended = snapshot();
    EXPECT_FALSE(ended.isSessionReady || ended.isProcessing || ended.isWaitingPermission || ended.isCompacting || ended.isSessionStarting);
    EXPECT_FALSE(ended.agentSessionId || ended.currentToolName || ended.pendingPermissionTool);
    // The controller is still there after the session ends and keeps reporting Ended; only closing
    // the session removes it.
    EXPECT_EQ(adapter.state(id), S::Ended);
}

// The dispatcher's permission queue owns the slot too: the mirror leaves alone a request it
// did not write, and one that replaced the request it wrote.
TEST_F(SessionAdapterTest, MirrorNeverClearsASlotItDidNotSet)
{
    // These four events take the machine through Starting, Ready and Processing to Compacting, a
    // state with no row for a permission request.
    process(AppEvent::sessionStarting(id));
    process(AppEvent::agentSessionStarted(id, AgentStartInfo { QStringLiteral("a") }));
    process(AppEvent::userPromptSubmitted(id, QStringLiteral("go")));
    process(AppEvent::compactingStarted(id));

    // A request the machine ignores while compacting, recorded by the queue.
    state.updateSession(id, [](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.pendingPermissionTool = QStringLiteral("Bash");
        s.pendingPermissionToolUseId = QStringLiteral("q1");
    });
    process(AppEvent::permissionRequested(id, permission("q1")));
    // Accepted while compacting and moves the machine to Processing, so the mirror writes the
    // snapshot. The slot filled by the queue has to survive that write.
    process(AppEvent::toolStarted(id, ToolInfo { QStringLiteral("Read") }));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionToolUseId, QStringLiteral("q1"));

    // Now the machine takes a request, and the queue moves on to the next one before the
    // answer reaches the machine.
    process(AppEvent::permissionResponded(id, true, false));   // ignored: machine processing
    // The queue empties its own slot, which leaves it free for the request that the machine takes
    // next.
    state.updateSession(id, [](SessionSnapshot& s) {
        s.isWaitingPermission = false;
        s.pendingPermissionTool.reset();
        s.pendingPermissionToolUseId.reset();
    });
    // The machine is in Processing and accepts this one, so here the mirror fills the slot itself,
    // with id t1.
    process(AppEvent::permissionRequested(id, permission("t1")));
    EXPECT_EQ(snapshot().pendingPermissionToolUseId, QStringLiteral("t1"));
    // Only the id changes, and that is enough to make it a different request from the one the
    // mirror wrote.
    state.updateSession(id, [](SessionSnapshot& s) { s.pendingPermissionToolUseId = QStringLiteral("t2"); });
    // The machine leaves AwaitingPermission, but the slot now holds t2 instead of t1, so the
    // waiting flag and the new id must both stay.
    process(AppEvent::permissionResponded(id, true, false));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionToolUseId, QStringLiteral("t2"));
}

TEST_F(SessionAdapterTest, ControllersComeAndGo)
{
    // This id has no snapshot and no controller. Neither an ending nor an event without meaning
    // for the machine may create one.
    const QUuid stranger = QUuid::createUuid();
    process(AppEvent::agentSessionEnded(stranger, std::nullopt));
    // Looks a controller up without creating it, so the check does not disturb what it tests.
    EXPECT_FALSE(adapter.existingController(stranger));
    process(AppEvent::filesModified(stranger, {}));
    EXPECT_FALSE(adapter.existingController(stranger));
    process(AppEvent::status(QStringLiteral("no session")));
    EXPECT_TRUE(adapter.sessionIds().isEmpty());

    // A first event on a ready session syncs the new machine before it is fed.
    state.updateSession(id, [](SessionSnapshot& s) { s.isSessionReady = true; });
    process(AppEvent::userMessage(QStringLiteral("hi"), id, QStringLiteral("m"), MessageSource::Desktop, false));
    EXPECT_EQ(adapter.state(id), S::Processing);

    // Ignored in disconnected: the snapshot is left alone.
    const QUuid other = QUuid::createUuid();
    state.upsertSession(SessionSnapshot(other));
    // Attached after the session is added, so the signal from adding it is not counted.
    QSignalSpy changes(&state, &AppState::sessionChanged);
    adapter.processAppEvent(AppEvent::permissionRequested(other, permission("x")));
    EXPECT_EQ(changes.count(), 0);
    // The refused event still created a controller and was logged there, although the snapshot did
    // not change.
    EXPECT_EQ(adapter.controller(other)->ignoredEvents().size(), 1);

    process(AppEvent::sessionClosed(id));
    EXPECT_FALSE(adapter.existingController(id));
    // With the controller gone, the state is reported as Disconnected instead of the last one,
    // Processing.
    EXPECT_EQ(adapter.state(id), S::Disconnected);
}

} // namespace
