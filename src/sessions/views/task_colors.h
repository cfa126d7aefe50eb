#pragma once

#include "sessions/tasks/task_color.h"

#include <QColor>

class QPalette;
class QWidget;

namespace zelvio {

// The concrete colour behind a named task colour; the secondary colour follows the palette
// so it reads on light and dark themes alike.
QColor taskColor(TaskColor color, const QPalette& palette);

// The palette's text colour at the given opacity (0..1).
QColor secondaryTextColor(const QPalette& palette, double opacity = 1.0);

// Sets the colour a label or a tool button draws its text (or text symbol) in.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace zelvio
