#pragma once

#include "test_support.h"
#include "ui_base/frame_refresh.h"

#include <QWidget>

namespace zelvio::test {

// Views redraw for model changes at the next frame: waits until every redraw that `view` and
// its children owe has been made (a hidden view owes its redraw until it is shown).
inline bool waitForRedraws(const QWidget& view)
{
    return waitFor([&] {
        for (const ui_base::FrameRefresh* refresh : view.findChildren<ui_base::FrameRefresh*>()) {
            if (refresh->isPending())
                return false;
        }
        return true;
    });
}

} // namespace zelvio::test
