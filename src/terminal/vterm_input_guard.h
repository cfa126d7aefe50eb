#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <string>

namespace zelvio {

// Sits in front of libvterm 0.1.4 and passes it only input it handles safely. Program output
// is outside input, and that version of the library has faults a few bytes can reach:
//  - a repeat request (CSI n b) after a glyph without width spins forever;
//  - a control sequence with more than 16 parameters writes past its parameter array;
//  - a C1 control written as UTF-8 gets width -1, walks the cursor off the left edge and
//    lets a tab stop be set outside its table;
//  - combining marks piled on one cell grow without bound, and each one rescans the pile.
//
// The guard follows libvterm's parser state for state, byte for byte, so it sees every
// sequence exactly where libvterm will. Ordinary output passes through unchanged and in order;
// text is re-encoded as well-formed UTF-8 (malformed bytes become U+FFFD, C1 controls are
// dropped); strings (OSC, DCS) are passed on only once complete, so libvterm never sees half
// of one, nor one cut off by a write's end (it would lose the first part).
class VtermInputGuard {
public:
    // More parameters than libvterm has room for are dropped.
    static constexpr int kMaxParameters = 16;
    // Longer OSC and DCS strings are cut to this size.
    static constexpr int kMaxStringLength = 4096;
    // Zero-width characters after one glyph beyond this many are dropped.
    static constexpr int kMaxCombiningRun = 8;
    // libvterm decodes a write's text into a stack array as long as the write: 64 KiB here.
    static constexpr int kMaxWriteSize = 16 * 1024;

    // Receives the safe bytes, in pieces of at most kMaxWriteSize bytes.
    std::function<void(const char* bytes, size_t length)> onWrite;
    // Asked at each repeat request, after every byte before it was written: whether the last
    // glyph libvterm drew had a width, so that repeating it moves the cursor.
    std::function<bool()> canRepeat;
    // Called with true before libvterm runs a screen alignment test (ESC # 8) and with false
    // after: its glyphs are not what a repeat request copies.
    std::function<void(bool isRunning)> onScreenAlignment;

    void feed(const char* bytes, size_t length);

    // Runs `work` once libvterm's parser is between sequences, with everything before written:
    // at once, or as soon as the sequence being read has ended. For changing libvterm directly
    // without cutting into the program's output. A later call replaces work still waiting.
    void runBetweenSequences(std::function<void()> work);

private:
    // libvterm's parser states, in its order.
    enum class State { Normal, CsiLeader, CsiArgs, CsiIntermediate, Escape, String, EscapeInString };

    bool isLibvtermBetweenSequences() const;
    void handleByte(unsigned char byte);
    void handleText(const unsigned char* bytes, size_t length, size_t& index);
    void takeCodePoint(char32_t codePoint, bool isAsReceived);
    void dropPartialCharacter();
    void finishString(const char* terminator);
    void passThrough(size_t start, size_t length);
    void passOn(const char* bytes, size_t length);
    void passOn(char byte) { passOn(&byte, 1); }
    void flushSpan();
    void flushOut();
    void flush();

    State m_state = State::Normal;
    int m_intermediateLength = 0;
    char m_firstIntermediate = 0;
    int m_leaderLength = 0;
    int m_argumentIndex = 0;
    bool m_isSkippingArguments = false;
    bool m_isDcs = false;
    // An ESC not yet passed on: if a string follows, it is sent with the whole string.
    bool m_isEscapeHeld = false;
    QByteArray m_string; // an OSC or DCS string, held until it ends
    // UTF-8 decoding of text.
    char32_t m_codePoint = 0;
    int m_pendingContinuation = 0;
    int m_sequenceLength = 0;
    int m_combiningRun = 0;
    // What goes to libvterm next: a span of the input being fed, passed on as it came, or
    // bytes of our own; never both.
    const char* m_input = nullptr;
    size_t m_index = 0; // of the byte being handled
    size_t m_spanStart = 0;
    size_t m_spanLength = 0;
    size_t m_sequenceStart = 0;
    bool m_isSequenceInThisChunk = false;
    std::string m_out;
    std::function<void()> m_workBetweenSequences;
};

} // namespace zelvio
