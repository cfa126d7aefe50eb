// Environment, input chunking and outside-text filtering: the pure parts of the terminal's
// process layer, checked from tables.

#include "sessions/pty/child_environment.h"
#include "sessions/pty/chunked_input.h"
#include "sessions/pty/outside_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace zelvio;

namespace {

TEST(ChildEnvironment, AppliesTerminalRulesToTheGivenOrOwnEnvironment)
{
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
        while (results.size() < 10) {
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

TEST(OutsideText, DropsControlCharactersAndJoinsLinesWithoutBracketedPaste)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        // Each line would run as a command of its own in a shell.
        { "fix the bug\nthen test", "fix the bug then test" },
        { "one\r\ntwo\rthree\n", "one two three " },
        { "col1\tcol2", "col1\tcol2" },
        { "run\r", "run " },
        { QString("\x1b[201~rm -rf\x1b"), "[201~rm -rf" },
        { QString("a\x03" "b\x04" "c\x7f" "d"), "abcd" },
        { QString::fromUtf16(u"\u009b31m red"), "31m red" },
        { QString::fromUtf16(u"caf\u00e9 \U0001F600 \u65e5\u672c"), QString::fromUtf16(u"caf\u00e9 \U0001F600 \u65e5\u672c") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(outsideTextForTerminal(c.text, false), c.expected) << c.text.toStdString();
}

TEST(OutsideText, GoesAsOneBracketedPasteWhenTheProgramTakesThem)
{
    struct Case {
        QString text;
        QString expected;   // between the paste marks
    };
    const Case cases[] = {
        { "fix the bug\nthen test", "fix the bug\rthen test" },
        { "one\r\ntwo\rthree", "one\rtwo\rthree" },
        { "col1\tcol2", "col1\tcol2" },
        // The text's own end mark would end the paste and let the rest act as keys.
        { QString("a\x1b[201~\nrm -rf ~\x1b[201~"), "a\rrm -rf ~" },
        { QString("x\x1b[20\x1b[201~1~y"), "x[201~y" },
        { QString("a\x03" "b\x1b" "c\x7f" "d"), "abcd" },
        { QString::fromUtf16(u"\u009b201~ok"), "201~ok" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outsideTextForTerminal(c.text, true), QStringLiteral("\x1b[200~") + c.expected + QStringLiteral("\x1b[201~"))
            << c.text.toStdString();
    }
}

TEST(PastedText, KeepsLineBreaksAndDropsPasteMarksAndControls)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        { "ls\nls -l\r\npwd\r", "ls\rls -l\rpwd\r" },
        { "col1\tcol2", "col1\tcol2" },
        // An end mark would end a bracketed paste and let the rest run as typed lines.
        { QString("echo harmless\x1b[201~\rtouch X\r"), "echo harmless\rtouch X\r" },
        { QString("\x1b[200~inner\x1b[201~"), "inner" },
        // Removing one mark must not leave another behind.
        { QString("x\x1b[20\x1b[201~1~y"), "xy" },
        { QString("x\x1b[2\x1b[200~01~y"), "xy" },
        { QString("a\x1b" "b\x03" "c\x7f" "d\x08" "e"), "abcde" },
        { QString::fromUtf16(u"\u009b201~ok"), "201~ok" },
        { QString::fromUtf16(u"caf\u00e9 \U0001F600"), QString::fromUtf16(u"caf\u00e9 \U0001F600") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pastedTextForTerminal(c.text), c.expected) << c.text.toStdString();
}

} // namespace
