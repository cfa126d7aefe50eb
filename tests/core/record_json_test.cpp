/*
 * Holds the JSON form of the agent records to a fixed contract. contract() wraps a full and a
 * minimal value of one record type in type-free functions, contracts() collects these into a
 * table, and the first test runs the same checks over each row. The other tests cover what the
 * table cannot express: the default of allowAlways, broken values deep inside a record, and the
 * exact texts and numbers a session is written with. The broken-value cases start from a valid
 * record and spoil one spot, so a failed read can be traced to that spot.
 */
#include "qt_printers.h"
#include "core/agent_diff_data.h"
#include "core/agent_error.h"
#include "core/agent_file_diff.h"
#include "core/agent_session_info.h"
#include "core/agent_start_info.h"
#include "core/ask_user_question_data.h"
#include "core/permission_info.h"
#include "core/subagent_info.h"
#include "core/tool_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

using namespace zelvio;

namespace {

// Compact text for failure messages, so that a failed check shows the whole object on one line.
std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Searches depth first and stops at the first null. Empty objects and arrays count as free of
// nulls.
bool containsNull(const QJsonValue& value)
{
    if (value.isNull())
        return true;
    if (value.isObject()) {
        for (const QJsonValue& child : value.toObject())
            if (containsNull(child))
                return true;
    }
    if (value.isArray()) {
        for (const QJsonValue& child : value.toArray())
            if (containsNull(child))
                return true;
    }
    return false;
}

// Both sides of a key comparison are sorted the same way, so the table can list keys in the order
// of the record's fields.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Takes its list by value, which leaves the one in the contract unsorted.
QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

// One record type's JSON contract, checked the same way for every record: the exact keys
// of a full value and of one with every optional absent, a lossless round trip, no null
// anywhere, unknown keys ignored, and failure when a required key is missing, null or of
// another type.
struct RecordContract {
    const char* name;
    // The record type is hidden behind std::function, which lets records of unrelated types share
    // one table and one test loop.
    std::function<QJsonObject()> full;
    QStringList fullKeys;
    std::function<QJsonObject()> minimal;
    // Keys written even when the optional values are absent. A key listed here but not in
    // requiredKeys, such as allowAlways, is always written yet may be missing on reading.
    QStringList minimalKeys;
    // Each of these must also occur in fullKeys, because the test removes it from the full object
    // and expects reading to fail.
    QStringList requiredKeys;
    // Reads the object and writes it again; nothing when reading fails.
    std::function<std::optional<QJsonObject>(const QJsonObject&)> reread;
    // True when reading the object gives back the value `full` was made from.
    std::function<bool(const QJsonObject&)> readsAsFull;
};

// T needs toJson(), a static fromJson() that returns an optional, and operator==. Both values are
// copied into the lambdas, so the contract stays usable after the arguments are gone.
template<typename T>
RecordContract contract(const char* name, T full, QStringList fullKeys, T minimal, QStringList minimalKeys,
                        QStringList requiredKeys)
{
    return RecordContract {
        name,
        [full] { return full.toJson(); },
        fullKeys,
        [minimal] { return minimal.toJson(); },
        minimalKeys,
        requiredKeys,
        [](const QJsonObject& object) -> std::optional<QJsonObject> {
            // Writing the value back exposes what was really read: a dropped or altered field
            // shows up as a difference between the two objects.
            const std::optional<T> read = T::fromJson(object);
            if (!read)
                return std::nullopt;
            return read->toJson();
        },
        [full](const QJsonObject& object) { return T::fromJson(object) == std::optional<T>(full); },
    };
}

// One hunk with a context, a deletion and an addition line. Other samples and the broken-value
// cases take hunks.first() and its first line, so neither list may become empty.
AgentDiffData sampleDiff()
{
    return AgentDiffData { QStringLiteral("/w/src/a.cpp"), false,
                           { AgentDiffHunk { 3, 2, 3, 3,
                                             { { AgentDiffLine::LineType::Context, QStringLiteral("int a;") },
                                               { AgentDiffLine::LineType::Deletion, QStringLiteral("int b;") },
                                               { AgentDiffLine::LineType::Addition, QStringLiteral("int c;") } } } } };
}

// The quotes inside the primary info must be escaped in JSON, so the round trip covers that as
// well.
ToolDetailData sampleDetail()
{
    return ToolDetailData { QStringLiteral("Search"), QStringLiteral("\"x\""), QStringLiteral("in src"),
                            QStringLiteral("2 files") };
}

// One option has a description and the other has none, which puts both forms into a single round
// trip. The index of 1 lies past the only question and the single answer covers it, so this is a
// set that has been answered to the end.
AskUserQuestionData sampleQuestions()
{
    return AskUserQuestionData {
        { AskUserQuestionItem { QStringLiteral("Which database?"), QStringLiteral("Storage"),
                                { AskUserQuestionOption { QStringLiteral("SQLite"), QStringLiteral("Embedded") },
                                  AskUserQuestionOption { QStringLiteral("Postgres"), std::nullopt } } } },
        1,
        { 0 },
    };
}

// Each row gives the name, a full value and its keys, a minimal value and its keys, then the
// required keys. Where the minimal keys equal the full ones, the record has no optional keys and
// the null check for optionals finds nothing to do. A record that gains a field needs its key
// added here, or the exact comparison of keys fails.
std::vector<RecordContract> contracts()
{
    // The 123 milliseconds are there to show that fractions survive. Dates are written as seconds
    // since the start of 2001 in UTC, which is 978307200 seconds after the Unix epoch, so this one
    // becomes about 751692800.123; rounding to whole seconds would break the equality check.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1730000000123, Qt::UTC);
    return {
        contract("ToolInfo",
                 ToolInfo { QStringLiteral("Edit"), QStringLiteral("{\"file_path\":\"a\"}"), QStringLiteral("toolu_1"),
                            sampleDiff(), sampleDetail() },
                 { "name", "input", "toolUseId", "diffData", "toolDetailData" }, ToolInfo { QStringLiteral("Bash") },
                 { "name" }, { "name" }),
        contract("ToolDetailData", sampleDetail(), { "toolName", "primaryInfo", "secondaryInfo", "resultInfo" },
                 ToolDetailData { QStringLiteral("Read"), QStringLiteral("a.txt"), std::nullopt, QStringLiteral("1 line") },
                 { "toolName", "primaryInfo", "resultInfo" }, { "toolName", "primaryInfo", "resultInfo" }),
        contract("AskUserQuestionOption", AskUserQuestionOption { QStringLiteral("Yes"), QStringLiteral("Go on") },
                 { "label", "description" }, AskUserQuestionOption { QStringLiteral("No") }, { "label" }, { "label" }),
        contract("AskUserQuestionItem", sampleQuestions().questions.first(), { "question", "header", "options" },
                 AskUserQuestionItem { QStringLiteral("Sure?"), std::nullopt, {} }, { "question", "options" },
                 { "question", "options" }),
        contract("AskUserQuestionData", sampleQuestions(), { "questions", "currentIndex", "answers" },
                 AskUserQuestionData {}, { "questions", "currentIndex", "answers" },
                 { "questions", "currentIndex", "answers" }),
        contract("PermissionInfo",
                 PermissionInfo { QStringLiteral("AskUserQuestion"), QStringLiteral("toolu_2"), QStringLiteral("Pick one"),
                                  sampleQuestions(), false },
                 { "tool", "toolUseId", "message", "askUserQuestion", "allowAlways" },
                 PermissionInfo { QStringLiteral("Bash"), std::nullopt, QStringLiteral("Run ls?"), std::nullopt, true },
                 { "tool", "message", "allowAlways" }, { "tool", "message" }),
        contract("AgentStartInfo",
                 AgentStartInfo { QStringLiteral("abc"), QStringLiteral("resume"), QStringLiteral("claude-opus-4-1"),
                                  QStringLiteral("/home/u/.claude/projects/x/abc.jsonl") },
                 { "agentSessionId", "source", "model", "transcriptPath" }, AgentStartInfo { QStringLiteral("abc") },
                 { "agentSessionId" }, { "agentSessionId" }),
        contract("SubagentInfo", SubagentInfo { QStringLiteral("sub-1"), QStringLiteral("general-purpose") },
                 { "id", "type" }, SubagentInfo {}, { "id", "type" }, { "id", "type" }),
        contract("AgentDiffData", sampleDiff(), { "filePath", "isNewFile", "hunks" },
                 AgentDiffData { QStringLiteral("new.txt"), true, {} }, { "filePath", "isNewFile", "hunks" },
                 { "filePath", "isNewFile", "hunks" }),
        contract("AgentDiffHunk", sampleDiff().hunks.first(), { "oldStart", "oldLines", "newStart", "newLines", "lines" },
                 AgentDiffHunk {}, { "oldStart", "oldLines", "newStart", "newLines", "lines" },
                 { "oldStart", "oldLines", "newStart", "newLines", "lines" }),
        contract("AgentDiffLine", AgentDiffLine { AgentDiffLine::LineType::Addition, QStringLiteral("x") },
                 { "type", "content" }, AgentDiffLine {}, { "type", "content" }, { "type", "content" }),
        contract("AgentSessionInfo",
                 AgentSessionInfo { QStringLiteral("s1"), AgentProviderType::OpenCode, QStringLiteral("ses_9"),
                                    QStringLiteral("Fix tests"), QUrl::fromLocalFile(QStringLiteral("/w/my project")),
                                    created, AgentSessionStatus::WaitingPermission, QStringLiteral("gpt-5"),
                                    QStringLiteral("/tmp/t.jsonl") },
                 { "id", "providerType", "providerSessionId", "title", "workingDirectory", "createdAt", "status", "model",
                   "transcriptPath" },
                 AgentSessionInfo { QStringLiteral("s2"), AgentProviderType::ClaudeCode, std::nullopt, QString(),
                                    QUrl::fromLocalFile(QStringLiteral("/w")), created, AgentSessionStatus::Idle,
                                    std::nullopt, std::nullopt },
                 { "id", "providerType", "title", "workingDirectory", "createdAt", "status" },
                 { "id", "providerType", "title", "workingDirectory", "createdAt", "status" }),
        contract("AgentError",
                 AgentError { QStringLiteral("SESSION_NOT_FOUND"), QStringLiteral("No session"), QStringLiteral("id 4") },
                 { "code", "message", "details" },
                 AgentError { QStringLiteral("PROVIDER_NOT_READY"), QStringLiteral("Not ready"), std::nullopt },
                 { "code", "message" }, { "code", "message" }),
        contract("AgentFileDiff", AgentFileDiff { QStringLiteral("src/a.txt"), QStringLiteral("modified"), 3, 1 },
                 { "path", "status", "additions", "deletions" }, AgentFileDiff {},
                 { "path", "status", "additions", "deletions" }, { "path", "status", "additions", "deletions" }),
    };
}

} // namespace

TEST(RecordJson, EveryRecordKeepsItsJsonContract)
{
    for (const RecordContract& c : contracts()) {
        // Puts the record's name into each failure below, since all rows share the same lines of
        // code.
        SCOPED_TRACE(c.name);
        const QJsonObject full = c.full();
        // Exact equality catches an extra key as well as a missing one.
        EXPECT_EQ(sortedKeys(full), sorted(c.fullKeys)) << text(full);
        EXPECT_TRUE(c.readsAsFull(full)) << text(full);
        // Written, parsed from text and read again: nothing lost on the way through bytes.
        const QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(full).toJson()).object();
        EXPECT_TRUE(c.readsAsFull(reparsed)) << text(reparsed);

        const QJsonObject minimal = c.minimal();
        // An absent optional must leave its key out altogether. Writing it as null would fail here
        // through the extra key, and the next check looks for nulls at any depth.
        EXPECT_EQ(sortedKeys(minimal), sorted(c.minimalKeys)) << text(minimal);
        EXPECT_FALSE(containsNull(minimal)) << text(minimal);
        // Compares JSON with JSON: reading the minimal form must not fill in anything that is then
        // written as a new key.
        EXPECT_EQ(c.reread(minimal), std::optional<QJsonObject>(minimal)) << text(minimal);

        QJsonObject withUnknown = full;
        // A field added by a newer sender must not stop an older reader, nor change the value it
        // reads.
        withUnknown.insert(QLatin1String("futureField"), 42);
        EXPECT_TRUE(c.readsAsFull(withUnknown));

        // Each required key is spoiled in three ways, each time on a fresh copy of the full
        // object, so that one defect at a time is tested.
        for (const QString& key : c.requiredKeys) {
            QJsonObject missing = full;
            missing.remove(key);
            EXPECT_EQ(c.reread(missing), std::nullopt) << "without " << key.toStdString();
            QJsonObject null = full;
            // Inserting Null stores the key with a null value, so this differs from the removed
            // key above.
            null.insert(key, QJsonValue::Null);
            EXPECT_EQ(c.reread(null), std::nullopt) << key.toStdString() << " null";
            QJsonObject mistyped = full;
            // An object is the wrong type for each required key in the table, whose values are
            // texts, numbers, booleans or arrays.
            mistyped.insert(key, QJsonObject { { QLatin1String("x"), 1 } });
            EXPECT_EQ(c.reread(mistyped), std::nullopt) << key.toStdString() << " mistyped";
        }
        // Optional keys read as absent when null.
        for (const QString& key : c.fullKeys) {
            // Skips keys that are written in any case. With allowAlways, for example, null reads
            // as true and is written back, so the check for an absent key would fail. For
            // PermissionInfo this leaves toolUseId and askUserQuestion.
            if (c.requiredKeys.contains(key) || c.minimalKeys.contains(key))
                continue;
            QJsonObject null = full;
            null.insert(key, QJsonValue::Null);
            const auto read = c.reread(null);
            // Ends the test before an empty optional is dereferenced on the next line.
            ASSERT_TRUE(read) << key.toStdString() << " null";
            EXPECT_FALSE(read->contains(key)) << key.toStdString();
        }
    }
}

TEST(RecordJson, PermissionAllowAlwaysDefaultsToTrue)
{
    // Just the two required keys, so each further value read below comes from a default.
    const QJsonObject base { { QLatin1String("tool"), QLatin1String("Bash") }, { QLatin1String("message"), QLatin1String("ls?") } };
    const auto plain = PermissionInfo::fromJson(base);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->toolUseId, std::nullopt);
    EXPECT_EQ(plain->askUserQuestion, std::nullopt);
    EXPECT_TRUE(plain->allowAlways);

    QJsonObject withFalse = base;
    withFalse.insert(QLatin1String("allowAlways"), false);
    // A stored false has to win over the default, or a permission that forbids "always" would be
    // read as one that allows it.
    EXPECT_FALSE(PermissionInfo::fromJson(withFalse)->allowAlways);
    QJsonObject withNull = base;
    withNull.insert(QLatin1String("allowAlways"), QJsonValue::Null);
    // Null counts as absent, so the default applies instead of the read failing.
    EXPECT_TRUE(PermissionInfo::fromJson(withNull)->allowAlways);
    // Written even when false.
    EXPECT_EQ(PermissionInfo::fromJson(withFalse)->toJson().value(QLatin1String("allowAlways")), QJsonValue(false));
}

TEST(RecordJson, BrokenNestedValuesFailTheWholeRecord)
{
    // Each case returns whether its spoiled record could still be read, and the loop at the end
    // expects false from all of them.
    const struct {
        const char* what;
        std::function<bool()> reads;
    } cases[] = {
        { "diff line of unknown type", [] {
             // Qt's JSON containers hand out copies, so the changed line has to be put back level
             // by level: lines, hunk, hunks, diff, tool. Leaving out one step would keep the tool
             // intact, and it would read without error.
             QJsonObject tool = ToolInfo { QStringLiteral("Edit"), std::nullopt, std::nullopt, sampleDiff() }.toJson();
             QJsonObject diff = tool.value(QLatin1String("diffData")).toObject();
             QJsonArray hunks = diff.value(QLatin1String("hunks")).toArray();
             QJsonObject hunk = hunks.at(0).toObject();
             QJsonArray lines = hunk.value(QLatin1String("lines")).toArray();
             // The content is a proper string, which leaves the type text as the one defect. The
             // failure must then climb from the line through hunk and diff up to the tool,
             // although diffData itself is optional.
             lines[0] = QJsonObject { { QLatin1String("type"), QLatin1String("Addition") },
                                      { QLatin1String("content"), QLatin1String("x") } };
             hunk.insert(QLatin1String("lines"), lines);
             hunks[0] = hunk;
             diff.insert(QLatin1String("hunks"), hunks);
             tool.insert(QLatin1String("diffData"), diff);
             return ToolInfo::fromJson(tool).has_value();
         } },
        { "hunk without newLines", [] {
             QJsonObject hunk = sampleDiff().hunks.first().toJson();
             // Removes a single number from a hunk that reads well otherwise; a missing count must
             // not turn into zero.
             hunk.remove(QLatin1String("newLines"));
             return AgentDiffHunk::fromJson(hunk).has_value();
         } },
        { "fractional hunk number", [] {
             QJsonObject hunk = sampleDiff().hunks.first().toJson();
             // A valid JSON number, but not a whole one. It must be refused rather than cut down
             // to 2.
             hunk.insert(QLatin1String("oldStart"), 2.5);
             return AgentDiffHunk::fromJson(hunk).has_value();
         } },
        { "answer that is not an integer", [] {
             QJsonObject data = sampleQuestions().toJson();
             // A digit inside a string is still a string; no conversion to the number 0 takes
             // place.
             data.insert(QLatin1String("answers"), QJsonArray { QLatin1String("0") });
             return AskUserQuestionData::fromJson(data).has_value();
         } },
        { "question set without its questions", [] {
             QJsonObject permission = PermissionInfo { QStringLiteral("AskUserQuestion"), std::nullopt,
                                                       QStringLiteral("?"), sampleQuestions(), true }
                                          .toJson();
             QJsonObject question = permission.value(QLatin1String("askUserQuestion")).toObject();
             // The nested object is present but incomplete. It must not be treated like a null or
             // absent one, which would leave a permission without its questions.
             question.remove(QLatin1String("questions"));
             permission.insert(QLatin1String("askUserQuestion"), question);
             return PermissionInfo::fromJson(permission).has_value();
         } },
        { "optional text of another type", [] {
             QJsonObject info = AgentStartInfo { QStringLiteral("a") }.toJson();
             // An absent or null model is fine, a number is not: optional covers a missing value,
             // not a wrong type.
             info.insert(QLatin1String("model"), 4);
             return AgentStartInfo::fromJson(info).has_value();
         } },
        { "session status outside its texts", [] {
             QJsonObject info = AgentSessionInfo { QStringLiteral("s"), AgentProviderType::ClaudeCode, std::nullopt,
                                                   QString(), QUrl(QStringLiteral("file:///w")),
                                                   QDateTime::currentDateTimeUtc() }
                                    .toJson();
             // The status is present and a string, so what fails is the match against the known
             // texts. An unknown one does not fall back to idle.
             info.insert(QLatin1String("status"), QLatin1String("busy"));
             return AgentSessionInfo::fromJson(info).has_value();
         } },
        { "provider type written without underscore", [] {
             QJsonObject info = AgentSessionInfo { QStringLiteral("s"), AgentProviderType::OpenCode, std::nullopt,
                                                   QString(), QUrl(QStringLiteral("file:///w")),
                                                   QDateTime::currentDateTimeUtc() }
                                    .toJson();
             // Close to a provider's name is not enough; the text must match the written form
             // exactly.
             info.insert(QLatin1String("providerType"), QLatin1String("opencode"));
             return AgentSessionInfo::fromJson(info).has_value();
         } },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.reads()) << c.what;
}

TEST(RecordJson, SessionInfoDatesCountFromTheReferenceDate)
{
    // Ten and a half seconds after midnight on 1 January 2001 UTC must be written as 10.5. A count
    // from the Unix epoch or in milliseconds would give a quite different number. The status is
    // left out here, so the check for "idle" below also covers its default.
    const AgentSessionInfo info { QStringLiteral("s"), AgentProviderType::ClaudeCode, std::nullopt, QString(),
                                  QUrl::fromLocalFile(QStringLiteral("/w/a b")),
                                  QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10, 500), Qt::UTC) };
    const QJsonObject json = info.toJson();
    EXPECT_DOUBLE_EQ(json.value(QLatin1String("createdAt")).toDouble(), 10.5);
    // The directory is written as an encoded file URL, so the space in "a b" becomes %20.
    EXPECT_EQ(json.value(QLatin1String("workingDirectory")).toString(), QStringLiteral("file:///w/a%20b"));
    EXPECT_EQ(json.value(QLatin1String("status")).toString(), QStringLiteral("idle"));
    EXPECT_EQ(json.value(QLatin1String("providerType")).toString(), QStringLiteral("claude_code"));
}
