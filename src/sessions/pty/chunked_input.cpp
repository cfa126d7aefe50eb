/*
 * Sends one piece of a buffer per call and advances the offset by what was actually accepted, so a
 * short write resumes at the right byte.
 */
#include "sessions/pty/chunked_input.h"

#include <algorithm>
#include <cerrno>

namespace zelvio {

ChunkResult writeNextChunk(PendingInput& input,
                           const std::function<ssize_t(const char*, size_t)>& writeBytes, int* error)
{
    if (input.isFinished())
        return ChunkResult::Finished;
    // A 2500-byte buffer goes out as 1024, 1024 and 452 bytes if each write is taken whole.
    const qsizetype length = std::min(input.bytes.size() - input.offset, kMaxInputChunk);
    const ssize_t written = writeBytes(input.bytes.constData() + input.offset, size_t(length));
    if (written > 0) {
        input.offset += written;
        return input.isFinished() ? ChunkResult::Finished : ChunkResult::Wrote;
    }
    if (written == 0 || written == -EAGAIN || written == -EWOULDBLOCK || written == -EINTR)
        return ChunkResult::Full;
    if (error)
        *error = int(-written);
    return ChunkResult::Failed;
}

} // namespace zelvio
