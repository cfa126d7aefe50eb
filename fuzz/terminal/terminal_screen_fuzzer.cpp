// Agent output is outside input: any byte stream fed to the screen model, in any chunking,
// with resizes in between, must never crash or hang, and reading the result back (as the view
// and the mirroring do) must stay bounded.

#include "terminal/sgr_text.h"
#include "terminal/terminal_screen.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first bytes pick the geometry and the chunk size, the rest is the output.
    const int rows = 1 + data[0] % 60;
    const int cols = 1 + data[1] % 200;
    const size_t chunk = 1 + data[2] % 64;
    data += 3;
    size -= 3;

    zelvio::TerminalScreen screen(rows, cols, 200);
    size_t offset = 0;
    int pieces = 0;
    zelvio::TerminalLine line;
    while (offset < size) {
        const size_t length = std::min(chunk, size - offset);
        screen.feed(reinterpret_cast<const char*>(data + offset), length);
        offset += length;
        ++pieces;
        if (pieces % 7 == 0)
            screen.resize(1 + (rows + pieces) % 60, 1 + (cols * pieces) % 200);
        if (pieces % 5 == 0) {
            screen.takeDamage();
            for (qint64 row = screen.screenTopRow(); row < screen.endRow(); ++row)
                screen.line(row, line);
        }
    }
    if (screen.cursorRow() < 0 || screen.cursorRow() >= screen.rows() || screen.cursorCol() < 0
        || screen.cursorCol() > screen.cols())
        __builtin_trap();
    (void)screen.isBracketedPasteEnabled();
    (void)screen.text(screen.firstRow());
    const QByteArray text = zelvio::serializeScreen(screen, 500);
    (void)text;
    return 0;
}
