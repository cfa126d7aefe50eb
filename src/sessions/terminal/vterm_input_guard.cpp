#include "sessions/terminal/vterm_input_guard.h"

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
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        if (m_state == State::Normal && isText(byte)) {
            handleText(data, length, i);
            continue;
        }
        if (m_state == State::CsiArgs && byte >= '0' && byte <= '9') {
            // Parameter digits, most of every sequence: the quick way through.
            if (!m_isSkippingArguments)
                passOn(char(byte));
            continue;
        }
        handleByte(byte);
        if (m_workBetweenSequences && m_state == State::Normal)
            runBetweenSequences(std::exchange(m_workBetweenSequences, {}));
    }
    flush();
}

void VtermInputGuard::runBetweenSequences(std::function<void()> work)
{
    if (m_state != State::Normal) {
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
            passOn(reinterpret_cast<const char*>(bytes + start), i - start);
            m_combiningRun = 0;
            continue;
        }
        ++i;
        if (byte < 0xC0) {
            if (m_pendingContinuation == 0) {
                takeCodePoint(kReplacement);
                continue;
            }
            m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
            if (--m_pendingContinuation > 0)
                continue;
            static constexpr char32_t kSmallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
            const bool isValid = m_codePoint >= kSmallest[m_sequenceLength] && m_codePoint <= 0x10FFFF
                && !(m_codePoint >= 0xD800 && m_codePoint <= 0xDFFF);
            takeCodePoint(isValid ? m_codePoint : kReplacement);
            continue;
        }
        dropPartialCharacter();
        if (byte >= 0xC2 && byte <= 0xF4) {
            m_sequenceLength = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            m_pendingContinuation = m_sequenceLength - 1;
            m_codePoint = byte & (0x7F >> m_sequenceLength);
        } else {
            takeCodePoint(kReplacement);
        }
    }
    index = i - 1;
}

void VtermInputGuard::dropPartialCharacter()
{
    if (m_pendingContinuation == 0)
        return;
    m_pendingContinuation = 0;
    takeCodePoint(kReplacement);
}

void VtermInputGuard::takeCodePoint(char32_t codePoint)
{
    if (codePoint >= 0x80 && codePoint < 0xA0)
        return; // a C1 control: nothing to draw, and libvterm would give it width -1
    if (mayCombine(codePoint)) {
        if (++m_combiningRun > kMaxCombiningRun)
            return;
    } else {
        m_combiningRun = 0;
    }
    if (m_out.size() + 4 > size_t(kMaxWriteSize))
        flush();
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
        passOn(char(byte));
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
        passOn(char(byte));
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
            passOn(char(byte));
            return;
        }
        if (isIntermediate(byte)) {
            ++m_intermediateLength;
            passOn(char(byte));
            return;
        }
        if (byte >= 0x30 && byte < 0x7F) {
            // A final byte, or ESC @..._ standing for a C1 control.
            m_state = State::Normal;
            passOn(char(byte));
        }
        return; // anything else leaves libvterm waiting in the escape
    case State::CsiLeader:
        if (byte >= 0x3C && byte <= 0x3F) {
            ++m_leaderLength;
            passOn(char(byte));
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
                passOn(char(byte));
            return;
        }
        m_intermediateLength = 0;
        m_state = State::CsiIntermediate;
        [[fallthrough]];
    case State::CsiIntermediate:
        if (isIntermediate(byte)) {
            ++m_intermediateLength;
            passOn(char(byte));
            return;
        }
        m_state = State::Normal;
        if (byte == 'b' && m_leaderLength == 0 && m_intermediateLength == 0) {
            // A repeat: safe only when the glyph before it moves the cursor. CAN drops the
            // request libvterm has read so far.
            flush();
            passOn(canRepeat && canRepeat() ? 'b' : kCancel);
            return;
        }
        // A final byte runs the sequence; any other byte ends it unrun, in both parsers.
        passOn(char(byte));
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
    if (m_out.size() + whole.size() > size_t(kMaxWriteSize))
        flush();
    m_out += whole;
}

void VtermInputGuard::passOn(const char* bytes, size_t length)
{
    while (length > 0) {
        if (m_out.size() >= size_t(kMaxWriteSize))
            flush();
        const size_t room = size_t(kMaxWriteSize) - m_out.size();
        const size_t piece = std::min(room, length);
        m_out.append(bytes, piece);
        bytes += piece;
        length -= piece;
    }
}

void VtermInputGuard::flush()
{
    if (m_out.empty())
        return;
    if (onWrite)
        onWrite(m_out.data(), m_out.size());
    m_out.clear();
}

} // namespace zelvio
