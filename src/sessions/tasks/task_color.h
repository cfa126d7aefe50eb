#pragma once

namespace zelvio {

// The named colours that statuses and priorities ask for. The views turn them into concrete
// colours of the current palette, so this library stays free of GUI types.
enum class TaskColor {
    Secondary,  // the secondary foreground colour
    Green,
    Blue,
    Red,
    Orange,
    Clear,      // fully transparent
};

} // namespace zelvio
