#include "terminal/xterm_palette.h"

namespace zelvio {

namespace {

constexpr quint32 opaque(int red, int green, int blue)
{
    return 0xff000000u | quint32(red) << 16 | quint32(green) << 8 | quint32(blue);
}

} // namespace

quint32 xtermColor(int index)
{
    // Our own 16: each reads at 4.5:1 or better on the terminal's dark background (xterm's
    // blue is under 2:1 there). Black stays dark enough to carry light text.
    static constexpr quint32 system[16] = {
        0x4d5159, 0xf0616d, 0x5fcf6f, 0xe5c07b, 0x5c9cf5, 0xc678dd, 0x56c1d6, 0xd0d0d6,
        0x8b9099, 0xff7b86, 0x7ee787, 0xf5d67b, 0x82b4ff, 0xe09cf0, 0x7ad8e8, 0xffffff,
    };
    index &= 0xff;
    if (index < 16)
        return 0xff000000 | system[index];
    if (index < 232) {
        static constexpr int levels[6] = { 0, 95, 135, 175, 215, 255 };
        const int cube = index - 16;
        return opaque(levels[cube / 36], levels[(cube / 6) % 6], levels[cube % 6]);
    }
    const int grey = 8 + 10 * (index - 232);
    return opaque(grey, grey, grey);
}

} // namespace zelvio
