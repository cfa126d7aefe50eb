#include "sessions/terminal/repeat_guard.h"

#include <QChar>

namespace zelvio {
namespace {

constexpr int kMaxSequenceLength = 4096;

// Characters libvterm draws with no width of their own.
bool isZeroWidth(char32_t codePoint)
{
    if (codePoint == 0x200B || (codePoint >= 0x1160 && codePoint <= 0x11FF))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray RepeatGuard::filter(const char* bytes, size_t length)
{
    QByteArray out;
    out.reserve(qsizetype(length) + m_sequence.size() + m_partialCharacter.size());
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (m_state) {
        case State::Ground:
            if (m_pendingContinuation > 0) {
                if ((byte & 0xC0) == 0x80) {
                    m_partialCharacter.append(char(byte));
                    m_codePoint = (m_codePoint << 6) | (byte & 0x3F);
                    if (--m_pendingContinuation == 0) {
                        if (m_codePoint == 0x9B) {
                            // libvterm takes C1 controls written as UTF-8 too: this one opens a
                            // control sequence, like ESC [.
                            m_sequence = m_partialCharacter;
                            m_controlsInside.clear();
                            m_sequenceHasIntermediateOrPrivate = false;
                            m_partialCharacter.clear();
                            m_canRepeat = m_afterGlyph = false;
                            m_state = State::Csi;
                            continue;
                        }
                        out.append(m_partialCharacter);
                        m_partialCharacter.clear();
                        takeCodePoint(m_codePoint, out);
                    }
                    continue;
                }
                // A broken sequence: whatever libvterm makes of it, a repeat is not safe after it.
                out.append(m_partialCharacter);
                m_partialCharacter.clear();
                m_pendingContinuation = 0;
                m_canRepeat = m_afterGlyph = false;
            }
            if (byte == 0x1B) {
                m_state = State::Escape;
                m_sequence = QByteArray(1, char(byte));
                m_controlsInside.clear();
                m_sequenceHasIntermediateOrPrivate = false;
            } else if (byte < 0x20 || byte == 0x7F) {
                out.append(char(byte));
                m_afterGlyph = false;
            } else if (byte < 0x80) {
                out.append(char(byte));
                takeCodePoint(byte, out);
            } else if ((byte & 0xE0) == 0xC0 || (byte & 0xF0) == 0xE0 || (byte & 0xF8) == 0xF0) {
                m_pendingContinuation = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : 3;
                m_codePoint = byte & (0x3F >> m_pendingContinuation);
                m_partialCharacter = QByteArray(1, char(byte));
            } else {
                out.append(char(byte));
                m_canRepeat = m_afterGlyph = false;
            }
            break;
        case State::Escape:
            if (byte < 0x20) {
                // Controls inside an escape run at once; ESC starts it again, CAN and SUB end it.
                if (byte == 0x1B) {
                    m_sequence = QByteArray(1, char(byte));
                } else if (byte == 0x18 || byte == 0x1A) {
                    m_sequence.clear();
                    out.append(char(byte));
                    m_state = State::Ground;
                } else {
                    out.append(char(byte));
                }
                break;
            }
            m_sequence.append(char(byte));
            if (byte == '[') {
                m_state = State::Csi;
            } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                out.append(m_sequence);
                m_sequence.clear();
                m_state = State::String;
            } else if (byte >= 0x20 && byte <= 0x2F) {
                // An intermediate: the sequence goes on.
            } else {
                out.append(m_sequence);
                m_sequence.clear();
                m_state = State::Ground;
                m_afterGlyph = false;
            }
            break;
        case State::Csi:
        case State::CsiDiscard:
            if (byte == 0x1B) {
                // A new escape abandons this one, as libvterm does: its bytes would have no effect.
                out.append(m_controlsInside);
                m_sequence = QByteArray(1, char(byte));
                m_controlsInside.clear();
                m_sequenceHasIntermediateOrPrivate = false;
                m_state = State::Escape;
            } else if (byte == 0x18 || byte == 0x1A) {
                out.append(m_controlsInside);
                out.append(char(byte));
                m_sequence.clear();
                m_controlsInside.clear();
                m_state = State::Ground;
            } else if (byte < 0x20) {
                // Run at once by libvterm, in the middle of the sequence.
                m_controlsInside.append(char(byte));
            } else if (byte >= 0x40 && byte <= 0x7E) {
                if (m_state == State::CsiDiscard) {
                    out.append(m_controlsInside);
                    m_controlsInside.clear();
                    m_state = State::Ground;
                    break;
                }
                m_sequence.append(char(byte));
                finishCsi(char(byte), out);
            } else if (m_state == State::Csi) {
                if ((byte >= 0x20 && byte <= 0x2F) || byte == '?' || byte == '>' || byte == '<' || byte == '=')
                    m_sequenceHasIntermediateOrPrivate = true;
                m_sequence.append(char(byte));
                if (m_sequence.size() > kMaxSequenceLength) {
                    // No program needs a sequence this long: drop it whole, keeping memory bounded.
                    m_sequence.clear();
                    m_state = State::CsiDiscard;
                }
            }
            break;
        case State::String:
            if (byte == 0x1B) {
                // Either the string terminator (ESC \) or a new sequence; both end the string.
                m_state = State::Escape;
                m_sequence = QByteArray(1, char(byte));
                m_controlsInside.clear();
                m_sequenceHasIntermediateOrPrivate = false;
                break;
            }
            out.append(char(byte));
            if (byte == 0x07 || byte == 0x18 || byte == 0x1A || (byte == 0x9C && out.size() >= 2 && out.at(out.size() - 2) == '\xc2'))
                m_state = State::Ground;
            break;
        }
    }
    return out;
}

void RepeatGuard::takeCodePoint(char32_t codePoint, QByteArray& out)
{
    Q_UNUSED(out);
    if (QChar::category(codePoint) == QChar::Other_Control) {
        // C1 controls written as UTF-8 draw nothing that a repeat could copy; these ones open
        // strings (DCS, SOS, OSC, PM, APC) that run to their terminator.
        m_canRepeat = m_afterGlyph = false;
        if (codePoint == 0x90 || codePoint == 0x98 || codePoint == 0x9D || codePoint == 0x9E || codePoint == 0x9F)
            m_state = State::String;
        return;
    }
    if (isZeroWidth(codePoint)) {
        // Joined to the glyph just drawn it keeps that glyph's width; alone it has none.
        if (!m_afterGlyph)
            m_canRepeat = false;
        return;
    }
    m_canRepeat = true;
    m_afterGlyph = true;
}

void RepeatGuard::finishCsi(char finalByte, QByteArray& out)
{
    const bool isRepeat = finalByte == 'b' && !m_sequenceHasIntermediateOrPrivate;
    out.append(m_controlsInside);
    if (!isRepeat || m_canRepeat)
        out.append(m_sequence);
    m_sequence.clear();
    m_controlsInside.clear();
    m_state = State::Ground;
    if (!isRepeat)
        m_afterGlyph = false;
}

} // namespace zelvio
