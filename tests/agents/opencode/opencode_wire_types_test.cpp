/*
 * Checks how raw JSON bytes become typed events, permission requests, sessions and exact integers.
 * Most tests feed literal JSON to a decoder; the last one reads fixture files. The event tests
 * that look past decoding build their input through one helper, so accessors run on a decoded
 * event and not on a hand-filled struct. Two levels of strictness show: a malformed event fails to
 * decode, while a missing or mistyped property leaves an accessor empty. Session lists are
 * stricter, because one bad entry fails the whole list. The tests share no state, so their order
 * does not matter.
 */
#include "agents/opencode/opencode_json.h"
#include "agents/opencode/opencode_session_response.h"
#include "agents/opencode/opencode_sse_event.h"
#include "core/json_reader.h"

#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Splices the argument unescaped into a minimal event, so it must be the complete text of a JSON
// object: "{}" becomes {"type":"t","properties":{}}. A failed decode is recorded with EXPECT,
// since ASSERT cannot be used in a function that returns a value; the caller then goes on with a
// default event.
OpenCodeSSEEvent eventWith(const char* propertiesJson)
{
    const QByteArray json = QByteArray(R"({"type":"t","properties":)") + propertiesJson + "}";
    auto event = OpenCodeSSEEvent::fromJson(json);
    EXPECT_TRUE(event.ok()) << json.constData();
    return event.ok() ? event.value() : OpenCodeSSEEvent {};
}

} // namespace

TEST(OpenCodeSSEEvent, DecodesOnlyObjectsWithTextTypeAndObjectProperties)
{
    struct Case {
        const char* json;
        bool decodes;
    };
    // The second row shows that unknown members are ignored. The array row wraps an otherwise
    // valid event, so the outer value must itself be an object, and the row after it lacks its
    // final brace.
    const Case cases[] = {
        { R"({"type":"session.idle","properties":{}})", true },
        { R"({"id":"evt_1","type":"server.connected","properties":{},"extra":[1]})", true },
        { R"({"type":"session.idle"})", false },
        { R"({"type":"session.idle","properties":null})", false },
        { R"({"type":"session.idle","properties":[]})", false },
        { R"({"properties":{}})", false },
        { R"({"type":7,"properties":{}})", false },
        { R"([{"type":"x","properties":{}}])", false },
        { R"({"type":"x","properties":{})", false },
        { "", false },
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed JSON tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(OpenCodeSSEEvent::fromJson(QByteArray(c.json)).ok(), c.decodes) << c.json;
}

TEST(OpenCodeSSEEvent, EmptyPropertiesGiveNoDerivedValues)
{
    const OpenCodeSSEEvent event = eventWith("{}");
    EXPECT_FALSE(event.sessionID());
    EXPECT_FALSE(event.part());
    EXPECT_FALSE(event.messageInfo());
    EXPECT_FALSE(event.statusType());
    EXPECT_FALSE(event.sessionInfo());
    EXPECT_FALSE(event.permission());
}

TEST(OpenCodeSSEEvent, SessionIdFallsThroughMistypedMembers)
{
    struct Case {
        const char* properties;
        std::optional<QString> expected;
    };
    // The lookup order is the top level, then part, then info, and a value that is not text counts
    // as absent. In the second row 42 is skipped and info supplies "s1". The last row gives
    // nothing: part is text, not an object, and the id inside info is not taken for a session id.
    const Case cases[] = {
        { R"({"sessionID":"top","part":{"sessionID":"p"}})", QStringLiteral("top") },
        { R"({"sessionID":42,"info":{"sessionID":"s1"}})", QStringLiteral("s1") },
        { R"({"part":{"sessionID":"p"},"info":{"sessionID":"i"}})", QStringLiteral("p") },
        { R"({"part":{"id":"x"},"info":{"sessionID":"i"}})", QStringLiteral("i") },
        { R"({"part":"ses_1","info":{"id":"ses_2"}})", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(eventWith(c.properties).sessionID(), c.expected) << c.properties;
}

TEST(OpenCodeSSEEvent, MessageAndSessionInfoNeedTheirRequiredMembers)
{
    // The id and sessionID are valid in both rejected inputs, so the role alone decides: absent in
    // the first, a number in the second.
    EXPECT_FALSE(eventWith(R"({"info":{"id":"m","sessionID":"s"}})").messageInfo());
    EXPECT_FALSE(eventWith(R"({"info":{"id":"m","sessionID":"s","role":1}})").messageInfo());
    const auto message = eventWith(R"({"info":{"id":"m","sessionID":"s","role":"user"}})").messageInfo();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, "m");
    EXPECT_EQ(message->sessionID, "s");
    EXPECT_EQ(message->role, "user");

    // Session info needs no more than an id. The other members stay unset when absent, so a caller
    // can tell a missing title from an empty one.
    const auto bare = eventWith(R"({"info":{"id":"x"}})").sessionInfo();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, "x");
    EXPECT_FALSE(bare->title);
    EXPECT_FALSE(bare->directory);
    EXPECT_FALSE(bare->parentID);
    const auto child = eventWith(R"({"info":{"id":"c","title":"T","directory":"/p","parentID":"a"}})").sessionInfo();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentID, QStringLiteral("a"));
    EXPECT_FALSE(eventWith(R"({"info":{"title":"no id"}})").sessionInfo());

    // The status text is read from the type inside a status object; a status that is itself text
    // yields nothing.
    EXPECT_EQ(eventWith(R"({"status":{"type":"busy"}})").statusType(), QStringLiteral("busy"));
    EXPECT_FALSE(eventWith(R"({"status":"busy"})").statusType());
}

// The shape OpenCode 1.18 and 1.19 send with "permission.asked".
TEST(OpenCodeSSEEvent, PermissionReadsTheAskedRequest)
{
    // messageID and callID arrive nested in "tool" and are lifted onto the request itself. The
    // line break in the raw string falls between two members, where JSON allows whitespace.
    const auto full = eventWith(R"({"id":"per_1","sessionID":"ses_1","permission":"bash","patterns":["echo ran > ran.txt"],
        "metadata":{"command":"echo ran > ran.txt"},"always":["echo *"],"tool":{"messageID":"msg_1","callID":"call_1"}})").permission();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "per_1");
    EXPECT_EQ(full->sessionID, "ses_1");
    EXPECT_EQ(full->permission, "bash");
    EXPECT_EQ(full->patterns, QStringList { "echo ran > ran.txt" });
    EXPECT_EQ(full->always, QStringList { "echo *" });
    EXPECT_EQ(full->messageID, QStringLiteral("msg_1"));
    EXPECT_EQ(full->callID, QStringLiteral("call_1"));
    EXPECT_EQ(full->metadata.value("command").toString(), "echo ran > ran.txt");

    // The old request shape (type and title) names no permission: it is not a request.
    EXPECT_FALSE(eventWith(R"({"id":"p","type":"bash","sessionID":"s","title":"t"})").permission());
    // With id, sessionID and permission valid, mistyped optional members do not reject the
    // request. Text in place of metadata or patterns gives an empty value, not a list of one;
    // [1,"b"] loses the number and keeps "b"; a tool that is text leaves no callID.
    const auto loose = eventWith(R"({"id":"p","sessionID":"s","permission":"edit","metadata":"text",
        "patterns":"a","always":[1,"b"],"tool":"call"})").permission();
    ASSERT_TRUE(loose);
    EXPECT_TRUE(loose->metadata.isEmpty());
    EXPECT_TRUE(loose->patterns.isEmpty());
    EXPECT_EQ(loose->always, QStringList { "b" });
    EXPECT_FALSE(loose->callID);
}

TEST(OpenCodeJson, IntegersAreExactAndJsonStringIsCompact)
{
    // A fraction, a value beyond 64 bits and the text "3" are refused, not rounded or converted.
    // The last number is -(2^53 + 1); going through a double would turn it into -9007199254740992.
    const QJsonArray numbers = QJsonDocument::fromJson("[3, 3.5, 1e30, \"3\", true, null, -9007199254740993]").array();
    EXPECT_EQ(exactJsonInteger(numbers[0]), 3);
    EXPECT_FALSE(exactJsonInteger(numbers[1]));
    EXPECT_FALSE(exactJsonInteger(numbers[2]));
    EXPECT_FALSE(exactJsonInteger(numbers[3]));
    EXPECT_FALSE(exactJsonInteger(numbers[4]));
    EXPECT_FALSE(exactJsonInteger(numbers[5]));
    // Beyond a double's exact range: must survive as the integer that was sent.
    EXPECT_EQ(exactJsonInteger(numbers[6]), Q_INT64_C(-9007199254740993));

    // An empty object yields no string at all, not "{}".
    EXPECT_FALSE(opencode_json::jsonString(QJsonObject()));
    EXPECT_EQ(opencode_json::jsonString(QJsonObject { { "a", 1 } }), QStringLiteral(R"({"a":1})"));
}

TEST(OpenCodeSessionList, AcceptsBothShapesAndFailsWhole)
{
    const QByteArray one = R"({"id":"ses_1","directory":"/p","title":"T","time":{"created":1797500492821}})";
    struct Case {
        QByteArray body;
        int sessions;   // -1: fails
    };
    // One bad entry fails the whole list: a valid session followed by one without a directory
    // gives a failure, not a list of one. For the optional summary and slug, null counts as
    // absent, but a wrong type such as slug 5 or files "2" fails. The required title may not be
    // null, and time.created must be an integer, so 1.5 fails.
    const Case cases[] = {
        { "[" + one + "]", 1 },
        { R"({"sessions":[)" + one + "," + one + "]}", 2 },
        { "[]", 0 },
        { R"({"sessions":[]})", 0 },
        { "<html><body>502 Bad Gateway</body></html>", -1 },
        { R"({"items":[]})", -1 },
        { "[" + one + R"(,{"id":"ses_2","title":"no directory","time":{"created":1}}])", -1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"created":1},"summary":null}])", 1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"created":1},"slug":null}])", 1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"created":1},"slug":5}])", -1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"created":1.5}}])", -1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"updated":1}}])", -1 },
        { R"([{"id":"s","directory":"/p","title":null,"time":{"created":1}}])", -1 },
        { R"([{"id":"s","directory":"/p","title":"T","time":{"created":1},"summary":{"files":"2"}}])", -1 },
    };
    for (const Case& c : cases) {
        const auto list = decodeOpenCodeSessionList(c.body);
        // A row expected to fail stops here, because a failed result holds no list whose size
        // could be read.
        if (c.sessions < 0) {
            EXPECT_FALSE(list.ok()) << c.body.constData();
            continue;
        }
        ASSERT_TRUE(list.ok()) << c.body.constData() << " " << qPrintable(list.error());
        EXPECT_EQ(list->size(), c.sessions) << c.body.constData();
    }
}

TEST(OpenCodeSessionList, DecodesWhatTheAgentSends)
{
    const auto list = decodeOpenCodeSessionList(test::readFixture("opencode/session_list.json"));
    ASSERT_TRUE(list.ok()) << qPrintable(list.error());
    // The size is asserted first, because first() needs a list that is not empty.
    ASSERT_EQ(list->size(), 1);
    const OpenCodeSessionResponse& session = list->first();
    EXPECT_TRUE(session.id.startsWith("ses_"));
    EXPECT_EQ(session.version, QStringLiteral("1.18.33"));
    EXPECT_EQ(session.projectID, QStringLiteral("global"));
    EXPECT_FALSE(session.directory.isEmpty());
    EXPECT_GT(session.time.created, Q_INT64_C(1'000'000'000'000));
    EXPECT_EQ(session.time.updated, session.time.created);

    // A newly created session arrives as a single object, so it goes through the decoder for one
    // session and not through the list decoder.
    const auto created = OpenCodeSessionResponse::fromJsonBytes(test::readFixture("opencode/session_created.json"));
    ASSERT_TRUE(created.ok()) << qPrintable(created.error());
    EXPECT_TRUE(created->slug);
}
