#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zelvio::bridge {

// Newline-delimited messages over two file descriptors (standard input and output for the
// program). Reading happens on the caller's thread; writing may come from any thread.
class StdioTransport {
public:
    // Longer lines are dropped as they arrive instead of being kept.
    static constexpr std::size_t defaultMaxLineBytes = 16 * 1024 * 1024;

    StdioTransport(int inputFd = 0, int outputFd = 1, std::size_t maxLineBytes = defaultMaxLineBytes);

    // Checks that both descriptors are open; the reason when they are not.
    std::string checkUsable() const;

    // Reads until the input ends, handing every line (without its line break) to `onLine`.
    // A last line without a line break still counts. A line over the limit is discarded
    // while it arrives and reported once to `onOversizedLine`, with the limit.
    void run(const std::function<void(std::string_view line)>& onLine,
             const std::function<void(std::size_t limit)>& onOversizedLine = {});

    // Writes one message and a line break in one piece, whole or not at all as far as other
    // writers can tell. Returns false when the output is gone.
    bool write(const std::string& message);

private:
    int m_inputFd;
    int m_outputFd;
    std::size_t m_maxLineBytes;
    std::mutex m_writeMutex;
};

} // namespace zelvio::bridge
