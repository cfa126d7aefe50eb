#pragma once

#include <cstdint>
#include <vector>

namespace zelvio {

// A cell colour as the program set it: the terminal's default, an index into the 256-colour
// palette, or a true colour.
struct TerminalColor {
    enum class Kind : uint8_t { Default, Indexed, TrueColor };

    Kind kind = Kind::Default;
    uint8_t index = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    static TerminalColor indexed(uint8_t index) { return { Kind::Indexed, index, 0, 0, 0 }; }
    static TerminalColor rgb(uint8_t r, uint8_t g, uint8_t b) { return { Kind::TrueColor, 0, r, g, b }; }

    bool operator==(const TerminalColor&) const = default;
};

struct TerminalAttributes {
    enum Style : uint16_t {
        Bold = 1 << 0,
        Dim = 1 << 1,
        Italic = 1 << 2,
        Underline = 1 << 3,
        Blink = 1 << 4,
        Inverse = 1 << 5,
        Invisible = 1 << 6,
        CrossedOut = 1 << 7,
    };

    TerminalColor foreground;
    TerminalColor background;
    uint16_t style = 0;

    bool has(Style flag) const { return (style & flag) != 0; }
    bool operator==(const TerminalAttributes&) const = default;
};

// One character cell: a base character with up to three combining marks. A cell that was
// never written holds code 0; the right half of a wide character holds kWideContinuation.
struct TerminalCell {
    static constexpr char32_t kWideContinuation = 0xFFFFFFFF;
    static constexpr int kMaxCharacters = 4;

    char32_t characters[kMaxCharacters] = {};
    uint8_t width = 1;
    TerminalAttributes attributes;

    char32_t base() const { return characters[0]; }
    bool isContinuation() const { return characters[0] == kWideContinuation; }
    bool isBlank() const { return characters[0] == 0 && attributes == TerminalAttributes(); }
};

// A line of cells; cells past its end are blank.
using TerminalLine = std::vector<TerminalCell>;

} // namespace zelvio
