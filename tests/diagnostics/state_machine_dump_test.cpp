/*
 * Checks the plain-text dumps of the session and voice controllers. Fresh controllers are compared
 * with short literals, and controllers that have been through a series of events with golden
 * fixtures, after withoutTimes has replaced the clock times. The last test counts ignored events
 * by state and event name. Controllers are driven directly here, without an adapter.
 */
#include "diagnostics/state_machine_dump.h"
#include "diagnostics_test_support.h"
#include "statemachines/session_controller.h"
#include "statemachines/voice_conversation_controller.h"
#include "test_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace zelvio;
using test::withoutTimes;

namespace {

using S = SessionEvent;
using V = VoiceConversationEvent;

// Reads the fixture as UTF-8. Callers trim the result, because a dump ends without a line break
// while a text file may end with one.
QString golden(const QString& name)
{
    return QString::fromUtf8(test::readFixture(QStringLiteral("diagnostics/") + name));
}

} // namespace

TEST(StateMachineDump, FreshControllersDumpOnlyTheirHeads)
{
    SessionController session(QUuid::createUuid());
    // Compares the complete text, so an empty section for transitions or ignored events would fail
    // here.
    EXPECT_EQ(sessionDumpText(session), "## Session FSM\nState: disconnected");

    VoiceConversationController voice;
    EXPECT_EQ(voiceDumpText(voice), "## Voice FSM\nState: inactive\nVAD: false\nMicMuted: false\nSpkMuted: false");
    EXPECT_TRUE(groupedIgnoredEvents(voice).isEmpty());
}

TEST(StateMachineDump, SessionDumpListsTransitionsAndIgnoredEventsOldestFirst)
{
    // The events run from a fresh controller through start and connection, so the dump covers
    // every step since creation. Changing this sequence means changing session_dump.txt with it.
    SessionController session(QUuid::createUuid());
    session.start();
    session.connected(QStringLiteral("agent-1"));
    session.send(S::UserPromptSubmitted {});
    session.send(S::ToolStarted { QStringLiteral("Bash") });
    session.send(S::UserPromptSubmitted {});
    session.send(S::CompactingFinished {});
    EXPECT_EQ(withoutTimes(sessionDumpText(session)), golden("session_dump.txt").trimmed());
}

TEST(StateMachineDump, VoiceDumpNamesSideEffectsButNeverTheirPayloads)
{
    VoiceConversationController voice;
    voice.setEnabled(true);
    voice.send(V::UserActivatedVoice {});
    voice.send(V::SpeechStarted {});
    // Toggling mute here also lets the dump's head differ from the one of a fresh controller.
    voice.send(V::UserToggledMute {});
    EXPECT_EQ(withoutTimes(voiceDumpText(voice)), golden("voice_dump.txt").trimmed());
}

TEST(StateMachineDump, IgnoredEventsGroupByStateAndEventLargestFirst)
{
    SessionController session(QUuid::createUuid());
    session.send(S::ProcessingFinished {});   // ignored while disconnected
    session.start();
    session.connected(QStringLiteral("a"));
    session.send(S::UserPromptSubmitted {});
    // The prompt before the loop moved the machine to processing, so the three sent here find no
    // transition and form one group with a count of 3.
    for (int i = 0; i < 3; ++i)
        session.send(S::UserPromptSubmitted {});   // ignored while processing
    session.send(S::ToolFinished { QStringLiteral("Read"), std::nullopt });
    session.send(S::ToolFinished { QStringLiteral("Edit"), std::nullopt });

    const QList<GroupedIgnoredEvent> groups = groupedIgnoredEvents(session);
    // Guards the access to the first two groups below. The exact number of groups is left open.
    ASSERT_GE(groups.size(), 2);
    // The key joins state and event name with "|", so the same event ignored in two states gives
    // two groups.
    EXPECT_EQ(groups.first(), (GroupedIgnoredEvent { "processing|userPrompt", "processing", "userPrompt", 3 }));
    EXPECT_EQ(groups[1].key, "disconnected|procEnd");
    EXPECT_EQ(groups[1].count, 1);
    // The counts must add up to the length of the ignored list: grouping may neither drop an event
    // nor count one twice.
    int total = 0;
    for (const GroupedIgnoredEvent& group : groups)
        total += group.count;
    EXPECT_EQ(total, session.ignoredEvents().size());
}
