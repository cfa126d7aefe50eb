// The transcript line parser, fed what the watcher feeds it: each line of the input; and the
// history reader, fed the whole input as a resumed transcript.
#include <QByteArray>
#include <QDateTime>
#include <cstddef>
#include <cstdint>

#include "agents/claude/claude_transcript_history.h"
#include "agents/claude/transcript_line_parser.h"

using namespace zelvio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDateTime watchStart = QDateTime::fromString(QStringLiteral("2030-01-01T10:00:00.000Z"), Qt::ISODateWithMs);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.isEmpty())
            TranscriptLineParser::parse(line, watchStart);
    }
    (void)zelvio::ClaudeTranscriptHistory::entries(bytes, QStringLiteral("/work/app"));
    TranscriptLineParser::formatAPIError(QString::fromUtf8(bytes));
    TranscriptLineParser::parseTimestamp(QString::fromUtf8(bytes));
    return 0;
}
