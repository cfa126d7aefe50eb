#include "terminal/vterm_input_guard.h"

#include <QChar>

#include <algorithm>
#include <utility>

namespace zelvio {
namespace {

constexpr char kCancel = 0x18;
constexpr char32_t kReplacement = 0xFFFD;

bool isIntermediate(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

bool isText(unsigned char byte)
{
    // In UTF-8 mode libvterm hands every byte from 0x20 up, DEL aside, to its text decoder.
    return byte >= 0x20 && byte != 0x7F;
}

// Whether libvterm may draw this character with no width of its own, joined to the glyph
// before it. Generous on purpose: counting a spacing character here only shortens a run that
// no text needs.
bool mayCombine(char32_t codePoint)
{
    if (codePoint == 0x200B || (codePoint >= 0x1160 && codePoint <= 0x11FF))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

void VtermInputGuard::feed(const char* bytes, size_t length)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    m_input = bytes;
    m_isSequenceInThisChunk = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        m_index = i;
        if (m_state == State::Normal && isText(byte)) {
            handleText(data, length, i);
            continue;
        }
        if (m_state == State::CsiArgs && byte >= '0' && byte <= '9') {
            // Parameter digits, most of every sequence: the quick way through.
            if (!m_isSkippingArguments)
                passThrough(i, 1);
            continue;
        }
        handleByte(byte);
        if (m_workBetweenSequences && isLibvtermBetweenSequences())
            runBetweenSequences(std::exchange(m_workBetweenSequences, {}));
    }
    flush(); // spans point into `bytes`
    m_input = nullptr;
}

bool VtermInputGuard::isLibvtermBetweenSequences() const
{
    // A held ESC has not reached libvterm yet.
    return m_state == State::Normal || (m_state == State::Escape && m_isEscapeHeld);
}

void VtermInputGuard::runBetweenSequences(std::function<void()> work)
{
    if (!isLibvtermBetweenSequences()) {
        m_workBetweenSequences = std::move(work);
        return;
    }
    flush();
    work();
}

void VtermInputGuard::handleText(const unsigned char* bytes, size_t length, size_t& index)
{
    // Leaves `index` on the last byte taken.
    size_t i = index;
    while (i < length && isText(bytes[i])) {
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            dropPartialCharacter();
            const size_t start = i;
            while (i < length && bytes[i] >= 0x20 && bytes[i] < 0x7F)
                ++i;
            passThrough(start, i - start);
            m_combiningRun = 0;
            continue;
        }
        ++i;
        if (byte < 0xC0) {
            if (m_pendingContinuation == 0) {
                takeCodePoint(kReplacement, false);
                continue;
            }
            m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
            if (--m_pendingContinuation > 0)
                continue;
            static constexpr char32_t kSmallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
            const bool isValid = m_codePoint >= kSmallest[m_sequenceLength] && m_codePoint <= 0x10FFFF
                && !(m_codePoint >= 0xD800 && m_codePoint <= 0xDFFF);
            // Passed on as received when its bytes came together (a NUL may sit between them).
            const bool isWhole = m_isSequenceInThisChunk && i - m_sequenceStart == size_t(m_sequenceLength);
            takeCodePoint(isValid ? m_codePoint : kReplacement, isValid && isWhole);
            continue;
        }
        dropPartialCharacter();
        if (byte >= 0xC2 && byte <= 0xF4) {
            m_sequenceStart = i - 1;
            m_isSequenceInThisChunk = true;
            m_sequenceLength = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            m_pendingContinuation = m_sequenceLength - 1;
            m_codePoint = byte & (0x7F >> m_sequenceLength);
        } else {
            takeCodePoint(kReplacement, false);
        }
    }
    index = i - 1;
}

void VtermInputGuard::dropPartialCharacter()
{
    if (m_pendingContinuation == 0)
        return;
    m_pendingContinuation = 0;
    takeCodePoint(kReplacement, false);
}

void VtermInputGuard::takeCodePoint(char32_t codePoint, bool isAsReceived)
{
    if (codePoint >= 0x80 && codePoint < 0xA0)
        return; // a C1 control: nothing to draw, and libvterm would give it width -1
    if (mayCombine(codePoint)) {
        if (++m_combiningRun > kMaxCombiningRun)
            return;
    } else {
        m_combiningRun = 0;
    }
    if (isAsReceived) {
        passThrough(m_sequenceStart, size_t(m_sequenceLength));
        return;
    }
    flushSpan();
    if (m_out.size() + 4 > size_t(kMaxWriteSize))
        flushOut();
    appendUtf8(m_out, codePoint);
}

void VtermInputGuard::handleByte(unsigned char byte)
{
    // NUL and DEL are ignored everywhere, even inside a character or a string.
    if (byte == 0x00 || byte == 0x7F)
        return;
    dropPartialCharacter();
    if (byte == 0x18 || byte == 0x1A) {
        // CAN and SUB end whatever was open; a held string or ESC is dropped unsent.
        m_string.clear();
        m_isEscapeHeld = false;
        m_state = State::Normal;
        passThrough(m_index, 1);
        return;
    }
    if (byte == 0x1B) {
        m_intermediateLength = 0;
        if (m_state == State::String) {
            m_state = State::EscapeInString; // the terminator, or a new sequence
            return;
        }
        // Whatever was open is abandoned, as in libvterm; the ESC waits to see what follows.
        m_string.clear();
        m_state = State::Escape;
        m_isEscapeHeld = true;
        return;
    }
    if (byte < 0x20 && !(byte == 0x07 && m_state == State::String)) {
        // libvterm runs other C0 controls at once, in the middle of any sequence.
        passThrough(m_index, 1);
        return;
    }

    switch (m_state) {
    case State::Normal:
        return; // text never gets here
    case State::EscapeInString:
        if (byte == '\\') {
            finishString("\x1b\\");
            return;
        }
        // A new sequence abandons the string.
        m_string.clear();
        m_state = State::Escape;
        m_isEscapeHeld = true;
        [[fallthrough]];
    case State::Escape:
        if (byte == 'P' || byte == ']') {
            m_isDcs = byte == 'P';
            m_string.clear();
            m_isEscapeHeld = false;
            m_state = State::String;
            return;
        }
        if (m_isEscapeHeld) {
            m_isEscapeHeld = false;
            passOn('\x1b');
        }
        if (byte == '[') {
            m_leaderLength = 0;
            m_state = State::CsiLeader;
            passThrough(m_index, 1);
            return;
        }
        if (isIntermediate(byte)) {
            if (m_intermediateLength++ == 0)
                m_firstIntermediate = char(byte);
            passThrough(m_index, 1);
            return;
        }
        if (byte >= 0x30 && byte < 0x7F) {
            // A final byte, or ESC @..._ standing for a C1 control.
            m_state = State::Normal;
            if (byte == '8' && m_intermediateLength == 1 && m_firstIntermediate == '#') {
                // DECALN fills the screen with E glyphs that a repeat must not copy.
                flush();
                if (onScreenAlignment)
                    onScreenAlignment(true);
                passThrough(m_index, 1);
                flush();
                if (onScreenAlignment)
                    onScreenAlignment(false);
                return;
            }
            passThrough(m_index, 1);
        }
        return; // anything else leaves libvterm waiting in the escape
    case State::CsiLeader:
        if (byte >= 0x3C && byte <= 0x3F) {
            ++m_leaderLength;
            passThrough(m_index, 1);
            return;
        }
        m_argumentIndex = 0;
        m_isSkippingArguments = false;
        m_state = State::CsiArgs;
        [[fallthrough]];
    case State::CsiArgs:
        if ((byte >= '0' && byte <= '9') || byte == ':' || byte == ';') {
            if (byte == ':' || byte == ';') {
                if (m_argumentIndex == kMaxParameters - 1)
                    m_isSkippingArguments = true;
                else if (!m_isSkippingArguments)
                    ++m_argumentIndex;
            }
            if (!m_isSkippingArguments)
                passThrough(m_index, 1);
            return;
        }
        m_intermediateLength = 0;
        m_state = State::CsiIntermediate;
        [[fallthrough]];
    case State::CsiIntermediate:
        if (isIntermediate(byte)) {
            ++m_intermediateLength;
            passThrough(m_index, 1);
            return;
        }
        m_state = State::Normal;
        if (byte == 'b' && m_leaderLength == 0 && m_intermediateLength == 0) {
            // A repeat: safe only when the glyph before it moves the cursor. CAN drops the
            // request libvterm has read so far.
            flush();
            if (canRepeat && canRepeat())
                passThrough(m_index, 1);
            else
                passOn(kCancel);
            return;
        }
        // A final byte runs the sequence; any other byte ends it unrun, in both parsers.
        passThrough(m_index, 1);
        return;
    case State::String:
        if (byte == 0x07) {
            finishString("\x07");
            return;
        }
        if (m_string.size() < kMaxStringLength)
            m_string.append(char(byte));
        return;
    }
}

void VtermInputGuard::finishString(const char* terminator)
{
    m_state = State::Normal;
    std::string whole = m_isDcs ? "\x1bP" : "\x1b]";
    whole.append(m_string.constData(), size_t(m_string.size()));
    whole.append(terminator);
    m_string.clear();
    flushSpan();
    if (m_out.size() + whole.size() > size_t(kMaxWriteSize))
        flushOut();
    m_out += whole;
}

void VtermInputGuard::passThrough(size_t start, size_t length)
{
    // Bytes passed on as they came are written straight from the input, as one span.
    flushOut();
    if (m_spanLength > 0 && m_spanStart + m_spanLength != start)
        flushSpan();
    if (m_spanLength == 0)
        m_spanStart = start;
    m_spanLength += length;
}

void VtermInputGuard::passOn(const char* bytes, size_t length)
{
    flushSpan();
    if (m_out.size() + length > size_t(kMaxWriteSize))
        flushOut();
    m_out.append(bytes, length);
}

void VtermInputGuard::flushSpan()
{
    size_t offset = 0;
    while (offset < m_spanLength) {
        size_t piece = std::min(m_spanLength - offset, size_t(kMaxWriteSize));
        // Never between the bytes of one character: libvterm may decode the two writes'
        // text with different decoders.
        const char* start = m_input + m_spanStart + offset;
        while (piece < m_spanLength - offset && piece > 1 && (static_cast<unsigned char>(start[piece]) & 0xC0) == 0x80)
            --piece;
        if (onWrite)
            onWrite(start, piece);
        offset += piece;
    }
    m_spanLength = 0;
}

void VtermInputGuard::flushOut()
{
    if (m_out.empty())
        return;
    if (onWrite)
        onWrite(m_out.data(), m_out.size());
    m_out.clear();
}

void VtermInputGuard::flush()
{
    flushSpan();
    flushOut();
}

} // namespace zelvio
