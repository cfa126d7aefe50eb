#pragma once

#include <QByteArray>
#include <functional>
#include <sys/types.h>

namespace zelvio {

// Input for a child goes out in pieces of at most this many bytes, with a short pause after
// each, so that a long prompt does not overrun the child's input buffer.
inline constexpr qsizetype kMaxInputChunk = 1024;

// One buffer of input on its way to the child.
struct PendingInput {
    QByteArray bytes;
    qsizetype offset = 0;

    bool isFinished() const { return offset >= bytes.size(); }
};

enum class ChunkResult {
    Finished, // the whole buffer is written
    Wrote,    // a piece went out and more is left: pause briefly, then go on
    Full,     // the terminal takes nothing now: wait longer, then retry the same piece
    Failed,   // a hard error: the rest of the buffer is dropped
};

// Writes the next piece of `input` with `writeBytes`, which behaves like write(2) but
// returns the negated errno on failure. On Failed, `*error` holds that errno.
ChunkResult writeNextChunk(PendingInput& input,
                           const std::function<ssize_t(const char*, size_t)>& writeBytes, int* error);

} // namespace zelvio
