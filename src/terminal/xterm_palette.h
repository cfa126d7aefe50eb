#pragma once

#include <QtGlobal>

namespace zelvio {

// The colour of a palette index: 16 system colours chosen to read on the terminal's dark
// background, then xterm's 6x6x6 cube (levels 0, 95, 135, 175, 215, 255) and its 24 greys.
// Programs pick cube and grey indexes for xterm's values; libvterm's own cube differs.
// Opaque 0xAARRGGBB, a QRgb, so the model needs nothing of Qt Gui.
quint32 xtermColor(int index);

} // namespace zelvio
