/*
 * Covers the dictionaries exchanged with a companion device, in both directions. Outgoing, the
 * state turns a session and its messages into maps, which the tests send through a typed
 * conversion and back before checking keys, values and exact value types. Incoming, a map of
 * remote values is applied to a session snapshot and the result compared with what should have
 * been set, cleared or kept. Key spelling differs by direction: outgoing keys use underscores,
 * incoming ones are camel case.
 */
#include "state/app_state.h"

#include "core/codable_value.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// The dictionary as the companion link hands it to the MessagePack writer: every value
// converted to its typed form and back, so that a value of the wrong kind (an integer held
// as a bool, a time held as an integer) shows up here.
QVariantMap overTheWire(const QVariantMap& dictionary)
{
    return CodableValue::fromAny(dictionary).anyValue().toMap();
}

QMetaType::Type kind(const QVariant& value)
{
    return static_cast<QMetaType::Type>(value.typeId());
}

// Starts each test with one registered session that has nothing but its id, so whatever a
// dictionary contains beyond the defaults was put there by the test.
class CompanionDictionaries : public ::testing::Test {
protected:
    CompanionDictionaries() { state.upsertSession(SessionSnapshot(session)); }

    void setMessages(const QList<ChatMessage>& messages) { state.updateSessionMessages(session, messages); }

    AppState state;
    const QUuid session = QUuid::createUuid();
    // A time without a fraction is the hard case for the float check, because 1700000000.0 could
    // pass for an integer.
    const QDateTime wholeSecond = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

} // namespace

// The thinking entry sits between two real ones, so the test also shows that the entries around it
// keep their order. An unknown session gives an empty list, not an error.
TEST_F(CompanionDictionaries, HistoryLeavesOutTheThinkingEntry)
{
    setMessages({ ChatMessage(QStringLiteral("u"), QStringLiteral("hi"), MessageType::user(), wholeSecond, true,
                              std::nullopt, std::nullopt, MessageStatus::Sent),
                  ChatMessage::thinkingIndicator(wholeSecond),
                  ChatMessage(QStringLiteral("a"), QStringLiteral("hello"), MessageType::assistant(),
                              wholeSecond.addMSecs(1500), true, std::nullopt, std::nullopt, MessageStatus::Delivered) });
    const QList<QVariantMap> history = state.exportMessagesAsHistory(session);
    ASSERT_EQ(history.size(), 2);

    const QVariantMap user = overTheWire(history[0]);
    // A QVariantMap returns its keys sorted, so this compares the full set of keys. It also shows
    // that an entry without diff or tool detail leaves those keys out instead of sending them
    // empty.
    EXPECT_EQ(user.keys(), (QStringList { "id", "is_complete", "status", "text", "timestamp", "type" }));
    EXPECT_EQ(user["type"].toString(), QStringLiteral("user"));
    EXPECT_EQ(user["status"].toString(), QStringLiteral("sent"));
    EXPECT_EQ(user["text"].toString(), QStringLiteral("hi"));
    EXPECT_EQ(kind(user["is_complete"]), QMetaType::Bool);
    // A time on a whole second is still a float, never an integer.
    EXPECT_EQ(kind(user["timestamp"]), QMetaType::Double);
    EXPECT_DOUBLE_EQ(user["timestamp"].toDouble(), 1'700'000'000.0);

    const QVariantMap assistant = overTheWire(history[1]);
    EXPECT_EQ(assistant["type"].toString(), QStringLiteral("assistant"));
    // Times are seconds since the epoch with the milliseconds as fraction: 1500 ms after
    // 1700000000 becomes 1700000001.5.
    EXPECT_DOUBLE_EQ(assistant["timestamp"].toDouble(), 1'700'000'001.5);

    EXPECT_TRUE(state.exportMessagesAsHistory(QUuid::createUuid()).isEmpty());
}

// The entry is incomplete and has both optional parts, so false flags and nested maps and lists
// all pass through the conversion.
TEST_F(CompanionDictionaries, ToolEntryCarriesItsDiffWithIntegerLineNumbers)
{
    AgentDiffHunk hunk;
    hunk.oldStart = 1;
    hunk.oldLines = 1;
    hunk.newStart = 0; // 0 and 1 are where a number most easily turns into a bool
    hunk.newLines = 12;
    hunk.lines = { { AgentDiffLine::LineType::Addition, QStringLiteral("a") },
                   { AgentDiffLine::LineType::Deletion, QStringLiteral("b") },
                   { AgentDiffLine::LineType::Context, QStringLiteral("c") } };
    const AgentDiffData diff { QStringLiteral("/src/main.cpp"), true, { hunk } };
    const ToolDetailData detail { QStringLiteral("Read"), QStringLiteral("main.cpp"), std::nullopt, QStringLiteral("12 lines") };
    setMessages({ ChatMessage(QStringLiteral("toolu_1"), QStringLiteral("Edit: main.cpp"),
                              MessageType::tool(QStringLiteral("Edit"), true), wholeSecond, false, diff, detail,
                              MessageStatus::Delivered) });

    // Taking the element with value(0) yields an empty map if the history is empty, so the
    // expectations fail cleanly where an index access would be out of range.
    const QVariantMap entry = overTheWire(state.exportMessagesAsHistory(session).value(0));
    // Kind and tool name share one text, joined by a colon, so a receiver has to split it to get
    // the name.
    EXPECT_EQ(entry["type"].toString(), QStringLiteral("tool:Edit"));
    EXPECT_EQ(kind(entry["is_complete"]), QMetaType::Bool);
    EXPECT_FALSE(entry["is_complete"].toBool());

    const QVariantMap diffData = entry["diff_data"].toMap();
    EXPECT_EQ(diffData["file_name"].toString(), QStringLiteral("/src/main.cpp"));
    EXPECT_EQ(kind(diffData["is_new_file"]), QMetaType::Bool);
    const QVariantMap patch = diffData["structured_patch"].toList().value(0).toMap();
    const struct {
        const char* key;
        qint64 value;
    } numbers[] = { { "oldStart", 1 }, { "oldLines", 1 }, { "newStart", 0 }, { "newLines", 12 } };
    for (const auto& n : numbers) {
        EXPECT_EQ(kind(patch[n.key]), QMetaType::LongLong) << n.key;
        EXPECT_EQ(patch[n.key].toLongLong(), n.value) << n.key;
    }
    // Every diff line becomes a single string whose first character gives its kind: plus for an
    // addition, minus for a deletion, a space for context. The space is part of the format and
    // must not be trimmed.
    EXPECT_EQ(patch["lines"].toStringList(), (QStringList { "+a", "-b", " c" }));

    const QVariantMap toolDetail = entry["tool_detail_data"].toMap();
    EXPECT_EQ(toolDetail.keys(), (QStringList { "primary_info", "result_info", "secondary_info", "tool_name" }));
    // An absent secondary info still gets its key, with a null value. This differs from the
    // permission's tool use id, whose key is left out when there is no value.
    EXPECT_TRUE(toolDetail["secondary_info"].isNull()) << "present, with no value";
    EXPECT_EQ(toolDetail["tool_name"].toString(), QStringLiteral("Read"));
}

// Runs in three stages on the same session, each adding fields to the snapshot, so that each
// optional key is first seen missing and then present.
TEST_F(CompanionDictionaries, StateDictionaryWritesOnlyWhatTheSnapshotHas)
{
    // An unknown session yields no dictionary at all, which a caller must check before
    // dereferencing the result as the lines below do.
    EXPECT_FALSE(state.sessionToDictionary(QUuid::createUuid()));

    state.updateSession(session, [](SessionSnapshot& s) {
        s.isWaitingPermission = true;
        s.isSessionReady = true;
    });
    // The five flags are written even when false, whereas agent id, tool and permission appear
    // only once they have a value.
    QVariantMap plain = overTheWire(*state.sessionToDictionary(session));
    EXPECT_EQ(plain.keys(), (QStringList { "is_compacting", "is_processing", "is_session_ready", "is_session_starting",
                                           "is_waiting_permission", "session_id" }));
    // The id is sent in upper case without braces; QUuid itself writes lower case, so the export
    // has to convert it.
    EXPECT_EQ(plain["session_id"].toString(), session.toString(QUuid::WithoutBraces).toUpper());
    for (const char* flag : { "is_compacting", "is_processing", "is_session_ready", "is_session_starting", "is_waiting_permission" })
        EXPECT_EQ(kind(plain[flag]), QMetaType::Bool) << flag;
    EXPECT_TRUE(plain["is_waiting_permission"].toBool());

    state.updateSession(session, [](SessionSnapshot& s) {
        s.agentSessionId = QStringLiteral("agent-1");
        s.currentToolName = QStringLiteral("Bash");
        s.pendingPermissionTool = QStringLiteral("Bash");
    });
    QVariantMap full = overTheWire(*state.sessionToDictionary(session));
    EXPECT_EQ(full["agent_session_id"].toString(), QStringLiteral("agent-1"));
    EXPECT_EQ(full["current_tool"].toString(), QStringLiteral("Bash"));
    // A permission without a message still carries an empty text under that key, while the missing
    // tool use id has no key.
    EXPECT_EQ(full["pending_permission"].toMap(),
              (QVariantMap { { "tool", QStringLiteral("Bash") }, { "message", QString() } }));

    state.updateSession(session, [](SessionSnapshot& s) {
        s.pendingPermissionToolUseId = QStringLiteral("toolu_9");
        s.pendingPermissionMessage = QStringLiteral("Run ls?");
    });
    full = overTheWire(*state.sessionToDictionary(session));
    EXPECT_EQ(full["pending_permission"].toMap(),
              (QVariantMap { { "tool", QStringLiteral("Bash") }, { "message", QStringLiteral("Run ls?") },
                             { "tool_use_id", QStringLiteral("toolu_9") } }));
}

// The phone's values may come from JSON or MessagePack: only a real boolean sets a flag,
// only a non-empty text sets the tool.
TEST_F(CompanionDictionaries, RemoteStateAcceptsOnlyValuesOfTheRightKind)
{
    const struct {
        const char* name;
        QVariant value;
        bool flag;
    } flags[] = {
        { "true", true, true },
        { "false", false, false },
        { "integer 1", QVariant::fromValue<qint64>(1), false },
        { "double 1", 1.0, false },
        { "text true", QStringLiteral("true"), false },
        { "null", QVariant::fromValue(nullptr), false },
    };
    for (const auto& c : flags) {
        // The flag is set again before each row, because a row that leaves it false would
        // otherwise make the next one pass without doing anything. With it set, a value of the
        // wrong kind is seen to clear the flag, not just to be ignored.
        state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = true; });
        state.updateSessionFromRemote(session, { { "isProcessing", c.value } });
        EXPECT_EQ(state.session(session).isProcessing, c.flag) << c.name;
    }

    const struct {
        const char* name;
        QVariant value;
        std::optional<QString> tool;
    } tools[] = {
        { "text", QStringLiteral("Bash"), QStringLiteral("Bash") },
        { "empty", QString(), std::nullopt },
        { "number", 5, std::nullopt },
    };
    // The order of the rows matters: the first leaves "Bash" in place, so the empty text after it
    // is seen to clear the tool. The number must then not turn into the text "5".
    for (const auto& c : tools) {
        state.updateSessionFromRemote(session, { { "currentTool", c.value } });
        EXPECT_EQ(state.session(session).currentToolName, c.tool) << c.name;
    }
}

// A missing flag counts as false and a missing tool as none, so a remote update describes the
// whole activity state and not a difference from the last one. Name and running state are not part
// of it and stay.
TEST_F(CompanionDictionaries, EmptyRemoteStateClearsFlagsAndKeepsTheRest)
{
    state.updateSession(session, [](SessionSnapshot& s) {
        s.isProcessing = s.isWaitingPermission = s.isCompacting = s.isSessionReady = s.isSessionStarting = true;
        s.currentToolName = QStringLiteral("Bash");
        s.name = QStringLiteral("api");
        s.isRunning = true;
    });
    state.updateSessionFromRemote(session, {});
    const SessionSnapshot after = state.session(session);
    // Comparing with a fresh snapshot plus the two kept fields checks the whole object at once, so
    // a flag that stays set makes the test fail without being listed here.
    SessionSnapshot expected(session);
    expected.name = QStringLiteral("api");
    expected.isRunning = true;
    EXPECT_EQ(after, expected);

    // A remote update for an id not yet known creates the session, with defaults for everything
    // the update does not mention.
    const QUuid fresh = QUuid::createUuid();
    state.updateSessionFromRemote(fresh, { { "isSessionReady", true } });
    SessionSnapshot created(fresh);
    created.isSessionReady = true;
    EXPECT_EQ(state.sessions().value(fresh), created);
}
