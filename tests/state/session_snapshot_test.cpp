/*
 * Pins down the session snapshot as a plain value: its defaults, its equality, and the answers it
 * derives from its flags, such as the status colour and whether it may speak. Tests set public
 * fields directly and ask the snapshot, with no application state involved. The last test covers
 * the text forms of the permission response, one of the types a snapshot holds.
 */
#include "state/session_snapshot.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>

using namespace zelvio;

TEST(SessionSnapshot, NewSnapshotHasTheDocumentedDefaults)
{
    const QUuid id = QUuid::createUuid();
    const SessionSnapshot s(id);
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.sessionType, QStringLiteral("claude_code"));
    // The largest possible value means that an ascending sort puts a session without an assigned
    // position after those that have one.
    EXPECT_EQ(s.sortOrder, std::numeric_limits<qint64>::max());
    EXPECT_TRUE(s.pendingPermissionAllowAlways);
    EXPECT_EQ(s.voiceSelectedPermissionResponse, PermissionResponseSelection::None);
    // Joining the flags means that one wrong default fails the line without naming the flag; the
    // same goes for the optional fields below.
    EXPECT_FALSE(s.isProcessing || s.isWaitingPermission || s.isCompacting || s.isSessionReady || s.isSessionStarting
                 || s.isSessionActive || s.launchedFromRemote || s.isRunning || s.isClosing);
    EXPECT_FALSE(s.agentSessionId || s.currentToolName || s.pendingPermissionTool || s.pendingPermissionToolUseId
                 || s.pendingPermissionMessage || s.pendingAskUserQuestion || s.projectId);
    EXPECT_TRUE(s.queuedPermissions.isEmpty() && s.activeSubagentIds.isEmpty() && s.messages.isEmpty());
    EXPECT_TRUE(s.name.isEmpty() && s.path.isEmpty());

    const QUuid project = QUuid::createUuid();
    const SessionSnapshot named(id, QStringLiteral("api"), QStringLiteral("/src/api"), true, QStringLiteral("open_code"),
                                project);
    EXPECT_EQ(named.name, QStringLiteral("api"));
    EXPECT_EQ(named.path, QStringLiteral("/src/api"));
    EXPECT_TRUE(named.isRunning);
    EXPECT_EQ(named.sessionType, QStringLiteral("open_code"));
    EXPECT_EQ(named.projectId, project);
    // The longer constructor takes no sort order, so a named session starts at the same last
    // position.
    EXPECT_EQ(named.sortOrder, std::numeric_limits<qint64>::max());
}

// The variable b is copied from a again before each change, so every inequality has a single
// cause. Copying also keeps the generated message ids, without which the two snapshots would
// differ from the start.
TEST(SessionSnapshot, OrderOfListsAndSortOrderTakePartInEquality)
{
    SessionSnapshot a(QUuid::createUuid());
    PermissionInfo first { QStringLiteral("Bash"), QStringLiteral("t1"), QStringLiteral("run"), std::nullopt, true };
    PermissionInfo second { QStringLiteral("Edit"), QStringLiteral("t2"), QStringLiteral("edit"), std::nullopt, false };
    a.queuedPermissions = { first, second };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    a.messages = { ChatMessage(QStringLiteral("x"), true, now, false, MessageStatus::Sent),
                   ChatMessage(QStringLiteral("y"), false, now, false, MessageStatus::Delivered) };

    SessionSnapshot b = a;
    EXPECT_EQ(a, b);
    b.queuedPermissions = { second, first };
    EXPECT_NE(a, b);

    b = a;
    // The same messages in another order must count as a difference, or a pure reordering would go
    // unnoticed by code that compares snapshots.
    std::swap(b.messages[0], b.messages[1]);
    EXPECT_NE(a, b);

    b = a;
    b.sortOrder = 3;
    EXPECT_NE(a, b);

    b = a;
    b.pendingAskUserQuestion = AskUserQuestionData {};
    EXPECT_NE(a, b);
    // Now both sides hold a question, so what remains to tell them apart is the list of answers.
    a.pendingAskUserQuestion = AskUserQuestionData {};
    a.pendingAskUserQuestion->answers = { 1 };
    EXPECT_NE(a, b) << "questions compare by their answers too";
}

// The rules are tried in this order: closing, starting, stopped, compacting, waiting, processing,
// and green if none applies. Most rows also set flags of later rules to show which one wins: in
// the compacting row waiting and processing are true as well, yet the colour is purple.
TEST(SessionSnapshot, StatusColourFollowsTheFirstRuleThatApplies)
{
    const struct {
        const char* name;
        bool closing, starting, running, ready, compacting, waiting, processing;
        const char* colour;
    } cases[] = {
        { "closing while busy", true, false, true, true, false, true, true, "red" },
        { "starting while not running", false, true, false, false, false, false, false, "blue" },
        { "stopped", false, false, false, false, true, true, true, "gray" },
        { "ended process, ready agent", false, false, false, true, false, false, false, "green" },
        { "compacting", false, false, true, true, true, true, true, "purple" },
        { "waiting while processing", false, false, true, true, false, true, true, "orange" },
        { "processing", false, false, true, false, false, false, true, "blue" },
        { "idle", false, false, true, true, false, false, false, "green" },
    };
    for (const auto& c : cases) {
        SessionSnapshot s(QUuid::createUuid());
        s.isClosing = c.closing;
        s.isSessionStarting = c.starting;
        s.isRunning = c.running;
        s.isSessionReady = c.ready;
        s.isCompacting = c.compacting;
        s.isWaitingPermission = c.waiting;
        s.isProcessing = c.processing;
        EXPECT_EQ(s.statusColorName(), QLatin1String(c.colour)) << c.name;
    }
}

// Readiness is required and each of the three busy states rules speech out on its own. A new
// snapshot is idle but not ready, so it starts out unable to speak.
TEST(SessionSnapshot, CanSpeakOnlyWhenReadyAndIdle)
{
    SessionSnapshot s(QUuid::createUuid());
    EXPECT_FALSE(s.canSpeak());
    s.isSessionReady = true;
    EXPECT_TRUE(s.canSpeak());
    // The loop goes over pointers to members and sets one flag on a new copy each time, so no flag
    // can hide behind another.
    for (bool SessionSnapshot::*flag :
         { &SessionSnapshot::isProcessing, &SessionSnapshot::isCompacting, &SessionSnapshot::isWaitingPermission }) {
        SessionSnapshot busy = s;
        busy.*flag = true;
        EXPECT_FALSE(busy.canSpeak());
    }
    // A pending permission is recognised by its tool name; the waiting flag is still false when
    // the answer turns to true.
    EXPECT_FALSE(s.hasPendingPermission());
    s.pendingPermissionTool = QStringLiteral("Bash");
    EXPECT_TRUE(s.hasPendingPermission());
}

// Each listed selection must survive the trip to text and back. Matching is case-sensitive, so
// "allow" converts and "Allow" gives no value.
TEST(PermissionResponseSelection, ConvertsOnlyFromItsExactTexts)
{
    for (PermissionResponseSelection selection : allPermissionResponseSelections)
        EXPECT_EQ(fromString<PermissionResponseSelection>(toString(selection)), selection);
    EXPECT_EQ(fromString<PermissionResponseSelection>(u"allow"), PermissionResponseSelection::Allow);
    EXPECT_FALSE(fromString<PermissionResponseSelection>(u"Allow"));
    EXPECT_FALSE(fromString<PermissionResponseSelection>(u""));
    EXPECT_EQ(toString(PermissionResponseSelection::Always), QStringLiteral("always"));
}
