// The transcript model follows the application state with the smallest edits: appends insert
// at the end, a tool call that completes changes its row in place, the thinking entry comes
// and goes as one row, and the newest-entry signal fires when the count or the number of
// complete entries changes.

#include "chat/views/chat_transcript_model.h"

#include "chat/chat_event_handler.h"
#include "chat_view_fixtures.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

// Reads the rows through the model's own interface, so comparing the result with an expected list
// checks count, order and identity in one step.
QStringList idsOf(const ChatTranscriptModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.message(row).id;
    return ids;
}

// Replies "m0".."m<count - 1>" with the texts "text 0"...
QList<ChatMessage> replies(int count)
{
    QList<ChatMessage> entries;
    // Each number equals the entry's starting row, so a test can name row 2 as "m2" until an edit
    // shifts the rows.
    for (int i = 0; i < count; ++i)
        entries << assistantEntry(QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i));
    return entries;
}

} // namespace

TEST(ChatTranscriptModel, FollowsTheSessionsTranscript)
{
    // The model receives the state's address, so the state is declared first and, as locals are
    // destroyed in reverse, outlives it.
    AppState state;
    const QUuid session = addSession(state, { userEntry(QStringLiteral("p1"), QStringLiteral("hello")) });
    const QUuid other = addSession(state, { assistantEntry(QStringLiteral("o1"), QStringLiteral("elsewhere")) });
    ChatTranscriptModel model(&state, session);
    EXPECT_EQ(idsOf(model), QStringList { QStringLiteral("p1") });

    // The spies are attached after construction, so the initial fill is not counted.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    state.appendMessage(assistantEntry(QStringLiteral("r1"), QStringLiteral("hi")), session);
    state.appendMessage(assistantEntry(QStringLiteral("o2"), QStringLiteral("not ours")), other);
    EXPECT_EQ(idsOf(model), (QStringList { QStringLiteral("p1"), QStringLiteral("r1") }));
    // This is an ASSERT because the next line indexes the first recorded signal, which must exist.
    ASSERT_EQ(inserted.size(), 1);
    // Argument 1 of rowsInserted is the first new row: "r1" lands at row 1, after "p1" at row 0.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(reset.size(), 0);

    // "o2" was stored while the model still showed the first session, so seeing it now proves that
    // switching reads the state's current transcript.
    model.setSessionId(other);
    EXPECT_EQ(idsOf(model), (QStringList { QStringLiteral("o1"), QStringLiteral("o2") }));
}

TEST(ChatTranscriptModel, ACompletedToolCallChangesInPlace)
{
    AppState state;
    const QUuid session = addSession(state);
    ChatTranscriptModel model(&state, session);
    QSignalSpy newest(&model, &ChatTranscriptModel::newestEntryChanged);

    state.showThinking(session);
    // The thinking entry is already there, so the tool call has to slip in above it: the tool
    // takes row 0 and the indicator moves to row 1.
    state.appendMessageBeforeThinking(toolEntry(QStringLiteral("toolu_1"), QStringLiteral("Edit"), false), session);
    EXPECT_EQ(idsOf(model), (QStringList { QStringLiteral("toolu_1"), QString(ChatMessage::thinkingIndicatorId) }));
    EXPECT_TRUE(model.hasAnimatedEntries());
    // The count went from 0 to 1 with the thinking entry and from 1 to 2 with the tool call, one
    // signal for each.
    EXPECT_EQ(newest.size(), 2);

    // Plants a measured width, so that the -1 expected after the replacement can only come from
    // the model discarding its measurement.
    model.rowCache(0).width = 500;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    state.replaceMessage(QStringLiteral("toolu_1"), session,
                         toolEntry(QStringLiteral("toolu_1"), QStringLiteral("Edit"), true, true, diffOf(3)));
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    // Argument 0 of dataChanged is the top left index, which must be the tool's row and not the
    // indicator's.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(model.rowCache(0).width, -1) << "a changed row is measured again";
    EXPECT_TRUE(model.message(0).isComplete);
    // The count stays at 2 here; only the number of complete entries rises, which is enough for a
    // third signal.
    EXPECT_EQ(newest.size(), 3) << "one more complete entry brings the newest into sight";
    // The completed card fades in for a quarter of a second from its completion.
    const qint64 completedAt = model.rowCache(0).completedAtMs;
    // A negative stamp would mean that no completion was recorded, and the sums below would test
    // nothing.
    ASSERT_GE(completedAt, 0);
    EXPECT_TRUE(model.isInTransition(0, completedAt));
    // The transition includes its start and excludes its end: with a length of k, the offsets 0
    // and k - 1 are inside and k is outside.
    EXPECT_TRUE(model.isInTransition(0, completedAt + ChatTranscriptModel::kCompletionTransitionMs - 1));
    EXPECT_FALSE(model.isInTransition(0, completedAt + ChatTranscriptModel::kCompletionTransitionMs));
    EXPECT_FALSE(model.isInTransition(1, completedAt)) << "the thinking entry did not complete";

    state.hideThinking(session);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(idsOf(model), QStringList { QStringLiteral("toolu_1") });
    // The tool call has completed and the indicator is gone, so neither of the two entries that
    // could animate is left.
    EXPECT_FALSE(model.hasAnimatedEntries());
}

TEST(ChatTranscriptModel, EditsInTheMiddleTouchOnlyTheirRows)
{
    AppState state;
    const QUuid session = addSession(state, replies(6));
    ChatTranscriptModel model(&state, session);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // Both edits are made on one snapshot, so the model sees them as a single change. Removing
    // index 2 drops "m2" and leaves m0, m1, m3, m4, m5; inserting at index 3 then puts "new"
    // between "m3" and "m4".
    state.updateSession(session, [](SessionSnapshot& snapshot) {
        snapshot.messages.removeAt(2);
        snapshot.messages.insert(3, assistantEntry(QStringLiteral("new"), QStringLiteral("inserted")));
    });
    EXPECT_EQ(idsOf(model), (QStringList { QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m3"), QStringLiteral("new"),
                                           QStringLiteral("m4"), QStringLiteral("m5") }));
    ASSERT_EQ(removed.size(), 1);
    // The ends that match, m0 and m1 in front and m4 and m5 behind, are kept. What lies between is
    // exchanged as one block: rows 2 to 3 (m2, m3) go, and m3 and "new" come in at row 2. So "m3"
    // is removed and inserted again although it survived the edit.
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);

    state.clearMessages(session);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ChatTranscriptModel, DiffExpansionIsPerEntryAndRemeasuresItsRow)
{
    AppState state;
    const QUuid session = addSession(state, { toolEntry(QStringLiteral("t1"), QStringLiteral("Edit"), true, true, diffOf(20)),
                                              toolEntry(QStringLiteral("t2"), QStringLiteral("Edit"), true, true, diffOf(20)) });
    ChatTranscriptModel model(&state, session);
    // A planted width for the toggled row, so the -1 below shows that the toggle dropped it.
    model.rowCache(1).width = 300;
    QSignalSpy resized(&model, &ChatTranscriptModel::rowResized);
    model.toggleDiffExpanded(1);
    // The toggle takes a row but the expansion is asked for by entry id; two entries with equal
    // diffs show that one does not expand the other.
    EXPECT_FALSE(model.isDiffExpanded(QStringLiteral("t1")));
    EXPECT_TRUE(model.isDiffExpanded(QStringLiteral("t2")));
    EXPECT_EQ(model.rowCache(1).width, -1);
    EXPECT_EQ(resized.size(), 1);
    model.toggleDiffExpanded(1);
    EXPECT_FALSE(model.isDiffExpanded(QStringLiteral("t2")));
}

TEST(ChatTranscriptModel, EveryWayTheTranscriptChangesReachesTheModel)
{
    AppState state;
    const QUuid session = addSession(state, replies(5));
    const QUuid other = addSession(state, { assistantEntry(QStringLiteral("o1"), QStringLiteral("elsewhere")) });
    ChatTranscriptModel model(&state, session);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto textAt = [&](int row) { return model.message(row).text; };

    // In place in the middle: same length, same ends.
    state.replaceMessage(QStringLiteral("m2"), session, assistantEntry(QStringLiteral("m2"), QStringLiteral("edited")));
    EXPECT_EQ(textAt(2), QStringLiteral("edited"));
    // Neither the length nor the first or last entry differs, so a comparison of those alone would
    // miss this edit.
    EXPECT_EQ(changed.size(), 1) << "one store, one change";

    // Another session's edits leave ours alone.
    state.appendMessage(assistantEntry(QStringLiteral("o2"), QStringLiteral("not ours")), other);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(changed.size(), 1);

    // A whole table stored, with our list edited by whoever built it.
    QHash<QUuid, SessionSnapshot> table = state.sessions();
    // The table is a copy that detaches on this write, so the state and the model see the new text
    // only once setSessions stores it.
    table[session].messages[1].text = QStringLiteral("from the table");
    state.setSessions(table);
    EXPECT_EQ(textAt(1), QStringLiteral("from the table"));

    // An edit made while the state announces another one.
    bool editedOnce = false;
    // Serves as the receiver of the connection, so that the disconnect further down drops this
    // handler and leaves the model's own connections in place.
    QObject context;
    QObject::connect(&state, &AppState::sessionsChanged, &context, [&] {
        // The flag is set before the nested edit is made, so an announcement caused by that edit
        // returns here instead of recursing.
        if (std::exchange(editedOnce, true))
            return;
        state.replaceMessage(QStringLiteral("m3"), session, assistantEntry(QStringLiteral("m3"), QStringLiteral("nested")));
    });
    state.replaceMessage(QStringLiteral("m0"), session, assistantEntry(QStringLiteral("m0"), QStringLiteral("outer")));
    // Both edits must arrive: "m0" from the outer call and "m3" from the one made during its
    // announcement. A model that handled only one of the two would show an old text in the other
    // row.
    EXPECT_EQ(textAt(0), QStringLiteral("outer"));
    EXPECT_EQ(textAt(3), QStringLiteral("nested"));
    QObject::disconnect(&state, nullptr, &context, nullptr);

    // Our session gone from a new table.
    table = state.sessions();
    table.remove(session);
    state.setSessions(table);
    EXPECT_EQ(model.rowCount(), 0);
}

// The model compares only from the entry the state says changed first: after every kind of
// edit of a long transcript, its rows and counts are still exactly the state's.
TEST(ChatTranscriptModel, ALongTranscriptStaysExactWhateverTheEdit)
{
    AppState state;
    QList<ChatMessage> entries = replies(2000);
    // The prompt starts as Sending so that the later status edits have something to change, and it
    // sits deep in the list, far from both ends.
    entries.insert(1000, userEntry(QStringLiteral("p1"), QStringLiteral("first prompt"), MessageStatus::Sending));
    // Inserted after the prompt, so it takes row 1500 and pushes "m1499" to 1501; it stays
    // incomplete until its own edit below.
    entries.insert(1500, toolEntry(QStringLiteral("t1"), QStringLiteral("Bash"), false));
    const QUuid session = addSession(state, entries);
    ChatTranscriptModel model(&state, session);
    ChatEventHandler chat(&state);
    // Recomputes everything from the state's list on each call. Rows are compared first, so a
    // failure in the count or the animation flag means that the model's totals are wrong although
    // its rows are right.
    const auto sameAsState = [&]() -> ::testing::AssertionResult {
        const QList<ChatMessage> expected = state.messages(session);
        if (model.messages() != expected)
            return ::testing::AssertionFailure() << "rows differ";
        qsizetype complete = 0;
        for (const ChatMessage& entry : expected)
            complete += entry.isComplete ? 1 : 0;
        if (model.completeCount() != complete)
            return ::testing::AssertionFailure() << "complete count " << model.completeCount() << " instead of " << complete;
        bool animated = false;
        for (const ChatMessage& entry : expected)
            animated = animated || ChatTranscriptModel::isAnimated(entry);
        if (model.hasAnimatedEntries() != animated)
            return ::testing::AssertionFailure() << "animated entries " << model.hasAnimatedEntries();
        return ::testing::AssertionSuccess();
    };
    // The edits run in this order on one state and build on each other: the answer needs the
    // thinking entry to go before, and hiding needs it still shown. Reordering them changes what
    // is covered.
    const std::pair<const char*, std::function<void()>> edits[] = {
        { "thinking shown", [&] { state.showThinking(session); } },
        { "answer before thinking", [&] { state.appendMessageBeforeThinking(assistantEntry(QStringLiteral("r1"), QStringLiteral("answer")), session); } },
        { "status by text", [&] { chat.updateMessageStatusByText(session, QStringLiteral("first prompt"), MessageStatus::Sent); } },
        { "delivered", [&] { state.markPendingAsDelivered(session); } },
        { "tool completes", [&] { state.replaceMessage(QStringLiteral("t1"), session, toolEntry(QStringLiteral("t1"), QStringLiteral("Bash"), true)); } },
        { "early entry edited", [&] { state.replaceMessage(QStringLiteral("m3"), session, assistantEntry(QStringLiteral("m3"), QStringLiteral("edited"))); } },
        { "middle removed", [&] { state.removeMessages(session, 700, 5); } },
        { "inserted early", [&] { state.insertMessage(assistantEntry(QStringLiteral("x1"), QStringLiteral("early")), session, 2); } },
        { "thinking hidden", [&] { state.hideThinking(session); } },
        { "replaced through updateSession", [&] { state.updateSession(session, [](SessionSnapshot& s) { s.messages.remove(0, 10); }); } },
    };
    for (const auto& [name, edit] : edits) {
        edit();
        // EXPECT lets the remaining edits run after a failure; the first name reported is the one
        // to look at, since later ones can fail from the same leftover difference.
        EXPECT_TRUE(sameAsState()) << name;
    }
}
