#pragma once

#include <QByteArray>

namespace zelvio {

struct TerminalAttributes;
class TerminalScreen;

// The SGR sequence that sets exactly these attributes: ESC [ 0, the style parameters, the
// foreground's and the background's, then m. Default colours give 39 and 49.
QByteArray sgrSequence(const TerminalAttributes& attributes);

// The terminal's newest `maxLines` lines (the screen and the scroll-back above it), oldest
// first, as UTF-8 text with an SGR sequence wherever the attributes change within a line; each
// line ends in ESC[0m CR LF.
// Cells never written are spaces between written ones and add nothing after the last.
QByteArray serializeScreen(const TerminalScreen& screen, int maxLines = 10001);

} // namespace zelvio
