#pragma once

#include "ui_base/theme.h"

namespace zelvio::ui {

// The window's views name the shared palette as Theme.
namespace Theme = ui_base::Theme;

} // namespace zelvio::ui
