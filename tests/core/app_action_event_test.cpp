/*
 * Checks how AppAction and AppEvent values compare, and what the AppEvent factories put into an
 * event. Action tests wrap payload structs directly, while event tests mostly build through the
 * static factories and then read back the session id and the payload variant. Most comparisons
 * change one thing at a time, so a failure points at the part that equality ignored. The tests
 * share nothing but two constant ids and can run in any order.
 */
#include "qt_printers.h"
#include "core/app_action.h"
#include "core/app_event.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// The ids need only be valid and different. QUuid::fromString returns a null id for malformed
// text, and two null ids would make the checks on different sessions fail.
const QUuid first = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid second = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));

} // namespace

TEST(AppAction, EqualOnlyForTheSameKindWithEqualPayloads)
{
    // Both payloads hold the same id, so the kind alone has to keep them apart.
    EXPECT_NE(AppAction(action::SelectSession { first }), AppAction(action::CloseSession { first }));
    EXPECT_EQ(AppAction(action::SelectSession { first }), AppAction(action::SelectSession { first }));
    // Only the trailing flag differs; text and session are the same.
    EXPECT_NE(AppAction(action::SendPrompt { first, QStringLiteral("hi"), true }),
              AppAction(action::SendPrompt { first, QStringLiteral("hi"), false }));
    EXPECT_EQ(AppAction(action::ProcessRemotePrompt { std::nullopt, QStringLiteral("hi"), false, std::nullopt }),
              AppAction(action::ProcessRemotePrompt { std::nullopt, QStringLiteral("hi"), false, std::nullopt }));
    // An absent session is a value of its own: nullopt must not equal a present id.
    EXPECT_NE(AppAction(action::ProcessRemotePrompt { std::nullopt, QStringLiteral("hi"), false, std::nullopt }),
              AppAction(action::ProcessRemotePrompt { first, QStringLiteral("hi"), false, std::nullopt }));
    EXPECT_NE(AppAction(action::RemoteClientConnected { 0 }), AppAction(action::RemoteClientDisconnected { 0 }));
    // The folder is the only difference here, /w against /x.
    EXPECT_NE(AppAction(action::CreateSession { QStringLiteral("a"), QUrl::fromLocalFile(QStringLiteral("/w")), QStringLiteral("claude_code") }),
              AppAction(action::CreateSession { QStringLiteral("a"), QUrl::fromLocalFile(QStringLiteral("/x")), QStringLiteral("claude_code") }));

    const AppAction withoutPayload[] = { action::StartVoiceMode {}, action::StopVoiceMode {}, action::ToggleVoiceMode {},
                                         action::ToggleMicrophone {}, action::ToggleSpeaker {}, action::SkipTTS {} };
    // Runs all 36 ordered pairs of the six kinds: the 6 on the diagonal must be equal, the other
    // 30 unequal. With no payload to compare, equality rests on the kind alone.
    for (size_t i = 0; i < std::size(withoutPayload); ++i) {
        for (size_t j = 0; j < std::size(withoutPayload); ++j)
            EXPECT_EQ(withoutPayload[i] == withoutPayload[j], i == j) << i << " vs " << j;
    }
}

TEST(AppEvent, FactoriesSetTheSessionExceptForApplicationWideEvents)
{
    const ToolInfo tool { QStringLiteral("Read") };
    // The session's place in the argument list varies: agentResponse and userMessage take the text
    // first and the id second. The last six rows take no id, and their events must leave sessionId
    // empty.
    const struct {
        const char* name;
        AppEvent event;
        bool hasSession;
    } cases[] = {
        { "userPromptSubmitted", AppEvent::userPromptSubmitted(first, QStringLiteral("p")), true },
        { "toolStarted", AppEvent::toolStarted(first, tool), true },
        { "agentResponse", AppEvent::agentResponse(QStringLiteral("t"), first), true },
        { "userMessage", AppEvent::userMessage(QStringLiteral("t"), first, QStringLiteral("m"), MessageSource::Ios, true), true },
        { "sessionChanged", AppEvent::sessionChanged(first, std::nullopt), true },
        { "remoteSessionSelected", AppEvent::remoteSessionSelected(first), true },
        { "status", AppEvent::status(QStringLiteral("s")), false },
        { "error", AppEvent::error(QStringLiteral("e")), false },
        { "sessionsUpdated", AppEvent::sessionsUpdated(), false },
        { "remoteClientConnected", AppEvent::remoteClientConnected(1), false },
        { "remoteClientDisconnected", AppEvent::remoteClientDisconnected(0), false },
        { "remotePing", AppEvent::remotePing(), false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.sessionId.has_value(), c.hasSession) << c.name;
        if (c.hasSession) {
            // This compares an optional with a plain id, so an empty sessionId counts as unequal
            // and is not dereferenced.
            EXPECT_EQ(c.event.sessionId, first) << c.name;
        }
    }

    const AppEvent message = AppEvent::userMessage(QStringLiteral("hello"), first, QStringLiteral("m1"), MessageSource::Ios, true);
    const auto* payload = std::get_if<event::UserMessage>(&message.type);
    // get_if yields null when the event holds another kind, so the test has to stop here before
    // the pointer is read.
    ASSERT_TRUE(payload);
    // The outer parentheses keep the preprocessor from taking the commas inside the braces as
    // macro argument separators.
    EXPECT_EQ(*payload, (event::UserMessage { QStringLiteral("hello"), QStringLiteral("m1"), MessageSource::Ios, true }));
}

TEST(AppEvent, EqualityComparesSessionKindAndEveryPayloadField)
{
    const ToolInfo tool { QStringLiteral("Edit"), QStringLiteral("{}"), QStringLiteral("toolu_1") };
    const AgentFileDiff a { QStringLiteral("a.txt"), QStringLiteral("modified"), 1, 0 };
    const AgentFileDiff b { QStringLiteral("b.txt"), QStringLiteral("added"), 4, 0 };

    EXPECT_EQ(AppEvent::sessionsUpdated(), AppEvent::sessionsUpdated());
    // Built by hand because the factory takes no session. Kind and payload match, so sessionId
    // alone makes the difference.
    EXPECT_NE(AppEvent::sessionsUpdated(), (AppEvent { first, event::SessionsUpdated {} }));
    EXPECT_NE(AppEvent::toolFinished(first, tool, true), AppEvent::toolFinished(first, tool, false));
    EXPECT_NE(AppEvent::toolStarted(first, tool), AppEvent::toolFinished(first, tool, true));
    // Same two diffs in another order: the list compares as a sequence, not as a set.
    EXPECT_NE(AppEvent::filesModified(first, { a, b }), AppEvent::filesModified(first, { b, a }));
    EXPECT_EQ(AppEvent::filesModified(first, { a, b }), AppEvent::filesModified(first, { a, b }));
    AgentHistoryEntry call { AgentHistoryEntry::Kind::Tool, QStringLiteral("t1"), QStringLiteral("Bash: ls") };
    AgentHistoryEntry failedCall = call;
    // The copy differs in this field only, so the inequality below also relies on succeeded not
    // being false by default.
    failedCall.succeeded = false;
    EXPECT_EQ(AppEvent::sessionHistory(first, { call }), AppEvent::sessionHistory(first, { call }));
    EXPECT_NE(AppEvent::sessionHistory(first, { call }), AppEvent::sessionHistory(first, { failedCall }));
    EXPECT_NE(AppEvent::sessionChanged(first, std::nullopt), AppEvent::sessionChanged(first, second));
    EXPECT_NE(AppEvent::processingStarted(first), AppEvent::processingStarted(second));

    PermissionInfo asked { QStringLiteral("AskUserQuestion"), std::nullopt, QStringLiteral("?"),
                           AskUserQuestionData { { AskUserQuestionItem { QStringLiteral("q") } }, 0, { 0 } }, true };
    PermissionInfo answeredDifferently = asked;
    // Changes one number deep inside the nested question data, 0 to 1, to show that equality
    // reaches that far down.
    answeredDifferently.askUserQuestion->answers = { 1 };
    EXPECT_NE(AppEvent::permissionRequested(first, asked), AppEvent::permissionRequested(first, answeredDifferently));
}

TEST(AppEvent, TimestampedEventRecordsWhenItWasMade)
{
    // Brackets the construction between two clock readings. The bounds include equality because
    // all three readings can fall within the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const TimestampedEvent recorded(AppEvent::remotePing());
    EXPECT_EQ(recorded.event, AppEvent::remotePing());
    EXPECT_GE(recorded.timestamp, before);
    EXPECT_LE(recorded.timestamp, QDateTime::currentDateTimeUtc());
}
