// Arbitrary bytes as git diff output: decoding keeps every byte (any name can be handed back
// to git as it was), the parser never crashes, and what it gives holds together (a path for
// every file, line numbers that only grow within a hunk).

#include "git/git_runner.h"
#include "git/unified_diff_parser.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = zelvio::decodeGitText(bytes);
    if (zelvio::encodeGitText(text) != bytes)
        std::abort();
    (void)zelvio::displayGitText(text);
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
