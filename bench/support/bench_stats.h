#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zelvio::bench {

// The value below which `fraction` (0..1) of the samples lie; 1.0 gives the largest, an empty
// set 0.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

} // namespace zelvio::bench
