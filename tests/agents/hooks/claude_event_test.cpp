/*
 * Feeds JSON bytes to ClaudeEvent::decode and checks which documents give an event and how their
 * values are kept. The result is either an event or an error text, so it is tested as a condition
 * before value() is read. A document fails as a whole when a required key is missing, null or of
 * the wrong type, and also when an optional field such as prompt has the wrong type; an absent or
 * null optional is left unset.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "agents/hooks/claude_event.h"
#include "test_support.h"

using namespace zelvio;

namespace {

// extra holds bare "key":value pairs without braces or a leading comma, which is added here: with
// "prompt":42 the document ends in "hook_event_name":"Stop","prompt":42}.
QByteArray withRequired(const QByteArray& extra)
{
    return R"({"session_id":"s","cwd":"/a","hook_event_name":"Stop")" + (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
}

} // namespace

TEST(ClaudeEventDecoding, OnlyTheThreeRequiredKeysLeaveEveryOptionalFieldEmpty)
{
    const auto decoded = ClaudeEvent::decode(withRequired({}));
    ASSERT_TRUE(decoded);
    const ClaudeEvent& event = decoded.value();
    EXPECT_EQ(event.session_id, "s");
    EXPECT_EQ(event.cwd, "/a");
    EXPECT_EQ(event.hook_event_name, "Stop");
    // Each operand asks whether the field is set, not what it holds: a stop_hook_active present
    // with the value false would fail here too.
    EXPECT_FALSE(event.transcript_path || event.permission_mode || event.notification_type || event.message || event.tool_name
                 || event.tool_input || event.tool_response || event.tool_use_id || event.prompt || event.stop_hook_active
                 || event.agent_id || event.agent_transcript_path || event.source || event.model || event.agent_type
                 || event.reason || event.trigger || event.custom_instructions || event.permission_suggestions);
}

TEST(ClaudeEventDecoding, DocumentsThatFailAsAWhole)
{
    // One bad element is enough: the 2 beside a valid object fails the whole
    // permission_suggestions list, and with it the event.
    const QByteArray cases[] = {
        "[]",
        "\"text\"",
        "{",
        R"({"session_id":"s","hook_event_name":"Stop"})",
        R"({"session_id":"s","cwd":null,"hook_event_name":"Stop"})",
        R"({"session_id":1,"cwd":"/a","hook_event_name":"Stop"})",
        withRequired(R"("stop_hook_active":"true")"),
        withRequired(R"("tool_input":5)"),
        withRequired(R"("prompt":42)"),
        withRequired(R"("permission_suggestions":[{"a":1},2])"),
        withRequired(R"("permission_suggestions":{})"),
    };
    for (const QByteArray& json : cases)
        EXPECT_FALSE(ClaudeEvent::decode(json)) << json.constData();
}

// tool_response is the exception to the type rule that makes "tool_input":5 fail: an array, a
// string or a number becomes an empty object and the field stays set, so a finished call is not
// taken for one without an answer.
TEST(ClaudeEventDecoding, AToolAnswerOfAnyKindIsAFinishedCall)
{
    // An MCP tool answers with its content blocks, other tools may answer with plain text.
    for (const QByteArray response : { QByteArray(R"([{"type":"text","text":"Notification sent"}])"), QByteArray(R"("done")"),
                                       QByteArray("7") }) {
        const auto decoded = ClaudeEvent::decode(withRequired(R"("tool_name":"mcp__zelvio__show_notification","tool_response":)" + response));
        ASSERT_TRUE(decoded) << response.constData();
        EXPECT_EQ(decoded.value().tool_response, QJsonObject()) << response.constData();
    }
}

TEST(ClaudeEventDecoding, NullOptionalsUnknownKeysAndUnknownHookNamesDecode)
{
    const auto decoded = ClaudeEvent::decode(
        R"({"session_id":"s","cwd":"/a","hook_event_name":"FutureHook","stop_hook_active":null,"prompt":null,"whatever":{"x":[1]}})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value().hook_event_name, "FutureHook");
    EXPECT_FALSE(decoded.value().stop_hook_active);
    EXPECT_FALSE(decoded.value().prompt);
}

TEST(ClaudeEventDecoding, ToolPayloadValuesKeepTheirKinds)
{
    const auto decoded = ClaudeEvent::decode(withRequired(
        R"("stop_hook_active":false,"tool_input":{"a":42,"b":1.5,"c":true,"d":"42","e":null,"f":[1,"x"],"g":{"h":[]}},"permission_suggestions":[{"type":"addRules"}])"));
    ASSERT_TRUE(decoded);
    const QJsonObject input = *decoded.value().tool_input;
    // A whole number stays a 64-bit integer and is not turned into a double, and "42" below stays
    // a string.
    EXPECT_EQ(input.value("a").toVariant().typeId(), QMetaType::LongLong);
    EXPECT_EQ(input.value("b").toVariant().typeId(), QMetaType::Double);
    EXPECT_TRUE(input.value("c").isBool());
    EXPECT_TRUE(input.value("d").isString());
    EXPECT_TRUE(input.value("e").isNull());
    EXPECT_EQ(input.value("f").toArray(), (QJsonArray { 1, "x" }));
    EXPECT_EQ(input.value("g").toObject(), (QJsonObject { { "h", QJsonArray() } }));
    // True only when the field is set and false; an unset one would not compare equal.
    EXPECT_EQ(decoded.value().stop_hook_active, false);
    ASSERT_TRUE(decoded.value().permission_suggestions);
    EXPECT_EQ(decoded.value().permission_suggestions->size(), 1);
}

TEST(ClaudeEventDecoding, RecordedHookBodiesDecode)
{
    for (const char* name : { "session_start.json", "pre_tool_use.json", "permission_request.json", "user_prompt_submit.json" }) {
        const auto decoded = ClaudeEvent::decode(zelvio::test::readFixture(QStringLiteral("hooks/") + QLatin1String(name)));
        // error() is read only when decoding failed, as a decoded result has none.
        EXPECT_TRUE(decoded) << name << " " << (decoded ? "" : decoded.error().toStdString());
    }
    const ClaudeEvent permission = ClaudeEvent::decode(zelvio::test::readFixture("hooks/permission_request.json")).value();
    // Letters outside ASCII show that the bytes are read as UTF-8.
    EXPECT_EQ(permission.tool_input->value("file_path").toString(), QStringLiteral("/home/dev/app/notes/ñandú.md"));
}
