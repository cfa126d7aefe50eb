#pragma once

#include <QByteArray>

#include <cstddef>

namespace zelvio {

// libvterm 0.1.4 spins forever on a repeat request (CSI n b) when the glyph before it had no
// width: nothing printed yet, or a combining mark or zero-width character standing alone.
// Program output is outside input, so one such byte sequence would freeze the window. This
// filter sits in front of libvterm and drops exactly those repeat requests (a terminal has
// nothing visible to repeat then); everything else passes through unchanged and in order.
class RepeatGuard {
public:
    // Returns the bytes to hand to libvterm. An escape sequence cut off at the end of `bytes`
    // is held back until the rest arrives.
    QByteArray filter(const char* bytes, size_t length);

private:
    enum class State { Ground, Escape, Csi, CsiDiscard, String };

    void takeCodePoint(char32_t codePoint, QByteArray& out);
    void finishCsi(char finalByte, QByteArray& out);

    State m_state = State::Ground;
    // True when the last thing drawn was a glyph with width, so a repeat has something to copy.
    bool m_canRepeat = false;
    // True right after a drawn glyph, when a following zero-width character joins it.
    bool m_afterGlyph = false;
    QByteArray m_sequence;       // the escape sequence being read, not yet passed on
    QByteArray m_controlsInside; // C0 controls met inside it, which libvterm runs at once
    bool m_sequenceHasIntermediateOrPrivate = false;
    // UTF-8 decoding of ground-state text.
    char32_t m_codePoint = 0;
    int m_pendingContinuation = 0;
    QByteArray m_partialCharacter;
};

} // namespace zelvio
