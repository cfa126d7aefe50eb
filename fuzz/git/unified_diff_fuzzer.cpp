// Arbitrary text as git diff output: the parser must never crash, and what it gives must hold
// together (a path for every file, line numbers that only grow within a hunk).

#include "git/unified_diff_parser.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const zelvio::DiffFile& file : zelvio::UnifiedDiffParser::parseDiffOutput(text)) {
        if (file.path.isEmpty() || (file.oldPath && *file.oldPath == file.path))
            std::abort();
        for (const zelvio::DiffHunk& hunk : file.hunks) {
            if (hunk.oldStart > (qint64(1) << 40) || hunk.newStart > (qint64(1) << 40))
                continue;   // numbers this large stop counting at the top; nothing to check
            qint64 lastOld = hunk.oldStart - 1;
            qint64 lastNew = hunk.newStart - 1;
            for (const zelvio::DiffLine& line : hunk.lines) {
                if (line.oldLineNumber && *line.oldLineNumber != ++lastOld)
                    std::abort();
                if (line.newLineNumber && *line.newLineNumber != ++lastNew)
                    std::abort();
            }
        }
        (void)file.displayPath();
        (void)file.stats();
    }
    (void)zelvio::UnifiedDiffParser::unquotePath(text);
    return 0;
}
