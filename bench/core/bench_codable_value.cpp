// Companion messages through CodableValue and MessagePack: a session list of 50 sessions
// and a history of 500 transcript entries, each encoded from and decoded to the untyped
// maps the application builds. items_per_second is messages per second.

#include "core/codable_value.h"

#include <QDateTime>
#include <QUuid>
#include <benchmark/benchmark.h>

using zelvio::CodableValue;

namespace {

// Each call gives a new random UUID, so the content differs from run to run, but the text is 36
// characters each time and the work per message stays comparable.
QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Builds one session as a map of 20 keys, the last of them a nested map of 8. Counts are cast to
// qint64 so that the variant holds a 64-bit integer rather than an int, and times are doubles, so
// the message mixes the value types the codec has to tell apart.
QVariantMap sessionEntry(int index, const QString& projectId)
{
    // The index varies the flags: is_processing is true for every third session, 17 of the 50 (0,
    // 3, ... 48).
    const QVariantMap state {
        { QStringLiteral("session_id"), upperUuid() },
        { QStringLiteral("is_processing"), index % 3 == 0 },
        { QStringLiteral("is_waiting_permission"), false },
        { QStringLiteral("is_compacting"), false },
        { QStringLiteral("is_session_ready"), true },
        { QStringLiteral("is_session_starting"), false },
        { QStringLiteral("agent_session_id"), upperUuid().toLower() },
        { QStringLiteral("current_tool"), QStringLiteral("Read") },
    };
    return QVariantMap {
        { QStringLiteral("id"), upperUuid() },
        { QStringLiteral("name"), QStringLiteral("Session %1").arg(index) },
        { QStringLiteral("path"), QStringLiteral("/home/dev/projects/service-%1").arg(index) },
        { QStringLiteral("session_type"), QStringLiteral("claude_code") },
        { QStringLiteral("project_id"), projectId },
        { QStringLiteral("sort_order"), qint64(index) },
        { QStringLiteral("is_active"), index == 0 },
        { QStringLiteral("is_running"), true },
        { QStringLiteral("is_remote_launch"), false },
        { QStringLiteral("created_at"), 1730000000.0 + index },
        { QStringLiteral("last_activity"), 1730003600.5 + index },
        { QStringLiteral("input_tokens"), qint64(120000 + index) },
        { QStringLiteral("output_tokens"), qint64(34000 + index) },
        { QStringLiteral("model"), QStringLiteral("claude-sonnet-4-5") },
        { QStringLiteral("queued_permissions"), qint64(0) },
        { QStringLiteral("active_subagents"), QVariantList {} },
        { QStringLiteral("color"), QStringLiteral("blue") },
        { QStringLiteral("icon"), QStringLiteral("folder.fill") },
        { QStringLiteral("terminal_cols"), qint64(120) },
        { QStringLiteral("state"), state },
    };
}

QVariantMap sessionListMessage()
{
    // One id is made up front and shared, so that every session refers to the single entry in the
    // projects list.
    const QString projectId = upperUuid();
    QVariantList sessions;
    for (int i = 0; i < 50; ++i)
        sessions.append(sessionEntry(i, projectId));
    return QVariantMap {
        { QStringLiteral("type"), QStringLiteral("session_list") },
        { QStringLiteral("seq"), qint64(1042) },
        { QStringLiteral("sessions"), sessions },
        { QStringLiteral("projects"), QVariantList { QVariantMap { { QStringLiteral("id"), projectId },
                                                                   { QStringLiteral("name"), QStringLiteral("Backend") } } } },
        { QStringLiteral("active_session_id"), upperUuid() },
    };
}

// Builds one transcript entry whose shape depends on the index, so that a history mixes small and
// large maps. Entry 4 is a plain user message, entry 5 adds tool details, and entry 11 adds both
// tool details and a diff.
QVariantMap historyEntry(int index)
{
    QVariantMap entry {
        { QStringLiteral("id"), QStringLiteral("msg-%1").arg(index) },
        { QStringLiteral("text"), QStringLiteral("I read the configuration loader and found where the timeout is set; "
                                                 "the value comes from the environment when present (step %1).")
                                      .arg(index) },
        { QStringLiteral("type"), index % 4 == 0 ? QStringLiteral("user") : QStringLiteral("tool:Read") },
        { QStringLiteral("timestamp"), 1730000000.125 + index },
        { QStringLiteral("is_complete"), true },
        { QStringLiteral("status"), QStringLiteral("delivered") },
    };
    // Three entries in four, 375 of 500, carry tool details. The condition matches the choice of
    // type above, so only the tool entries get them. The empty QVariant puts a null value among
    // the strings.
    if (index % 4 != 0) {
        entry.insert(QStringLiteral("tool_detail_data"),
                     QVariantMap { { QStringLiteral("tool_name"), QStringLiteral("Read") },
                                   { QStringLiteral("primary_info"), QStringLiteral("config_loader.cpp") },
                                   { QStringLiteral("secondary_info"), QVariant() },
                                   { QStringLiteral("result_info"), QStringLiteral("40 lines from line 120 of 380") } });
    }
    // Indexes 1, 11, 21 and so on, 50 of 500, carry a diff. They are all odd, so none is a
    // multiple of 4 and each diff sits on a tool entry.
    if (index % 10 == 1) {
        // The counts agree with the lines: two context lines and one removed make 3 old lines, and
        // the same two with two added make 4 new ones. Change them together.
        const QVariantMap hunk { { QStringLiteral("oldStart"), qint64(12) },
                                 { QStringLiteral("oldLines"), qint64(3) },
                                 { QStringLiteral("newStart"), qint64(12) },
                                 { QStringLiteral("newLines"), qint64(4) },
                                 { QStringLiteral("lines"),
                                   QVariantList { QStringLiteral(" int timeout = 30;"), QStringLiteral("-int retries = 1;"),
                                                  QStringLiteral("+int retries = 3;"), QStringLiteral("+int backoff = 2;"),
                                                  QStringLiteral(" return load();") } } };
        entry.insert(QStringLiteral("diff_data"),
                     QVariantMap { { QStringLiteral("file_name"), QStringLiteral("/home/dev/src/config_loader.cpp") },
                                   { QStringLiteral("is_new_file"), false },
                                   { QStringLiteral("structured_patch"), QVariantList { hunk } } });
    }
    return entry;
}

QVariantMap historyMessage()
{
    QVariantList messages;
    for (int i = 0; i < 500; ++i)
        messages.append(historyEntry(i));
    return QVariantMap {
        { QStringLiteral("type"), QStringLiteral("history") },
        { QStringLiteral("session_id"), upperUuid() },
        { QStringLiteral("messages"), messages },
    };
}

// The caller builds the message before the loop starts, so only the conversion and packing are
// timed. The message must be encodable, since the result is used without a check.
void encode(benchmark::State& state, const QVariantMap& message)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        auto encoded = CodableValue::dictionaryFromAny(message);
        // The same message is encoded on every pass, so the size kept from the last one holds for
        // all and can be multiplied by the iteration count below.
        bytes = encoded->size();
        // Keeps the compiler from dropping an encoding whose result is otherwise barely used.
        benchmark::DoNotOptimize(encoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["message_bytes"] = double(bytes);
}

// Encodes the message once, outside the timed loop, and then decodes those same bytes on every
// pass, so that encoding costs do not enter the figure.
void decode(benchmark::State& state, const QVariantMap& message)
{
    const QByteArray encoded = CodableValue::dictionaryFromAny(message).value();
    for (auto _ : state) {
        // A failed decode marks the benchmark as an error, so that the time of a quick failure is
        // not taken for a decoding speed.
        auto decoded = CodableValue::decodeDictionary(encoded);
        if (!decoded)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(decoded);
    }
    // One iteration handles one whole message, so the item count is the iteration count, whatever
    // number of sessions or entries the message holds.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * encoded.size());
}

// The library may call each of these several times while it settles on an iteration count. Every
// call builds a new message, which costs running time but is not measured.
void BM_EncodeSessionList(benchmark::State& state) { encode(state, sessionListMessage()); }
void BM_DecodeSessionList(benchmark::State& state) { decode(state, sessionListMessage()); }
void BM_EncodeHistory500(benchmark::State& state) { encode(state, historyMessage()); }
void BM_DecodeHistory500(benchmark::State& state) { decode(state, historyMessage()); }

} // namespace

BENCHMARK(BM_EncodeSessionList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSessionList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeHistory500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeHistory500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
