#pragma once

#include <QRgb>

namespace zelvio {

// xterm's colour for a palette index: its 16 system colours, its 6x6x6 cube (levels 0, 95,
// 135, 175, 215, 255) and its 24 greys. Programs pick indexes for these values; libvterm's
// own cube differs.
QRgb xtermColor(int index);

} // namespace zelvio
