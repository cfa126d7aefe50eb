/*
 * Computes the opaque colour of a palette index, by table below 16 and by arithmetic above.
 */
#include "sessions/terminal/xterm_palette.h"

namespace zelvio {

QRgb xtermColor(int index)
{
    static constexpr QRgb system[16] = {
        0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
        0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
    };
    index &= 0xff;
    if (index < 16)
        return 0xff000000 | system[index];
    if (index < 232) {
        static constexpr int levels[6] = { 0, 95, 135, 175, 215, 255 };
        // Index 208 gives 192: red 192 / 36 = 5, green 32 % 6 = 2, blue 0, so (255, 135, 0).
        const int cube = index - 16;
        return qRgb(levels[cube / 36], levels[(cube / 6) % 6], levels[cube % 6]);
    }
    // Runs from 8 at index 232 to 238 at 255.
    const int grey = 8 + 10 * (index - 232);
    return qRgb(grey, grey, grey);
}

} // namespace zelvio
