#pragma once

#include <QString>

namespace zelvio {

// Text typed into a terminal on behalf of someone else (a phone, a voice transcript, the
// bridge, an agent-written task), in the form that cannot act as keystrokes:
//
// - Control characters never come through: everything below U+0020 except TAB and the line
//   breaks, DEL, and the C1 range U+0080..U+009F (U+009B is a one-character CSI). Escape and
//   Return therefore never come from outside text; the caller presses Return itself through
//   the raw input path.
// - Line breaks (CR, LF, CR LF) would each submit a line: in a shell every line would run as
//   a command of its own. When the program has enabled bracketed paste, the text goes as one
//   paste between ESC[200~ and ESC[201~, with its line breaks as carriage returns (as a
//   terminal pastes them) and any ESC[201~ of its own removed first. Otherwise each line
//   break becomes a space.
QString outsideTextForTerminal(const QString& text, bool isBracketedPasteEnabled = false);

// Text the user pastes (clipboard, primary selection): its line breaks stay, as carriage
// returns, since pasting lines into a shell that takes no bracketed paste runs them, as in
// any terminal. The paste marks ESC[200~ and ESC[201~ and the control characters dropped
// from outside text go, so the text can neither end a bracketed paste early nor act as keys.
// The terminal puts the marks around the result itself.
QString pastedTextForTerminal(const QString& text);

} // namespace zelvio
