#pragma once

#include <QString>

namespace zelvio {

// Text typed into a terminal on behalf of someone else (a phone, a voice transcript, an
// agent-written task) without the control characters that a terminal program would take
// as keystrokes: everything below U+0020 except TAB and LF, DEL, and the C1 range
// U+0080..U+009F (U+009B is a one-character CSI). Escape and Return therefore never come
// from outside text; the caller presses Return itself through the raw input path.
QString outsideTextForTerminal(const QString& text);

} // namespace zelvio
