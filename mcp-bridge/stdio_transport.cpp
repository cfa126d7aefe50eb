#include "stdio_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelvio::bridge {

StdioTransport::StdioTransport(int inputFd, int outputFd)
    : m_inputFd(inputFd)
    , m_outputFd(outputFd)
{
}

std::string StdioTransport::checkUsable() const
{
    if (::fcntl(m_inputFd, F_GETFL) < 0)
        return "standard input is not open: " + std::string(std::strerror(errno));
    const int flags = ::fcntl(m_outputFd, F_GETFL);
    if (flags < 0)
        return "standard output is not open: " + std::string(std::strerror(errno));
    if ((flags & O_ACCMODE) == O_RDONLY)
        return "standard output is not writable";
    return {};
}

void StdioTransport::run(const std::function<void(std::string_view line)>& onLine)
{
    std::string pending;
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
        if (received <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(received));
        std::size_t start = 0;
        for (auto end = pending.find('\n', start); end != std::string::npos; end = pending.find('\n', start)) {
            onLine(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty())
        onLine(pending);
}

bool StdioTransport::write(const std::string& message)
{
    std::string line = message;
    line += '\n';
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
