/*
 * Cuts the bytes read from one descriptor into lines and writes whole lines to another. A line
 * that lies within one read is handed on as a view into the buffer, without a copy; one that spans
 * reads is first gathered in `pending`. Either way the view holds only during the onLine call, so
 * a callback must copy what it keeps. Reading state is local to run, and the mutex guards only the
 * output.
 */
#include "stdio_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelvio::bridge {

StdioTransport::StdioTransport(int inputFd, int outputFd, std::size_t maxLineBytes)
    : m_inputFd(inputFd)
    , m_outputFd(outputFd)
    , m_maxLineBytes(maxLineBytes)
{
}

std::string StdioTransport::checkUsable() const
{
    // Reading the status flags changes nothing and fails when the descriptor is not open.
    if (::fcntl(m_inputFd, F_GETFL) < 0)
        return "standard input is not open: " + std::string(std::strerror(errno));
    const int flags = ::fcntl(m_outputFd, F_GETFL);
    if (flags < 0)
        return "standard output is not open: " + std::string(std::strerror(errno));
    // O_RDONLY is not a bit of its own, so the access mode is masked out and compared.
    if ((flags & O_ACCMODE) == O_RDONLY)
        return "standard output is not writable";
    return {};
}

void StdioTransport::run(const std::function<void(std::string_view line)>& onLine,
                         const std::function<void(std::size_t limit)>& onOversizedLine)
{
    std::string pending;
    // Set while the rest of an oversized line is skipped up to its line break.
    bool isDiscarding = false;
    const auto dropOversized = [&] {
        pending.clear();
        pending.shrink_to_fit();
        isDiscarding = true;
        if (onOversizedLine)
            onOversizedLine(m_maxLineBytes);
    };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t received = ::read(m_inputFd, buffer, sizeof buffer);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone left the shared descriptor non-blocking: wait instead of taking it as the end.
            pollfd entry{m_inputFd, POLLIN, 0};
            ::poll(&entry, 1, -1);
            continue;
        }
        // Zero is the end of the input; any other read error ends the loop the same way.
        if (received <= 0)
            break;
        // Only the bytes just read are searched for line breaks: what is pending holds none.
        std::string_view chunk(buffer, static_cast<std::size_t>(received));
        while (!chunk.empty()) {
            // Without a line break `end` is npos, and substr then takes the rest of the chunk.
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (isDiscarding) {
                if (end != std::string_view::npos)
                    isDiscarding = false;
            } else if (pending.size() + piece.size() > m_maxLineBytes) {
                // With a limit of 10, 8 pending bytes and a piece of 4 make 12, so the line is
                // reported here. If its break is already in this chunk, skipping ends at once;
                // otherwise later chunks are skipped up to it.
                dropOversized();
                if (end != std::string_view::npos)
                    isDiscarding = false;
            } else if (end == std::string_view::npos) {
                pending.append(piece);
            } else if (pending.empty()) {
                onLine(piece);
            } else {
                pending.append(piece);
                onLine(pending);
                pending.clear();
                if (pending.capacity() > 1024 * 1024)
                    pending.shrink_to_fit();   // one long message must not hold its memory for good
            }
            if (end == std::string_view::npos)
                break;
            chunk.remove_prefix(end + 1);
        }
    }
    if (!pending.empty())
        onLine(pending);
}

bool StdioTransport::write(const std::string& message)
{
    std::string line = message;
    line += '\n';
    // Held across the whole loop, because one write may take only part of the line and another
    // thread's bytes could otherwise land in the middle.
    std::lock_guard lock(m_writeMutex);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(m_outputFd, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace zelvio::bridge
