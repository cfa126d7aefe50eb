/*
 * Measures how much of the energy of 1024 consecutive samples sits in a few narrow spectral lines.
 * Two 512-sample windows are joined, weighted by a Hann window, transformed and squared into 513
 * bin powers; the share is then found by taking the strongest peaks out of that spectrum one after
 * another and dividing what they held by the total. The window and twiddle tables are built on
 * first use and only read afterwards.
 */
#include "platform/speech/vad/pure_tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace zelvio::vad {

namespace {

constexpr std::size_t kSize = 1024;
constexpr std::size_t kLowestBin = 2;   // 31 Hz: below it lie DC and rumble
constexpr std::ptrdiff_t kLineBins = 2; // a Hann window's main lobe, either side of the peak

struct Tables {
    std::array<float, kSize> window;
    std::array<std::complex<float>, kSize / 2> twiddles;
};

const Tables& tables()
{
    // A local static is initialised once, and threads that arrive during the first call wait for
    // it, so readers need no lock.
    static const Tables made = [] {
        Tables t;
        for (std::size_t i = 0; i < kSize; ++i)
            t.window[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kSize)));
        for (std::size_t i = 0; i < kSize / 2; ++i)
            t.twiddles[i] = std::polar(1.0f, float(-2.0 * std::numbers::pi * double(i) / double(kSize)));
        return t;
    }();
    return made;
}

// In-place radix-2 transform of kSize points.
void transform(std::array<std::complex<float>, kSize>& a)
{
    // Bit-reversal reordering: j counts up from the top bit while i counts from the bottom, so i =
    // 1, 2, 3 gives j = 512, 256, 768. Swapping only when i < j keeps a pair from being swapped
    // back.
    for (std::size_t i = 1, j = 0; i < kSize; ++i) {
        std::size_t bit = kSize >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    const auto& twiddles = tables().twiddles;
    for (std::size_t length = 2; length <= kSize; length <<= 1) {
        // One twiddle table serves all lengths: at length 8 the stride is 128, and entry 128k is
        // the k-th eighth-turn factor.
        const std::size_t stride = kSize / length;
        for (std::size_t start = 0; start < kSize; start += length) {
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<float> odd = a[start + k + length / 2] * twiddles[k * stride];
                a[start + k + length / 2] = a[start + k] - odd;
                a[start + k] += odd;
            }
        }
    }
}

} // namespace

float pureToneShare(std::span<const float, 512> previous, std::span<const float, 512> current)
{
    return toneLinesShare(previous, current, 1);
}

float toneLinesShare(std::span<const float, 512> previous, std::span<const float, 512> current, int lines,
                     int* strongest)
{
    return toneLinesShare(windowPower(previous, current), lines, strongest);
}

WindowPower windowPower(std::span<const float, 512> previous, std::span<const float, 512> current)
{
    static_assert(std::tuple_size_v<WindowPower> == kSize / 2 + 1);
    const auto& window = tables().window;
    std::array<std::complex<float>, kSize> spectrum;
    for (std::size_t i = 0; i < 512; ++i) {
        spectrum[i] = previous[i] * window[i];
        spectrum[i + 512] = current[i] * window[i + 512];
    }
    transform(spectrum);
    WindowPower power {};
    for (std::size_t k = kLowestBin; k <= kSize / 2; ++k)
        power[k] = std::norm(spectrum[k]);
    return power;
}

// The spectrum is taken by value because bins are zeroed as lines are claimed.
float toneLinesShare(WindowPower power, int lines, int* strongest)
{
    for (std::size_t k = 0; k < kLowestBin; ++k)
        power[k] = 0;
    double total = 0;
    for (std::size_t k = kLowestBin; k <= kSize / 2; ++k)
        total += power[k];
    // Far below one bit of 16-bit audio: silence, not a tone.
    if (total < 1e-9)
        return 0.0f;
    double inLines = 0;
    for (int line = 0; line < lines; ++line) {
        const auto peak = std::size_t(std::max_element(power.begin() + kLowestBin, power.end()) - power.begin());
        if (line == 0 && strongest)
            *strongest = int(peak);
        // Signed, bounded indices keep the lobe inside the spectrum: a peak in bin 2 spans 0 to 4,
        // of which 2 to 4 count.
        for (std::ptrdiff_t k = std::ptrdiff_t(peak) - kLineBins; k <= std::ptrdiff_t(peak) + kLineBins; ++k) {
            if (k >= std::ptrdiff_t(kLowestBin) && k <= std::ptrdiff_t(kSize / 2)) {
                inLines += power[std::size_t(k)];
                power[std::size_t(k)] = 0; // taken: the next line is another one
            }
        }
    }
    // If a caller's spectrum has negative bins, the lines can outweigh the total; the clamp keeps
    // the result a share.
    return float(std::clamp(inLines / total, 0.0, 1.0));
}

} // namespace zelvio::vad
