#pragma once

#include <array>
#include <span>

namespace zelvio::vad {

// How much of a stretch of 16 kHz audio lies in one narrow spectral line: the share of its
// energy (above 30 Hz) within 30 Hz of the strongest frequency, over the 1024 samples of two
// consecutive detector windows (64 ms, a 15.6 Hz resolution). A pure tone, the note of a
// melody of sine waves, gives nearly 1; voiced speech spreads its energy over many harmonics
// of a moving pitch and usually gives 0.3-0.8. Silence gives 0.
float pureToneShare(std::span<const float, 512> previous, std::span<const float, 512> current);

// The same for the `lines` strongest lines together: a note with its octave, or hum with its
// first harmonics, holds nearly all its energy in two or three lines.
// `strongest`, when given, is set to the strongest line's frequency bin (15.6 Hz each).
float toneLinesShare(std::span<const float, 512> previous, std::span<const float, 512> current, int lines,
                     int* strongest = nullptr);

// The power spectrum the shares above are taken of: 513 bins of 15.6 Hz, 0 to 8 kHz.
using WindowPower = std::array<double, 513>;
WindowPower windowPower(std::span<const float, 512> previous, std::span<const float, 512> current);
// toneLinesShare() of a power spectrum, such as one with a background's spectrum taken off.
float toneLinesShare(WindowPower power, int lines, int* strongest = nullptr);

} // namespace zelvio::vad
