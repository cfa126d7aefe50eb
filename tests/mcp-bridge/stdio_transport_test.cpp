#include "stdio_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvio::bridge {
namespace {

// Input written to a pipe in the given pieces by a writer thread, read by the transport.
struct TransportRun {
    std::vector<std::string> lines;
    std::vector<std::size_t> oversized;
};

TransportRun readThroughPipe(const std::vector<std::string>& pieces, std::size_t maxLineBytes)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&pieces, fd = fds[1]] {
        for (const std::string& piece : pieces) {
            std::size_t written = 0;
            while (written < piece.size()) {
                const ssize_t count = ::write(fd, piece.data() + written, piece.size() - written);
                if (count <= 0)
                    break;
                written += static_cast<std::size_t>(count);
            }
        }
        ::close(fd);
    });
    TransportRun run;
    StdioTransport transport(fds[0], -1, maxLineBytes);
    transport.run([&](std::string_view line) { run.lines.emplace_back(line); },
                  [&](std::size_t limit) { run.oversized.push_back(limit); });
    writer.join();
    ::close(fds[0]);
    return run;
}

TEST(StdioTransport, SplitsLinesWhereverTheReadsEnd)
{
    const std::vector<std::vector<std::string>> cases = {
        {"one\ntwo\n"},
        {"on", "e\nt", "wo\n"},
        {"one\n", "two"},
        {"one\n\n", "two\n"},
    };
    for (const auto& pieces : cases) {
        SCOPED_TRACE(pieces.front());
        const TransportRun run = readThroughPipe(pieces, 1024);
        std::vector<std::string> lines = run.lines;
        lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
        EXPECT_TRUE(run.oversized.empty());
    }
}

// A line over the limit is dropped as it streams in, reported once, and the next line is read
// as usual, whether the long one arrives whole or in many pieces.
TEST(StdioTransport, DropsALineOverTheLimitAndReadsOn)
{
    const std::string huge(300 * 1024, 'x');
    const std::vector<std::vector<std::string>> cases = {
        {"first\n" + huge + "\nnext\n"},
        {"first\n", huge.substr(0, 100000), huge.substr(100000), "\nnext\n"},
        {"first\n" + huge, "\n", "next"},
    };
    for (const auto& pieces : cases) {
        const TransportRun run = readThroughPipe(pieces, 64 * 1024);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"first", "next"}));
        EXPECT_EQ(run.oversized, (std::vector<std::size_t>{64 * 1024}));
    }

    // Exactly at the limit still counts as a line.
    const TransportRun atLimit = readThroughPipe({std::string(1000, 'y') + "\n"}, 1000);
    EXPECT_EQ(atLimit.lines.size(), 1u);
    EXPECT_TRUE(atLimit.oversized.empty());
}

} // namespace
} // namespace zelvio::bridge
