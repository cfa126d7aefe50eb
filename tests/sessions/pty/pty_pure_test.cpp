// Environment and input chunking: the pure parts of the terminal's process layer, checked
// from tables.

#include "sessions/pty/child_environment.h"
#include "sessions/pty/chunked_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace zelvio;

namespace {

// Runs tables of inputs through childEnvironment and writeNextChunk, and single checks through
// hostNameForChild, so that no child process or real terminal is needed. The input test calls
// writeNextChunk in a loop against a scripted callable that decides how many bytes a call takes.
// Progress is kept in the PendingInput's offset from one call to the next, and the loop ends at
// the first Finished or Failed result.
TEST(ChildEnvironment, AppliesTerminalRulesToTheGivenOrOwnEnvironment)
{
    // PATH is here so that a merge would show: the rows with a given map expect no PATH. TERM is
    // "linux" so that the first row proves the own value is overwritten too.
    const EnvironmentMap own { { "PATH", "/usr/bin" }, { "LANG", "C.UTF-8" }, { "TERM", "linux" } };
    struct Case {
        const char* name;
        std::optional<EnvironmentMap> given;
        std::optional<QString> hostName;
        EnvironmentMap expected;
    };
    const Case cases[] = {
        { "own environment, never merged with a given map", std::nullopt, QString("box"),
          { { "PATH", "/usr/bin" }, { "LANG", "C.UTF-8" }, { "TERM", "xterm-256color" },
            { "COLORTERM", "truecolor" }, { "HOSTNAME", "box" } } },
        { "given map without LANG gets a UTF-8 locale", EnvironmentMap { { "FOO", "1" } }, std::nullopt,
          { { "FOO", "1" }, { "LANG", "en_US.UTF-8" }, { "TERM", "xterm-256color" }, { "COLORTERM", "truecolor" } } },
        { "LANG and HOSTNAME of the map are kept, TERM and COLORTERM overwritten",
          EnvironmentMap { { "LANG", "de_DE.UTF-8" }, { "HOSTNAME", "mine" }, { "TERM", "dumb" }, { "COLORTERM", "no" } },
          QString("box"),
          { { "LANG", "de_DE.UTF-8" }, { "HOSTNAME", "mine" }, { "TERM", "xterm-256color" }, { "COLORTERM", "truecolor" } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(childEnvironment(c.given, own, c.hostName), c.expected) << c.name;
}

TEST(ChildEnvironment, HostNameThatLooksLikeAnAddressIsReplacedByTheLocalName)
{
    const auto local = [] { return std::optional<QString>("workstation"); };
    const auto noLocal = [] { return std::optional<QString>(); };
    // The second argument is asked for a name only to replace an address. A leading digit is not
    // enough to count as one, as "4k-render" shows, and a missing name stays missing even when a
    // local one could be had.
    EXPECT_EQ(hostNameForChild(QString("192.168.1.20"), local), QString("workstation"));
    EXPECT_EQ(hostNameForChild(QString("10.0.0.1"), noLocal), std::nullopt);
    EXPECT_EQ(hostNameForChild(QString("host.example.org"), noLocal), QString("host.example.org"));
    EXPECT_EQ(hostNameForChild(QString("4k-render"), noLocal), QString("4k-render"));
    EXPECT_EQ(hostNameForChild(std::nullopt, local), std::nullopt);
}

// A stand-in for write(2) that takes at most `accept[i]` bytes on its i-th call (a negative
// entry is a failure with that errno) and records what it was offered.
struct ScriptedTerminal {
    std::vector<ssize_t> accept;
    std::vector<size_t> offered;

    ssize_t operator()(const char*, size_t length)
    {
        // offered.size() is the index of the current call, so it must be read before the push
        // below. Calls beyond the script take everything offered.
        const ssize_t answer = offered.size() < accept.size() ? accept[offered.size()] : ssize_t(length);
        offered.push_back(length);
        return answer < 0 ? answer : std::min<ssize_t>(answer, ssize_t(length));
    }
};

TEST(ChunkedInput, WritesPiecesOfAtMost1024BytesAndRetriesWhenFull)
{
    struct Case {
        const char* name;
        qsizetype size;
        std::vector<ssize_t> accept;
        std::vector<size_t> offered;
        std::vector<ChunkResult> results;
        qsizetype finalOffset;
    };
    using R = ChunkResult;
    // In the partial row 1000 of the 1024 offered bytes are taken, so the next piece is the
    // remaining 500. In the error row 2000 - 1024 = 976 bytes are offered and refused, and the
    // offset stays at 1024. Taking 0 bytes counts as Full, just like EAGAIN.
    const Case cases[] = {
        { "three bytes at once", 3, {}, { 3 }, { R::Finished }, 3 },
        { "2500 bytes in 1024, 1024, 452", 2500, {}, { 1024, 1024, 452 }, { R::Wrote, R::Wrote, R::Finished }, 2500 },
        { "a partial write goes on from where it stopped", 1500, { 1000 }, { 1024, 500 }, { R::Wrote, R::Finished }, 1500 },
        { "a full terminal retries the same piece", 10, { -EAGAIN, 0 }, { 10, 10, 10 }, { R::Full, R::Full, R::Finished }, 10 },
        { "a hard error drops the rest", 2000, { 1024, -EIO }, { 1024, 976 }, { R::Wrote, R::Failed }, 1024 },
    };
    for (const Case& c : cases) {
        ScriptedTerminal terminal { c.accept, {} };
        PendingInput input { QByteArray(c.size, 'x') };
        std::vector<ChunkResult> results;
        int error = 0;
        // The limit keeps a chunk that never finishes from hanging the test; the longest row needs
        // three calls.
        while (results.size() < 10) {
            // std::ref passes this very object, so the offers are recorded here even if the
            // callable is copied on the way.
            results.push_back(writeNextChunk(input, std::ref(terminal), &error));
            if (results.back() == R::Finished || results.back() == R::Failed)
                break;
        }
        EXPECT_EQ(terminal.offered, c.offered) << c.name;
        EXPECT_EQ(results, c.results) << c.name;
        EXPECT_EQ(input.offset, c.finalOffset) << c.name;
        if (results.back() == R::Failed) {
            EXPECT_EQ(error, EIO) << c.name;
        }
    }
}

} // namespace
