// Feeds the agent's event stream in chunks whose sizes come from the input itself, reads every
// derived value of each event, and checks that chunking never changes the events.

#include "agents/opencode/opencode_diff_builder.h"
#include "agents/opencode/opencode_history.h"
#include "agents/opencode/opencode_json.h"
#include "agents/opencode/opencode_session_response.h"
#include "agents/opencode/opencode_sse_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdlib>

using namespace zelvio;

namespace {

constexpr qsizetype maxEventBytes = 64 * 1024;

QByteArray fingerprint(const QList<OpenCodeSSEEvent>& events)
{
    QByteArray text;
    for (const OpenCodeSSEEvent& event : events) {
        text += event.type.toUtf8() + '\0' + QJsonDocument(event.properties).toJson(QJsonDocument::Compact) + '\n';
        (void)event.sessionID();
        (void)event.messageInfo();
        (void)event.statusType();
        (void)event.sessionInfo();
        (void)event.permission();
        if (auto part = event.part()) {
            (void)opencode_json::jsonString(*part);
            // An edit's unified diff, and the part as a stored message's would be read back.
            const QJsonObject filediff = part->value(QLatin1StringView("state")).toObject().value(QLatin1StringView("metadata"))
                                             .toObject().value(QLatin1StringView("filediff")).toObject();
            (void)openCodeDiffFromPatch(QStringLiteral("f"), filediff.value(QLatin1StringView("patch")).toString());
            (void)openCodeHistoryEntries(QJsonArray { QJsonObject { { QStringLiteral("info"), event.properties.value(QLatin1StringView("info")) },
                                                                    { QStringLiteral("parts"), QJsonArray { *part } } } });
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.*=false"));
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;

    // The first byte picks the chunk sizes (1 to 32 bytes, varying along the stream).
    const uint8_t seed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    OpenCodeSSEParser chunked(maxEventBytes);
    QList<OpenCodeSSEEvent> chunkedEvents;
    qsizetype at = 0;
    for (unsigned step = 0; at < stream.size(); ++step) {
        const qsizetype length = qMin<qsizetype>(1 + ((seed + step * 7u) % 32u), stream.size() - at);
        chunkedEvents += chunked.feed(stream.sliced(at, length));
        at += length;
        if (chunked.bufferedBytes() > maxEventBytes + 32)
            std::abort();
    }

    OpenCodeSSEParser whole(maxEventBytes);
    const QList<OpenCodeSSEEvent> wholeEvents = whole.feed(stream);
    // Below the size limit, where a chunk boundary falls must not matter.
    if (stream.size() <= maxEventBytes && fingerprint(chunkedEvents) != fingerprint(wholeEvents))
        std::abort();

    (void)decodeOpenCodeSessionList(stream.toByteArray());
    return 0;
}
