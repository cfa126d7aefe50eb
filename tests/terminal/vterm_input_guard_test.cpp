// The guard in front of libvterm: what it passes on unchanged, what it mends, and that the
// way output is cut into pieces never changes what libvterm gets.

#include "terminal/vterm_input_guard.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelvio;

namespace {

struct GuardRun {
    std::string written;
    std::vector<std::string> writes;
    bool canRepeat = true;
    std::vector<size_t> repeatQuestionsAt; // how much was written when a repeat was asked about
    VtermInputGuard guard;

    GuardRun()
    {
        guard.onWrite = [this](const char* bytes, size_t length) {
            written.append(bytes, length);
            writes.emplace_back(bytes, length);
        };
        guard.canRepeat = [this] {
            repeatQuestionsAt.push_back(written.size());
            return canRepeat;
        };
    }
};

// Feeds the input whole and byte by byte; both must give libvterm the same bytes.
std::string guarded(const std::string& input, bool canRepeat = true)
{
    GuardRun whole;
    whole.canRepeat = canRepeat;
    whole.guard.feed(input.data(), input.size());
    GuardRun pieces;
    pieces.canRepeat = canRepeat;
    for (const char byte : input)
        pieces.guard.feed(&byte, 1);
    EXPECT_EQ(whole.written, pieces.written) << input;
    return whole.written;
}

TEST(VtermInputGuard, PassesOrdinaryOutputUnchanged)
{
    const char* outputs[] = {
        "plain text\r\n",
        "\x1b[1;31mred\x1b[0m \x1b[38;2;10;20;30mtrue\x1b[39m",
        "\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l\x1b[?2004h",
        "\x1b]0;title\x07" "after",
        "\x1b]8;;https://example.org\x1b\\link\x1b]8;;\x1b\\",
        "\x1bP$qm\x1b\\",
        "\x1b(0lqk\x1b(B \x1b" "7\x1b" "8\x1b" "D\x1b" "M",
        "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80",
        "\x1b[4:3m\x1b[58:2::1:2:3m",
        "ab\x1b[3b",
        "\x1b[1;2\x07" "3H",          // a control inside a sequence
    };
    for (const char* output : outputs)
        EXPECT_EQ(guarded(output), output);
}

TEST(VtermInputGuard, KeepsOnlyTheParametersLibvtermHasRoomFor)
{
    std::string many = "\x1b[";
    std::string sixteen = "\x1b[";
    for (int i = 1; i <= 40; ++i) {
        many += std::to_string(i) + (i % 3 ? ";" : ":");
        if (i <= 16)
            sixteen += std::to_string(i) + (i < 16 ? (i % 3 ? ";" : ":") : "");
    }
    EXPECT_EQ(guarded(many + "mok"), sixteen + "mok");
    EXPECT_EQ(guarded("\x1b[" + std::string(100, ';') + "Hok"), "\x1b[" + std::string(15, ';') + "Hok");
}

TEST(VtermInputGuard, ReencodesTextAsWellFormedUtf8)
{
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        { "a\xc2\x85" "b\xc2\x9b" "c", "abc" },                       // C1 controls as UTF-8
        { "\xc0\xaf\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // overlong
        { "\xed\xa0\x80", "\xef\xbf\xbd" },                             // a surrogate
        { "\xf8\x88\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xe6\x97" "x", "\xef\xbf\xbdx" },                            // cut short by text
        { "\xe6\x97\x1b[m\xa5", "\xef\xbf\xbd\x1b[m\xef\xbf\xbd" },     // cut short by a sequence
        { "\x80\xbf", "\xef\xbf\xbd\xef\xbf\xbd" },                     // stray continuations
    };
    for (const auto& c : cases)
        EXPECT_EQ(guarded(c.input), c.expected) << c.input;
    EXPECT_EQ(guarded(std::string("\xe6\x00\x97\xa5", 4)), "\xe6\x97\xa5"); // NUL is ignored
}

TEST(VtermInputGuard, AsksBeforeEachRepeatWithEverythingBeforeItWritten)
{
    GuardRun run;
    run.canRepeat = false;
    const std::string input = "x\x1b[5b" "y\x1b[?5b\x1b[2 b";
    run.guard.feed(input.data(), input.size());
    // Only the plain repeat is one; CAN ends it in libvterm without running it.
    EXPECT_EQ(run.written, "x\x1b[5\x18y\x1b[?5b\x1b[2 b");
    EXPECT_EQ(run.repeatQuestionsAt, std::vector<size_t> { 4 });

    EXPECT_EQ(guarded("x\x1b[5b", true), "x\x1b[5b");
}

TEST(VtermInputGuard, HoldsStringsUntilTheyEnd)
{
    GuardRun run;
    const std::string first = "a\x1b]0;ti";
    const std::string second = "tle\x07" "b";
    run.guard.feed(first.data(), first.size());
    EXPECT_EQ(run.written, "a");
    run.guard.feed(second.data(), second.size());
    EXPECT_EQ(run.written, "a\x1b]0;title\x07" "b");

    // Controls inside a string run at once; abandoned strings never reach libvterm.
    EXPECT_EQ(guarded("\x1b]0;a\rb\x07"), "\r\x1b]0;ab\x07");
    EXPECT_EQ(guarded("\x1b]0;abc\x18x"), "\x18x");
    EXPECT_EQ(guarded("\x1b]0;abc\x1b" "7x"), "\x1b" "7x");
    EXPECT_EQ(guarded("\x1bPq#0\x1b[m"), "\x1b[m");
}

TEST(VtermInputGuard, CutsLongStringsAndBoundsEachWrite)
{
    GuardRun run;
    const std::string title = "\x1b]2;" + std::string(100000, 'x') + "\x07";
    run.guard.feed(title.data(), title.size());
    EXPECT_EQ(run.written, "\x1b]2;" + std::string(VtermInputGuard::kMaxStringLength - 2, 'x') + "\x07");

    GuardRun text;
    const std::string lines(300000, 'y');
    text.guard.feed(lines.data(), lines.size());
    EXPECT_EQ(text.written, lines);
    for (const std::string& write : text.writes)
        EXPECT_LE(write.size(), size_t(VtermInputGuard::kMaxWriteSize));

    // Never between the bytes of one character.
    GuardRun wide;
    std::string accents = "x";
    for (int i = 0; i < 100000; ++i)
        accents += "\xc3\xa9";
    wide.guard.feed(accents.data(), accents.size());
    EXPECT_EQ(wide.written, accents);
    EXPECT_GT(wide.writes.size(), 1u);
    for (const std::string& write : wide.writes)
        EXPECT_NE(static_cast<unsigned char>(write.front()) & 0xC0, 0x80);
}

TEST(VtermInputGuard, CapsCombiningMarksPiledOnOneGlyph)
{
    std::string input = "e";
    for (int i = 0; i < 50; ++i)
        input += "\xcc\x81\x1b[m";
    input += "f\xcc\x81";
    std::string expected = "e";
    for (int i = 0; i < 50; ++i)
        expected += i < VtermInputGuard::kMaxCombiningRun ? "\xcc\x81\x1b[m" : "\x1b[m";
    expected += "f\xcc\x81";
    EXPECT_EQ(guarded(input), expected);
}

} // namespace
